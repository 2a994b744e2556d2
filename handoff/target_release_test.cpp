#include "handoff/target_release.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/enum_words.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;


TEST(WaitForTargetRelease, RequestsRefusedBeforeAnyPoll) {
    const struct {
        const char* name;
        TargetReleaseRequest request;
        const char* message;
    } cases[] = {
        {"poll longer than a non-zero time-out", {7, {}, 100, 500}, "Poll interval must not exceed a non-zero timeout."},
        {"relative lock file", {7, {"/abs/a.exe", "rel/b.exe"}, 1000, 10}, "Lock probe paths must be absolute."},
        {"empty lock file", {7, {""}, 1000, 10}, "Lock probe paths must be absolute."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const TargetReleaseResult result = WaitForTargetRelease(
            c.request, [&](std::uint64_t) { return ++calls, true; }, [&](const fs::path&) { return ++calls, true; });
        EXPECT_FALSE(result.released);
        EXPECT_EQ(result.status, TargetReleaseStatus::InvalidRequest);
        EXPECT_EQ(TargetReleaseStatusName(result.status), "invalid-request");
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.polls, 0u);
        EXPECT_EQ(calls, 0);
    }
}

TEST(WaitForTargetRelease, PollingOutcomes) {
    const fs::path first = "/install/GloamvaleLauncher.exe";
    const fs::path second = "/install/Packages/gloamvale_client.vdp";
    const struct {
        const char* name;
        TargetReleaseRequest request;
        std::uint32_t processEndsAt;
        std::uint32_t locksFreeAt;
        TargetReleaseStatus status;
        std::uint32_t expectedPolls;  // 0: at least two, the count is left to the clock
        bool processExited;
        const char* message;
    } cases[] = {
        {"no process, no locks", {0, {}, 0, 0}, 0, 0, TargetReleaseStatus::Released, 1, true,
         "Target process exited and file locks are released."},
        {"released later", {42, {first, second}, 60000, 0}, 3, 5, TargetReleaseStatus::Released, 5, true,
         "Target process exited and file locks are released."},
        {"poll longer than a zero time-out: one poll", {42, {first}, 0, 500}, 0, 1,
         TargetReleaseStatus::ProcessWaitTimedOut, 1, false, "Timed out waiting for the target process to exit."},
        {"process never ends", {42, {first}, 30, 1}, 0, 1, TargetReleaseStatus::ProcessWaitTimedOut, 0, false,
         "Timed out waiting for the target process to exit."},
        {"lock never free", {42, {first}, 30, 1}, 1, 0, TargetReleaseStatus::FileLockWaitTimedOut, 0, true,
         "Timed out waiting for exclusive target file access."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The process ends at poll `processEndsAt` (0: never); the lock files
        // are free from poll `locksFreeAt` on (0: never).
        std::uint32_t polls = 0;
        std::uint32_t processCalls = 0;
        std::vector<fs::path> lockCalls;
        const auto started = std::chrono::steady_clock::now();
        const TargetReleaseResult result = WaitForTargetRelease(
            c.request,
            [&](std::uint64_t pid) {
                ++processCalls;
                ++polls;  // the process is asked once per poll
                EXPECT_EQ(pid, c.request.targetPid);
                return c.processEndsAt != 0 && polls >= c.processEndsAt;
            },
            [&](const fs::path& path) {
                lockCalls.push_back(path);
                return c.locksFreeAt != 0 && polls >= c.locksFreeAt;
            });
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.released, c.status == TargetReleaseStatus::Released);
        EXPECT_EQ(result.processExited, c.processExited);
        EXPECT_EQ(result.locksReleased, result.released);
        EXPECT_EQ(result.message, c.message);
        if (c.expectedPolls != 0) {
            EXPECT_EQ(result.polls, c.expectedPolls);
        } else {
            EXPECT_GE(result.polls, 2u);
            EXPECT_GE(elapsed, std::chrono::milliseconds(c.request.timeoutMs)) << "a wait lasts its whole time-out";
        }
        if (c.request.targetPid == 0) {
            EXPECT_EQ(processCalls, 0u) << "no process is asked about for id 0";
        }
        // Locks are probed only once the process has ended, in order, and
        // stop at the first that is held.
        std::vector<fs::path> expected;
        const std::uint32_t endedFrom = c.processEndsAt == 0 ? result.polls + 1 : c.processEndsAt;
        for (std::uint32_t poll = endedFrom; poll <= result.polls; ++poll) {
            const bool free = c.locksFreeAt != 0 && poll >= c.locksFreeAt;
            for (const fs::path& lock : c.request.lockFiles) {
                expected.push_back(lock);
                if (!free) {
                    break;
                }
            }
        }
        EXPECT_EQ(lockCalls, expected);
    }
}

TEST(WaitForTargetRelease, BuiltInProbesFollowARealProcessAndFile) {
    Testing::TempDir dir;
    const fs::path executable = dir / "GloamvaleLauncher.exe";
    fs::copy_file("/bin/sleep", executable);
    fs::permissions(executable, fs::perms(0755));
    std::string program = executable.string();
    std::string seconds = "600";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ), 0);

    const TargetReleaseRequest request{static_cast<std::uint64_t>(pid), {executable}, 200, 20};
    const TargetReleaseResult running = WaitForTargetRelease(request);
    EXPECT_EQ(running.status, TargetReleaseStatus::ProcessWaitTimedOut);

    const TargetReleaseResult fileOnly = WaitForTargetRelease({0, {executable}, 200, 20});
    EXPECT_EQ(fileOnly.status, TargetReleaseStatus::FileLockWaitTimedOut) << "the running executable is held";

    ::kill(pid, SIGTERM);
    // Not reaped yet: the wait still sees the process as ended.
    const TargetReleaseResult ended = WaitForTargetRelease({static_cast<std::uint64_t>(pid), {executable}, 20000, 10});
    EXPECT_TRUE(ended.released) << ended.message;
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_FALSE(IsProcessGone(4294967296ull)) << "ids past 32 bits never end";
    EXPECT_TRUE(IsProcessGone(0));
}

TEST(TargetReleaseStatusName, Words) {
    // The updater prints the word as its release-status, and callers read it:
    // each is pinned.
    using Status = TargetReleaseStatus;
    Testing::ExpectOneWordPerValue(
        Status::FileLockWaitTimedOut,
        [](Status status) { return TargetReleaseStatusName(status); },
        {{Status::Released, "released"},
         {Status::InvalidRequest, "invalid-request"},
         {Status::ProcessWaitTimedOut, "process-wait-timed-out"},
         {Status::FileLockWaitTimedOut, "file-lock-wait-timed-out"}},
        "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Handoff
