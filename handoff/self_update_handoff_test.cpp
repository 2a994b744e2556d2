/*
 * Tests for the launcher's self-update handoff. The fixture writes a running launcher, an updater,
 * a staged launcher and a manifest into a temporary folder, and Request() builds a fully valid
 * request signed with one generated key, which each case then changes in a single field. Recorder
 * stands in for the process starter: it keeps the request it was given in recorded_ and reports a
 * start or a failure, so no process ever runs and a test can tell whether a start was asked for.
 * The cases pin the argument list, the refusal of incomplete requests, one successful start, and
 * every refusal leaving both launcher files unchanged.
 */
#include "handoff/self_update_handoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/enum_words.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

// A running launcher, a staged new one and the manifest that announced it,
// all signed with one key, and an updater beside the launcher.
class SelfUpdateHandoffTest : public ::testing::Test {
protected:
    // The two launchers get different contents ("172" and "173"), so their digests and signatures
    // differ, and a test can read each file afterwards to show neither was replaced.
    void SetUp() override {
        WriteFile(dir_ / "install" / "GloamvaleLauncher.exe", "launcher 172");
        WriteFile(dir_ / "install" / "GloamvaleUpdater.exe", "updater");
        WriteFile(dir_ / "staging" / "GloamvaleLauncher.staged.exe", "launcher 173");
        WriteFile(dir_ / "staging" / "launcher_manifest_v1.json", "{\"buildNumber\": \"173\"}");
    }

    SelfUpdateHandoffRequest Request() const {
        SelfUpdateHandoffRequest request;
        request.updaterExecutable = dir_ / "install" / "GloamvaleUpdater.exe";
        request.updaterSignatureHex = Testing::SignFile(key_, request.updaterExecutable);
        request.activeLauncher = dir_ / "install" / "GloamvaleLauncher.exe";
        request.activeLauncherSignatureHex = Testing::SignFile(key_, request.activeLauncher);
        request.stagedLauncher = dir_ / "staging" / "GloamvaleLauncher.staged.exe";
        request.stagedSha256 = Testing::Sha256HexOfFile(request.stagedLauncher);
        request.stagedLauncherSignatureHex = Testing::SignFile(key_, request.stagedLauncher);
        request.manifestFile = dir_ / "staging" / "launcher_manifest_v1.json";
        request.manifestSignatureHex = Testing::SignFile(key_, request.manifestFile);
        request.rollbackLauncher = dir_ / "install" / "Rollback" / "GloamvaleLauncher.rollback.exe";
        request.restartProof = dir_ / "staging" / "launcher_restart_proof.json";
        request.resultFile = dir_ / "staging" / "launcher_self_update_result.json";
        request.publicKeyHex = Testing::PublicKeyHex(key_);
        request.targetLauncherBuild = 173;
        request.targetPid = 4242;
        return request;
    }

    // A starter that records what it was asked to start and starts nothing.
    BootstrapperProcessLauncher Recorder(bool started = true) {
        // Each call overwrites recorded_, so tests reset it before a handoff and then check
        // has_value() to see whether a start was requested. The failure message is what the
        // refused-start case expects to find in updaterLaunch.message.
        return [this, started](const BootstrapperProcessRequest& request) {
            recorded_ = request;
            BootstrapperProcessResult result;
            result.started = started;
            result.processId = started ? 5150 : 0;
            result.message = started ? "Verified process started." : "CreateProcessW failed with error 2.";
            return result;
        };
    }

    // A fresh key is generated for each test, because gtest builds a new fixture per test.
    Testing::TempDir dir_;
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    std::optional<BootstrapperProcessRequest> recorded_;
};

