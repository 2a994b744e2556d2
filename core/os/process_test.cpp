/*
 * Runs the probe program through SpawnProcess and checks what it wrote to its record: argv,
 * working folder, open descriptors, ignored and blocked signals, environment and session
 * leadership. The fixture points the probe at record_ through GLOAMVALE_PROBE_RECORD. Run spawns
 * and waits, and RunAndRead also reads the record back. Tests that start several times remove
 * record_ before each start, so that each check reads only that start's record. Failed starts are
 * checked by errno and by waitpid reporting ECHILD, which shows that no child, intermediate or
 * not, was left unreaped.
 */
#include "core/os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/os/unique_fd.h"
#include "tests/support/env_guard.h"
#include "tests/support/process_probe.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

using Testing::ProbeRecord;
using Testing::ProcessProbeProgram;
using Testing::ReadProbeRecord;
using Testing::TempDir;
using Testing::WriteFile;

class ProcessSpawn : public ::testing::Test {
protected:
    // record_ is already built here because members are initialized in declaration order: dir_,
    // then record_, then env_.
    ProcessSpawn() { env_.Set("GLOAMVALE_PROBE_RECORD", record_.string()); }

    // Starts, waits, and returns the exit code (nothing when the start failed).
    std::optional<std::uint32_t> Run(const SpawnRequest& request) {
        const SpawnResult spawned = SpawnProcess(request);
        // Every start made through Run is expected to succeed, and strerror names the failure when
        // one does not.
        EXPECT_EQ(spawned.error, 0) << std::strerror(spawned.error);
        // A start that failed has no pid to wait for, so the result is nothing rather than an exit
        // code.
        if (spawned.pid <= 0) {
            return std::nullopt;
        }
        return WaitForExitCode(spawned.pid);
    }

    ProbeRecord RunAndRead(const SpawnRequest& request) {
        // The probe must exit with 0, or its record may not be complete.
        EXPECT_EQ(Run(request), 0u);
        std::optional<ProbeRecord> record = ReadProbeRecord(record_);
        EXPECT_TRUE(record) << "the probe left no record";
        // An empty record makes the caller's field checks fail instead of throwing on a missing
        // value.
        return record.value_or(ProbeRecord{});
    }

    TempDir dir_;
    // It depends on dir_, so it must stay declared after dir_.
    std::filesystem::path record_ = dir_ / "record.json";
    Testing::EnvGuard env_;
};

// Blanks, quotes, backslashes, non-ASCII text, empty strings and shell characters must all reach
// the child unchanged, since no shell or quoting stands between them.
TEST_F(ProcessSpawn, EveryArgumentArrivesExactlyAsGiven) {
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"two words", "  padded  ", "\ttab"},
        {"say \"hi\"", "\"", "\"\""},
        {"C:\\Games\\", "trailing\\\\", "back\\\"quote"},
        {"Grüße", "日本語", "🎮 controller"},
        {""},
        {"", "", "after two empty ones"},
        {"--opt=value", "-", "--"},
        {"line\nbreak", "$HOME", "*", "`id`"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // Without this, a stale record from the previous case could be read if this start wrote
        // none.
        std::filesystem::remove(record_);
        const ProbeRecord record = RunAndRead({.executable = ProcessProbeProgram(), .arguments = arguments});
        // argv[0] is the executable path itself, followed by the arguments in order.
        std::vector<std::string> expected{ProcessProbeProgram().string()};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(record.argv, expected);
    }
}

// The probe exits with the code, or raises the signal, named by its variable. For example, signal
// 15 gives 128 + 15 = 143.
TEST_F(ProcessSpawn, ReportsTheExitCodeOrOneHundredTwentyEightPlusTheSignal) {
    struct Case {
        const char* variable;
        const char* value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"GLOAMVALE_PROBE_EXIT", "0", 0},          {"GLOAMVALE_PROBE_EXIT", "7", 7},
        {"GLOAMVALE_PROBE_EXIT", "255", 255},      {"GLOAMVALE_PROBE_SIGNAL", "15", 128 + SIGTERM},
        {"GLOAMVALE_PROBE_SIGNAL", "9", 128 + SIGKILL}, {"GLOAMVALE_PROBE_SIGNAL", "6", 128 + SIGABRT},
    };
    for (const Case& c : cases) {
        // A guard for each iteration means each case runs with only its own variable set.
        Testing::EnvGuard env;
        env.Set(c.variable, c.value);
        EXPECT_EQ(Run({.executable = ProcessProbeProgram()}), c.expected) << c.variable << "=" << c.value;
    }
}

