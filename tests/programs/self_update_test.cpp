// The launcher replaces itself with real processes: a launcher of build 172 in
// a temporary install checks a local HTTPS content host, downloads and hands
// launcher 173 to the updater and exits; the updater swaps, restarts, checks
// the proof and starts the new launcher. And every way that can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "tests/support/game_install.h"
#include "tests/support/held_folder.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/vdp_builder.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestPath = "/manifests/dev/launcher_manifest_v1.json";

fs::path NextLauncher() { return NextBuildLauncher(); }

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& candidate : Testing::SplitLines(text)) {
        if (candidate == line) {
            return true;
        }
    }
    return false;
}

// Parsing with allow_exceptions set to false means a text that is not JSON gives a discarded json
// value instead of throwing a parse error.
nlohmann::json ReadJson(const fs::path& path) { return nlohmann::json::parse(ReadFile(path), nullptr, false); }

// Creates the parent folders first and overwrites any file already there, so SetUp can copy again
// over a launcher an earlier round changed. Mode 0755 lets the copied program be run.
void CopyExecutable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

// The updater's line for launcher 173 swapped in, proved and started.
constexpr const char* kAppliedAndRestarted =
    "Launcher self-update apply: applied-and-restarted (release=pass, hash=verified, signatures=verified, "
    "rollback=ready, swap=complete, proof=verified, restored=no). Launcher self-update end to end validated";

// The exact line a launcher prints for --version, and the first line a restarted launcher writes.
// Only the build differs between the installed launcher (172) and the published one (173).
std::string LauncherIdentityLine(std::string_view build) {
    return "GloamvaleLauncher | 0.1.0-dev | Build " + std::string(build) +
           " | Phase 0.11.22.1 | Config Dev | Channel dev";
}

// One content host for the whole suite; each case publishes below its own
// prefix.
class SelfUpdateTest : public ::testing::Test {
public:
    // The temporary install that SetUp fills with the three programs and their signature files.
    // launcher() is the program every case starts, and whose bytes it compares afterwards.
    fs::path install() const { return root_ / "install"; }
    fs::path launcher() const { return install() / "GloamvaleLauncher.exe"; }

protected:
    // One host serves the www folder for every case in the suite. Each case publishes under its
    // own prefix, so the files and access-log lines of different cases stay apart.
    static void SetUpTestSuite() {
        www_ = std::make_unique<TempDir>("gloamvale-www");
        server_ = std::make_unique<NginxServer>(www_->path());
    }
    // Stops the host before deleting the folder it serves, the reverse of the setup order.
    static void TearDownTestSuite() {
        server_.reset();
        www_.reset();
    }

