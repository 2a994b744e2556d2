// The bootstrapper starts the launcher, or the updater with a staged package,
// only after the program's signature verifies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "tests/support/game_install.h"
#include "tests/support/held_folder.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
std::string EndedProcessId() {
    std::string program = "/bin/true";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::to_string(pid);
}

class BootstrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"GloamvaleLauncher.exe", "GloamvaleUpdater.exe", "GloamvaleBootstrapper.exe"}) {
            fs::create_directories(install());
            fs::copy_file(BuiltProgram(program), install() / program);
            WriteSignatureFile(TestSigningKey(), install() / program);
        }
    }
    fs::path install() const { return dir_ / "install"; }
    fs::path launcher() const { return install() / "GloamvaleLauncher.exe"; }
    fs::path rollback() const { return install() / "Rollback" / "GloamvaleLauncher.rollback.exe"; }
    fs::path resultFile() const { return dir_ / "local" / "launcher_self_update_result.json"; }

    // The updater died right after it put an unproven launcher in place and
    // before that launcher's signature file followed: the pair does not
    // match, and the record says what to put back. Returns the previous
    // launcher's bytes.
    std::string CutOffAfterTheSwap() const {
        const std::string previous = ReadFile(launcher());
        fs::create_directories(rollback().parent_path());
        fs::copy_file(launcher(), rollback());
        WriteSignatureFile(TestSigningKey(), rollback());
        const std::string unproven = "#!/bin/sh\nexit 0\n";
        WriteFile(launcher(), unproven);
        WriteFile(launcher().string() + ".self-update.json",
                  R"({"activeLauncherSignature": ")" + SignBytes(TestSigningKey(), previous) + R"(", "resultFile": ")" +
                      resultFile().string() + R"(", "rollbackLauncher": ")" + rollback().string() +
                      R"(", "stagedLauncherSignature": ")" + SignBytes(TestSigningKey(), unproven) +
                      R"(", "stagedSha256": ")" + Sha256Hex(unproven) + R"(", "targetLauncherBuild": 173})");
        return previous;
    }

    ProgramRun Bootstrap(const std::vector<std::string>& args) const {
        ProgramOptions options;
        options.workingDirectory = dir_.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir_ / "local").string(), "HOME=" + (dir_ / "home").string()};
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "GLOAMVALE_TEST_MANIFEST_URL"};
        return RunProgram(install() / "GloamvaleBootstrapper.exe", args, options);
    }

    TempDir dir_{"gloamvale-bootstrapper"};
};

