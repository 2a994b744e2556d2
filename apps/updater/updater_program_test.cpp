// The updater program run as the other programs start it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/game_install.h"
#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/trust_key.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

// Runs the built updater as a separate process with these arguments and returns its exit code and
// output.
ProgramRun RunUpdater(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return RunProgram(BuiltProgram("GloamvaleUpdater.exe"), args, options);
}

// Splits output into lines without their line feeds. A tail with no final line feed is kept with
// "<no line feed>" appended, so it can never equal an expected line. Text "a", line feed, "b"
// gives "a" and "b<no line feed>"; text "a" followed by a line feed gives just "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text from start up to the next line feed, then moves start past that
    // line feed.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + "<no line feed>");
    }
    return lines;
}

// With no command flag the shell runs. Its note must appear whole, fingerprint included and ended
// by a line feed, somewhere in the output.
TEST(UpdaterProgram, ShellNoteNamesTheCommandsAndTheKeyFingerprint) {
    const ProgramRun run = RunUpdater({});
    EXPECT_EQ(run.exitCode, 0);
    const std::string note =
        "Note: Launcher self-update bootstrapper skeleton validated Bootstrapper=GloamvaleBootstrapper.exe "
        "Updater=GloamvaleUpdater.exe SelfUpdateDecision=bootstrapper-required-not-applied FileSwap=false "
        "Relaunch=false. Package signature verification validated Public key fingerprint: " +
        std::string(Trust::EmbeddedPublicTrustKeyFingerprint) +
        " Updater runtime apply validated Launcher self-update end to end validated Smoke: --apply-dry-run | "
        "--apply-update | --apply-launcher-self-update.\n";
    EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
}

// Each row expects the exact output lines. With no target PID and no lock file, the release passes
// on the first poll. A 500 ms poll over a 100 ms timeout is refused as an invalid request with no
// polls. A PID with a suffix is refused by the option parse in one line, before any wait.
TEST(UpdaterProgram, DryRunLines) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--apply-dry-run"},
         0,
         {"Updater runtime apply: dry-run-validated (release=pass, hash=none, signatures=none, rollback=none, "
          "applied=no, restored=no). Updater runtime apply validated",
          "release-status=released polls=1",
          "Updater target-release checks passed without mutating installed files."}},
        // The dry run wins over the apply, wherever it stands.
        {{"--apply-update", "--staged-file", "x.vdp", "--apply-dry-run"},
         0,
         {"Updater runtime apply: dry-run-validated (release=pass, hash=none, signatures=none, rollback=none, "
          "applied=no, restored=no). Updater runtime apply validated",
          "release-status=released polls=1",
          "Updater target-release checks passed without mutating installed files."}},
        {{"--apply-dry-run", "--timeout-ms", "100", "--poll-ms", "500"},
         1,
         {"Updater runtime apply: target-release-failed (release=blocked, hash=none, signatures=none, "
          "rollback=none, applied=no, restored=no).",
          "release-status=invalid-request polls=0", "Poll interval must not exceed a non-zero timeout."}},
        {{"--apply-dry-run", "--target-pid", "12x"}, 1, {"PID, timeout, and polling values must be non-negative integers."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramRun run = RunUpdater(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Lines(run.out), c.lines);
    }
}