    // Puts fresh copies of the launcher, updater and bootstrapper (build 172) into the install,
    // each with a signature file from the test key. Cases that loop call SetUp again to undo what
    // the previous round swapped or tampered with.
    void SetUp() override {
        ASSERT_TRUE(server_->running());
        for (const char* program : {"GloamvaleLauncher.exe", "GloamvaleUpdater.exe", "GloamvaleBootstrapper.exe"}) {
            CopyExecutable(BuiltProgram(program), install() / program);
            WriteSignatureFile(TestSigningKey(), install() / program);
        }
        // With perm_options::replace the runtime folder ends with exactly owner read, write and
        // execute (0700), whatever its mode was before.
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Lies below the LOCALAPPDATA that Environment sets. The staged download and the check's
    // result file are both written here, and removing root_/local clears them.
    fs::path launcherStaging() const { return root_ / "local" / "Gloamvale" / "Updates" / "Staging" / "launcher"; }
    fs::path checkResultFile() const { return launcherStaging() / "launcher_self_update_result.json"; }

    // A signed manifest's text as the launcher fetched it: the launcher build
    // `build` with digest `sha256` for this platform.
    static std::string LauncherManifest(const std::string& sha256, const std::string& build) {
        // Unlike Publish, this sets no size or signature for the package. The caller passes the
        // digest, so the manifest and the --sha256 argument can be made to agree or differ.
        TestManifestPackage package;
        package.packageId = "gloamvale-launcher";
        package.artifactType = "launcher";
        package.platform = std::string(Update::CurrentPlatformName());
        package.buildNumber = build;
        package.relativePath = "GloamvaleLauncher.exe";
        package.sha256 = sha256;
        // The build is given both to the package entry and to the manifest as a whole.
        return BuildManifestJson({package}, build);
    }

    // What the content host offers below `prefix`: the launcher package (its
    // bytes, digest and signature as the manifest states them) and the
    // manifest with its ".sig".
    struct Release {
        // Left at their defaults, the fields describe a good release: the next launcher's bytes, a
        // digest and signature computed from those bytes, build 173, and a signed manifest. Each
        // refusal case changes one field so that exactly one check fails.
        std::string packageBytes = ReadFile(NextLauncher());
        std::string manifestSha256;  // empty: the package's own
        std::string manifestSignature;  // empty: the package's own
        std::string buildNumber = "173";
        // When false, the .sig holds a valid signature over different text. The key is still the
        // right one; only the match with the manifest fails.
        bool signManifest = true;
    };
    // Writes the package, the manifest and its .sig below www/prefix and returns the manifest URL.
    // Publishing again under the same prefix overwrites these files, which is how a later case
    // changes an entry the launcher already saw.
    std::string Publish(const std::string& prefix, const Release& release) const {
        const fs::path base = www_->path() / prefix;
        WriteFile(base / "GloamvaleLauncher.exe", release.packageBytes);
        TestManifestPackage package;
        package.packageId = "gloamvale-launcher";
        package.artifactType = "launcher";
        package.platform = std::string(Update::CurrentPlatformName());
        package.buildNumber = release.buildNumber;
        package.relativePath = "GloamvaleLauncher.exe";
        package.sizeBytes = release.packageBytes.size();
        package.sha256 = release.manifestSha256.empty() ? Sha256Hex(release.packageBytes) : release.manifestSha256;
        package.signature =
            release.manifestSignature.empty() ? SignBytes(TestSigningKey(), release.packageBytes) : release.manifestSignature;
        // For the prefix "release", the manifest lands at
        // www/release/manifests/dev/launcher_manifest_v1.json, which the host serves at "/release"
        // followed by kManifestPath.
        const fs::path manifest = base / "manifests" / "dev" / "launcher_manifest_v1.json";
        // The .sig below is computed over exactly this text, so any difference between what is
        // signed and what is served only happens when signManifest is false.
        const std::string manifestText = BuildManifestJson({package}, release.buildNumber);
        WriteFile(manifest, manifestText);
        // The trailing newline matches the format of the signature files that other checks compare
        // against as a signature plus "\n".
        WriteFile(manifest.string() + ".sig",
                  (release.signManifest ? SignBytes(TestSigningKey(), manifestText)
                                        : SignBytes(TestSigningKey(), "another manifest")) +
                      "\n");
        // The returned URL is what Environment passes to the launcher in
        // GLOAMVALE_TEST_MANIFEST_URL.
        return server_->Url("/" + prefix + std::string(kManifestPath));
    }

    // Every program run gets its home, runtime, local-app-data and cache folders below root_. Runs
    // therefore see only this case's state, and deleting one of these folders between runs clears
    // the records kept there.
    ProgramOptions Environment(const std::string& manifestUrl = "") const {
        ProgramOptions options;
        options.workingDirectory = root_.path();
        options.setEnv = {"HOME=" + (root_ / "home").string(), "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                          "LOCALAPPDATA=" + (root_ / "local").string(),
                          "GLOAMVALE_CACHE_DIR=" + (root_ / "cache").string()};
        // Only a non-empty URL is passed on. An empty one leads to the variable being unset below,
        // so a value in the environment running the tests cannot reach the programs.
        if (!manifestUrl.empty()) {
            options.setEnv.push_back("GLOAMVALE_TEST_MANIFEST_URL=" + manifestUrl);
        }
        // No display: a launcher window started at the end fails at once.
        options.unsetEnv = {"XDG_CACHE_HOME", "XDG_DATA_HOME", "GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME",
                            "DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        // Unset rather than left alone, so a launcher run without a URL never inherits the test
        // manifest URL from the shell.
        if (manifestUrl.empty()) {
            options.unsetEnv.push_back("GLOAMVALE_TEST_MANIFEST_URL");
        }
        return options;
    }

    // Each case gets its own root_. www_ and server_ are static, shared by every case, and created
    // only in SetUpTestSuite.
    TempDir root_{"gloamvale-self-update"};
    static inline std::unique_ptr<TempDir> www_;
    static inline std::unique_ptr<NginxServer> server_;
};

TEST_F(SelfUpdateTest, ALauncherReplacesItselfWithTheNextBuild) {
    // An empty Release publishes the good build 173 under "release".
    const std::string url = Publish("release", {});
    // The bytes of launcher 172, kept so the rollback copy can be compared with them after the
    // swap.
    const std::string previous = ReadFile(launcher());
    const ProgramRun run = RunProgram(launcher(), {"--launcher-update"}, Environment(url));

    // The launcher's own lines come first: it has ended before the updater
    // touches anything. The restarted launcher and the updater write to the
    // same output after it.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    // Asserted, not expected, because lines[0] to lines[3] are indexed next, and a shorter output
    // would read past the end.
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "decision=launcher-update-available installed-launcher=172 target-launcher=173");
    EXPECT_EQ(lines[1], "manifest-fetched=true update-detected=true downloaded=true handoff-started=true");
    EXPECT_EQ(lines[2], "Verified updater started; launcher may now exit for executable replacement.");
    EXPECT_EQ(lines[3], "Launcher update handed off to the updater; this process will now exit.");
    // The updater's and the restarted launcher's lines come in no fixed order after the first
    // four, so HasLine only checks that each appears.
    EXPECT_TRUE(HasLine(run.out, LauncherIdentityLine("173"))) << run.out;
    EXPECT_TRUE(HasLine(run.out, "Restarted launcher proved Build 173.")) << run.out;
    EXPECT_TRUE(HasLine(run.out, kAppliedAndRestarted)) << run.out;

    // The check's result file lies in the staging folder below root_/local.
    const nlohmann::json result = ReadJson(checkResultFile());
    EXPECT_EQ(result.value("status", ""), "applied-and-restarted") << result.dump();
    EXPECT_TRUE(result.value("finalLauncherStarted", false));
    EXPECT_EQ(result.value("targetLauncherBuild", 0), 173);

    // Both the executable and its signature file are swapped: the signature file must be the
    // signature of the 173 bytes.
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignFile(TestSigningKey(), NextLauncher()) + "\n");
    // Launcher 172 is kept with its own signature file in the install's Rollback folder.
    const fs::path rollback = install() / "Rollback" / "GloamvaleLauncher.rollback.exe";
    EXPECT_EQ(ReadFile(rollback), previous);
    EXPECT_EQ(ReadFile(SignaturePathFor(rollback)), SignBytes(TestSigningKey(), previous) + "\n");
    // Run without Environment; the --version line alone shows which build now sits at the launcher
    // path.
    EXPECT_EQ(RunProgram(launcher(), {"--version"}).out, LauncherIdentityLine("173") + "\n");

    // The new launcher finds itself current.
    const ProgramRun again = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(Testing::SplitLines(again.out).at(2), "Launcher is current.");
}

// The player's start (no argument) holds its install from before its update
// check and hands the new launcher over whole: the updater waits for that
// start to end, swaps, proves and starts the new launcher's window.
TEST_F(SelfUpdateTest, APlayerStartHandsTheNextBuildToTheUpdaterUnderItsHold) {
    const std::string url = Publish("player-start", {});
    // No argument means the player's start, the same path as a window start, rather than the
    // --launcher-update command.
    const ProgramRun run = RunProgram(launcher(), {}, Environment(url));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(HasLine(run.out, "Restarted launcher proved Build 173.")) << run.out;
    EXPECT_TRUE(HasLine(run.out, kAppliedAndRestarted)) << run.out;
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
    // true is expected here, unlike SelfUpdateCommandHandsAStagedLauncherOverByHand, which passes
    // --skip-final-launch.
    EXPECT_EQ(ReadJson(checkResultFile()).value("finalLauncherStarted", false), true);
}

