/*
 * Tests the updater hand-off. It checks the exact list built from a complete request, the edge
 * values the list accepts, and every single missing or unsafe field, which must give no list and
 * start nothing. It also runs a real start of a signed probe whose recorded argv and folder are
 * compared, and checks refusals of the updater itself. The fixture installs the probe as the
 * updater, signs it with a freshly generated key, and points the probe's record file into a temp
 * folder through an environment variable.
 */
#include "handoff/updater_handoff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/env_guard.h"
#include "tests/support/process_probe.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

class UpdaterHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe writes its argv and working folder to this file when it runs, and the tests
        // read it back to see what ran.
        env_.Set("GLOAMVALE_PROBE_RECORD", record_.string());
        Testing::InstallProbeAs(updater_);
        // The updater is verified with a key of its own; the package key is
        // what the updater gets to verify the package with.
        request_.updaterExecutable = updater_;
        request_.updaterSignatureHex = Testing::SignFile(updaterKey_, updater_);
        request_.updaterPublicKeyHex = Testing::PublicKeyHex(updaterKey_);
        // Any nonzero pid passes. 4711 is only checked to come back as the third element.
        request_.targetPid = 4711;
        request_.lockFile = root_ / "GloamvaleLauncher.exe";
        // The paths sit under folders whose names contain spaces, so the list must carry each path
        // as one element.
        request_.stagedFile = root_ / "Staging dir" / "gloamvale_launcher.vdp";
        // The builder checks only that these strings are nonempty. Their lengths and letters just
        // make them easy to spot in the list.
        request_.sha256 = std::string(64, 'a');
        request_.packageSignatureHex = std::string(128, 'b');
        request_.manifestFile = root_ / "manifest.json";
        request_.manifestSignatureHex = std::string(128, 'c');
        request_.installStateFile = root_ / "install_state.json";
        request_.rollbackRoot = root_ / "Rollback";
        request_.targetLauncherBuild = 173;
    }

    // Gives the list in the order BuildUpdaterApplyArguments emits it: "--apply-update" followed
    // by 12 flag-value pairs, 25 elements in all. The last value is the default package key, which
    // SetUp leaves untouched.
    std::vector<std::string> Expected() const {
        return {"--apply-update",
                "--target-pid",
                "4711",
                "--lock-file",
                (root_ / "GloamvaleLauncher.exe").string(),
                "--staged-file",
                (root_ / "Staging dir" / "gloamvale_launcher.vdp").string(),
                "--sha256",
                std::string(64, 'a'),
                "--package-signature",
                std::string(128, 'b'),
                "--manifest-file",
                (root_ / "manifest.json").string(),
                "--manifest-signature",
                std::string(128, 'c'),
                "--install-state-file",
                (root_ / "install_state.json").string(),
                "--rollback-root",
                (root_ / "Rollback").string(),
                "--active-relative",
                "Packages/gloamvale_launcher.vdp",
                "--target-launcher-build",
                "173",
                "--public-key",
                std::string(Trust::EmbeddedPublicTrustKey)};
    }

    Testing::TempDir dir_;
    fs::path root_ = dir_ / "Install Root";
    fs::path record_ = dir_ / "record.json";
    fs::path updater_ = dir_ / "bin" / "GloamvaleUpdater.exe";
    // A key generated per fixture and distinct from the embedded package key, so the tests can
    // tell which key verified the updater.
    Testing::SigningKey updaterKey_ = Testing::GenerateSigningKey();
    UpdaterHandoffRequest request_;
    Testing::EnvGuard env_;
};

TEST_F(UpdaterHandoff, ACompleteRequestGivesTheTwentyFiveElementList) {
    const std::vector<std::string> arguments = BuildUpdaterApplyArguments(request_);
    EXPECT_EQ(arguments, Expected());
    // The updater's own signature and key only verify the updater.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), request_.updaterSignatureHex), 0);
    // The two keys differ, so a zero count of whole elements shows that the updater key never took
    // the package key's place.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), request_.updaterPublicKeyHex), 0);
}

TEST_F(UpdaterHandoff, EdgeValuesTheListAccepts) {
    request_.targetLauncherBuild = 0;
    request_.activeRelativePath = "Packages\\client.vdp";
    const std::vector<std::string> arguments = BuildUpdaterApplyArguments(request_);
    // Index 20 is the value after "--active-relative" and index 22 the value after
    // "--target-launcher-build". Build 0 is the lowest value accepted.
    ASSERT_EQ(arguments.size(), 25u);
    EXPECT_EQ(arguments[20], "Packages/client.vdp");
    EXPECT_EQ(arguments[22], "0");
}

