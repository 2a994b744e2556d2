#include "update/utc_stamp.h"

#include <ctime>

namespace Gloamvale::Launcher {

std::string UtcStampForFileName() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32] = {};
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text, length);
}

}  // namespace Gloamvale::Launcher