TEST_F(SelfUpdateTest, TwoPlayerStartsAgainstACrashingBuildBothReachTheWindow) {
    // Build 173 is signed and published, and dies the moment it runs.
    Release crashing;
    // A shell script that sends SIGSEGV to itself. Publish still signs it and puts its own digest
    // in the manifest, so every check passes and only the restart fails.
    crashing.packageBytes = "#!/bin/sh\nkill -SEGV $$\n";
    const std::string url = Publish("crashing", crashing);
    // Launcher 172's bytes, which the restore must bring back.
    const std::string previous = ReadFile(launcher());
    // No display here: a window start ends with these two lines.
    const std::vector<std::string> windowLines = {"SDL2 video initialization failed: No available video device",
                                                  "Launcher GUI window validated"};
    // True only when the output has at least two lines and its last two equal windowLines in
    // order.
    const auto endsWithWindowStart = [&](const std::string& out) {
        const std::vector<std::string> lines = Testing::SplitLines(out);
        return lines.size() >= 2 && std::vector<std::string>(lines.end() - 2, lines.end()) == windowLines;
    };

    // The first start hands off; the updater restores the previous launcher
    // and starts it the way it would have started the new one.
    const ProgramRun first = RunProgram(launcher(), {}, Environment(url));
    // The first start exits 0 even though the new build failed, because the restored launcher 172
    // is started in its place.
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_TRUE(HasLine(first.out,
                        "Launcher self-update apply: restart-failed (release=pass, hash=verified, signatures=verified, "
                        "rollback=ready, swap=complete, proof=none, restored=yes)."))
        << first.out;
    EXPECT_TRUE(endsWithWindowStart(first.out)) << "the previous launcher's window start\n" << first.out;
    // The restore brings back both the bytes of 172 and a signature file that matches them.
    EXPECT_EQ(ReadFile(launcher()), previous);
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignBytes(TestSigningKey(), previous) + "\n");
    const nlohmann::json result = ReadJson(checkResultFile());
    EXPECT_EQ(result.value("restoredOnFailure", false), true) << result.dump();
    EXPECT_EQ(result.value("targetLauncherBuild", 0), 173);
    // The refused build is recorded with its digest. The third start below publishes build 173
    // again with a different digest and is not blocked by this record.
    EXPECT_EQ(result.value("stagedSha256", ""), Sha256Hex(crashing.packageBytes));

    // The second start does not hand the same build off again: it says why
    // and opens its window.
    const ProgramRun second = RunProgram(launcher(), {}, Environment(url));
    // Here the exit code 1 comes from the window failing for lack of a display, not from the
    // update.
    EXPECT_EQ(second.exitCode, 1) << "no display: the window itself fails\n" << second.out << second.err;
    // No apply line means the second start handed nothing to the updater.
    EXPECT_EQ(second.out.find("Launcher self-update apply:"), std::string::npos) << second.out;
    EXPECT_TRUE(endsWithWindowStart(second.out)) << second.out;
    // The refusal may be written to either stream, so both are searched together.
    EXPECT_NE((second.out + second.err)
                  .find("Launcher build 173 failed its last update and was rolled back; it is not tried again."),
              std::string::npos)
        << second.out << second.err;
    EXPECT_EQ(ReadFile(launcher()), previous);

    // Another digest for build 173 is tried as usual.
    Release fixed;
    // The default Release is the real 173 bytes. Their digest differs from the crashing script's,
    // the build number is the same, and the prefix is new.
    const std::string fixedUrl = Publish("crashing-fixed", fixed);
    const ProgramRun third = RunProgram(launcher(), {"--launcher-update"}, Environment(fixedUrl));
    EXPECT_EQ(third.exitCode, 0) << third.out;
    // The --launcher-update command hands this digest off and it is swapped in, so the record
    // blocks only the digest that failed.
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher())) << third.out;
}

TEST_F(SelfUpdateTest, AnUnprovenLauncherLeftByAKilledUpdaterHandsTheStartBack) {
    // The updater was killed while it waited for launcher 173's proof: 173 is
    // in place with its signature, 172 in the rollback place, and the record.
    const std::string previous = ReadFile(launcher());
    // These steps rebuild by hand the state that a killed updater leaves behind. Launcher 172 and
    // its signature file go into the rollback place first, before 173 overwrites the launcher
    // path.
    const fs::path rollback = install() / "Rollback" / "GloamvaleLauncher.rollback.exe";
    CopyExecutable(launcher(), rollback);
    WriteSignatureFile(TestSigningKey(), rollback);
    CopyExecutable(NextLauncher(), launcher());
    WriteSignatureFile(TestSigningKey(), launcher());
    // The record sits next to the launcher with the suffix ".self-update.json". It names the
    // rollback copy, the result file, both signatures, the staged digest and the target build.
    WriteFile(launcher().string() + ".self-update.json",
              nlohmann::json{{"activeLauncherSignature", SignBytes(TestSigningKey(), previous)},
                             {"resultFile", checkResultFile().string()},
                             {"rollbackLauncher", rollback.string()},
                             {"stagedLauncherSignature", SignFile(TestSigningKey(), NextLauncher())},
                             {"stagedSha256", Sha256HexOfFile(NextLauncher())},
                             {"targetLauncherBuild", 173}}
                  .dump());

    // The player's start runs 173, which takes itself back out and lets the
    // previous launcher open the window; nothing is handed off.
    RefusingPort offline;
    // RefusingPort yields a URL whose connection is refused, so no manifest can be fetched and the
    // outcome depends only on the record.
    const ProgramRun run = RunProgram(launcher(), {}, Environment(offline.Url(std::string(kManifestPath))));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    // Asserted to at least two lines only; the last one must be the window line of the restored
    // launcher.
    EXPECT_EQ(lines.back(), "Launcher GUI window validated") << run.out;
    EXPECT_EQ(ReadFile(launcher()), previous);
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignBytes(TestSigningKey(), previous) + "\n");
    // The record is removed once 173 has been taken back out, so a later start does not act on it
    // again.
    EXPECT_FALSE(fs::exists(launcher().string() + ".self-update.json"));
    // The existing result file is updated to say the launcher was restored.
    EXPECT_EQ(ReadJson(checkResultFile()).value("restoredOnFailure", false), true);
}

