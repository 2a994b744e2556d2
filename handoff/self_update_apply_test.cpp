/*
 * Drives ApplyLauncherSelfUpdate against a temporary install that holds a signed active launcher
 * (build 172) and a staged build 173 listed in a signed manifest. Process starts go through a
 * scripted starter that records each request, the bytes at the active path and the result file as
 * they stood at that moment. The tests cover the full success path, refusals before the swap that
 * must leave every file as it was, failures after the backup that must put 172 back and still
 * start it for the player, link and FIFO traps at the names the apply writes, a held install lock
 * and folders that fail the ownership rule. The proof wait and the status words are also checked
 * on their own. Table-driven tests call Fresh before each case, so no case sees files left by
 * another.
 */
#include "handoff/self_update_apply.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_recovery.h"
#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/manifest_text.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "update/installed_build.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// How the scripted restarted launcher behaves.
enum class Restarted {
    // Writes a proof for build 173, the request's target, under the process id the starter
    // reports, so the apply accepts it.
    ProvesItsBuild,
    ExitsWithOne,
    NeverEnds,
    ProvesAnotherBuild,
    ProvesForAnotherProcess,  // a valid proof, but written by some other process
    ProofPredatesTheRun,      // a valid proof whose file is older than the restart
    LinksAValidProof,         // a link at the proof path to a valid proof elsewhere
};

// The updater's view of an install after a hand-off: the active launcher
// (build 172) with its sidecar, the staged launcher 173 and its signed
// manifest. Process starts are scripted: nothing runs, and the restarted
// launcher writes its proof (or does not) as the case says.
class SelfUpdateApplyTest : public ::testing::Test {
protected:
    // Clearing the in-memory log records lets a test read this run's last message. The staged
    // file's real digest goes into the manifest, so an unchanged Request() passes the hash,
    // signature and listing checks. Fresh calls this again after it replaces the folder.
    void SetUp() override {
        Testing::UseInMemoryLogging();
        Core::ClearInMemoryLogRecords();
        WriteFile(active(), "launcher 172");
        Testing::WriteSignatureFile(key_, active());
        WriteFile(staged(), "launcher 173");
        WriteManifestListing(Testing::Sha256HexOfFile(staged()));
    }

    // The signed manifest the launcher fetched: it lists the launcher build
    // 173 with digest `sha256` for this platform.
    void WriteManifestListing(const std::string& sha256, const std::string& artifactType = "launcher") const {
        // A different digest or artifact type still yields a manifest that can be signed validly
        // but does not list the staged launcher; the refusal cases re-sign after calling this, so
        // only the listing check fails.
        Testing::TestManifestPackage launcher =
            Testing::LauncherManifestPackage(std::string(Update::CurrentPlatformName()), sha256, "173");
        launcher.artifactType = artifactType;
        // This path matches Request().manifestFile. A rewrite after Request() that is not
        // re-signed would fail the manifest signature instead of the listing.
        WriteFile(root() / "staging" / "launcher_manifest_v1.json", Testing::BuildManifestJson({launcher}, "173"));
    }

    // Starts over in a new folder.
    void Fresh() {
        // The old TempDir goes before a new one is made, and SetUp rebuilds the files under the
        // new root. key_ and the recording vectors are kept, which is why each case clears starts_
        // itself and reads only the last entries of the other two.
        dir_.reset();
        dir_.emplace();
        SetUp();
    }

    // The install folder holds the active launcher and its Rollback subfolder; staging sits beside
    // it under the same root, so the staged launcher, manifest, proof and result file are all
    // outside the install.
    fs::path root() const { return dir_->path(); }
    fs::path install() const { return root() / "install"; }
    fs::path active() const { return install() / "GloamvaleLauncher.exe"; }
    fs::path staged() const { return root() / "staging" / "GloamvaleLauncher.staged.exe"; }
    fs::path rollback() const { return install() / "Rollback" / "GloamvaleLauncher.rollback.exe"; }
    fs::path resultFile() const { return root() / "staging" / "launcher_self_update_result.json"; }
    // Appends to the whole file name: "GloamvaleLauncher.exe" gives "GloamvaleLauncher.exe.sig",
    // the sidecar name the asserts read.
    static fs::path Sig(const fs::path& file) { return file.string() + ".sig"; }

