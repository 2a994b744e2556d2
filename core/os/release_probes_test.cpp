/*
 * Checks both probes against real processes and files. Child spawns a program and can report the
 * process state letter from /proc, so a test can catch the window where a child has ended but is
 * unreaped. The file cases cover missing paths, links, non-regular entries, a competing flock and
 * an executable that is running. Each Child is killed and reaped when it leaves scope, so no test
 * leaves a process behind.
 */
#include "core/os/release_probes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::EventuallyTrue;

// A child process, killed and reaped when the object goes away.
class Child {
public:
    // argv[0] is the program path itself, and the pointers into args stay valid because args
    // outlives the posix_spawn call.
    Child(const fs::path& program, std::vector<std::string> args) {
        args.insert(args.begin(), program.string());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    }
    // Skipped after Reap or a failed spawn, since either leaves pid_ at -1.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }
    pid_t pid() const { return pid_; }
    void Reap() {
        int status = 0;
        // Only EINTR is retried. Clearing pid_ afterwards keeps the destructor from signalling an
        // id that may have been reused.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Reads the third field of /proc/<pid>/stat after the last ')', because the command name may
    // itself hold ')' or spaces. For example, "123 (sleep) Z 1 …" gives 'Z'. An unreadable or
    // short file gives '?'.
    char State() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    }

private:
    pid_t pid_ = -1;
};

// Upper bound handed to EventuallyTrue; a state change normally comes long before it.
constexpr auto kLimit = std::chrono::seconds(20);

TEST(ProcessHasEnded, IdsThatNameNoProcess) {
    EXPECT_TRUE(ProcessHasEnded(0));
    // INT_MAX + 1 is the first id that pid_t cannot hold.
    EXPECT_TRUE(ProcessHasEnded(static_cast<std::uint64_t>(INT_MAX) + 1));
    // 2^32 would truncate to 0 if it were passed down unchecked.
    EXPECT_TRUE(ProcessHasEnded(4294967296ull));
    // The test's own process is certainly running.
    EXPECT_FALSE(ProcessHasEnded(static_cast<std::uint64_t>(::getpid())));
}

TEST(ProcessHasEnded, RunningChildThenEndedButUnreapedThenReaped) {
    Child child("/bin/sleep", {"600"});
    ASSERT_GT(child.pid(), 0);
    const auto pid = static_cast<std::uint64_t>(child.pid());
    EXPECT_FALSE(ProcessHasEnded(pid));

    ::kill(child.pid(), SIGTERM);
    // Child never waits on its own, so after SIGTERM the sleep stays a zombie until Reap.
    ASSERT_TRUE(EventuallyTrue([&] { return child.State() == 'Z'; }, kLimit)) << "the child stays a zombie";
    // kill(pid, 0) still succeeds here; the pidfd says the process has ended.
    EXPECT_EQ(::kill(child.pid(), 0), 0);
    EXPECT_TRUE(ProcessHasEnded(pid));
    child.Reap();
    // After reaping, the id names nothing, so pidfd_open gives ESRCH.
    EXPECT_TRUE(ProcessHasEnded(pid));
}

class FileIsExclusivelyOpenableTest : public ::testing::Test {
protected:
    Testing::TempDir dir_;
};

TEST_F(FileIsExclusivelyOpenableTest, WhatCountsAsFreeAndAsHeld) {
    Testing::WriteFile(dir_ / "plain.exe", "bytes");
    fs::create_directories(dir_ / "folder.exe");
    fs::create_symlink(dir_ / "plain.exe", dir_ / "link.exe");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.exe").c_str(), 0600), 0);
    Testing::WriteFile(dir_ / "file", "x");
    // Each path is paired with the answer expected from the probe.
    const struct {
        fs::path path;
        bool free;
    } cases[] = {
        {dir_ / "missing.exe", true},
        {dir_ / "file" / "below-a-file.exe", true},
        {dir_ / "plain.exe", true},
        {dir_ / "link.exe", true},
        {dir_ / "folder.exe", false},
        {dir_ / "fifo.exe", false},
    };
    for (const auto& c : cases) {
        // The link counts as free because stat and open follow it to plain.exe. The folder and the
        // fifo are held because they are not regular files.
        EXPECT_EQ(FileIsExclusivelyOpenable(c.path), c.free) << c.path;
    }
    EXPECT_EQ(Testing::ReadFile(dir_ / "plain.exe"), "bytes") << "probing changes nothing";
}

TEST_F(FileIsExclusivelyOpenableTest, HeldWhileAnotherOpenFileHasTheLock) {
    const fs::path file = dir_ / "GloamvaleLauncher.exe";
    Testing::WriteFile(file, "bytes");
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A shared lock on a different open file is enough to make the probe's LOCK_EX | LOCK_NB fail.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_FALSE(FileIsExclusivelyOpenable(file));
    ::close(holder);
    // Closing the holder drops its lock.
    EXPECT_TRUE(FileIsExclusivelyOpenable(file));
}

TEST_F(FileIsExclusivelyOpenableTest, HeldWhileTheExecutableRuns) {
    const fs::path program = dir_ / "GloamvaleLauncher.exe";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    {
        Child child(program, {"600"});
        ASSERT_GT(child.pid(), 0);
        // open with O_RDWR fails with ETXTBSY while the copy runs.
        EXPECT_FALSE(FileIsExclusivelyOpenable(program)) << "a running executable cannot be opened for writing";
    }
    // By this point the child has been killed and reaped by its destructor.
    EXPECT_TRUE(FileIsExclusivelyOpenable(program));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
