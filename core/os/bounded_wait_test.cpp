/*
 * Tests the bounded wait on shells spawned as leaders of their own process groups. Exit codes and
 * signal deaths come back and the child is reaped. A short wait leaves a hanging shell running
 * until KillAndReap takes it together with the sleep it started. GroupHasLiveProcess scans /proc
 * to tell whether any member of a group still runs.
 */
#include "core/os/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/release_probes.h"
#include "tests/support/loopback_socket.h"

namespace Gloamvale::Core::Os {
namespace {

// The shell leads a process group of its own, as a launcher started in a
// session of its own does.
pid_t SpawnShell(const std::string& script) {
    // These are copies, because argv needs writable char pointers.
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = script;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id equal to its own pid, so the pid names its group for
    // kill(-pid) and for GroupHasLiveProcess.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// True while a process of the group runs (a killed one that nobody has
// reaped yet does not count).
bool GroupHasLiveProcess(pid_t group) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The last ')' ends the command name, which may itself hold ')' or spaces. After it come a
        // space, the state, the parent pid and the process group, which is why the parse starts
        // two characters on.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        char state = '?';
        long parent = 0;
        long processGroup = 0;
        fields >> state >> parent >> processGroup;
        // Zombies (Z) and dead entries (X) are skipped, since a killed process lingers as Z until
        // something reaps it.
        if (processGroup == group && state != 'Z' && state != 'X') {
            return true;
        }
    }
    return false;
}

TEST(WaitForExitCodeWithin, ExitStatusOrSignal) {
    const struct {
        const char* script;
        std::uint32_t code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const pid_t pid = SpawnShell(c.script);
        // With a 30 s limit each shell ends first: "exit 3" gives 3, and a shell sending itself
        // SIGTERM gives 128 + SIGTERM.
        EXPECT_EQ(WaitForExitCodeWithin(pid, std::chrono::seconds(30)), std::optional<std::uint32_t>(c.code));
        EXPECT_TRUE(ProcessHasEnded(static_cast<std::uint64_t>(pid))) << "reaped";
    }
}

TEST(WaitForExitCodeWithin, AChildThatHangsIsLeftRunningUntilKilled) {
    // The shell's sleeping child goes with it.
    const pid_t pid = SpawnShell("sleep 600 & wait");
    // 100 ms is far shorter than the 600 s sleep, so the limit passes first and the shell must
    // still be running.
    EXPECT_EQ(WaitForExitCodeWithin(pid, std::chrono::milliseconds(100)), std::nullopt);
    EXPECT_FALSE(ProcessHasEnded(static_cast<std::uint64_t>(pid)));
    KillAndReap(pid);
    EXPECT_TRUE(ProcessHasEnded(static_cast<std::uint64_t>(pid)));
    // Signals arrive asynchronously, so this polls until every process of the group is gone or a
    // zombie.
    EXPECT_TRUE(Testing::EventuallyTrue([&] { return !GroupHasLiveProcess(pid); }, std::chrono::seconds(20)))
        << "no process of its group is left running";
}

}  // namespace
}  // namespace Gloamvale::Core::Os