    SelfUpdateApplyRequest Request() const {
        SelfUpdateApplyRequest request;
        // The "launcher still running" case puts this test's own process id in the first field, a
        // process that never exits, so the release wait fails. Here it stays 0 with the active
        // launcher as the executable whose lock must release.
        request.release = {0, {active()}, 1000, 10};
        request.activeLauncher = active();
        // Each signature covers a file as it is now. A case that rewrites a file after this must
        // sign it again, as the manifest cases do.
        request.activeLauncherSignatureHex = Testing::SignFile(key_, active());
        request.stagedLauncher = staged();
        request.stagedSha256 = Testing::Sha256HexOfFile(staged());
        request.stagedLauncherSignatureHex = Testing::SignFile(key_, staged());
        request.manifestFile = root() / "staging" / "launcher_manifest_v1.json";
        request.manifestSignatureHex = Testing::SignFile(key_, request.manifestFile);
        request.rollbackLauncher = rollback();
        request.restartProof = root() / "staging" / "launcher_restart_proof.json";
        request.resultFile = resultFile();
        request.publicKeyHex = Testing::PublicKeyHex(key_);
        request.targetLauncherBuild = 173;
        // A short proof time-out and poll interval keep the NeverEnds case and the rejected-proof
        // cases fast.
        request.proofTimeoutMs = 200;
        request.proofPollMs = 10;
        return request;
    }

    // Records every start. The "--self-update-restarted" start behaves as
    // `restarted`; the "--launcher-gui" start succeeds unless `finalFails`.
    BootstrapperProcessLauncher Starter(Restarted restarted, bool finalFails = false) {
        // Captures `this` so that every start, including the one after a restore, lands in the
        // fixture's vectors.
        return [this, restarted, finalFails](const BootstrapperProcessRequest& request) {
            starts_.push_back(request);
            // Whatever starts is the file in the active place.
            executedBytes_.push_back(ReadFile(active()));
            // Lets the restore cases check that the result file was already complete when the
            // previous launcher was started for the player.
            resultAtStart_.push_back(ReadFile(resultFile()));
            BootstrapperProcessResult result;
            result.started = true;
            // Gives each start its own id, 6001 for the first, 6002 for the second and so on.
            result.processId = 6000 + starts_.size();
            // The final start of either launcher is "--launcher-gui" alone; any other argument
            // list is the restart run, whose exact arguments the success test pins.
            if (request.arguments.front() == "--launcher-gui") {
                // Only the new launcher's final start fails.
                result.started = !(finalFails && executedBytes_.back() == "launcher 173");
                return result;
            }
            // The proof path follows "--restart-proof" as the fifth argument in the list the
            // success test pins; `at` throws if the list is shorter.
            const fs::path proof = request.arguments.at(4);
            // The proofs this scripted launcher writes name this process.
            result.processId = static_cast<std::uint64_t>(::getpid());
            std::string message;
            switch (restarted) {
                case Restarted::ProvesItsBuild:
                    WriteRestartProof(proof, 173, 173, message);
                    break;
                case Restarted::ProvesAnotherBuild:
                    // Well-formed, but for build 172, so the build check against
                    // targetLauncherBuild 173 rejects it.
                    WriteRestartProof(proof, 172, 172, message);
                    break;
                case Restarted::ProvesForAnotherProcess:
                    WriteRestartProof(proof, 173, 173, message);
                    result.processId = 7777;
                    break;
                case Restarted::ProofPredatesTheRun: {
                    WriteRestartProof(proof, 173, 173, message);
                    // Sets both access and modification time to a fixed time before the run, so
                    // the contents are valid but the file is older than the restart it is meant to
                    // prove.
                    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
                    ::utimensat(AT_FDCWD, proof.c_str(), old, 0);
                    break;
                }
                case Restarted::LinksAValidProof:
                    WriteRestartProof(root() / "elsewhere.json", 173, 173, message);
                    // A valid proof elsewhere is reached only through a symbolic link at the proof
                    // path; the apply must reject the link and not follow it.
                    fs::create_symlink(root() / "elsewhere.json", proof);
                    break;
                case Restarted::ExitsWithOne:
                case Restarted::NeverEnds:
                    break;
            }
            // NeverEnds reports a process that has not exited, with an exit code that is neither 0
            // nor 1, so the apply treats the restart run as not completed.
            result.exited = restarted != Restarted::NeverEnds;
            result.exitCode = restarted == Restarted::ExitsWithOne ? 1 : restarted == Restarted::NeverEnds ? 0xFFFFFFFFu : 0;
            return result;
        };
    }

    SelfUpdateApplyResult Apply(const SelfUpdateApplyRequest& request, const BootstrapperProcessLauncher& starter) {
        // Empty exit and lock probes select the built-in ones, so only process start is scripted.
        return ApplyLauncherSelfUpdate(request, {}, {}, starter);
    }

