/*
 * Drives RunUpdaterApply and DryRunUpdaterApply against temporary game installs from GameInstall,
 * in which build 41 is installed and a later release is staged and signed with a key the fixture
 * generates. Each test builds a request with RequestFor, changes one field or one file, runs the
 * apply, and then checks the status, the message, the summary line and the logged records. It also
 * checks what is left on disk: the active package bytes, the recorded builds, and whether the
 * staged package stayed in place or was moved to a quarantine name. Probe lambdas that set a flag
 * show whether the release wait ran at all.
 */
#include "handoff/updater_apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/enum_words.h"
#include "tests/support/game_install.h"
#include "tests/support/log_records.h"
#include "tests/support/planted.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::GameInstall;
using Testing::ReadFile;
using Testing::WriteFile;

// The updater's view of an install after a hand-off (release 42 staged).
class UpdaterApplyTest : public ::testing::Test {
protected:
    // Logging goes to memory and is cleared here, so LoggedMessages compares only the records this
    // test made; tests that run several applies clear again before each one.
    void SetUp() override {
        Testing::UseInMemoryLogging();
        Core::ClearInMemoryLogRecords();
    }

    // Request serves the fixture's own install, while RequestFor lets table-driven tests point the
    // same settings at a fresh install for each case.
    UpdaterApplyRequest Request() const { return RequestFor(install_); }
    UpdaterApplyRequest RequestFor(const GameInstall& install) const {
        UpdaterApplyRequest request;
        // The active package is the one path given to the lock wait, and the dry-run test shows
        // that a relative path there is refused; with these values the first test expects exactly
        // one poll.
        request.release = {0, {install.activePackage()}, 1000, 10};
        request.stagedFile = install.stagedPackage();
        request.sha256 = install.stagedSha256;
        request.packageSignatureHex = install.packageSignature;
        request.manifestFile = install.manifest();
        request.manifestSignatureHex = install.manifestSignature;
        // The key is derived from key_, which GameInstall used to sign the package and the
        // manifest; an empty value would select the embedded trust key instead, which did not sign
        // them.
        request.publicKeyHex = Testing::PublicKeyHex(key_);
        request.installStateFile = install.statePath();
        request.rollbackRoot = install.rollbackRoot();
        request.activeRelativePath = fs::path(GameInstall::kActiveRelative);
        // A non-negative game build meets the completeness rule that at least one target build is
        // set; a test that clears it must set a launcher build, as launcherOnly does, or the
        // request is invalid.
        request.targetGameBuild = 42;
        return request;
    }

    // key_ is declared before install_, so it is built first; install_ takes it in its initializer
    // and would otherwise sign with a key that is not yet constructed.
    Testing::SigningKey key_ = Testing::GenerateSigningKey();
    GameInstall install_{key_};
};

TEST_F(UpdaterApplyTest, AppliesAVerifiedPackageAndRecordsTheBuildsThatAreSet) {
    UpdaterApplyRequest request = Request();
    // The recorded launcher build changes only when a non-negative target is given, so 173 shows
    // up in the state file after the apply.
    request.targetLauncherBuild = 173;
    const UpdaterApplyResult result = RunUpdaterApply(request);

    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(FormatUpdaterApplySummary(result),
              "Updater runtime apply: applied (release=pass, hash=verified, signatures=verified, rollback=ready, "
              "applied=yes, restored=no). Updater runtime apply validated");
    EXPECT_EQ(result.message, "Updater independently verified and atomically applied the staged package.");
    EXPECT_EQ(result.validationToken, "Updater runtime apply validated");
    // Both probes are left empty, so the built-in ones run, and the target counts as released on
    // the first poll.
    EXPECT_EQ(result.release.polls, 1u);
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(42));
    EXPECT_EQ(install_.StateNumber("installedGameBuild"), 42);
    EXPECT_EQ(install_.StateNumber("installedLauncherBuild"), 173);
    // Exactly one Info record in the Launcher category is expected: the applied message, which is
    // logged once just before the result is finished.
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              std::vector<std::string>{result.message});

    // A second release given only a launcher build records the game build the
    // signed manifest lists for it.
    install_.StageRelease(key_, 43, GameInstall::GameEntry(43));
    UpdaterApplyRequest launcherOnly = Request();
    launcherOnly.targetGameBuild = -1;
    // With the game build target set to -1, the launcher build alone meets the completeness rule;
    // the game build recorded (43) comes from the manifest entry and not from the request.
    launcherOnly.targetLauncherBuild = 174;
    EXPECT_TRUE(RunUpdaterApply(launcherOnly).success);
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(43));
    EXPECT_EQ(install_.StateNumber("installedGameBuild"), 43);
    EXPECT_EQ(install_.StateNumber("installedLauncherBuild"), 174);
}