TEST_F(SelfUpdateTest, TwoLaunchersStartedAtOnceLeaveOneLauncherThatVerifies) {
    const std::string url = Publish("double", {});
    const std::string previous = ReadFile(launcher());
    const std::string next = ReadFile(NextLauncher());
    const fs::path rollback = install() / "Rollback" / "GloamvaleLauncher.rollback.exe";
    // Two rounds, because the two launchers may interleave differently each time. Each round
    // starts from the same state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Puts launcher 172 and its signature file back. The three removals clear the rollback
        // copy, the staging records and the cache left by the previous round.
        SetUp();
        fs::remove_all(install() / "Rollback");
        fs::remove_all(root_ / "local");
        fs::remove_all(root_ / "cache");

        ProgramRun runs[2];
        // The second launcher runs on its own thread at the same time as the first. Both threads
        // write only their own slot of runs.
        std::thread other([&] { runs[1] = RunProgram(launcher(), {"--launcher-update"}, Environment(url)); });
        runs[0] = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
        other.join();

        // Whatever order the two took, the launcher at its path is one of the
        // two builds and its signature file matches it.
        const std::string active = ReadFile(launcher());
        // Asserted so that a round where the launcher path holds neither build stops before its
        // signature is checked.
        ASSERT_TRUE(active == previous || active == next) << runs[0].out << runs[1].out;
        EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignBytes(TestSigningKey(), active) + "\n")
            << runs[0].out << runs[1].out;
        // The rollback copy is checked only when 173 was swapped in; if 172 is still active,
        // neither run may have reached the swap.
        if (active == next) {
            EXPECT_EQ(ReadFile(rollback), previous) << runs[0].out << runs[1].out;
            EXPECT_EQ(ReadFile(SignaturePathFor(rollback)), SignBytes(TestSigningKey(), previous) + "\n");
        }
        // Neither a pending file nor a record may be left next to the launcher, whichever run
        // finished first.
        EXPECT_FALSE(fs::exists(launcher().string() + ".pending"));
        EXPECT_FALSE(fs::exists(launcher().string() + ".self-update.json"));
    }
    // And the next start finds the launcher current or updates it.
    const ProgramRun after = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
    EXPECT_EQ(after.exitCode, 0) << after.out;
    // After either round outcome, one more --launcher-update ends with 173 at the launcher path.
    EXPECT_EQ(ReadFile(launcher()), next) << after.out;
}

// Another account that may read the install and the staging folder (0755, as
// homes commonly are) holds both folders themselves: neither the download nor
// the apply waits for it.
TEST_F(SelfUpdateTest, AnotherAccountHoldingTheFoldersChangesNothing) {
    const std::string url = Publish("other-account", {});
    // The Staging folder, the parent of the launcher's staging folder.
    const fs::path staging = launcherStaging().parent_path();
    fs::create_directories(staging);
    // Makes each folder 0755, from Staging up to and including root_, stopping at root_'s parent.
    // For example: Staging, Updates, Gloamvale, local, then root_.
    for (fs::path folder = staging; folder != root_.path().parent_path(); folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms(0755));
    }
    fs::permissions(install(), fs::perms(0755));
    // The lambda runs as another account, and succeeded() reports what it returned.
    const OtherAccountProcess other([&] {
        const std::pair<fs::path, std::string_view> guarded[] = {{install(), Core::InstallFolderNames::kInstallLock},
                                                                 {staging, Core::InstallFolderNames::kDownloadLock}};
        // For the install folder and the Staging folder, the other account opens the folder and
        // takes an exclusive flock on the folder itself. It also tries to take the named lock file
        // inside it without waiting. The run counts as a success only if the open and the flock
        // work and the lock file is not taken.
        for (const auto& [folder, name] : guarded) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const Core::Os::LockFile attempt = Core::Os::TakeLockFileAt(fd, folder, name, std::chrono::milliseconds(0));
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || attempt.held()) {
                return false;
            }
        }
        return true;
    });
    ASSERT_TRUE(other.succeeded());

    // With the other account's flocks on both folders in place, the launcher downloads, applies
    // and restarts as usual.
    const ProgramRun run = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(HasLine(run.out, "Restarted launcher proved Build 173.")) << run.out;
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
    EXPECT_EQ(ReadJson(checkResultFile()).value("status", ""), "applied-and-restarted");
}

// While another run of this install holds it, the update stays offered: the
// check says who holds it and hands nothing off; the next start does.
TEST_F(SelfUpdateTest, AnUpdateThatMustWaitForAnotherRunIsNotCalledUnneeded) {
    const std::string url = Publish("held", {});
    const std::string previous = ReadFile(launcher());
    {
        // The test process itself takes the install's lock file, standing in for another run of
        // the same install.
        const Core::Os::LockFile held = Testing::TakeLockIn(install(), Core::InstallFolderNames::kInstallLock);
        ASSERT_TRUE(held.held()) << held.refusal;
        const ProgramRun run = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
        // Exit 1 with the update offered and downloaded but not handed off. The third line names
        // the lock path, and HolderOfThisProgram(getpid()) gives the holder text for the test
        // process.
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_EQ(Testing::SplitLines(run.out),
                  (std::vector<std::string>{
                      "decision=launcher-update-available installed-launcher=172 target-launcher=173",
                      "manifest-fetched=true update-detected=true downloaded=true handoff-started=false",
                      "Another run of this install holds its lock \"" +
                          (install() / Core::InstallFolderNames::kInstallLock).string() + "\"" +
                          Testing::HolderOfThisProgram(::getpid()) + ". The launcher update is not handed off now."}));
        // The installed launcher is still 172 while the lock is held.
        EXPECT_EQ(ReadFile(launcher()), previous);
    }
    // held has left its scope by now. The same published release is then handed off and swapped
    // in.
    const ProgramRun next = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher())) << next.out;
}