    // Built in place so SetUp already has a root; held in an optional so Fresh can replace it.
    std::optional<Testing::TempDir> dir_{std::in_place};
    // One key per fixture, kept across Fresh, signs every file and its hex form is the request's
    // public key.
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    std::vector<BootstrapperProcessRequest> starts_;
    std::vector<std::string> executedBytes_;
    std::vector<std::string> resultAtStart_;
};

// The full success path: swap, proof, final start, sidecars, permissions, the result file, the log
// and removal of the in-progress record.
TEST_F(SelfUpdateApplyTest, SwapsProvesAndStartsTheNewLauncher) {
    const SelfUpdateApplyRequest request = Request();
    const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));

    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(FormatSelfUpdateApplySummary(result),
              "Launcher self-update apply: applied-and-restarted (release=pass, hash=verified, signatures=verified, "
              "rollback=ready, swap=complete, proof=verified, restored=no). Launcher self-update end to end validated");
    EXPECT_EQ(result.message,
              "Signed launcher executable was backed up, replaced, and restarted with the expected build.");
    EXPECT_TRUE(result.finalLauncherStarted);

    EXPECT_EQ(ReadFile(active()), "launcher 173");
    // A sidecar holds the signature hex plus a newline: the new active one carries the staged
    // signature, the rollback one the previous active signature.
    EXPECT_EQ(ReadFile(Sig(active())), request.stagedLauncherSignatureHex + "\n");
    EXPECT_EQ(ReadFile(rollback()), "launcher 172");
    EXPECT_EQ(ReadFile(Sig(rollback())), request.activeLauncherSignatureHex + "\n");
    EXPECT_FALSE(fs::exists(active().string() + ".pending"));
    // The swapped launcher must stay executable by its owner, otherwise the restart run could not
    // start it.
    EXPECT_EQ(fs::status(active()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    ASSERT_EQ(starts_.size(), 2u);
    // The restart run is told the build to prove and where to write the proof, runs in the install
    // folder and is waited for; the final GUI start is not.
    EXPECT_EQ(starts_[0].arguments, (std::vector<std::string>{"--self-update-restarted", "--expected-launcher-build",
                                                               "173", "--restart-proof",
                                                               request.restartProof.string()}));
    EXPECT_TRUE(starts_[0].waitForExit);
    EXPECT_EQ(starts_[0].workingDirectory, install());
    EXPECT_EQ(starts_[1].arguments, std::vector<std::string>{"--launcher-gui"});
    EXPECT_FALSE(starts_[1].waitForExit);
    // Both starts ran the new bytes, so the proof came from the launcher that stays in place.
    EXPECT_EQ(executedBytes_, (std::vector<std::string>{"launcher 173", "launcher 173"}));

    // Keys appear in alphabetical order with two-space indentation and a final newline;
    // stagedSha256 and targetLauncherBuild name the target that was tried.
    EXPECT_EQ(ReadFile(resultFile()), R"({
  "finalLauncherStarted": true,
  "launcherSwapped": true,
  "message": "Signed launcher executable was backed up, replaced, and restarted with the expected build.",
  "restartProofVerified": true,
  "restoredOnFailure": false,
  "rollbackPrepared": true,
  "signaturesVerified": true,
  "stagedHashVerified": true,
  "stagedSha256": ")" + request.stagedSha256 + R"(",
  "status": "applied-and-restarted",
  "success": true,
  "targetLauncherBuild": 173,
  "targetReleased": true,
  "validationToken": "Launcher self-update end to end validated"
}
)");
    // The last Info message in the Launcher category is the outcome message, so the log and the
    // result file agree.
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info).back(), result.message);
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active()))) << "the record goes with the result";
}

// With launchFinalGui off, a successful apply ends after the proof and finalLauncherStarted stays
// false.
TEST_F(SelfUpdateApplyTest, WithoutTheFinalStartOnlyTheProofRuns) {
    SelfUpdateApplyRequest request = Request();
    request.launchFinalGui = false;
    const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.finalLauncherStarted);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].arguments.front(), "--self-update-restarted");
}

