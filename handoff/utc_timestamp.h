#pragma once

#include <chrono>
#include <string>

namespace Gloamvale::Handoff {

// `time` in UTC as "%Y-%m-%dT%H:%M:%SZ" (whole seconds), the form of UTC
// times inside JSON documents.
std::string FormatUtcTimestampSeconds(std::chrono::system_clock::time_point time);

}  // namespace Gloamvale::Handoff
