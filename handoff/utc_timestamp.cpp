/*
 * Formats a time point as a whole-second UTC string by passing a fixed pattern to
 * Update::FormatUtcTime.
 */
#include "handoff/utc_timestamp.h"

#include "update/utc_stamp.h"

namespace Gloamvale::Handoff {

std::string FormatUtcTimestampSeconds(std::chrono::system_clock::time_point time) {
    return Update::FormatUtcTime(time, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace Gloamvale::Handoff