// Each case fails before the active launcher is replaced: nothing may start, the active and staged
// bytes stay, no regular file appears at the pending or rollback names, and the result file still
// records the status. The pending-copy case puts a directory with an entry at the ".pending" name
// so the copy cannot be written, and the last case does the same at the rollback name.
TEST_F(SelfUpdateApplyTest, RefusalsBeforeTheSwapChangeNothing) {
    // A genuine signature over other bytes, so it parses but does not match any of the files it is
    // checked against.
    const std::string otherSignature = Testing::SignBytes(key_, "other bytes");
    const struct {
        const char* name;
        std::function<void(SelfUpdateApplyRequest&)> change;
        SelfUpdateApplyStatus status;
        const char* message;
        const char* summary;
    } cases[] = {
        {"same active and rollback but for the separator",
         [&](SelfUpdateApplyRequest& r) { r.rollbackLauncher = install().string() + "\\GloamvaleLauncher.exe"; },
         SelfUpdateApplyStatus::InvalidRequest, "Launcher self-update apply request is incomplete or unsafe.",
         "Launcher self-update apply: invalid-request (release=blocked, hash=blocked, signatures=blocked, "
         "rollback=none, swap=none, proof=none, restored=no)."},
        {"active reached through another name",
         [&](SelfUpdateApplyRequest& r) {
             // The staged path leads to the active file through a link, so the identity comparison
             // finds them the same file even though the names differ.
             fs::create_symlink(active(), install() / "Launcher.lnk");
             r.stagedLauncher = install() / "Launcher.lnk";
         },
         SelfUpdateApplyStatus::InvalidRequest, "Launcher self-update apply request is incomplete or unsafe.", nullptr},
        {"relative proof", [](SelfUpdateApplyRequest& r) { r.restartProof = "proof.json"; },
         SelfUpdateApplyStatus::InvalidRequest, "Launcher self-update apply request is incomplete or unsafe.", nullptr},
        {"no target build", [](SelfUpdateApplyRequest& r) { r.targetLauncherBuild = -1; },
         SelfUpdateApplyStatus::InvalidRequest, "Launcher self-update apply request is incomplete or unsafe.", nullptr},
        {"launcher still running",
         [](SelfUpdateApplyRequest& r) { r.release = {static_cast<std::uint64_t>(::getpid()), {}, 30, 10}; },
         SelfUpdateApplyStatus::TargetReleaseFailed, "Launcher process or executable lock did not release.",
         "Launcher self-update apply: target-release-failed (release=blocked, hash=blocked, signatures=blocked, "
         "rollback=none, swap=none, proof=none, restored=no)."},
        {"digest differs", [](SelfUpdateApplyRequest& r) { r.stagedSha256 = std::string(64, 'f'); },
         SelfUpdateApplyStatus::HashVerificationFailed, "Updater rejected the staged launcher SHA-256.",
         "Launcher self-update apply: hash-verification-failed (release=pass, hash=blocked, signatures=blocked, "
         "rollback=none, swap=none, proof=none, restored=no)."},
        {"active signature", [&](SelfUpdateApplyRequest& r) { r.activeLauncherSignatureHex = otherSignature; },
         SelfUpdateApplyStatus::SignatureVerificationFailed,
         "Updater rejected active, staged, or manifest signature trust.",
         "Launcher self-update apply: signature-verification-failed (release=pass, hash=verified, "
         "signatures=blocked, rollback=none, swap=none, proof=none, restored=no)."},
        {"staged signature", [&](SelfUpdateApplyRequest& r) { r.stagedLauncherSignatureHex = otherSignature; },
         SelfUpdateApplyStatus::SignatureVerificationFailed,
         "Updater rejected active, staged, or manifest signature trust.", nullptr},
        {"manifest signature", [&](SelfUpdateApplyRequest& r) { r.manifestSignatureHex = otherSignature; },
         SelfUpdateApplyStatus::SignatureVerificationFailed,
         "Updater rejected active, staged, or manifest signature trust.", nullptr},
        {"signed manifest lists another launcher",
         [&](SelfUpdateApplyRequest& r) {
             // A digest made of 'e' characters that is not the staged file's, re-signed so the
             // manifest signature holds and only the listing rejects it.
             WriteManifestListing(std::string(64, 'e'));
             r.manifestSignatureHex = Testing::SignFile(key_, r.manifestFile);
         },
         SelfUpdateApplyStatus::SignatureVerificationFailed,
         "The signed manifest does not list this package for this platform, configuration and channel.",
         "Launcher self-update apply: signature-verification-failed (release=pass, hash=verified, "
         "signatures=blocked, rollback=none, swap=none, proof=none, restored=no)."},
        {"signed manifest lists these bytes as the game",
         [&](SelfUpdateApplyRequest& r) {
             // The right digest listed under the "game" artifact type still counts as not listing
             // this launcher.
             WriteManifestListing(r.stagedSha256, "game");
             r.manifestSignatureHex = Testing::SignFile(key_, r.manifestFile);
         },
         SelfUpdateApplyStatus::SignatureVerificationFailed,
         "The signed manifest does not list this package for this platform, configuration and channel.", nullptr},
        {"rollback folder cannot be made",
         [&](SelfUpdateApplyRequest& r) {
             // A plain file stands where the rollback folder would have to be, so the folder
             // cannot be made.
             WriteFile(install() / "NotAFolder", "");
             r.rollbackLauncher = install() / "NotAFolder" / "GloamvaleLauncher.rollback.exe";
         },
         SelfUpdateApplyStatus::BackupFailed, "Launcher rollback directory could not be prepared.", nullptr},
        {"rollback copy named outside the install",
         [&](SelfUpdateApplyRequest& r) {
             // A rollback copy outside the install is refused outright; the check at the end of
             // the loop confirms the folder "elsewhere" is never created.
             r.rollbackLauncher = root() / "elsewhere" / "GloamvaleLauncher.rollback.exe";
         },
         SelfUpdateApplyStatus::BackupFailed, "Launcher rollback directory could not be prepared.", nullptr},
        {"pending copy cannot be written",
         [&](SelfUpdateApplyRequest&) { WriteFile(active().string() + ".pending" + "/blocker", ""); },
         SelfUpdateApplyStatus::SwapFailed, "Pending launcher copy failed independent hash or signature verification.",
         nullptr},
        {"previous launcher cannot be moved aside",
         [&](SelfUpdateApplyRequest&) { WriteFile(rollback() / "blocker", ""); },
         SelfUpdateApplyStatus::BackupFailed, "Current launcher could not be preserved as rollback.", nullptr},
    };
    // Fresh comes before Request() so the signatures cover the new folder's files; each case's
    // change is applied to that request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        SelfUpdateApplyRequest request = Request();
        c.change(request);
        starts_.clear();
        const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        if (c.summary != nullptr) {
            EXPECT_EQ(FormatSelfUpdateApplySummary(result), c.summary);
        }
        EXPECT_TRUE(starts_.empty());
        EXPECT_EQ(ReadFile(active()), "launcher 172");
        EXPECT_EQ(ReadFile(staged()), "launcher 173");
        // Checks for regular files, because some cases deliberately leave directories at the
        // pending and rollback names.
        EXPECT_FALSE(fs::is_regular_file(active().string() + ".pending"));
        EXPECT_FALSE(fs::is_regular_file(rollback()));
        EXPECT_FALSE(fs::exists(root() / "elsewhere")) << "nothing outside the install is made";
        // Even a refusal before any change writes the result file with its status word.
        const std::string written = ReadFile(request.resultFile);
        EXPECT_NE(written.find("\"status\": \"" + std::string(SelfUpdateApplyStatusName(result.status)) + "\""),
                  std::string::npos)
            << "every outcome is written: " << written;
    }
}

