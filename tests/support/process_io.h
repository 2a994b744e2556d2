#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The kernel's I/O counters of a process (/proc/<pid>/io).
namespace Gloamvale::Testing {

// The counter `name` ("rchar": bytes read through read-like calls, "read_bytes":
// bytes fetched from storage, "syscw": write calls...) of process `pid`, or of
// this process for "self"; 0 when it cannot be read.
std::uint64_t ProcessIoCounter(const std::string& pid, std::string_view name);

}  // namespace Gloamvale::Testing