TEST_F(SelfUpdateTest, TheLauncherHandsOffNothingItCannotVerify) {
    // Nothing is started from a refused package, so any bytes will do.
    const std::string kSmall = "#!/bin/sh\nexit 0\n";
    // The path the launcher stages its download to, named in the two staged-check messages.
    const std::string staged = (launcherStaging() / "GloamvaleLauncher.staged.exe").string();
    const struct {
        const char* name;
        Release release;
        // An optional change made after SetUp and before the run, for the cases that break a
        // signature file in the install rather than in the release.
        std::function<void(const SelfUpdateTest&)> tamper;
        const char* flags;
        std::string message;  // with the check that refused and its file
    } cases[] = {
        {"digest in the manifest differs",
         {.packageBytes = kSmall, .manifestSha256 = std::string(64, 'c')},
         {},
         "manifest-fetched=true update-detected=true downloaded=true handoff-started=false",
         "Launcher refused self-update because staged SHA-256 verification failed. The staged launcher SHA-256 "
         "check failed (hash-mismatch) for " +
             staged + "."},
        {"package signed over other bytes",
         {.packageBytes = kSmall, .manifestSignature = SignBytes(TestSigningKey(), "other")},
         {},
         "manifest-fetched=true update-detected=true downloaded=true handoff-started=false",
         "Launcher refused self-update because active, staged, or manifest trust failed. The staged launcher "
         "signature check failed (signature-mismatch) for " +
             staged + "."},
        {"running launcher's signature file is wrong",
         {.packageBytes = kSmall},
         [](const SelfUpdateTest& t) {
             // Writes a valid signature over other bytes into the running launcher's signature
             // file, so only the active-launcher check fails.
             WriteFile(SignaturePathFor(t.launcher()), SignBytes(TestSigningKey(), "other") + "\n");
         },
         "manifest-fetched=true update-detected=true downloaded=true handoff-started=false",
         "Launcher refused self-update because active, staged, or manifest trust failed. The running launcher "
         "signature check failed (signature-mismatch) for " +
             launcher().string() + "."},
        {"manifest signature does not match",
         {.packageBytes = kSmall, .signManifest = false},
         {},
         "manifest-fetched=true update-detected=false downloaded=false handoff-started=false",
         "Manifest signature does not match the embedded public trust key."},
        {"updater's signature file is wrong",
         {.packageBytes = kSmall},
         [](const SelfUpdateTest& t) {
             // The updater's signature file gets a signature over other bytes. The launcher then
             // refuses to start it, and says so after a successful download.
             WriteFile(SignaturePathFor(t.install() / "GloamvaleUpdater.exe"), SignBytes(TestSigningKey(), "x") + "\n");
         },
         "manifest-fetched=true update-detected=true downloaded=true handoff-started=false",
         "Verified updater could not be started."},
    };
    // Each case publishes under its own prefix, "refused0" to "refused4", so no case reads another
    // case's files.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = Publish("refused" + std::to_string(index++), c.release);
        // Runs SetUp again to bring back the signature files that the previous case's tamper
        // changed.
        SetUp();
        // Clearing local and cache drops any staged file, record or result the previous case left
        // behind.
        fs::remove_all(root_ / "local");
        fs::remove_all(root_ / "cache");
        if (c.tamper) {
            c.tamper(*this);
        }
        const std::string previous = ReadFile(launcher());
        const ProgramRun run = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
        EXPECT_EQ(run.exitCode, 1) << run.out;
        const std::vector<std::string> lines = Testing::SplitLines(run.out);
        // Exactly three lines each time: the decision, the flags, then the refusal message.
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[1], c.flags);
        EXPECT_EQ(lines[2], c.message);
        EXPECT_EQ(ReadFile(launcher()), previous) << "the running launcher stays";
        // The result file is written only by the updater, and local was cleared before this run.
        // Its absence therefore shows that no updater ran for this case.
        EXPECT_FALSE(fs::exists(checkResultFile())) << "no updater ran";
    }

    // Without a content host and a cache the launcher simply goes on.
    RefusingPort refusing;
    // Only the cache is cleared, so the launcher has neither a cached manifest nor a reachable
    // host.
    fs::remove_all(root_ / "cache");
    const ProgramRun offline = RunProgram(launcher(), {"--launcher-update"}, Environment(refusing.Url(std::string(kManifestPath))));
    EXPECT_EQ(offline.exitCode, 0);
    // With nothing fetched, the decision is empty and both builds are reported as 0. The run still
    // exits 0.
    EXPECT_EQ(Testing::SplitLines(offline.out),
              (std::vector<std::string>{"decision= installed-launcher=0 target-launcher=0",
                                        "manifest-fetched=false update-detected=false downloaded=false "
                                        "handoff-started=false",
                                        "Could not reach the update server.",
                                        "No launcher update needed."}));
}

// A launcher the check refused for its own bytes is not fetched again at the
// next start while the manifest offers the same entry; the terminal and the
// log name the check and the file. A new signature or a new file is fetched.
TEST_F(SelfUpdateTest, ARefusedLauncherIsFetchedOnceUntilItsEntryChanges) {
    // The launcher's downloads below `prefix` in the host's log, once the
    // `starts` starts' manifest requests (two each) are logged too: the host
    // logs a request just after answering it.
    const auto downloads = [&](const std::string& prefix, std::size_t starts) {
        // Counts every occurrence of `request` in the log, searching again from one character past
        // each match.
        const auto count = [&](const std::string& log, const std::string& request) {
            std::size_t found = 0;
            for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
                ++found;
            }
            return found;
        };
        std::string log;
        // Polls the access log for up to ten seconds, until at least two manifest requests per
        // start are logged under the prefix. Only then can the download count include every start.
        EventuallyTrue(
            [&] {
                log = server_->AccessLog();
                return count(log, "GET /" + prefix + "/manifests/") >= 2 * starts;
            },
            std::chrono::seconds(10));
        // The trailing space matches only the package request, not a longer path that begins with
        // the same name. The count runs over the whole log, so it adds up across every start under
        // the prefix.
        return count(log, "GET /" + prefix + "/GloamvaleLauncher.exe ");
    };
    const std::string kSmall = "#!/bin/sh\nexit 0\n";
    const std::string staged = (launcherStaging() / "GloamvaleLauncher.staged.exe").string();
    const struct {
        const char* prefix;
        Release release;
        std::string refusal;     // the check's line at the first start
        std::string remembered;  // and at the next
    } cases[] = {
        {"refused-digest",
         {.packageBytes = kSmall, .manifestSha256 = std::string(64, 'c')},
         "Launcher refused self-update because staged SHA-256 verification failed. The staged launcher SHA-256 "
         "check failed (hash-mismatch) for " +
             staged + ".",
         "Launcher build 173 (GloamvaleLauncher.exe) was refused at an earlier start: the staged launcher SHA-256 "
         "check failed (hash-mismatch). It is not fetched again while the manifest offers the same file and "
         "signature."},
        {"refused-signature",
         {.packageBytes = kSmall, .manifestSignature = SignBytes(TestSigningKey(), "other")},
         "Launcher refused self-update because active, staged, or manifest trust failed. The staged launcher "
         "signature check failed (signature-mismatch) for " +
             staged + ".",
         "Launcher build 173 (GloamvaleLauncher.exe) was refused at an earlier start: the staged launcher signature "
         "check failed (signature-mismatch). It is not fetched again while the manifest offers the same file and "
         "signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // Each case starts with no staging records or cache, so its first start downloads.
        fs::remove_all(root_ / "local");
        fs::remove_all(root_ / "cache");
        const std::string url = Publish(c.prefix, c.release);

        // Two window starts (no display: each ends at its window).
        const ProgramRun first = RunProgram(launcher(), {}, Environment(url));
        // Exit 1 comes from the window with no display. The refusal itself appears only in the log
        // on the error stream.
        EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
        EXPECT_NE(first.err.find(c.refusal), std::string::npos) << "the log line\n" << first.err;
        // One start so far, so two manifest requests are awaited before counting; one download is
        // expected.
        EXPECT_EQ(downloads(c.prefix, 1), 1u);
        const ProgramRun second = RunProgram(launcher(), {}, Environment(url));
        EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
        // The second start remembers the refusal by name and does not fetch the package.
        EXPECT_NE(second.err.find(c.remembered), std::string::npos) << second.err;
        // The command says the same on its message line.
        const ProgramRun command = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
        EXPECT_EQ(command.exitCode, 1);
        const std::vector<std::string> lines = Testing::SplitLines(command.out);
        ASSERT_EQ(lines.size(), 3u) << command.out;
        // downloaded=false, even though an update is detected.
        EXPECT_EQ(lines[1], "manifest-fetched=true update-detected=true downloaded=false handoff-started=false");
        EXPECT_EQ(lines[2], c.remembered);
        // Three starts so far (two window starts and the command), and still one download.
        EXPECT_EQ(downloads(c.prefix, 3), 1u) << "downloaded once across the starts";
    }

    // The last case's record stays. A new signature in the entry is fetched
    // again (and refused again).
    const std::string url =
        Publish("refused-signature", {.packageBytes = kSmall, .manifestSignature = SignBytes(TestSigningKey(), "x")});
    // The republished entry has a new signature, so this fourth start under "refused-signature"
    // downloads again.
    const ProgramRun resigned = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
    EXPECT_EQ(Testing::SplitLines(resigned.out).at(1),
              "manifest-fetched=true update-detected=true downloaded=true handoff-started=false");
    // Four starts under this prefix, two downloads in total.
    EXPECT_EQ(downloads("refused-signature", 4), 2u);

    // A new file that verifies is fetched and handed off.
    const std::string fixedUrl = Publish("refused-signature", {});
    // The default Release makes the entry a file that verifies. It is fetched and handed off.
    const ProgramRun fixed = RunProgram(launcher(), {"--launcher-update"}, Environment(fixedUrl));
    EXPECT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
    EXPECT_EQ(Testing::SplitLines(fixed.out).at(1),
              "manifest-fetched=true update-detected=true downloaded=true handoff-started=true");
    // Five starts under this prefix and a third download.
    EXPECT_EQ(downloads("refused-signature", 5), 3u);
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
}

