#include "handoff/target_release.h"

#include <chrono>
#include <thread>

#include "core/os/release_probes.h"
#include "core/status_result.h"

namespace Gloamvale::Handoff {
namespace {

constexpr Core::StatusWords<TargetReleaseStatus, 4> kReleaseStatusWords = {
    {
        "released",
        "invalid-request",
        "process-wait-timed-out",
        "file-lock-wait-timed-out",
    },
    TargetReleaseStatus::InvalidRequest,
};

TargetReleaseResult FinishTargetRelease(TargetReleaseResult& result, TargetReleaseStatus status,
                                        std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

}  // namespace

std::string_view TargetReleaseStatusName(TargetReleaseStatus status) { return kReleaseStatusWords(status); }

bool IsProcessGone(std::uint64_t pid) {
    if (pid > 0xFFFFFFFFull) {
        return false;
    }
    return Core::Os::ProcessHasEnded(pid);
}

bool IsFileExclusivelyOpenable(const std::filesystem::path& path) { return Core::Os::FileIsExclusivelyOpenable(path); }

TargetReleaseResult WaitForTargetRelease(const TargetReleaseRequest& request, const ProcessExitProbe& processProbe,
                                         const FileLockProbe& lockProbe) {
    TargetReleaseResult result;
    if (request.timeoutMs != 0 && request.pollMs > request.timeoutMs) {
        return FinishTargetRelease(result, TargetReleaseStatus::InvalidRequest,
                                   "Poll interval must not exceed a non-zero timeout.");
    }
    for (const std::filesystem::path& lockFile : request.lockFiles) {
        if (lockFile.empty() || !lockFile.is_absolute()) {
            return FinishTargetRelease(result, TargetReleaseStatus::InvalidRequest,
                                       "Lock probe paths must be absolute.");
        }
    }
    const ProcessExitProbe& processGone = processProbe ? processProbe : ProcessExitProbe(&IsProcessGone);
    const FileLockProbe& lockFree = lockProbe ? lockProbe : FileLockProbe(&IsFileExclusivelyOpenable);

    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(request.timeoutMs);
    for (;;) {
        ++result.polls;
        result.processExited = request.targetPid == 0 || processGone(request.targetPid);
        result.locksReleased = false;
        if (result.processExited) {
            result.locksReleased = true;
            for (const std::filesystem::path& lockFile : request.lockFiles) {
                if (!lockFree(lockFile)) {
                    result.locksReleased = false;
                    break;
                }
            }
        }
        if (result.processExited && result.locksReleased) {
            result.released = true;
            return FinishTargetRelease(result, TargetReleaseStatus::Released,
                                       "Target process exited and file locks are released.");
        }
        if (std::chrono::steady_clock::now() - start >= timeout) {
            return result.processExited ? FinishTargetRelease(result, TargetReleaseStatus::FileLockWaitTimedOut,
                                                              "Timed out waiting for exclusive target file access.")
                                        : FinishTargetRelease(result, TargetReleaseStatus::ProcessWaitTimedOut,
                                                              "Timed out waiting for the target process to exit.");
        }
        if (request.pollMs == 0) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(request.pollMs));
        }
    }
}

}  // namespace Gloamvale::Handoff