TEST_F(SelfUpdateHandoffTest, TheUpdatersArgumentList) {
    const SelfUpdateHandoffRequest request = Request();
    // The whole vector is compared, so any change in the order or spelling of a flag fails the
    // test.
    const std::vector<std::string> expected = {
        "--apply-launcher-self-update",
        "--target-pid", "4242",
        "--lock-file", request.activeLauncher.string(),
        "--active-launcher", request.activeLauncher.string(),
        "--active-launcher-signature", request.activeLauncherSignatureHex,
        "--staged-launcher", request.stagedLauncher.string(),
        "--sha256", request.stagedSha256,
        "--staged-launcher-signature", request.stagedLauncherSignatureHex,
        "--manifest-file", request.manifestFile.string(),
        "--manifest-signature", request.manifestSignatureHex,
        "--rollback-launcher", request.rollbackLauncher.string(),
        "--restart-proof", request.restartProof.string(),
        "--result-file", request.resultFile.string(),
        "--target-launcher-build", "173",
        "--timeout-ms", "30000",
        "--poll-ms", "100",
        "--public-key", request.publicKeyHex,
    };
    EXPECT_EQ(BuildSelfUpdateApplyArguments(request), expected);

    SelfUpdateHandoffRequest skip = request;
    skip.launchFinalGui = false;
    std::vector<std::string> withSkip = expected;
    withSkip.push_back("--skip-final-launch");
    EXPECT_EQ(BuildSelfUpdateApplyArguments(skip), withSkip);

    // Index 26 is the value after "--target-launcher-build" (pair 12 gives 2 + 2*12). A build of 0
    // still yields a full list, because only negative builds are refused.
    SelfUpdateHandoffRequest buildZero = request;
    buildZero.targetLauncherBuild = 0;
    EXPECT_EQ(BuildSelfUpdateApplyArguments(buildZero)[26], "0");
}