TEST_F(SelfUpdateTest, SelfUpdateCommandHandsAStagedLauncherOverByHand) {
    // Everything is derived from the running launcher but the four required values.
    const fs::path staged = root_ / "downloads" / "GloamvaleLauncher.exe";
    CopyExecutable(NextLauncher(), staged);
    WriteSignatureFile(TestSigningKey(), staged);
    const fs::path manifest = root_ / "downloads" / "launcher_manifest_v1.json";
    // The manifest states the staged file's own digest and build 173, the same values passed on
    // the command line.
    WriteFile(manifest, LauncherManifest(Sha256HexOfFile(staged), "173"));
    WriteSignatureFile(TestSigningKey(), manifest);
    const std::string previous = ReadFile(launcher());

    ProgramOptions options = Environment();
    // The downloads folder is the working directory, so the relative file names in the arguments
    // resolve there.
    options.workingDirectory = root_ / "downloads";
    const ProgramRun run = RunProgram(launcher(),
                                      {"--self-update", "--staged-launcher", "GloamvaleLauncher.exe", "--sha256",
                                       Sha256HexOfFile(staged), "--manifest-file", "launcher_manifest_v1.json",
                                       "--target-launcher-build", "173", "--skip-final-launch"},
                                      options);
    // --skip-final-launch: the updater swaps and proves the new launcher but does not start its
    // window.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0],
              "Launcher self-update handoff: updater-launched (hash=verified, signatures=verified, updater=started). "
              "Launcher self-update end to end validated");
    EXPECT_EQ(lines[1], "Verified updater started; launcher may now exit for executable replacement.");
    EXPECT_TRUE(HasLine(run.out, "Restarted launcher proved Build 173.")) << run.out;

    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
    // With no --rollback-launcher argument, the previous launcher ends up under the name
    // GloamvaleLauncher.previous.exe in Rollback. The automatic hand-off above used the name
    // rollback.exe.
    EXPECT_EQ(ReadFile(install() / "Rollback" / "GloamvaleLauncher.previous.exe"), previous);
    // Without --result-file, the result file and the restart proof are found in the install
    // folder.
    const nlohmann::json result = ReadJson(install() / "launcher_self_update_result.json");
    EXPECT_EQ(result.value("status", ""), "applied-and-restarted") << result.dump();
    // The default of true makes a missing field fail the check, not just a field set to true.
    EXPECT_FALSE(result.value("finalLauncherStarted", true)) << "--skip-final-launch";
    const nlohmann::json proof = ReadJson(install() / "launcher_self_update_restart.json");
    EXPECT_EQ(proof.value("launcherBuild", 0), 173);
}

TEST_F(SelfUpdateTest, RestartedLauncherProvesOnlyItsOwnBuild) {
    // Every case names this file, either by its absolute path or by the relative path from the
    // working directory root_.
    const fs::path proof = root_ / "proof" / "launcher_restart_proof.json";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> lines;
        bool written;
    } cases[] = {
        {{"--self-update-restarted", "--expected-launcher-build", "172", "--restart-proof", proof.string()},
         0,
         {LauncherIdentityLine("172"), "Restarted launcher proved Build 172.",
          "Launcher self-update end to end validated"},
         true},
        {{"--self-update-restarted", "--expected-launcher-build", "173", "--restart-proof", proof.string()},
         1,
         {LauncherIdentityLine("172"),
          "Restart proof rejected because the active launcher build did not match the expected build."},
         false},
        {{"--self-update-restarted", "--expected-launcher-build", "17x", "--restart-proof", proof.string()},
         1,
         {"Restart proof requires a valid expected build and absolute proof path."},
         false},
        {{"--self-update-restarted", "--expected-launcher-build", "172"},
         1,
         {"Restart proof requires a valid expected build and absolute proof path."},
         false},
        // A relative proof path is made absolute against the current folder.
        {{"--self-update-restarted", "--expected-launcher-build", "172", "--restart-proof",
          "proof/launcher_restart_proof.json"},
         0,
         {LauncherIdentityLine("172"), "Restarted launcher proved Build 172.",
          "Launcher self-update end to end validated"},
         true},
    };
    // The cases cover a matching build, a build that differs, a build that is not a number, a
    // missing proof path and a relative proof path. Only a matching build with a usable path
    // writes the proof.
    for (const auto& c : cases) {
        // The last argument tells the cases apart: the proof path, or the build when the path is
        // missing.
        SCOPED_TRACE(c.args.back());
        // Removed before each run, so fs::exists shows what this run wrote.
        fs::remove(proof);
        const ProgramRun run = RunProgram(launcher(), c.args, Environment());
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(Testing::SplitLines(run.out), c.lines);
        EXPECT_EQ(fs::exists(proof), c.written);
    }
}