// The target PID is the test process itself, which stays alive for the whole run, so the 100 ms
// wait must end in a timeout. The poll count depends on timing, so only the start of the status
// line is checked.
TEST(UpdaterProgram, DryRunWaitsForAProcessThatDoesNotEnd) {
    const ProgramRun run = RunUpdater(
        {"--apply-dry-run", "--target-pid", std::to_string(::getpid()), "--timeout-ms", "100", "--poll-ms", "20"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(Lines(run.out).size(), 3u) << run.out;
    // rfind from position 0 returns 0 only when the line starts with the text.
    EXPECT_EQ(Lines(run.out)[1].rfind("release-status=process-wait-timed-out polls=", 0), 0u);
    EXPECT_EQ(Lines(run.out)[2], "Timed out waiting for the target process to exit.");
}

// Missing and bad options are refused before the operation runs and leave no result file. A
// complete command line runs the operation, which fails on the absent files and records that in
// the result file. As root, a linked staged launcher and a manifest owned by another account are
// each refused by name.
TEST(UpdaterProgram, SelfUpdateOptionsThatAreMissingOrBad) {
    TempDir dir;
    const fs::path result = dir / "launcher_self_update_result.json";
    // Every required option, with values of the right lengths (128 hex digits for signatures, 64
    // for the digest), naming files that are never created.
    const std::vector<std::string> complete = {
        "--apply-launcher-self-update",
        "--active-launcher", (dir / "GloamvaleLauncher.exe").string(),
        "--active-launcher-signature", std::string(128, 'a'),
        "--staged-launcher", (dir / "GloamvaleLauncher.staged.exe").string(),
        "--sha256", std::string(64, 'b'),
        "--staged-launcher-signature", std::string(128, 'c'),
        "--manifest-file", (dir / "launcher_manifest_v1.json").string(),
        "--manifest-signature", std::string(128, 'd'),
        "--rollback-launcher", (dir / "Rollback" / "GloamvaleLauncher.rollback.exe").string(),
        "--restart-proof", (dir / "launcher_restart_proof.json").string(),
        "--result-file", result.string(),
        "--target-launcher-build", "173",
    };
    const std::string usage =
        "apply-launcher-self-update requires active/staged launcher paths, active/staged signatures, SHA-256, signed "
        "manifest, rollback path, restart proof, result file, and target build.";
    const std::string numbers = "PID, timeout, polling, and target build values must be non-negative integers.";
    // Replaces the value after the option; each option passed in is present in complete.
    const auto with = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> args = complete;
        *(std::find(args.begin(), args.end(), option) + 1) = value;
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"no result file", with("--result-file", ""), usage},
        {"no manifest signature", with("--manifest-signature", ""), usage},
        {"negative target build", with("--target-launcher-build", "-1"), numbers},
        {"bad time-out", [&] {
             std::vector<std::string> args = complete;
             args.insert(args.end(), {"--timeout-ms", "5s"});
             return args;
         }(), numbers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunUpdater(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Lines(run.out), std::vector<std::string>{c.line});
        // Each of these refusals comes before the operation, which is what writes the result file.
        EXPECT_FALSE(fs::exists(result)) << "no result file before the operation runs";
    }

    // Complete but with no such files: the operation runs and records its refusal.
    const ProgramRun refused = RunUpdater(complete);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(Lines(refused.out),
              (std::vector<std::string>{"Launcher self-update apply: hash-verification-failed (release=pass, "
                                        "hash=blocked, signatures=blocked, rollback=none, swap=none, proof=none, "
                                        "restored=no).",
                                        "Updater rejected the staged launcher SHA-256."}));
    // Hash verification fails first because the staged launcher does not exist, and the result
    // file records that status.
    EXPECT_NE(ReadFile(result).find("\"status\": \"hash-verification-failed\""), std::string::npos);

    // A staged launcher that is a link, or a manifest of another account's,
    // is refused before anything waits or changes, in one line naming it.
    if (::geteuid() != 0) {
        return;
    }
    WriteFile(dir / "elsewhere.exe", "launcher");
    // The staged launcher path becomes a link to a real file, so only its being a link can cause
    // the refusal.
    fs::create_symlink(dir / "elsewhere.exe", dir / "GloamvaleLauncher.staged.exe");
    const ProgramRun linked = RunUpdater(complete);
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_EQ(Lines(linked.out).back(), "Launcher self-update refused the staged launcher \"" +
                                            (dir / "GloamvaleLauncher.staged.exe").string() + "\": a link.");
    fs::remove(dir / "GloamvaleLauncher.staged.exe");
    // A plain copy replaces the link, so the next run passes that check and reaches the manifest.
    fs::copy_file(dir / "elsewhere.exe", dir / "GloamvaleLauncher.staged.exe");
    WriteFile(dir / "launcher_manifest_v1.json", "{}");
    // The message names the new owner's account, nobody.
    ASSERT_TRUE(GiveToOtherUser(dir / "launcher_manifest_v1.json"));
    const ProgramRun foreign = RunUpdater(complete);
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(Lines(foreign.out).back(), "Launcher self-update refused the manifest file \"" +
                                             (dir / "launcher_manifest_v1.json").string() +
                                             "\": belongs to another account (nobody).");
    // The staged launcher still holds its bytes, so the refused run moved nothing.
    EXPECT_EQ(ReadFile(dir / "GloamvaleLauncher.staged.exe"), "launcher");
}

// Each test gets a fresh signing key and an install built with it, holding build 41 with build 42
// staged. key_ is declared before install_ because install_ is built from it.
class UpdaterApplyProgramTest : public ::testing::Test {
protected:
    // Every option of a complete apply of the staged release 42.
    std::vector<std::string> ApplyArgs() const {
        // No target PID or lock file is given, so the release step has no process or file to wait
        // on. The public key is the fixture's own, not the embedded one.
        return {"--apply-update",
                "--staged-file", install_.stagedPackage().string(),
                "--sha256", install_.stagedSha256,
                "--package-signature", install_.packageSignature,
                "--manifest-file", install_.manifest().string(),
                "--manifest-signature", install_.manifestSignature,
                "--install-state-file", install_.statePath().string(),
                "--rollback-root", install_.rollbackRoot().string(),
                "--public-key", PublicKeyHex(key_),
                "--target-game-build", "42"};
    }

    SigningKey key_ = GenerateSigningKey();
    GameInstall install_{key_};
};

TEST_F(UpdaterApplyProgramTest, RefusalsBeforeTheApply) {
    const std::string usage =
        "apply-update usage: --apply-update --staged-file <verified.vdp> --sha256 <64-hex> --package-signature "
        "<128-hex> --manifest-file <signed-manifest.json> --manifest-signature <128-hex> [--target-pid <pid>] "
        "[--lock-file <path>] [--install-state-file <path>] [--rollback-root <path>] [--active-relative "
        "<Packages/client.vdp>] [--target-game-build <number>] [--target-launcher-build <number>] [--public-key "
        "<64-hex>]";
    // Drops the option and the value after it; the option must be on the command line.
    const auto without = [this](const std::string& option) {
        std::vector<std::string> args = ApplyArgs();
        const auto at = std::find(args.begin(), args.end(), option);
        args.erase(at, at + 2);
        return args;
    };
    // The option set to `value`, in place when the command line has it.
    const auto with = [this](const std::string& option, const std::string& value) {
        std::vector<std::string> args = ApplyArgs();
        const auto at = std::find(args.begin(), args.end(), option);
        if (at == args.end()) {
            args.insert(args.end(), {option, value});
        } else {
            *(at + 1) = value;
        }
        return args;
    };
    // Every row ends in a refusal. Missing or empty package options print the usage, and bad
    // numbers print their one line. A game build of 2147483648, one past the largest 32-bit signed
    // value, fails the parse. No build at all, a path leaving the install, or a build the manifest
    // does not list are refused by the operation's own message.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string lastLine;
    } cases[] = {
        {"no staged file", without("--staged-file"), usage},
        {"no manifest signature", without("--manifest-signature"), usage},
        {"empty digest", with("--sha256", ""), usage},
        {"bad pid", with("--target-pid", "+5"), "PID, timeout, and polling values must be non-negative integers."},
        {"negative launcher build", with("--target-launcher-build", "-1"),
         "Target build values must be non-negative integers."},
        {"game build past 32 bits", with("--target-game-build", "2147483648"),
         "Target build values must be non-negative integers."},
        {"no build at all", without("--target-game-build"),
         "Updater apply request is incomplete or contains unsafe paths/builds."},
        {"active path outside the install", with("--active-relative", "../client.vdp"),
         "Updater apply request is incomplete or contains unsafe paths/builds."},
        {"a game build the signed manifest does not list", with("--target-game-build", "999"),
         "The target game build differs from the build the signed manifest lists for this package."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunUpdater(c.args);
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_FALSE(Lines(run.out).empty());
        EXPECT_EQ(Lines(run.out).back(), c.lastLine);
    }
    // After all the refusals, the install still holds release 41.
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
    EXPECT_EQ(install_.StateNumber("installedGameBuild"), 41);
}

// A stand-in for the launcher: a running program whose executable the
// updater waits to open exclusively. Killed and reaped when it goes away.
class RunningProgram {
public:
    // Copies /bin/sleep to the given path and starts it for 600 seconds, long enough to outlast
    // any test. A process then runs from that executable until End.
    explicit RunningProgram(const fs::path& executable) : executable_(executable) {
        fs::copy_file("/bin/sleep", executable_);
        std::string program = executable_.string();
        std::string seconds = "600";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, executable_.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~RunningProgram() { End(); }
    pid_t pid() const { return pid_; }
    // Kills and reaps the process, so no zombie keeps its PID. Resetting pid_ makes a second call,
    // such as the one from the destructor, do nothing.
    void End() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    fs::path executable_;
    pid_t pid_ = -1;
};

// A launcher runs from the install while the updater waits on its PID and its file with a
// 60-second timeout, so only the kill can end the wait in time. The updater runs on a thread so
// the test can check the install before and after killing the launcher.
TEST_F(UpdaterApplyProgramTest, AppliesAfterTheLauncherProcessHasEnded) {
    const fs::path launcher = install_.installRoot() / "GloamvaleLauncher.exe";
    RunningProgram running(launcher);
    std::vector<std::string> args = ApplyArgs();
    args.insert(args.end(), {"--target-pid", std::to_string(running.pid()), "--lock-file", launcher.string(),
                             "--timeout-ms", "60000", "--poll-ms", "20"});
    ProgramRun run;
    std::thread updater([&] { run = RunUpdater(args); });
    // The updater cannot get past its wait while the launcher runs.
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
    // Ending the launcher ends the wait, and join then waits for the updater to finish.
    running.End();
    updater.join();

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0],
              "Updater runtime apply: applied (release=pass, hash=verified, signatures=verified, rollback=ready, "
              "applied=yes, restored=no). Updater runtime apply validated");
    EXPECT_EQ(lines[1].rfind("release-status=released polls=", 0), 0u);
    EXPECT_EQ(lines[2], "Updater independently verified and atomically applied the staged package.");
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(42));
    EXPECT_EQ(install_.StateNumber("installedGameBuild"), 42);
    EXPECT_EQ(install_.StateNumber("installedLauncherBuild"), 172) << "no launcher build given: kept";
}