TEST_F(BootstrapperTest, ALauncherUpdateCutOffAfterTheSwapIsUndoneBeforeTheStart) {
    const std::string previous = CutOffAfterTheSwap();
    // Another account that can read the install holds the folder itself: the
    // recovery does not wait for it.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(install(), fs::perms(0755));
    const OtherAccountProcess other([&] {
        const int fd = ::open(install().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(other.succeeded());

    const ProgramRun run = Bootstrap({"--launch-launcher"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Testing::SplitLines(run.out).at(0).rfind("Bootstrapper runtime: launched-launcher", 0), 0u) << run.out;
    EXPECT_EQ(ReadFile(launcher()), previous);
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignBytes(TestSigningKey(), previous) + "\n");
    EXPECT_FALSE(fs::exists(launcher().string() + ".self-update.json"));
    const std::string result = ReadFile(resultFile());
    EXPECT_NE(result.find("\"restoredOnFailure\": true"), std::string::npos) << result;
}

// A start while another start recovers (it holds the install lock, half-way:
// the previous launcher is back, its signature file not yet) waits for that
// recovery, then starts the launcher it left.
TEST_F(BootstrapperTest, AStartDuringAnotherStartsRecoveryWaitsForItThenStarts) {
    const std::string previous = CutOffAfterTheSwap();
    Core::Os::LockFile recovering = Testing::TakeLockIn(install(), Core::InstallFolderNames::kInstallLock);
    ASSERT_TRUE(recovering.held()) << recovering.refusal;
    WriteSignatureFile(TestSigningKey(), launcher());  // the new launcher's, as the apply left it
    fs::rename(rollback(), launcher());

    ProgramRun run;
    std::thread start([&] { run = Bootstrap({"--launch-launcher"}); });
    const bool waiting = WaitUntilHeldOpenBy(1, install() / Core::InstallFolderNames::kInstallLock);
    // The other recovery ends.
    WriteSignatureFile(TestSigningKey(), launcher());
    fs::remove(SignaturePathFor(rollback()));
    fs::remove(launcher().string() + ".self-update.json");
    recovering = {};
    start.join();
    ASSERT_TRUE(waiting);

    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Testing::SplitLines(run.out).at(0).rfind("Bootstrapper runtime: launched-launcher", 0), 0u) << run.out;
    EXPECT_EQ(ReadFile(launcher()), previous);
}

// An apply cut off after its pending copy and before its record leaves the
// copy alone: the next start removes it.
TEST_F(BootstrapperTest, APendingLauncherThatNoUpdateRecordedIsRemovedByTheNextStart) {
    const fs::path pending = launcher().string() + ".pending";
    WriteFile(pending, std::string(1 << 20, 'x'));
    const ProgramRun run = Bootstrap({"--launch-launcher"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_FALSE(fs::exists(pending));
}

TEST_F(BootstrapperTest, LaunchesTheLauncherBesideItOnlyWithAGoodSignature) {
    const ProgramRun good = Bootstrap({"--launch-launcher"});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    const std::vector<std::string> lines = Testing::SplitLines(good.out);
    ASSERT_GE(lines.size(), 2u) << good.out;
    EXPECT_EQ(lines[0].rfind("Bootstrapper runtime: launched-launcher (signature=verified, process=started, pid=", 0),
              0u);
    EXPECT_TRUE(lines[0].ends_with("). Bootstrapper runtime validated")) << lines[0];
    EXPECT_EQ(lines[1], "Verified launcher process started.");

    // Each refusal says what failed: the signature, the file's owner, who
    // else may write it, or its missing ".sig".
    const std::string quoted = "\"" + launcher().string() + "\"";
    const std::string unverified =
        "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).";
    const std::string refusedFile = "Bootstrapper runtime: program-file-refused (signature=blocked, process=none, pid=0).";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<bool()> prepare;  // false: the case cannot be set up here
        std::string summary;
        std::string message;
    } cases[] = {
        {"another key", {"--launch-launcher", "--public-key", PublicKeyHex(GenerateSigningKey())}, {}, unverified,
         "Bootstrapper refused to launch an unverified executable."},
        {"a signature of other bytes", {"--launch-launcher", "--launcher-signature", SignBytes(TestSigningKey(), "x")},
         {}, unverified, "Bootstrapper refused to launch an unverified executable."},
        {"writable by another account", {"--launch-launcher"},
         [this] { return ::chmod(launcher().c_str(), 0757) == 0; }, refusedFile,
         "Bootstrapper refused the program file " + quoted + ": writable by another account."},
        {"owned by another account", {"--launch-launcher"},
         [this] { return ::chmod(launcher().c_str(), 0755) == 0 && GiveToOtherUser(launcher()); }, refusedFile,
         "Bootstrapper refused the program file " + quoted + ": belongs to another account (nobody)."},
        {"no signature file", {"--launch-launcher"},
         [this] {
             return ::chmod(launcher().c_str(), 0755) == 0 && ::lchown(launcher().c_str(), ::geteuid(), ::getegid()) == 0 &&
                    fs::remove(SignaturePathFor(launcher()));
         },
         "Bootstrapper runtime: invalid-request (signature=blocked, process=none, pid=0).",
         "Bootstrapper has no signature for " + quoted + ": its \".sig\" file is missing or empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare && !c.prepare()) {
            continue;  // only root gives a file away
        }
        const ProgramRun run = Bootstrap(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Testing::SplitLines(run.out), (std::vector<std::string>{c.summary, c.message}));
    }
}

// The program file and its ".sig" are opened without following a link and
// judged by the owner rule: a ".sig" that is a link to another account's file
// (it holds a good signature), the program file as a link, or either of them
// in a folder another account may write is refused in one line naming it, and
// nothing starts. The caller's own files reached through a root-owned link in
// a shared folder still start.
TEST_F(BootstrapperTest, RefusesAProgramOrSignatureFileThatIsALinkOrAnotherAccounts) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path friends = shared / "friends.sig";
    const fs::path friendsLink = shared / "GloamvaleLauncher.exe.sig";
    const std::string signature = SignBytes(TestSigningKey(), ReadFile(launcher())) + "\n";
    // Another account keeps the launcher's good signature in a file of its own
    // and leaves a link to it where a ".sig" of a launcher in the shared folder belongs.
    const OtherAccountProcess other([&] {
        const int fd = ::open(friends.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && ::write(fd, signature.data(), signature.size()) ==
                                            static_cast<ssize_t>(signature.size());
        return ::close(fd) == 0 && written && ::symlink(friends.c_str(), friendsLink.c_str()) == 0;
    });
    ASSERT_TRUE(other.succeeded());
    const fs::path sharedLauncher = shared / "GloamvaleLauncher.exe";
    fs::copy_file(launcher(), sharedLauncher);
    const fs::path launcherLink = install() / "linked.exe";
    fs::create_symlink(launcher(), launcherLink);
    WriteSignatureFile(TestSigningKey(), launcherLink);
    const fs::path sigFolder = dir_ / "signatures";
    fs::create_directories(sigFolder);

    const std::string refused = "Bootstrapper runtime: program-file-refused (signature=blocked, process=none, pid=0).";
    const auto quoted = [](const fs::path& path) { return "\"" + path.string() + "\""; };
    const struct {
        const char* name;
        std::function<void()> prepare;
        fs::path launcherFile;
        std::string message;
    } cases[] = {
        {"a .sig that is a link to another account's file", {}, sharedLauncher,
         "Bootstrapper refused the signature file " + quoted(friendsLink) + ": a link."},
        {"a .sig that is the caller's own link to another account's file",
         [&] {
             fs::remove(SignaturePathFor(launcher()));
             fs::create_symlink(friends, SignaturePathFor(launcher()));
         },
         launcher(), "Bootstrapper refused the signature file " + quoted(SignaturePathFor(launcher())) + ": a link."},
        {"a .sig of another account's",
         [&] {
             fs::remove(SignaturePathFor(launcher()));
             WriteSignatureFile(TestSigningKey(), launcher());
             ASSERT_TRUE(GiveToOtherUser(SignaturePathFor(launcher())));
         },
         launcher(),
         "Bootstrapper refused the signature file " + quoted(SignaturePathFor(launcher())) +
             ": belongs to another account (nobody)."},
        {"a program file that is a link", {}, launcherLink,
         "Bootstrapper refused the program file " + quoted(launcherLink) + ": a link."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            c.prepare();
        }
        const ProgramRun run = Bootstrap({"--launch-launcher", "--launcher-file", c.launcherFile.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Testing::SplitLines(run.out), (std::vector<std::string>{refused, c.message}));
    }

    // The updater's ".sig" is judged the same way before any hand-off.
    const fs::path updater = install() / "GloamvaleUpdater.exe";
    fs::remove(SignaturePathFor(updater));
    fs::create_symlink(friends, SignaturePathFor(updater));
    const ProgramRun updaterRun =
        Bootstrap({"--launch-updater", "--launcher-pid", EndedProcessId(), "--target-launcher-build", "1", "--lock-file",
                   "a", "--staged-file", "b", "--sha256", "c", "--package-signature", "d", "--manifest-file", "e",
                   "--manifest-signature", "f"});
    EXPECT_EQ(updaterRun.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(updaterRun.out),
              (std::vector<std::string>{
                  refused, "Bootstrapper refused the signature file " + quoted(SignaturePathFor(updater)) + ": a link."}));

    // The control road: the caller's own launcher and ".sig", reached through
    // a link root left in the shared folder.
    fs::remove(SignaturePathFor(launcher()));
    WriteSignatureFile(TestSigningKey(), launcher());
    fs::create_directory_symlink(install(), shared / "roots");
    const ProgramRun started =
        Bootstrap({"--launch-launcher", "--launcher-file", (shared / "roots" / "GloamvaleLauncher.exe").string()});
    EXPECT_EQ(started.exitCode, 0) << started.out;
    EXPECT_EQ(Testing::SplitLines(started.out).at(1), "Verified launcher process started.");
}

TEST_F(BootstrapperTest, LaunchesTheUpdaterThatAppliesTheStagedPackage) {
    const GameInstall game(TestSigningKey());
    const std::vector<std::string> args = {
        "--launch-updater",
        "--launcher-pid", EndedProcessId(),
        "--target-launcher-build", "173",
        "--lock-file", (install() / "GloamvaleLauncher.exe").string(),
        "--staged-file", game.stagedPackage().string(),
        "--sha256", game.stagedSha256,
        "--package-signature", game.packageSignature,
        "--manifest-file", game.manifest().string(),
        "--manifest-signature", game.manifestSignature,
        "--install-state-file", game.statePath().string(),
        "--rollback-root", game.rollbackRoot().string(),
        "--active-relative", std::string(GameInstall::kActiveRelative),
    };

    // A bad updater signature starts nothing.
    WriteFile(SignaturePathFor(install() / "GloamvaleUpdater.exe"), SignBytes(TestSigningKey(), "x") + "\n");
    const ProgramRun refused = Bootstrap(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(Testing::SplitLines(refused.out),
              (std::vector<std::string>{
                  "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).",
                  "Bootstrapper refused to launch an unverified executable."}));
    EXPECT_EQ(ReadFile(game.activePackage()), GameInstall::ReleaseBytes(41));

    // With its own signature the updater starts, waits for the ended
    // launcher, verifies and applies; it writes to the same output.
    WriteSignatureFile(TestSigningKey(), install() / "GloamvaleUpdater.exe");
    const ProgramRun started = Bootstrap(args);
    EXPECT_EQ(started.exitCode, 0) << started.out;
    const std::vector<std::string> lines = Testing::SplitLines(started.out);
    ASSERT_GE(lines.size(), 5u) << started.out;
    EXPECT_EQ(lines[0].rfind("Bootstrapper runtime: launched-updater (signature=verified, process=started, pid=", 0), 0u);
    EXPECT_EQ(lines[1], "Verified updater process started with typed handoff arguments.");
    EXPECT_EQ(lines[2],
              "Updater runtime apply: applied (release=pass, hash=verified, signatures=verified, rollback=ready, "
              "applied=yes, restored=no). Updater runtime apply validated");
    EXPECT_EQ(ReadFile(game.activePackage()), GameInstall::ReleaseBytes(42));
    EXPECT_EQ(game.StateNumber("installedLauncherBuild"), 173);
    EXPECT_EQ(game.StateNumber("installedGameBuild"), 42) << "the game build the signed manifest lists";
}

TEST_F(BootstrapperTest, UpdaterOptionsThatAreMissingOrUnsafe) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--launch-updater", "--launcher-pid", "12"}, {"Launcher PID and target build must be non-negative integers."}},
        {{"--launch-updater", "--launcher-pid", "12x", "--target-launcher-build", "1"},
         {"Launcher PID and target build must be non-negative integers."}},
        {{"--launch-updater", "--launcher-pid", "-1", "--target-launcher-build", "1"},
         {"Launcher PID and target build must be non-negative integers."}},
        {{"--launch-updater", "--launcher-pid", "12", "--target-launcher-build", "-0"},
         {"launch-updater requires lock, staged package, hash, package signature, manifest, and manifest signature "
          "values."}},
        {{"--launch-updater", "--launcher-pid", "0", "--target-launcher-build", "1", "--lock-file", "a", "--staged-file",
          "b", "--sha256", "c", "--package-signature", "d", "--manifest-file", "e", "--manifest-signature", "f"},
         {"Bootstrapper runtime: invalid-request (signature=blocked, process=none, pid=0).",
          "Updater handoff is incomplete or unsafe."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const ProgramRun run = Bootstrap(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Testing::SplitLines(run.out), c.lines);
    }
    // Both commands given: the launcher is started.
    EXPECT_EQ(Testing::SplitLines(Bootstrap({"--launch-updater", "--launch-launcher"}).out).at(1), "Verified launcher process started.");
}

}  // namespace
}  // namespace Gloamvale::Testing