TEST_F(UpdaterHandoff, AnIncompleteOrUnsafeRequestGivesNoListAndStartsNothing) {
    using Change = void (*)(UpdaterHandoffRequest&);
    // Each case changes one field of an otherwise complete request, so a failure points at the
    // single check it hit.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"target pid 0", [](UpdaterHandoffRequest& r) { r.targetPid = 0; }},
        {"relative lock file", [](UpdaterHandoffRequest& r) { r.lockFile = "GloamvaleLauncher.exe"; }},
        {"empty lock file", [](UpdaterHandoffRequest& r) { r.lockFile.clear(); }},
        {"relative staged file", [](UpdaterHandoffRequest& r) { r.stagedFile = "staged.vdp"; }},
        {"empty digest", [](UpdaterHandoffRequest& r) { r.sha256.clear(); }},
        {"empty package signature", [](UpdaterHandoffRequest& r) { r.packageSignatureHex.clear(); }},
        {"empty manifest file", [](UpdaterHandoffRequest& r) { r.manifestFile.clear(); }},
        {"empty manifest signature", [](UpdaterHandoffRequest& r) { r.manifestSignatureHex.clear(); }},
        {"relative install state", [](UpdaterHandoffRequest& r) { r.installStateFile = "install_state.json"; }},
        {"relative rollback root", [](UpdaterHandoffRequest& r) { r.rollbackRoot = "Rollback"; }},
        {"active path with ..", [](UpdaterHandoffRequest& r) { r.activeRelativePath = "Packages/../x.vdp"; }},
        {"active path absolute", [](UpdaterHandoffRequest& r) { r.activeRelativePath = "/Packages/x.vdp"; }},
        {"active path not .vdp", [](UpdaterHandoffRequest& r) { r.activeRelativePath = "Packages/x.zip"; }},
        {"no target build", [](UpdaterHandoffRequest& r) { r.targetLauncherBuild = -1; }},
        {"empty package key", [](UpdaterHandoffRequest& r) { r.packagePublicKeyHex.clear(); }},
    };
    for (const auto& [name, change] : cases) {
        // A fresh copy per case keeps the changes from piling up.
        UpdaterHandoffRequest request = request_;
        change(request);
        EXPECT_TRUE(BuildUpdaterApplyArguments(request).empty()) << name;
        bool called = false;
        // The stub would report a start. `called` staying false shows that LaunchVerifiedUpdater
        // returned before the verified start.
        const BootstrapperLaunchResult result = LaunchVerifiedUpdater(request, [&](const auto&) {
            called = true;
            return BootstrapperProcessResult{.started = true, .processId = 1};
        });
        EXPECT_FALSE(called) << name;
        EXPECT_FALSE(result.success) << name;
        EXPECT_EQ(result.status, BootstrapperLaunchStatus::InvalidRequest) << name;
        EXPECT_EQ(result.message, "Updater handoff is incomplete or unsafe.") << name;
        EXPECT_FALSE(result.signatureVerified) << name;
        EXPECT_EQ(result.process.exitCode, 0xFFFFFFFFu) << name;
        EXPECT_TRUE(result.validationToken.empty()) << name;
    }
}

TEST_F(UpdaterHandoff, TheVerifiedUpdaterStartsWithTheListInItsOwnFolder) {
    // An empty launcher makes the verified start use StartProcess, so the probe really runs and
    // writes its record.
    const BootstrapperLaunchResult result = LaunchVerifiedUpdater(request_, {});
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.status, BootstrapperLaunchStatus::LaunchedUpdater);
    EXPECT_EQ(result.message, "Verified updater process started with typed handoff arguments.");
    EXPECT_FALSE(result.process.exited);

    // The updater is started without waiting for its exit, so the test waits for the record to
    // appear.
    const auto record = Testing::WaitForProbeRecord(record_);
    ASSERT_TRUE(record);
    // argv[0] is the program path, followed by the 25 arguments.
    std::vector<std::string> argv{updater_.string()};
    const std::vector<std::string> list = Expected();
    argv.insert(argv.end(), list.begin(), list.end());
    EXPECT_EQ(record->argv, argv);
    // The request leaves workingDirectory empty, so the updater runs in its own folder. The folder
    // is compared in canonical form.
    EXPECT_EQ(record->cwd, fs::canonical(updater_.parent_path()).string());
}

TEST_F(UpdaterHandoff, TheUpdaterItselfMustVerify) {
    struct Case {
        const char* name;
        void (*change)(UpdaterHandoffRequest&);
        BootstrapperLaunchStatus status;
        const char* message;
    };
    // An empty updater key fails the request check, because LaunchVerifiedUpdater copies the key
    // as it is and the embedded key does not stand in for it. A relative updater path fails the
    // same check. The package key cannot verify a file signed with updaterKey_, so that case fails
    // at the signature check.
    const Case cases[] = {
        {"empty updater key (not replaced by the trust key)",
         [](UpdaterHandoffRequest& r) { r.updaterPublicKeyHex.clear(); }, BootstrapperLaunchStatus::InvalidRequest,
         "Bootstrapper target path, signature, key, or working directory is invalid."},
        {"relative updater", [](UpdaterHandoffRequest& r) { r.updaterExecutable = "GloamvaleUpdater.exe"; },
         BootstrapperLaunchStatus::InvalidRequest,
         "Bootstrapper target path, signature, key, or working directory is invalid."},
        {"updater checked against the package key",
         [](UpdaterHandoffRequest& r) { r.updaterPublicKeyHex = r.packagePublicKeyHex; },
         BootstrapperLaunchStatus::SignatureVerificationFailed,
         "Bootstrapper refused to launch an unverified executable."},
    };
    for (const Case& c : cases) {
        UpdaterHandoffRequest request = request_;
        c.change(request);
        const BootstrapperLaunchResult result = LaunchVerifiedUpdater(request, {});
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_FALSE(result.processStarted) << c.name;
    }
    // No case got as far as starting the probe, so its record never appears.
    EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace Gloamvale::Handoff