// With only the lock file and a 200 ms timeout, the running launcher keeps the updater from
// exclusive access until the wait times out, and the package stays release 41.
TEST_F(UpdaterApplyProgramTest, ALauncherThatKeepsRunningBlocksTheApply) {
    const fs::path launcher = install_.installRoot() / "GloamvaleLauncher.exe";
    RunningProgram running(launcher);
    std::vector<std::string> args = ApplyArgs();
    args.insert(args.end(), {"--lock-file", launcher.string(), "--timeout-ms", "200", "--poll-ms", "20"});
    const ProgramRun run = RunUpdater(args);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1].rfind("release-status=file-lock-wait-timed-out polls=", 0), 0u);
    EXPECT_EQ(lines[2], "Timed out waiting for exclusive target file access.");
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
}

// An install folder another account may write, through an ACL that names it
// or a group it shares, is refused before anything is waited for, verified or
// written: one line names the folder and why, and the installed game stays.
// Closed again, the same install takes the update.
TEST_F(UpdaterApplyProgramTest, AnInstallAnotherAccountMayWriteIsRefused) {
    const fs::path root = install_.installRoot();
    const std::string quoted = "\"" + root.string() + "\"";
    // Each way opens the install folder to another account; a way this system cannot set up is
    // skipped.
    for (const OpenToAnotherAccount& c : WaysAnotherAccountMayWrite()) {
        SCOPED_TRACE(c.name);
        if (!c.open(root)) {
            continue;
        }
        // The tree listed before the run is compared after it to show nothing was written.
        const std::vector<fs::path> before = ListTree(root);
        const ProgramRun run = RunUpdater(ApplyArgs());
        EXPECT_EQ(run.exitCode, 1) << run.out;
        ASSERT_FALSE(Lines(run.out).empty());
        EXPECT_EQ(Lines(run.out).back(), "Updater apply refused the folder " + quoted + ": writable by another account.");
        EXPECT_EQ(ListTree(root), before) << "nothing written in the install";
        EXPECT_TRUE(fs::exists(install_.stagedPackage())) << "nothing quarantined";
        EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
        EXPECT_EQ(install_.StateNumber("installedGameBuild"), 41);
        // Closing restores the folder, so the next way starts from a closed install.
        ASSERT_TRUE(c.close(root));
    }
    // The same arguments succeed once the folder is closed, so the refusals came from its openness
    // alone.
    EXPECT_EQ(RunUpdater(ApplyArgs()).exitCode, 0);
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(42));
}

