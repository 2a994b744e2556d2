#pragma once

#include <chrono>
#include <string>

namespace Gloamvale::Update {

// The current UTC time, whole seconds, as "%Y%m%dT%H%M%SZ" (16 characters),
// for file names: state backups, manifest snapshots, rollback snapshots.
std::string UtcStampForFileName();

// `time` in UTC, whole seconds, in the strftime `format`.
std::string FormatUtcTime(std::chrono::system_clock::time_point time, const char* format);

}  // namespace Gloamvale::Update