TEST_F(ProcessSpawn, StartsInTheGivenFolderOrInTheCallersFolder) {
    // The blank in the name shows that the folder path is passed whole, not split.
    const std::filesystem::path elsewhere = dir_ / "elsewhere with blank";
    std::filesystem::create_directory(elsewhere);
    // The probe reports its resolved current folder, so it is compared against the canonical path.
    EXPECT_EQ(RunAndRead({.executable = ProcessProbeProgram(), .workingDirectory = elsewhere}).cwd,
              std::filesystem::canonical(elsewhere).string());

    // An empty workingDirectory leaves the child in the caller's current folder, which is moved to
    // dir_ for this check.
    const Testing::ScopedCurrentDirectory inCaller(dir_.path());
    EXPECT_EQ(RunAndRead({.executable = ProcessProbeProgram()}).cwd, std::filesystem::canonical(dir_.path()).string());
}

// The relative "tools/..." path only resolves from the tools' parent folder, not from dir_, where
// the child runs. argv[0] comes back absolute.
TEST_F(ProcessSpawn, ARelativeExecutableIsFoundFromTheCallersFolderNotTheChilds) {
    const std::filesystem::path tools = ProcessProbeProgram().parent_path();
    const Testing::ScopedCurrentDirectory inTools(tools.parent_path());
    const ProbeRecord record = RunAndRead({
        .executable = std::filesystem::path("tools") / ProcessProbeProgram().filename(),
        .workingDirectory = dir_.path(),
    });
    ASSERT_FALSE(record.argv.empty());
    EXPECT_EQ(record.argv[0], ProcessProbeProgram().string());
    EXPECT_EQ(record.cwd, std::filesystem::canonical(dir_.path()).string());
}