// Each case fails after the rollback copy exists: the previous launcher and its sidecar must be
// back, the rollback and pending names empty, the record gone, and the previous launcher started
// for the player after the result file is written.
TEST_F(SelfUpdateApplyTest, FailuresAfterTheBackupPutThePreviousLauncherBack) {
    const struct {
        const char* name;
        Restarted restarted;
        bool finalFails;
        std::function<void()> prepare;
        SelfUpdateApplyStatus status;
        const char* message;
        const char* summary;
        // Counts starts in the first pass: restart run plus restored final start is 2; a failed
        // new final start adds one for 3; the two prepared blockers stop the apply before any
        // restart run, leaving only the restored final start.
        std::size_t starts;
    } cases[] = {
        {"restarted launcher exits with 1", Restarted::ExitsWithOne, false, {}, SelfUpdateApplyStatus::RestartFailed,
         "Updated launcher did not complete its restart proof process. The previous signed launcher was restored.",
         "Launcher self-update apply: restart-failed (release=pass, hash=verified, signatures=verified, "
         "rollback=ready, swap=complete, proof=none, restored=yes).",
         2},
        {"restarted launcher never ends", Restarted::NeverEnds, false, {}, SelfUpdateApplyStatus::RestartFailed,
         "Updated launcher did not complete its restart proof process. The previous signed launcher was restored.",
         nullptr, 2},
        {"proof of another build", Restarted::ProvesAnotherBuild, false, {}, SelfUpdateApplyStatus::RestartProofFailed,
         "Updated launcher did not prove the expected build identity. The previous signed launcher was restored.",
         "Launcher self-update apply: restart-proof-failed (release=pass, hash=verified, signatures=verified, "
         "rollback=ready, swap=complete, proof=none, restored=yes).",
         2},
        {"proof written by another process", Restarted::ProvesForAnotherProcess, false, {},
         SelfUpdateApplyStatus::RestartProofFailed,
         "Updated launcher did not prove the expected build identity. The previous signed launcher was restored.",
         nullptr, 2},
        {"proof older than the restart", Restarted::ProofPredatesTheRun, false, {},
         SelfUpdateApplyStatus::RestartProofFailed,
         "Updated launcher did not prove the expected build identity. The previous signed launcher was restored.",
         nullptr, 2},
        {"a link to a proof at the proof path", Restarted::LinksAValidProof, false, {},
         SelfUpdateApplyStatus::RestartProofFailed,
         "Updated launcher did not prove the expected build identity. The previous signed launcher was restored.",
         nullptr, 2},
        {"an earlier proof cannot be removed", Restarted::ProvesItsBuild, false,
         [this] { WriteFile(root() / "staging" / "launcher_restart_proof.json" / "blocker", ""); },
         SelfUpdateApplyStatus::RestartProofFailed,
         "An earlier restart proof could not be removed. The previous signed launcher was restored.", nullptr, 1},
        {"final start fails", Restarted::ProvesItsBuild, true, {}, SelfUpdateApplyStatus::RestartFailed,
         "Updated launcher proved its build but final GUI launch failed. The previous signed launcher was restored.",
         "Launcher self-update apply: restart-failed (release=pass, hash=verified, signatures=verified, "
         "rollback=ready, swap=complete, proof=verified, restored=yes).",
         3},
        {"rollback sidecar cannot be written", Restarted::ProvesItsBuild, false,
         [this] { WriteFile(Sig(rollback()) / "blocker", ""); }, SelfUpdateApplyStatus::BackupFailed,
         "Current launcher signature could not be preserved with rollback. The previous signed launcher was restored.",
         nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // A directory with an entry at the proof path makes the earlier proof impossible to
        // remove; one at the rollback sidecar name stops the sidecar write.
        if (c.prepare) {
            c.prepare();
        }
        starts_.clear();
        const SelfUpdateApplyRequest request = Request();
        const SelfUpdateApplyResult result = Apply(request, Starter(c.restarted, c.finalFails));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        if (c.summary != nullptr) {
            EXPECT_EQ(FormatSelfUpdateApplySummary(result), c.summary);
        }
        // restoredOnFailure is set only when the restored launcher's signature verified in the
        // active place.
        EXPECT_TRUE(result.restoredOnFailure);
        EXPECT_EQ(starts_.size(), c.starts);
        EXPECT_EQ(ReadFile(active()), "launcher 172") << "the previous launcher is back";
        EXPECT_EQ(ReadFile(Sig(active())), request.activeLauncherSignatureHex + "\n");
        EXPECT_FALSE(fs::exists(rollback()));
        EXPECT_FALSE(fs::exists(active().string() + ".pending"));
        const std::string written = ReadFile(request.resultFile);
        EXPECT_NE(written.find("\"restoredOnFailure\": true"), std::string::npos) << written;
        EXPECT_NE(written.find("\"success\": false"), std::string::npos) << written;
        EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));

        // The player still gets a window: the previous launcher starts as the
        // new one would have, once the result file says what happened.
        ASSERT_FALSE(starts_.empty());
        EXPECT_EQ(starts_.back().arguments, std::vector<std::string>{"--launcher-gui"});
        EXPECT_FALSE(starts_.back().waitForExit);
        EXPECT_EQ(executedBytes_.back(), "launcher 172");
        // The restored launcher saw the same result file the test reads now, so the result was
        // written before it started.
        EXPECT_EQ(resultAtStart_.back(), written);
        EXPECT_TRUE(result.restoredLaunch.success);

        // Without a final start asked for, nothing starts after the restore.
        Fresh();
        if (c.prepare) {
            c.prepare();
        }
        starts_.clear();
        SelfUpdateApplyRequest quiet = Request();
        quiet.launchFinalGui = false;
        Apply(quiet, Starter(c.restarted, c.finalFails));
        for (const BootstrapperProcessRequest& start : starts_) {
            EXPECT_NE(start.arguments.front(), "--launcher-gui");
        }
    }
}