// A verified manifest proves itself, not that it names the staged package:
// the package must be the game package it lists for this program, and the
// build recorded is the listed one.
TEST_F(UpdaterApplyTest, OnlyAPackageTheSignedManifestListsIsApplied) {
    // Copies the standard game entry for a build and applies one change to it, so each manifest
    // differs from a listable entry in a single field.
    const auto entry = [](int build, void (*change)(Testing::TestManifestPackage&)) {
        Testing::TestManifestPackage listed = GameInstall::GameEntry(build);
        change(listed);
        return listed;
    };
    // The refusal text expected whenever the manifest holds an entry, but not one that matches
    // this program's game package with the staged digest and signature.
    const std::string notListed =
        "The signed manifest does not list this package for this platform, configuration and channel.";
    struct Case {
        const char* name;
        int stagedBuild;
        Testing::TestManifestPackage entry;
        bool rollbackAllowed;
        std::int32_t targetGameBuild;
        std::string message;  // empty: applied
        // 41 means the state keeps the build it had before, so a refused case shows up as an
        // unchanged build.
        std::int64_t recordedGameBuild;
    };
    // Worked example: the second case stages the bytes of release 42 but lists the entry under
    // build 57; the apply succeeds and records 57. The two older-build cases stage 40 against the
    // installed 41: without the rollback flag they are refused, and with it build 40 is recorded.
    const Case cases[] = {
        {"listed", 42, GameInstall::GameEntry(42), false, -1, "", 42},
        {"listed under another build than the staged bytes say", 42, GameInstall::GameEntry(57), false, -1, "", 57},
        {"another platform's", 42, entry(42, [](auto& e) { e.platform = "windows-x86_64"; }), false, -1, notListed, 41},
        {"another configuration's", 42, entry(42, [](auto& e) { e.configuration = "Shipping"; }), false, -1, notListed,
         41},
        {"another channel's", 42, entry(42, [](auto& e) { e.channel = "beta"; }), false, -1,
         "Manifest parse: channel-mismatch (schema=1, manifest=1, channel=dev, build=42, packages=1, issues=1).", 41},
        {"a launcher", 42, entry(42, [](auto& e) { e.artifactType = "launcher"; }), false, -1, notListed, 41},
        {"listed with another digest", 42, entry(42, [](auto& e) { e.sha256 = std::string(64, 'c'); }), false, -1,
         notListed, 41},
        {"listed with another signature", 42, entry(42, [](auto& e) { e.signature = std::string(128, 'd'); }), false,
         -1, notListed, 41},
        {"a target build the manifest does not list", 42, GameInstall::GameEntry(42), false, 999,
         "The target game build differs from the build the signed manifest lists for this package.", 41},
        {"an older build", 40, GameInstall::GameEntry(40), false, -1,
         "The signed manifest lists a build below the installed one and does not allow a rollback.", 41},
        {"an older build the manifest allows", 40, GameInstall::GameEntry(40), true, -1, "", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own install, so a package activated or a state written by one case
        // cannot affect the next.
        GameInstall install(key_);
        install.StageRelease(key_, c.stagedBuild, c.entry, c.rollbackAllowed);
        UpdaterApplyRequest request = RequestFor(install);
        request.targetGameBuild = c.targetGameBuild;
        // The launcher target gives each case something to record, so a refusal can be seen as the
        // launcher build staying at 172.
        request.targetLauncherBuild = 173;
        const UpdaterApplyResult result = RunUpdaterApply(request);
        EXPECT_EQ(result.success, c.message.empty()) << result.message;
        if (!c.message.empty()) {
            EXPECT_EQ(result.status, UpdaterApplyStatus::SignatureVerificationFailed);
            EXPECT_EQ(result.message, c.message);
            // A refused listing leaves the release-41 package active, and the staged package is
            // not moved, because only a failed digest or signature quarantines it.
            EXPECT_EQ(ReadFile(install.activePackage()), GameInstall::ReleaseBytes(41));
            EXPECT_TRUE(fs::exists(install.stagedPackage())) << "a signed package is not quarantined";
            EXPECT_EQ(install.StateNumber("installedLauncherBuild"), 172);
        } else {
            EXPECT_EQ(ReadFile(install.activePackage()), GameInstall::ReleaseBytes(c.stagedBuild));
            EXPECT_EQ(install.StateNumber("installedLauncherBuild"), 173);
        }
        EXPECT_EQ(install.StateNumber("installedGameBuild"), c.recordedGameBuild);
    }
}

TEST_F(UpdaterApplyTest, IncompleteOrUnsafeRequestsAreRefusedBeforeTheWait) {
    const struct {
        const char* name;
        void (*change)(UpdaterApplyRequest&);
    } cases[] = {
        {"no staged file", [](UpdaterApplyRequest& r) { r.stagedFile.clear(); }},
        {"no digest", [](UpdaterApplyRequest& r) { r.sha256.clear(); }},
        {"no package signature", [](UpdaterApplyRequest& r) { r.packageSignatureHex.clear(); }},
        {"no manifest", [](UpdaterApplyRequest& r) { r.manifestFile.clear(); }},
        {"no manifest signature", [](UpdaterApplyRequest& r) { r.manifestSignatureHex.clear(); }},
        {"relative state file", [](UpdaterApplyRequest& r) { r.installStateFile = "install_state.json"; }},
        {"no rollback root", [](UpdaterApplyRequest& r) { r.rollbackRoot.clear(); }},
        {"relative rollback root", [](UpdaterApplyRequest& r) { r.rollbackRoot = "Rollback"; }},
        {"active path escapes", [](UpdaterApplyRequest& r) { r.activeRelativePath = "../gloamvale_client.vdp"; }},
        {"active path absolute", [](UpdaterApplyRequest& r) { r.activeRelativePath = "/tmp/gloamvale_client.vdp"; }},
        {"active path not a package", [](UpdaterApplyRequest& r) { r.activeRelativePath = "Packages/client.exe"; }},
        {"no build to record", [](UpdaterApplyRequest& r) { r.targetGameBuild = -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterApplyRequest request = Request();
        c.change(request);
        // Each probe sets the flag before it returns, so a flag still false after the run shows
        // that neither probe was ever called.
        bool probed = false;
        const UpdaterApplyResult result = RunUpdaterApply(
            request, [&](std::uint64_t) { return probed = true; }, [&](const fs::path&) { return probed = true; });
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, UpdaterApplyStatus::InvalidRequest);
        EXPECT_EQ(result.message, "Updater apply request is incomplete or contains unsafe paths/builds.");
        // The release result keeps its default status because the request check returns before the
        // wait starts.
        EXPECT_EQ(result.release.status, TargetReleaseStatus::InvalidRequest) << "the wait never ran";
        EXPECT_FALSE(probed);
    }
    // After every refused request, the fixture's install still serves the release-41 bytes.
    EXPECT_EQ(ReadFile(install_.activePackage()), GameInstall::ReleaseBytes(41));
}

TEST_F(UpdaterApplyTest, EachFailedStepKeepsTheInstallAndSaysWhy) {
    // A real signature by the trusted key, but over other bytes, so it fails verification of the
    // package or manifest it is paired with.
    const std::string wrongSignature = Testing::SignBytes(key_, "other bytes");
    const struct {
        const char* name;
        void (*prepare)(UpdaterApplyRequest&, const fs::path& dir, const std::string& wrongSignature);
        UpdaterApplyStatus status;
        const char* message;
        const char* summary;
        // For a digest or signature failure, the staged package is renamed with this suffix added
        // to its path.
        const char* quarantineSuffix;  // the staged package moved aside, or null
    } cases[] = {
        {"digest differs",
         [](UpdaterApplyRequest& r, const fs::path&, const std::string&) { r.sha256 = std::string(64, 'a'); },
         UpdaterApplyStatus::HashVerificationFailed, "Updater SHA-256 re-verification failed.",
         "Updater runtime apply: hash-verification-failed (release=pass, hash=none, signatures=none, rollback=none, "
         "applied=no, restored=no).",
         ".quarantine.hash-mismatch"},
        {"package signature of other bytes",
         [](UpdaterApplyRequest& r, const fs::path&, const std::string& s) { r.packageSignatureHex = s; },
         UpdaterApplyStatus::SignatureVerificationFailed, "Updater package or manifest signature re-verification failed.",
         "Updater runtime apply: signature-verification-failed (release=pass, hash=verified, signatures=none, "
         "rollback=none, applied=no, restored=no).",
         ".quarantine.signature-failure"},
        {"manifest signature of other bytes",
         [](UpdaterApplyRequest& r, const fs::path&, const std::string& s) { r.manifestSignatureHex = s; },
         UpdaterApplyStatus::SignatureVerificationFailed, "Updater package or manifest signature re-verification failed.",
         nullptr, ".quarantine.signature-failure"},
        {"signed by another key",
         [](UpdaterApplyRequest& r, const fs::path&, const std::string&) {
             // A newly generated key that signed nothing here, so both signatures fail under it
             // even though they are well formed.
             r.publicKeyHex = Testing::PublicKeyHex(Testing::GenerateSigningKey());
         },
         UpdaterApplyStatus::SignatureVerificationFailed, "Updater package or manifest signature re-verification failed.",
         nullptr, ".quarantine.signature-failure"},
        {"no install state",
         [](UpdaterApplyRequest& r, const fs::path& dir, const std::string&) {
             // A state file that is missing is not refused when it is opened. Nothing is held, the
             // wait and both verifications still pass, and the listed-release check then finds no
             // valid state and reports it as unavailable.
             r.installStateFile = dir / "missing" / "install_state.json";
         },
         UpdaterApplyStatus::InstallStateUnavailable, "Updater requires validated local install state.", nullptr,
         nullptr},
        {"manifest snapshot differs from the signed manifest",
         [](UpdaterApplyRequest&, const fs::path& dir, const std::string&) {
             // Rewriting the recorded snapshot lets every trust check pass, so the failure comes
             // from the activation transaction and nothing is quarantined.
             WriteFile(dir / "product" / "manifest_snapshot.json", "{\"buildNumber\": \"41\"}\n");
         },
         UpdaterApplyStatus::ActivationFailed,
         "Updater trust checks passed, but atomic activation failed: The signed manifest bytes do not match the "
         "recorded manifest snapshot.",
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameInstall install(key_);
        UpdaterApplyRequest request = RequestFor(install);
        c.prepare(request, install.root(), wrongSignature);
        const UpdaterApplyResult result = RunUpdaterApply(request);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        // Every failure here happens after the wait, so the release result reads as passed in each
        // case.
        EXPECT_TRUE(result.targetReleased);
        if (c.summary != nullptr) {
            EXPECT_EQ(FormatUpdaterApplySummary(result), c.summary);
        }
        EXPECT_EQ(ReadFile(install.activePackage()), GameInstall::ReleaseBytes(41)) << "the install is unchanged";
        EXPECT_EQ(install.StateNumber("installedGameBuild"), 41);
        if (c.quarantineSuffix != nullptr) {
            EXPECT_FALSE(fs::exists(install.stagedPackage()));
            EXPECT_TRUE(fs::exists(install.stagedPackage().string() + c.quarantineSuffix));
        } else {
            EXPECT_TRUE(fs::exists(install.stagedPackage()));
        }
    }
}

// An install folder that fails the rule (another account's, or one that
// another account may write through its ACL or a group it shares) is refused
// in one line naming the folder and why: nothing is waited for, verified,
// quarantined or written.
TEST_F(UpdaterApplyTest, AnInstallFolderThatFailsTheRuleIsLeftAsItIs) {
    // stderr is silenced and success comes from the exit status, so a host without setfacl just
    // returns false and the case is skipped.
    const auto shell = [](const std::string& command) { return ::system((command + " 2>/dev/null").c_str()) == 0; };
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> prepare;  // false: cannot be set up here (needs root or setfacl)
        const char* why;
    } cases[] = {
        {"another account's", [](const fs::path& root) { return Testing::GiveToOtherUser(root); },
         "belongs to another account (nobody)"},
        {"an ACL lets another account write",
         [&](const fs::path& root) {
             return shell("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + root.string() + "'");
         },
         "writable by another account"},
        {"a group other accounts are in may write",
         [](const fs::path& root) { return Testing::GiveToOtherGroup(root) && ::chmod(root.c_str(), 0775) == 0; },
         "writable by another account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameInstall install(key_);
        // A case that cannot be set up on this host is skipped rather than failed.
        if (!c.prepare(install.installRoot())) {
            continue;
        }
        // Cleared for each case so that exactly one Warning line can be compared.
        Core::ClearInMemoryLogRecords();
        UpdaterApplyRequest request = RequestFor(install);
        // If verification ran, this digest would quarantine the staged package, so finding the
        // package still in place proves the refusal came first.
        request.sha256 = std::string(64, 'a');  // would be quarantined if it were verified
        bool probed = false;
        const UpdaterApplyResult result = RunUpdaterApply(
            request, [&](std::uint64_t) { return probed = true; }, [&](const fs::path&) { return probed = true; });
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.status, UpdaterApplyStatus::InvalidRequest);
        const std::string line =
            "Updater apply refused the folder \"" + install.installRoot().string() + "\": " + c.why + ".";
        EXPECT_EQ(result.message, line);
        EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Warning),
                  std::vector<std::string>{line});
        EXPECT_FALSE(probed);
        EXPECT_TRUE(fs::exists(install.stagedPackage()));
        EXPECT_EQ(ReadFile(install.activePackage()), GameInstall::ReleaseBytes(41));
        EXPECT_EQ(install.StateNumber("installedGameBuild"), 41);
    }
}

TEST_F(UpdaterApplyTest, ATargetThatDoesNotReleaseBlocksTheApply) {
    UpdaterApplyRequest request = Request();
    request.release = {4242, {install_.activePackage()}, 30, 10};
    // The process probe never reports an exit, so the wait ends by timing out; the empty lock
    // probe selects the built-in one.
    const UpdaterApplyResult result = RunUpdaterApply(request, [](std::uint64_t) { return false; }, {});
    EXPECT_EQ(result.status, UpdaterApplyStatus::TargetReleaseFailed);
    EXPECT_EQ(result.message, "Timed out waiting for the target process to exit.");
    EXPECT_EQ(TargetReleaseStatusName(result.release.status), "process-wait-timed-out");
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Error),
              std::vector<std::string>{"Updater apply blocked because target process or file locks did not release."});
    // A blocked wait ends the apply before any verification, so the staged package is neither
    // renamed nor moved.
    EXPECT_TRUE(fs::exists(install_.stagedPackage())) << "nothing was verified or moved";
}