TEST_F(SelfUpdateTest, SelfUpdateUsage) {
    const std::string usage =
        "self-update usage: --self-update --staged-launcher <signed-executable> --sha256 <64-hex> --manifest-file "
        "<signed-manifest> --target-launcher-build <number> [--updater-file <path>] [--active-launcher-signature "
        "<128-hex>] [--staged-launcher-signature <128-hex>] [--manifest-signature <128-hex>] [--updater-signature "
        "<128-hex>] [--rollback-launcher <path>] [--restart-proof <path>] [--result-file <path>] [--public-key "
        "<64-hex>] [--skip-final-launch]";
    // The builds are negative, not a number, 2147483648 (one past the largest 32-bit signed int),
    // and empty. With the same other arguments, each gets exactly the usage line and exit 1.
    for (const char* build : {"-1", "12x", "2147483648", ""}) {
        SCOPED_TRACE(build);
        const ProgramRun run = RunProgram(launcher(),
                                          {"--self-update", "--staged-launcher", "a.exe", "--sha256", "00",
                                           "--manifest-file", "m.json", "--target-launcher-build", build},
                                          Environment());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Testing::SplitLines(run.out), std::vector<std::string>{usage});
    }
}

// The updater's side on its own: each failure leaves the previous launcher in
// place and a result file that says so.
class UpdaterSelfUpdateTest : public SelfUpdateTest {
protected:
    // A staged package. An empty digest or signature means one computed from the bytes themselves.
    struct Staged {
        std::string bytes;
        std::string sha256;  // empty: the bytes' own
        std::string signature;  // empty: the bytes' own
    };

    // Writes the staged file and a manifest that states the digest of the staged bytes. An
    // overridden sha256 therefore differs from both the file and the manifest. Empty active or
    // manifest signatures default to signatures over the files as written.
    std::vector<std::string> Args(const Staged& staged, const std::string& activeSignature,
                                  const std::string& manifestSignature, const std::string& targetBuild) const {
        // A staging folder directly under root_, kept apart from the launcher's own staging below
        // local.
        const fs::path stagedPath = root_ / "staging" / "GloamvaleLauncher.staged.exe";
        WriteFile(stagedPath, staged.bytes);
        const fs::path manifest = root_ / "staging" / "launcher_manifest_v1.json";
        WriteFile(manifest, LauncherManifest(Sha256Hex(staged.bytes), targetBuild));
        // The updater waits at most 3000 ms, polling every 20 ms. The hanging script, which sleeps
        // 600 seconds, is therefore ended as a failed restart.
        return {"--apply-launcher-self-update",
                "--lock-file", launcher().string(),
                "--active-launcher", launcher().string(),
                "--active-launcher-signature", activeSignature.empty() ? SignFile(TestSigningKey(), launcher()) : activeSignature,
                "--staged-launcher", stagedPath.string(),
                "--sha256", staged.sha256.empty() ? Sha256Hex(staged.bytes) : staged.sha256,
                "--staged-launcher-signature", staged.signature.empty() ? SignBytes(TestSigningKey(), staged.bytes) : staged.signature,
                "--manifest-file", manifest.string(),
                "--manifest-signature", manifestSignature.empty() ? SignFile(TestSigningKey(), manifest) : manifestSignature,
                "--rollback-launcher", (install() / "Rollback" / "GloamvaleLauncher.rollback.exe").string(),
                "--restart-proof", (root_ / "staging" / "launcher_restart_proof.json").string(),
                "--result-file", resultFile().string(),
                "--target-launcher-build", targetBuild,
                "--timeout-ms", "3000",
                "--poll-ms", "20"};
    }
    // The --result-file that Args passes. Cases delete it before a run, or expect it never to
    // appear.
    fs::path resultFile() const { return root_ / "staging" / "launcher_self_update_result.json"; }
};

// Two updaters started together with one hand-off: one applies it, the other
// waits for it and then touches nothing, not even the first one's result.
TEST_F(UpdaterSelfUpdateTest, TwoAppliesStartedTogetherLeaveTheFirstOnesOutcome) {
    // A good hand-off of launcher 173. Both updaters below get identical arguments.
    std::vector<std::string> args = Args({ReadFile(NextLauncher())}, "", "", "173");
    args.push_back("--skip-final-launch");
    // The path that WaitUntilHeldOpenBy watches for both updaters.
    const fs::path lock = install() / Core::InstallFolderNames::kInstallLock;
    ProgramRun runs[2];
    // Both start while the install is held, so that both wait for it.
    Core::Os::LockFile held = Testing::TakeLockIn(install(), Core::InstallFolderNames::kInstallLock);
    // Both updaters are started while the test holds the install lock, so both must wait on it.
    ASSERT_TRUE(held.held()) << held.refusal;
    // Each updater runs on its own thread and writes only its own slot in runs.
    std::thread first([&] { runs[0] = RunProgram(BuiltProgram("GloamvaleUpdater.exe"), args, Environment()); });
    std::thread second([&] { runs[1] = RunProgram(BuiltProgram("GloamvaleUpdater.exe"), args, Environment()); });
    // Reports whether two processes were seen with the lock file open while the test still held
    // it.
    const bool bothWaiting = WaitUntilHeldOpenBy(2, lock);
    // Assigning an empty LockFile replaces the held one, after which the waiting updaters go on.
    held = {};
    first.join();
    second.join();
    // Checked only after both joins, so a failure here never leaves a thread running.
    ASSERT_TRUE(bothWaiting);
    const nlohmann::json result = ReadJson(resultFile());
    EXPECT_EQ(result.value("status", ""), "applied-and-restarted") << result.dump();
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignFile(TestSigningKey(), NextLauncher()) + "\n");
    // Whichever updater exited 0 is taken as the one that applied; the other must have exited 1.
    const int applied = runs[0].exitCode == 0 ? 0 : 1;
    EXPECT_EQ(runs[applied].exitCode, 0) << runs[applied].out;
    const ProgramRun& waited = runs[1 - applied];
    EXPECT_EQ(waited.exitCode, 1) << waited.out;
    const std::vector<std::string> lines = SplitLines(waited.out);
    ASSERT_FALSE(lines.empty());
    // Either of two wordings is accepted for the updater that waited, and both say nothing was
    // changed.
    EXPECT_TRUE(lines.back() == "Another run applied a launcher update while this one waited; nothing was changed." ||
                lines.back().ends_with("). Nothing was changed."))
        << waited.out;
}