// listEmpty is false only for the updater's own path and signature. The argument list still builds
// in those two cases, but the handoff must refuse them as invalid all the same.
TEST_F(SelfUpdateHandoffTest, IncompleteRequestsStartNothing) {
    const struct {
        const char* name;
        void (*change)(SelfUpdateHandoffRequest&);
        bool listEmpty;
    } cases[] = {
        {"no process id", [](SelfUpdateHandoffRequest& r) { r.targetPid = 0; }, true},
        {"no target build", [](SelfUpdateHandoffRequest& r) { r.targetLauncherBuild = -1; }, true},
        {"relative result file", [](SelfUpdateHandoffRequest& r) { r.resultFile = "result.json"; }, true},
        {"relative restart proof", [](SelfUpdateHandoffRequest& r) { r.restartProof = "proof.json"; }, true},
        {"relative manifest", [](SelfUpdateHandoffRequest& r) { r.manifestFile = "manifest.json"; }, true},
        {"empty rollback", [](SelfUpdateHandoffRequest& r) { r.rollbackLauncher.clear(); }, true},
        {"no active signature", [](SelfUpdateHandoffRequest& r) { r.activeLauncherSignatureHex.clear(); }, true},
        {"no manifest signature", [](SelfUpdateHandoffRequest& r) { r.manifestSignatureHex.clear(); }, true},
        {"no key", [](SelfUpdateHandoffRequest& r) { r.publicKeyHex.clear(); }, true},
        {"no digest", [](SelfUpdateHandoffRequest& r) { r.stagedSha256.clear(); }, true},
        {"relative updater", [](SelfUpdateHandoffRequest& r) { r.updaterExecutable = "GloamvaleUpdater.exe"; }, false},
        {"no updater signature", [](SelfUpdateHandoffRequest& r) { r.updaterSignatureHex.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateHandoffRequest request = Request();
        c.change(request);
        EXPECT_EQ(BuildSelfUpdateApplyArguments(request).empty(), c.listEmpty);
        recorded_.reset();
        const SelfUpdateHandoffResult result = HandOffLauncherSelfUpdate(request, Recorder());
        EXPECT_EQ(result.status, SelfUpdateHandoffStatus::InvalidRequest);
        EXPECT_EQ(result.message, "Launcher self-update handoff is incomplete or unsafe.");
        // The summary shows blocked/blocked/none because no check ran, and there is no validation
        // token because success is false.
        EXPECT_EQ(FormatSelfUpdateHandoffSummary(result),
                  "Launcher self-update handoff: invalid-request (hash=blocked, signatures=blocked, updater=none).");
        EXPECT_FALSE(recorded_.has_value());
    }
}

TEST_F(SelfUpdateHandoffTest, StartsTheVerifiedUpdaterWithTheList) {
    const SelfUpdateHandoffRequest request = Request();
    const SelfUpdateHandoffResult result = HandOffLauncherSelfUpdate(request, Recorder());
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(FormatSelfUpdateHandoffSummary(result),
              "Launcher self-update handoff: updater-launched (hash=verified, signatures=verified, updater=started). "
              "Launcher self-update end to end validated");
    EXPECT_EQ(result.message, "Verified updater started; launcher may now exit for executable replacement.");
    EXPECT_EQ(result.validationToken, "Launcher self-update end to end validated");
    EXPECT_EQ(BootstrapperLaunchStatusName(result.updaterLaunch.status), "launched-updater");
    ASSERT_TRUE(recorded_.has_value());
    EXPECT_EQ(recorded_->executable, request.updaterExecutable);
    EXPECT_EQ(recorded_->workingDirectory, dir_ / "install");
    EXPECT_EQ(recorded_->arguments, BuildSelfUpdateApplyArguments(request));
    EXPECT_FALSE(recorded_->waitForExit);
}

TEST_F(SelfUpdateHandoffTest, RefusalsLeaveEverythingInPlace) {
    // Signing other bytes with the same key gives a well-formed signature that fails to match, so
    // the reason is "signature-mismatch"; the malformed "short" further down gives
    // "invalid-signature" instead.
    const std::string otherSignature = Testing::SignBytes(key_, "other bytes");
    const struct {
        const char* name;
        void (*change)(SelfUpdateHandoffRequest&, const std::string& otherSignature);
        SelfUpdateHandoffStatus status;
        const char* summary;
        const char* updaterLaunchStatus;
        const char* refused;  // which check refused and for which file (below the test folder)
    } cases[] = {
        {"digest differs",
         [](SelfUpdateHandoffRequest& r, const std::string&) { r.stagedSha256 = std::string(64, 'e'); },
         SelfUpdateHandoffStatus::StagedHashVerificationFailed,
         "Launcher self-update handoff: staged-hash-verification-failed (hash=blocked, signatures=blocked, "
         "updater=none).",
         "invalid-request",
         "The staged launcher SHA-256 check failed (hash-mismatch) for staging/GloamvaleLauncher.staged.exe."},
        {"active launcher signature",
         [](SelfUpdateHandoffRequest& r, const std::string& s) { r.activeLauncherSignatureHex = s; },
         SelfUpdateHandoffStatus::SignatureVerificationFailed,
         "Launcher self-update handoff: signature-verification-failed (hash=verified, signatures=blocked, "
         "updater=none).",
         "invalid-request",
         "The running launcher signature check failed (signature-mismatch) for install/GloamvaleLauncher.exe."},
        {"staged launcher signature",
         [](SelfUpdateHandoffRequest& r, const std::string& s) { r.stagedLauncherSignatureHex = s; },
         SelfUpdateHandoffStatus::SignatureVerificationFailed, nullptr, "invalid-request",
         "The staged launcher signature check failed (signature-mismatch) for staging/GloamvaleLauncher.staged.exe."},
        {"manifest signature", [](SelfUpdateHandoffRequest& r, const std::string& s) { r.manifestSignatureHex = s; },
         SelfUpdateHandoffStatus::SignatureVerificationFailed, nullptr, "invalid-request",
         "The manifest signature check failed (signature-mismatch) for staging/launcher_manifest_v1.json."},
        {"updater signature", [](SelfUpdateHandoffRequest& r, const std::string& s) { r.updaterSignatureHex = s; },
         SelfUpdateHandoffStatus::UpdaterLaunchFailed,
         "Launcher self-update handoff: updater-launch-failed (hash=verified, signatures=verified, updater=none).",
         "signature-verification-failed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfUpdateHandoffRequest request = Request();
        c.change(request, otherSignature);
        recorded_.reset();
        const SelfUpdateHandoffResult result = HandOffLauncherSelfUpdate(request, Recorder());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(SelfUpdateHandoffStatusName(result.status), SelfUpdateHandoffStatusName(c.status));
        // A null summary skips that check for the two signature cases whose summary would repeat
        // the active-signature line.
        if (c.summary != nullptr) {
            EXPECT_EQ(FormatSelfUpdateHandoffSummary(result), c.summary);
        }
        // In every case that never reaches the start, the test expects the untouched launch result
        // to name "invalid-request".
        EXPECT_EQ(BootstrapperLaunchStatusName(result.updaterLaunch.status), c.updaterLaunchStatus);
        std::string refused = DescribeSelfUpdateRefusals(result.refusals);
        // Removes each occurrence of the temporary folder plus its slash, so the expected
        // sentences can name files relative to it.
        for (std::size_t at; (at = refused.find(dir_.path().string() + "/")) != std::string::npos;) {
            refused.erase(at, dir_.path().string().size() + 1);
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_FALSE(recorded_.has_value());
        // A refusal must not move, delete or rewrite either launcher, which is the promise made by
        // the header.
        EXPECT_EQ(Testing::ReadFile(request.stagedLauncher), "launcher 173") << "the staged file stays";
        EXPECT_EQ(Testing::ReadFile(request.activeLauncher), "launcher 172");
    }

    // Every signature that fails is named, in the order checked.
    SelfUpdateHandoffRequest both = Request();
    both.activeLauncherSignatureHex = otherSignature;
    both.manifestSignatureHex = "short";
    const SelfUpdateHandoffResult two = HandOffLauncherSelfUpdate(both, Recorder());
    ASSERT_EQ(two.refusals.size(), 2u);
    EXPECT_EQ(two.refusals[0].check, SelfUpdateTrustCheck::ActiveSignature);
    EXPECT_EQ(two.refusals[1].check, SelfUpdateTrustCheck::ManifestSignature);
    EXPECT_EQ(two.refusals[1].reason, "invalid-signature");
    // The refusals are not folded into the message; the message stays the status's own sentence.
    EXPECT_EQ(two.message, "Launcher refused self-update because active, staged, or manifest trust failed.")
        << "the hand-off's own sentence stays";

    // A start the system refuses: the updater verified, nothing started.
    const SelfUpdateHandoffResult refused = HandOffLauncherSelfUpdate(Request(), Recorder(false));
    EXPECT_EQ(refused.status, SelfUpdateHandoffStatus::UpdaterLaunchFailed);
    EXPECT_EQ(refused.message, "Verified updater could not be started.");
    EXPECT_EQ(BootstrapperLaunchStatusName(refused.updaterLaunch.status), "process-launch-failed");
    EXPECT_EQ(refused.updaterLaunch.message, "CreateProcessW failed with error 2.");
}

TEST(SelfUpdateHandoffStatusName, Words) {
    // The summary line prints the word, and callers read it: each is pinned.
    using Status = SelfUpdateHandoffStatus;
    // The last enum value and the word expected for values outside the table are passed along with
    // the pinned pairs.
    Testing::ExpectOneWordPerValue(
        Status::UpdaterLaunchFailed,
        [](Status status) { return SelfUpdateHandoffStatusName(status); },
        {{Status::UpdaterLaunched, "updater-launched"},
         {Status::InvalidRequest, "invalid-request"},
         {Status::StagedHashVerificationFailed, "staged-hash-verification-failed"},
         {Status::SignatureVerificationFailed, "signature-verification-failed"},
         {Status::UpdaterLaunchFailed, "updater-launch-failed"}},
        "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Handoff
