#pragma once

#include <cstdint>
#include <filesystem>

// Whether a process has ended and whether a file is free, for the updater's
// waits before it touches a program's files.
namespace Gloamvale::Core::Os {

// True when no running process has this id: pidfd_open + poll, so an ended
// child that nobody has reaped yet counts as ended. 0 has ended; ids above
// INT_MAX name no process and are never handed to the kernel. An id the
// kernel refuses to look at for another reason counts as running.
bool ProcessHasEnded(std::uint64_t pid);

// True when nothing holds the file: a missing path is free; a path whose
// status cannot be read, or that is not a regular file, is held; otherwise it
// must open for reading and writing (a running executable gives ETXTBSY) and
// take an exclusive flock without waiting.
bool FileIsExclusivelyOpenable(const std::filesystem::path& path);

}  // namespace Gloamvale::Core::Os
