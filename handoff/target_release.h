#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The updater's wait before it touches an install: until the program that
// used it has ended and its files can be opened exclusively. All waiting is
// polling on the calling thread.
namespace Gloamvale::Handoff {

struct TargetReleaseRequest {
    std::uint64_t targetPid = 0;  // 0: no process to wait for
    std::vector<std::filesystem::path> lockFiles;  // each absolute
    std::uint32_t timeoutMs = 30000;  // 0: a single poll
    std::uint32_t pollMs = 100;       // 0: only yield between polls
};

enum class TargetReleaseStatus : std::uint32_t {
    Released = 0,
    InvalidRequest = 1,
    ProcessWaitTimedOut = 2,
    FileLockWaitTimedOut = 3,
};

struct TargetReleaseResult {
    bool released = false;
    TargetReleaseStatus status = TargetReleaseStatus::InvalidRequest;
    bool processExited = false;
    bool locksReleased = false;
    std::uint32_t polls = 0;
    std::string message;
};

// True when the process with this id has ended.
using ProcessExitProbe = std::function<bool(std::uint64_t pid)>;
// True when the file can be opened exclusively.
using FileLockProbe = std::function<bool(const std::filesystem::path& path)>;

// The built-in probes. Ids above 4294967295 never end (the wait runs into its
// time-out); 0 has ended. A missing file is released.
bool IsProcessGone(std::uint64_t pid);
bool IsFileExclusivelyOpenable(const std::filesystem::path& path);

// Empty probes select the built-in ones.
TargetReleaseResult WaitForTargetRelease(const TargetReleaseRequest& request, const ProcessExitProbe& processProbe = {},
                                         const FileLockProbe& lockProbe = {});

// "invalid-request" for 1 and for any value outside the table.
std::string_view TargetReleaseStatusName(TargetReleaseStatus status);

}  // namespace Gloamvale::Handoff