// The files the command line names are opened without following a link and
// judged by the owner rule before anything is waited for, verified or
// written: an install state (it names the install root the apply changes)
// in a folder another account owns or may write, or a link; a staged package
// that is a link; a manifest of another account's. One line names the file
// and why, and the install root the state names stays as it was.
TEST_F(UpdaterApplyProgramTest, NamedFilesAnotherAccountCouldChangeAreRefused) {
    // Handing files to another account needs root, so the test is skipped for other users.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    // Mode 0755 leaves the test root writable by its owner only.
    fs::permissions(install_.root(), fs::perms(0755));
    const fs::path theirs = install_.root() / "theirs";
    const fs::path open = install_.root() / "open";
    // Two folders each get a copy of the install state: theirs goes to another account, and open
    // is opened in the loop below.
    for (const fs::path& folder : {theirs, open}) {
        fs::create_directories(folder);
        fs::copy_file(install_.statePath(), folder / "install_state.json");
    }
    ASSERT_TRUE(GiveToOtherUser(theirs));
    const fs::path stateLink = install_.root() / "state-link.json";
    // Links to the real state and to the real staged package, so only their being links can cause
    // a refusal.
    fs::create_symlink(install_.statePath(), stateLink);
    const fs::path stagedLink = install_.root() / "staging" / "linked.vdp";
    fs::create_symlink(install_.stagedPackage(), stagedLink);
    const fs::path friendsManifest = install_.root() / "staging" / "friends_manifest.json";
    // A copy of the real manifest, so its owner is the only thing that differs.
    fs::copy_file(install_.manifest(), friendsManifest);
    ASSERT_TRUE(GiveToOtherUser(friendsManifest));

    // Replaces the value after an option that ApplyArgs always includes.
    const auto with = [this](const std::string& option, const fs::path& value) {
        std::vector<std::string> args = ApplyArgs();
        *(std::find(args.begin(), args.end(), option) + 1) = value.string();
        return args;
    };
    const auto quoted = [](const fs::path& path) { return "\"" + path.string() + "\""; };
    const fs::path theirState = theirs / "install_state.json";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"a state in a folder another account owns", with("--install-state-file", theirState),
         "Updater apply refused the install state file " + quoted(theirState) + ": the folder " + quoted(theirs) +
             " belongs to another account (nobody)."},
        {"a state that is a link", with("--install-state-file", stateLink),
         "Updater apply refused the install state file " + quoted(stateLink) + ": a link."},
        {"a staged package that is a link", with("--staged-file", stagedLink),
         "Updater apply refused the staged package " + quoted(stagedLink) + ": a link."},
        {"a manifest of another account's", with("--manifest-file", friendsManifest),
         "Updater apply refused the manifest file " + quoted(friendsManifest) +
             ": belongs to another account (nobody)."},
    };
    // A snapshot of the install tree for changedNothing, which every refused run must leave
    // unchanged.
    const std::vector<fs::path> before = ListTree(install_.installRoot());
    const auto changedNothing = [&] {
        EXPECT_EQ(ListTree(install_.installRoot()), before) << "nothing written in the install";
        EXPECT_TRUE(fs::exists(install_.stagedPackage())) << "nothing quarantined";
        EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
        EXPECT_EQ(install_.StateNumber("installedGameBuild"), 41);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunUpdater(c.args);
        EXPECT_EQ(run.exitCode, 1) << run.out;
        ASSERT_FALSE(Lines(run.out).empty());
        EXPECT_EQ(Lines(run.out).back(), c.line);
        changedNothing();
    }
    const fs::path openState = open / "install_state.json";
    // Each way of opening the folder that holds the state must be refused with a message naming
    // the folder, which is closed again before the next way.
    for (const OpenToAnotherAccount& way : WaysAnotherAccountMayWrite()) {
        SCOPED_TRACE(way.name);
        if (!way.open(open)) {
            continue;
        }
        const ProgramRun run = RunUpdater(with("--install-state-file", openState));
        EXPECT_EQ(run.exitCode, 1) << run.out;
        ASSERT_FALSE(Lines(run.out).empty());
        EXPECT_EQ(Lines(run.out).back(), "Updater apply refused the install state file " + quoted(openState) +
                                              ": the folder " + quoted(open) + " is writable by another account.");
        changedNothing();
        ASSERT_TRUE(way.close(open));
    }
    // The control road: the caller's own state, reached through a link root
    // left in a folder every account may write into.
    const fs::path shared = install_.root() / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directory_symlink(open, shared / "roots");
    const ProgramRun run = RunUpdater(with("--install-state-file", shared / "roots" / "install_state.json"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(42));
}