// The rollback folder of the install swapped for a link to a folder
// elsewhere: nothing there is removed or written, and the launcher stays.
TEST_F(SelfUpdateApplyTest, ARollbackFolderThatIsALinkLeadsNothingOutOfTheInstall) {
    // A foreign rollback copy and sidecar sit in a folder outside the install, and the install's
    // Rollback folder is a link to it.
    const fs::path outside = root() / "outside";
    WriteFile(outside / rollback().filename(), "someone else's");
    WriteFile(Sig(outside / rollback().filename()), "their signature");
    fs::create_directory_symlink(outside, install() / "Rollback");
    const SelfUpdateApplyResult result = Apply(Request(), Starter(Restarted::ProvesItsBuild));
    EXPECT_EQ(result.status, SelfUpdateApplyStatus::BackupFailed);
    EXPECT_EQ(result.message, "Launcher rollback directory could not be prepared.");
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(ReadFile(active()), "launcher 172");
    EXPECT_EQ(ReadFile(outside / rollback().filename()), "someone else's");
    EXPECT_EQ(ReadFile(Sig(outside / rollback().filename())), "their signature");
    // Exactly the two planted files remain outside: nothing was written, replaced or removed
    // through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
}

// With a directory at the active sidecar name, neither the new launcher's sidecar nor the restored
// one's can be written, so both the swap and the restore fail.
TEST_F(SelfUpdateApplyTest, AFailedRestoreIsReportedAsSuch) {
    // The new launcher's sidecar cannot be written, and neither can the
    // restored one's: the swap fails and so does the way back.
    fs::remove(Sig(active()));
    // Request() signs the launcher file itself, not its sidecar, so removing the sidecar first
    // leaves the active signature valid.
    const SelfUpdateApplyRequest request = Request();
    WriteFile(Sig(active()) / "blocker", "");
    const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
    EXPECT_EQ(result.status, SelfUpdateApplyStatus::RollbackFailed);
    EXPECT_EQ(SelfUpdateApplyStatusName(result.status), "rollback-failed");
    EXPECT_EQ(result.message,
              "Verified pending launcher could not be activated. The previous launcher could not be restored.");
    EXPECT_FALSE(result.restoredOnFailure);
    // A launcher whose sidecar could not be restored is never started, even when a final start was
    // asked for.
    EXPECT_TRUE(starts_.empty()) << "no launcher whose signature file is wrong is started";
    EXPECT_EQ(ReadFile(active()), "launcher 172") << "the launcher file itself is back in place";
}