TEST_F(ProcessSpawn, OnlyTheEnvironmentIsInherited) {
    // Everything a started program must not inherit from this process: an
    // open descriptor, an ignored SIGPIPE (the game network ignores it), a
    // blocked signal.
    const UniqueFd leaked(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(leaked);
    struct sigaction previousPipe {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    sigset_t usr1;
    sigset_t previousMask;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);
    env_.Set("GLOAMVALE_INHERITED", "yes it is");

    const UniqueFd opened(::open(ProcessProbeProgram().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    // -1 starts from the path, and the other value starts from the open descriptor. Both must give
    // the child the same clean state.
    for (const int descriptor : {-1, opened.get()}) {
        std::filesystem::remove(record_);
        const ProbeRecord record =
            RunAndRead({.executable = ProcessProbeProgram(), .executableDescriptor = descriptor});
        // Neither the leaked folder descriptor nor the executable's own descriptor may stay open
        // in a program that is not a script.
        EXPECT_TRUE(record.openDescriptors.empty()) << "descriptor start: " << (descriptor >= 0);
        EXPECT_TRUE(record.ignoredSignals.empty()) << "descriptor start: " << (descriptor >= 0);
        EXPECT_TRUE(record.blockedSignals.empty()) << "descriptor start: " << (descriptor >= 0);
        EXPECT_EQ(record.Env("GLOAMVALE_INHERITED"), "yes it is");
    }

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
}

TEST_F(ProcessSpawn, ANewSessionOnlyWhenAsked) {
    for (const bool newSession : {false, true}) {
        // The probe reports itself as session leader only when newSession asked for it.
        std::filesystem::remove(record_);
        EXPECT_EQ(RunAndRead({.executable = ProcessProbeProgram(), .newSession = newSession}).sessionLeader,
                  newSession);
    }
}

TEST_F(ProcessSpawn, AStartThatCannotHappenReportsItsErrorAndStartsNothing) {
    // If this script ever ran it would create "started". Mode 0644 denies execution, so the
    // expected error is EACCES.
    WriteFile(dir_ / "not-executable", "#!/bin/sh\ntouch started\n");
    ::chmod((dir_ / "not-executable").c_str(), 0644);
    struct Case {
        SpawnRequest request;
        int error;
    };
    // Covered here: a missing file, a folder, a file without execute permission, a missing working
    // folder, and an argument with an embedded NUL, which cannot pass as a C string and gives
    // EINVAL.
    const Case cases[] = {
        {{.executable = dir_ / "missing"}, ENOENT},
        {{.executable = dir_.path()}, EACCES},
        {{.executable = dir_ / "not-executable"}, EACCES},
        {{.executable = ProcessProbeProgram(), .workingDirectory = dir_ / "no such folder"}, ENOENT},
        {{.executable = ProcessProbeProgram(), .arguments = {std::string("cut\0short", 9)}}, EINVAL},
    };
    // With detach, the error has to travel back through the intermediate process as well.
    for (const bool detach : {false, true}) {
        for (Case c : cases) {
            c.request.detach = detach;
            const SpawnResult spawned = SpawnProcess(c.request);
            EXPECT_EQ(spawned.pid, -1) << c.request.executable << " detach=" << detach;
            EXPECT_EQ(spawned.error, c.error) << c.request.executable << " detach=" << detach;
        }
    }
    // The probe is the program in the working-folder and NUL cases, so no record shows it never
    // ran.
    EXPECT_FALSE(std::filesystem::exists(record_));
    EXPECT_EQ(SpawnFailureMessage(ENOENT), "CreateProcessW failed with error 2.");
    // Every failed start was reaped, the intermediate ones included.
    errno = 0;
    // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children at all, exited
    // or running.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A start nobody waits for is not a child of the caller, so it can never
// linger as the caller's zombie; the pid reported is the program's own, in
// its own session when asked, started from its path or its descriptor.
TEST_F(ProcessSpawn, ADetachedStartLeavesNoChildBehind) {
    // sleep 600 keeps the program alive while its pid, session and image are checked.
    const UniqueFd opened(::open("/bin/sleep", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    for (const int descriptor : {-1, opened.get()}) {
        const SpawnResult spawned = SpawnProcess({.executable = "/bin/sleep",
                                                  .arguments = {"600"},
                                                  .newSession = true,
                                                  .detach = true,
                                                  .executableDescriptor = descriptor});
        ASSERT_GT(spawned.pid, 0) << std::strerror(spawned.error);
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "descriptor start: " << (descriptor >= 0);
        EXPECT_EQ(errno, ECHILD);
        // getsid equal to the pid shows that the reported pid is the program itself leading the
        // new session, not the intermediate process.
        EXPECT_EQ(::getsid(spawned.pid), spawned.pid) << "the program itself leads its session";
        // The /proc exe link confirms that the pid runs sleep itself, whether it was started from
        // the path or from the descriptor.
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(spawned.pid) + "/exe"),
                  std::filesystem::canonical("/bin/sleep"));
        ::kill(spawned.pid, SIGKILL);
        // This process cannot reap the program, so the test only waits for it to disappear.
        EXPECT_TRUE(Testing::WaitUntilProcessEnded(spawned.pid));
    }
    EXPECT_TRUE(Testing::ZombieChildren().empty());
}

// The script's name has a blank in it, and the script execs the probe with "$@". The recorded argv
// therefore starts with the probe path and shows that "a b" and "" survive the interpreter.
TEST_F(ProcessSpawn, ADescriptorStartRunsAScriptThroughItsInterpreter) {
    const std::filesystem::path script = dir_ / "probe launcher.sh";
    WriteFile(script, "#!/bin/sh\nexec '" + ProcessProbeProgram().string() + "' \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    const UniqueFd opened(::open(script.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    const ProbeRecord record = RunAndRead({
        .executable = script,
        .arguments = {"a b", ""},
        .executableDescriptor = opened.get(),
    });
    EXPECT_EQ(record.argv, (std::vector<std::string>{ProcessProbeProgram().string(), "a b", ""}));
}

TEST_F(ProcessSpawn, ADescriptorStartThatCannotExecReportsTheErrorAndLeavesNoChild) {
    WriteFile(dir_ / "plain.txt", "not a program");
    ::chmod((dir_ / "plain.txt").c_str(), 0644);
    const UniqueFd opened(::open((dir_ / "plain.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    // The text file opens as a regular file, but exec of it fails with EACCES in the child, which
    // must still be reaped.
    const SpawnResult spawned = SpawnProcess({.executable = dir_ / "plain.txt", .executableDescriptor = opened.get()});
    EXPECT_EQ(spawned.pid, -1);
    EXPECT_EQ(spawned.error, EACCES);
    // The failed child was reaped: nothing is left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