// The release is signed with the key the test build embeds. No state, rollback, active-path or
// public-key option is given, so the apply takes its defaults below the product folder in
// LOCALAPPDATA. No game build is given, yet the state records 42, the build the manifest lists.
TEST(UpdaterApplyProgram, DefaultsComeFromTheProductFolderAndTheEmbeddedKey) {
    // A release signed with the key the test build embeds, and an install
    // whose state lies in the product folder below LOCALAPPDATA.
    const GameInstall install(TestSigningKey());
    TempDir localAppData;
    const fs::path product = localAppData / "Gloamvale";
    fs::create_directories(product);
    fs::copy_file(install.statePath(), product / "install_state.json");
    const ProgramRun run = RunUpdater({"--apply-update", "--staged-file", install.stagedPackage().string(), "--sha256",
                                       install.stagedSha256, "--package-signature", install.packageSignature,
                                       "--manifest-file", install.manifest().string(), "--manifest-signature",
                                       install.manifestSignature, "--target-launcher-build", "173"},
                                      {.setEnv = {"LOCALAPPDATA=" + localAppData.path().string()}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadFile(install.activePackage()), GameInstall::ReleaseBytes(42)) << "Packages/gloamvale_client.vdp";
    const std::string state = ReadFile(product / "install_state.json");
    EXPECT_NE(state.find("\"installedLauncherBuild\": 173"), std::string::npos) << state;
    EXPECT_NE(state.find("\"installedGameBuild\": 42"), std::string::npos) << "the build the manifest lists: " << state;
    EXPECT_FALSE(fs::is_empty(product / "Updates" / "Rollback")) << "the rollback snapshot lies in the product folder";
}

}  // namespace
}  // namespace Gloamvale::Testing
