#include "handoff/utc_timestamp.h"

#include "update/utc_stamp.h"

namespace Gloamvale::Launcher {

std::string FormatUtcTimestampSeconds(std::chrono::system_clock::time_point time) {
    return FormatUtcTime(time, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace Gloamvale::Launcher
