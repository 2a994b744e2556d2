// The bootstrapper starts the launcher, or the updater with a staged package,
// only after the program's signature verifies.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/game_install.h"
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
    // The updater died right after it put an unproven launcher in place and
    // before that launcher's signature file followed: the pair does not match.
    const fs::path launcher = install() / "GloamvaleLauncher.exe";
    const fs::path rollback = install() / "Rollback" / "GloamvaleLauncher.rollback.exe";
    const std::string previous = ReadFile(launcher);
    const std::string previousSignature = SignBytes(TestSigningKey(), previous);
    fs::create_directories(rollback.parent_path());
    fs::copy_file(launcher, rollback);
    WriteSignatureFile(TestSigningKey(), rollback);
    const std::string unproven = "#!/bin/sh\nexit 0\n";
    WriteFile(launcher, unproven);
    const fs::path resultFile = dir_ / "local" / "launcher_self_update_result.json";
    WriteFile(launcher.string() + ".self-update.json",
              R"({"activeLauncherSignature": ")" + previousSignature + R"(", "resultFile": ")" + resultFile.string() +
                  R"(", "rollbackLauncher": ")" + rollback.string() + R"(", "stagedLauncherSignature": ")" +
                  SignBytes(TestSigningKey(), unproven) + R"(", "stagedSha256": ")" + Sha256Hex(unproven) +
                  R"(", "targetLauncherBuild": 173})");

    const ProgramRun run = Bootstrap({"--launch-launcher"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Testing::SplitLines(run.out).at(0).rfind("Bootstrapper runtime: launched-launcher", 0), 0u) << run.out;
    EXPECT_EQ(ReadFile(launcher), previous);
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher)), previousSignature + "\n");
    EXPECT_FALSE(fs::exists(launcher.string() + ".self-update.json"));
    const std::string result = ReadFile(resultFile);
    EXPECT_NE(result.find("\"restoredOnFailure\": true"), std::string::npos) << result;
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

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> prepare;
        const char* summary;
        const char* message;
    } cases[] = {
        {"another key", {"--launch-launcher", "--public-key", PublicKeyHex(GenerateSigningKey())}, {},
         "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).",
         "Bootstrapper refused to launch an unverified executable."},
        {"a signature of other bytes", {"--launch-launcher", "--launcher-signature", SignBytes(TestSigningKey(), "x")},
         {}, "Bootstrapper runtime: signature-verification-failed (signature=blocked, process=none, pid=0).",
         "Bootstrapper refused to launch an unverified executable."},
        {"no signature file", {"--launch-launcher"},
         [this] { fs::remove(SignaturePathFor(install() / "GloamvaleLauncher.exe")); },
         "Bootstrapper runtime: invalid-request (signature=blocked, process=none, pid=0).",
         "Bootstrapper target path, signature, key, or working directory is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) {
            c.prepare();
        }
        const ProgramRun run = Bootstrap(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Testing::SplitLines(run.out), (std::vector<std::string>{c.summary, c.message}));
    }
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