TEST_F(UpdaterApplyTest, DryRunOnlyWaits) {
    // The dry run uses the built-in probes and takes only the release request; the summary shows
    // every later step as none.
    const UpdaterApplyResult released = DryRunUpdaterApply({0, {install_.activePackage()}, 1000, 10});
    EXPECT_TRUE(released.success);
    EXPECT_EQ(FormatUpdaterApplySummary(released),
              "Updater runtime apply: dry-run-validated (release=pass, hash=none, signatures=none, rollback=none, "
              "applied=no, restored=no). Updater runtime apply validated");
    EXPECT_EQ(released.message, "Updater target-release checks passed without mutating installed files.");

    // The relative lock path is refused by the wait itself, and its message is passed through
    // unchanged; no validation token is set because the dry run did not succeed.
    const UpdaterApplyResult refused = DryRunUpdaterApply({0, {"relative.exe"}, 1000, 10});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.status, UpdaterApplyStatus::TargetReleaseFailed);
    EXPECT_EQ(refused.message, "Lock probe paths must be absolute.");
    EXPECT_EQ(refused.validationToken, "");
}

TEST(UpdaterApplyStatusName, Words) {
    // The summary line prints the word, and callers read it: each is pinned.
    using Status = UpdaterApplyStatus;
    // The last enumerator and the fallback word are passed along with the table; the header says
    // any value outside the table names "invalid-request".
    Testing::ExpectOneWordPerValue(
        Status::ActivationFailed, [](Status status) { return UpdaterApplyStatusName(status); },
        {{Status::DryRunValidated, "dry-run-validated"},
         {Status::Applied, "applied"},
         {Status::InvalidRequest, "invalid-request"},
         {Status::TargetReleaseFailed, "target-release-failed"},
         {Status::InstallStateUnavailable, "install-state-unavailable"},
         {Status::HashVerificationFailed, "hash-verification-failed"},
         {Status::SignatureVerificationFailed, "signature-verification-failed"},
         {Status::ActivationFailed, "activation-failed"}},
        "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Handoff