TEST_F(SelfUpdateApplyTest, TheProofWaitPollsUntilItsTimeOut) {
    SelfUpdateApplyRequest request = Request();
    // A zero poll interval makes the wait spin, so only the time-out ends it.
    request.proofPollMs = 0;
    request.proofTimeoutMs = 50;
    RestartProofRun run;
    // Matches the process id WriteRestartProof records in this process, and the start time is now,
    // so a proof written afterwards belongs to this run.
    run.processId = static_cast<std::uint64_t>(::getpid());
    run.startedAt = RestartProofClock();
    HeldInstall held;
    // HoldInstall returns no refusal when the hold succeeds; the wait reads the proof through the
    // held folders.
    ASSERT_EQ(HoldInstall(install(), "Launcher self-update", held), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForRestartProof(held, request, run));
    // With no proof present the wait returns only after at least proofTimeoutMs has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

    std::string message;
    ASSERT_TRUE(WriteRestartProof(request.restartProof, 173, 173, message));
    EXPECT_TRUE(WaitForRestartProof(held, request, run));
    request.targetLauncherBuild = 174;
    // The same proof names build 173, so a request for 174 no longer accepts it.
    EXPECT_FALSE(WaitForRestartProof(held, request, run));
}

TEST_F(SelfUpdateApplyTest, ASecondApplyWhileOneHoldsTheFolderTouchesNothing) {
    // The test holds the install lock itself, so the apply's wait for it runs out after the
    // shortened release time-out of 100 ms.
    const Core::Os::LockFile first = Testing::TakeLockIn(install(), Core::InstallFolderNames::kInstallLock);
    ASSERT_TRUE(first.held()) << first.refusal;
    SelfUpdateApplyRequest request = Request();
    request.release.timeoutMs = 100;
    const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, SelfUpdateApplyStatus::TargetReleaseFailed);
    // The refusal names the lock file and its holder, this test process, and states that nothing
    // was changed.
    EXPECT_EQ(result.message, "Another run of this install holds its lock \"" +
                                  (install() / Core::InstallFolderNames::kInstallLock).string() + "\"" +
                                  Testing::HolderOfThisProgram(::getpid()) + ". Nothing was changed.");
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(ReadFile(active()), "launcher 172");
    // A refused apply does not write the result file, which belongs to the apply that holds the
    // lock.
    EXPECT_FALSE(fs::exists(resultFile())) << "the result file belongs to the apply that runs";
    EXPECT_FALSE(fs::exists(SelfUpdateRecordPath(active())));
    EXPECT_FALSE(fs::exists(rollback()));
}

