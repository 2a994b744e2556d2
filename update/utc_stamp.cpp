/*
 * Formats a system-clock time in UTC with strftime, and builds file-name stamps from the current
 * time.
 */
#include "update/utc_stamp.h"

#include <ctime>

namespace Gloamvale::Update {

std::string FormatUtcTime(std::chrono::system_clock::time_point time, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // gmtime_r fills the caller's tm instead of shared static storage.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64] = {};
    // strftime returns 0 when the text and its terminator would not fit in 64 bytes, so the result
    // is then an empty string.
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, length);
}

std::string UtcStampForFileName() { return FormatUtcTime(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ"); }

}  // namespace Gloamvale::Update