TEST_F(UpdaterSelfUpdateTest, EveryFailureLeavesThePreviousLauncherInPlace) {
    // The real launcher 173, used where the swap must happen and the failure comes only at the
    // restart.
    const std::string next = ReadFile(NextLauncher());
    // A valid signature with the test key over bytes that no case uses, so it matches no file.
    const std::string other = SignBytes(TestSigningKey(), "other bytes");
    // Stand-ins for a broken new launcher, signed like a real one.
    const std::string hangs = "#!/bin/sh\nexec sleep 600\n";
    // A script that writes a successful-looking proof for build 172 into its fifth argument. The
    // updater then reads a proof for the wrong build.
    const std::string wrongProof =
        "#!/bin/sh\nprintf '{\"launcherBuild\": 172, \"success\": true, \"validationToken\": "
        "\"Gloamvale launcher restart proof verified\"}\\n' > \"$5\"\n";
    // The four verification failures stop before the swap (restored false). The three restart
    // failures happen after it, and the previous launcher is put back (restored true).
    const struct {
        const char* name;
        Staged staged;
        std::string activeSignature;
        std::string manifestSignature;
        std::string targetBuild;
        const char* status;
        bool restored;
    } cases[] = {
        {"digest differs", {hangs, std::string(64, 'd')}, "", "", "173", "hash-verification-failed", false},
        {"staged launcher signature", {hangs, "", other}, "", "", "173", "signature-verification-failed", false},
        {"active launcher signature", {hangs}, other, "", "173", "signature-verification-failed", false},
        {"manifest signature", {hangs}, "", other, "173", "signature-verification-failed", false},
        // Launcher 173 told to prove build 174 refuses and exits with 1.
        {"new launcher exits with 1", {next}, "", "", "174", "restart-failed", true},
        {"new launcher hangs", {hangs}, "", "", "173", "restart-failed", true},
        {"new launcher proves another build", {wrongProof}, "", "", "173", "restart-proof-failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The updater never runs the previous launcher: a small one will do.
        WriteFile(launcher(), "#!/bin/sh\nexit 0\n");
        WriteSignatureFile(TestSigningKey(), launcher());
        // Removed so the result read below was written by this case's run.
        fs::remove(resultFile());
        const std::string previous = ReadFile(launcher());
        const ProgramRun run = RunProgram(BuiltProgram("GloamvaleUpdater.exe"),
                                          Args(c.staged, c.activeSignature, c.manifestSignature, c.targetBuild),
                                          Environment());
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_EQ(ReadFile(launcher()), previous) << "the previous launcher is in place";
        // Whatever happened, the signature file beside the launcher matches the bytes that are now
        // in place.
        EXPECT_EQ(ReadFile(SignaturePathFor(launcher())), SignFile(TestSigningKey(), launcher()) + "\n");
        const nlohmann::json result = ReadJson(resultFile());
        EXPECT_EQ(result.value("status", ""), c.status) << result.dump();
        // The default is the opposite of the expected value, so a missing field fails the check.
        EXPECT_EQ(result.value("restoredOnFailure", !c.restored), c.restored);
        // The default of true means a missing success field fails the check.
        EXPECT_EQ(result.value("success", true), false);
        // An empty output gives an empty message instead of calling back() on no lines.
        const std::string message = Testing::SplitLines(run.out).empty() ? "" : Testing::SplitLines(run.out).back();
        EXPECT_EQ(message, result.value("message", "")) << "the second line is the result's message";
    }
}

// An install folder another account may write, through an ACL that names it
// or a group it shares, is refused by the update check and by the updater's
// apply before anything is fetched, locked or written: one line names the
// folder and why, and the installed launcher is unchanged and still starts.
// Closed again, the same install updates.
TEST_F(UpdaterSelfUpdateTest, AnInstallAnotherAccountMayWriteIsRefusedByTheCheckAndTheApply) {
    // Published up front but never fetched while the folder is open, since the check refuses
    // first.
    const std::string url = Publish("open-install", {});
    const std::string previous = ReadFile(launcher());
    // The install path in double quotes, as both refusal lines print it.
    const std::string quotedInstall = "\"" + install().string() + "\"";
    // The same apply arguments serve every way of opening the folder, and the final apply once the
    // folder is closed.
    std::vector<std::string> applyArgs = Args({ReadFile(NextLauncher())}, "", "", "173");
    applyArgs.push_back("--skip-final-launch");
    for (const OpenToAnotherAccount& c : WaysAnotherAccountMayWrite()) {
        SCOPED_TRACE(c.name);
        // A way this machine cannot set up is skipped, not failed.
        if (!c.open(install())) {
            continue;
        }
        // The install's contents before both runs, compared afterwards to show that nothing was
        // written.
        const std::vector<fs::path> before = ListTree(install());
        const ProgramRun check = RunProgram(launcher(), {"--launcher-update"}, Environment(url));
        EXPECT_EQ(check.exitCode, 1) << check.out;
        // The check refuses before fetching: the decision is empty, both builds are 0 and every
        // flag is false.
        EXPECT_EQ(SplitLines(check.out),
                  (std::vector<std::string>{
                      "decision= installed-launcher=0 target-launcher=0",
                      "manifest-fetched=false update-detected=false downloaded=false handoff-started=false",
                      "Launcher update refused the folder " + quotedInstall + ": writable by another account."}));
        const ProgramRun apply = RunProgram(BuiltProgram("GloamvaleUpdater.exe"), applyArgs, Environment());
        EXPECT_EQ(apply.exitCode, 1) << apply.out;
        EXPECT_EQ(SplitLines(apply.out).back(),
                  "Launcher self-update refused the folder " + quotedInstall + ": writable by another account.");
        // The apply refuses before writing its result file.
        EXPECT_FALSE(fs::exists(resultFile()));

        EXPECT_EQ(ListTree(install()), before) << "nothing written in the install";
        EXPECT_EQ(ReadFile(launcher()), previous);
        // Launcher 172 still starts and reports its build.
        EXPECT_EQ(RunProgram(launcher(), {"--version"}).out, LauncherIdentityLine("172") + "\n");
        // Closes the folder again, so the next way starts from an install that only its owner may
        // write.
        ASSERT_TRUE(c.close(install()));
    }
    // With every way closed again, the same apply arguments swap in launcher 173.
    const ProgramRun apply = RunProgram(BuiltProgram("GloamvaleUpdater.exe"), applyArgs, Environment());
    EXPECT_EQ(apply.exitCode, 0) << apply.out;
    EXPECT_EQ(ReadFile(launcher()), ReadFile(NextLauncher()));
}

}  // namespace
}  // namespace Gloamvale::Testing