// An install folder that fails the rule (another account's, or one another
// account may write through its ACL, a shared group or its mode, or below a
// folder others may write) is refused in one line naming the folder and why:
// nothing is swapped, started or written, not even the result file.
TEST_F(SelfUpdateApplyTest, AnInstallFolderThatFailsTheRuleIsLeftAsItIs) {
    struct Case {
        const char* name;
        // Cases whose setup fails on this machine are skipped rather than failed.
        std::function<bool()> prepare;  // false: cannot be set up here (needs root or setfacl)
        bool aboveInstall;              // the folder refused is the one that holds the install
        const char* why;
    };
    // Shell errors are discarded; the command counts as done only on a zero exit status.
    const auto shell = [](const std::string& command) { return ::system((command + " 2>/dev/null").c_str()) == 0; };
    const Case cases[] = {
        {"another account's", [&] { return Testing::GiveToOtherUser(install()); }, false,
         "belongs to another account (nobody)"},
        {"an ACL lets another account write",
         [&] { return shell("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + install().string() + "'"); },
         false, "writable by another account"},
        {"a group other accounts are in may write",
         [&] { return Testing::GiveToOtherGroup(install()) && ::chmod(install().c_str(), 0775) == 0; }, false,
         "writable by another account"},
        {"below a folder everyone may write", [&] { return ::chmod(root().c_str(), 0777) == 0; }, true,
         "writable by another account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        starts_.clear();
        const SelfUpdateApplyRequest request = Request();
        // Request() is built before the folder is altered, so a skipped case has changed nothing
        // that the next Fresh does not replace.
        if (!c.prepare()) {
            continue;
        }
        const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
        EXPECT_FALSE(result.success);
        // For the world-writable parent, the refusal names the root that holds the install, not
        // the install itself.
        EXPECT_EQ(result.message,
                  "Launcher self-update refused the folder \"" + (c.aboveInstall ? root() : install()).string() +
                      "\": " + c.why + ".");
        EXPECT_TRUE(starts_.empty());
        EXPECT_EQ(ReadFile(active()), "launcher 172");
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(install())) {
            entries.push_back(entry.path());
        }
        std::sort(entries.begin(), entries.end());
        // The install holds only the active launcher and its sidecar: no rollback folder, record
        // or pending file appeared.
        EXPECT_EQ(entries, (std::vector<fs::path>{active(), Sig(active())})) << "nothing new in the install";
        EXPECT_FALSE(fs::exists(resultFile()));
    }
}

TEST_F(SelfUpdateApplyTest, FifosAtThePendingNamesNeitherBlockNorGetWritten) {
    const SelfUpdateApplyRequest request = Request();
    // Opening a FIFO for writing blocks until a reader opens it, so an apply that wrote through
    // any of these names without replacing it first would hang.
    const std::vector<fs::path> fifos = {
        active().string() + ".pending",        Sig(active()).string() + ".pending",
        Sig(rollback()).string() + ".pending", resultFile().string() + ".pending",
        SelfUpdateRecordPath(active()).string() + ".pending",
    };
    fs::create_directories(rollback().parent_path());
    for (const fs::path& fifo : fifos) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    }
    // In a child with an alarm, so that a write that blocks ends the child
    // instead of the test run.
    std::fflush(nullptr);
    // The alarm ends a hung child with SIGALRM, which shows as WIFEXITED false instead of stalling
    // the whole run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        const SelfUpdateApplyResult result = Apply(request, Starter(Restarted::ProvesItsBuild));
        ::_exit(result.success ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the apply blocked or crashed: status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(active()), "launcher 173");
    EXPECT_EQ(ReadFile(Sig(active())), request.stagedLauncherSignatureHex + "\n");
    EXPECT_EQ(ReadFile(Sig(rollback())), request.activeLauncherSignatureHex + "\n");
    for (const fs::path& fifo : fifos) {
        // symlink_status also catches a dangling link; every FIFO must be gone after the apply
        // replaced or removed its name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fifo))) << fifo;
    }
}

TEST(SelfUpdateApplyStatusName, Words) {
    // The result file stores the word and the next start reads it back; the
    // summary line prints it: each is pinned.
    using Status = SelfUpdateApplyStatus;
    // The helper is given the last enumerator, the expected word for each value and the fallback
    // word used for any value outside the table.
    Testing::ExpectOneWordPerValue(
        Status::RollbackFailed,
        [](Status status) { return SelfUpdateApplyStatusName(status); },
        {{Status::AppliedAndRestarted, "applied-and-restarted"},
         {Status::InvalidRequest, "invalid-request"},
         {Status::TargetReleaseFailed, "target-release-failed"},
         {Status::HashVerificationFailed, "hash-verification-failed"},
         {Status::SignatureVerificationFailed, "signature-verification-failed"},
         {Status::BackupFailed, "backup-failed"},
         {Status::SwapFailed, "swap-failed"},
         {Status::RestartFailed, "restart-failed"},
         {Status::RestartProofFailed, "restart-proof-failed"},
         {Status::RollbackFailed, "rollback-failed"}},
        "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Handoff
