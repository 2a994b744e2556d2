/*
 * Drives ActivateVerifiedPackage against an on-disk InstallFixture and checks the disk afterwards.
 * It covers a full activation that snapshots the old package and state into the rollback root, and
 * a table of refusals that must leave the whole tree unchanged. It also covers failure paths that
 * restore the old package and state, snapshot pruning, and folders swapped for links mid-run
 * through a step hook. TreeOf and NamesIn record the disk before and after a call for comparison.
 * A committer passed as the second argument can watch or fail the state write, and descriptors
 * placed in the request make the activation work in folders the test holds open.
 */
#include "trust/package_activation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "core/os/held_entries.h"
#include "tests/support/held_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/process_io.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/activation_steps.h"
#include "trust/rollback_retention.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::InstallFixture;
using Testing::ReadFile;
using Testing::WriteFile;

// Every file below `root` with its bytes, to show that nothing changed.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // Directories get a key with a trailing slash and an empty value, so an added or removed empty
    // folder also changes the map. An entry that is neither a file nor a folder, such as a
    // dangling link, adds no key.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // Keys are relative to root, so maps taken before and after a call compare entry for
            // entry.
            tree[entry.path().lexically_relative(root).string()] = ReadFile(entry.path());
        } else if (entry.is_directory()) {
            tree[entry.path().lexically_relative(root).string() + "/"] = "";
        }
    }
    return tree;
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    // The error_code overload does not throw, so a missing or unreadable folder yields an empty
    // set. Only the folder's own entries are named, not those of its subfolders.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(PackageActivation, ActivatesWithSnapshotAndSidecar) {
    InstallFixture install;
    const std::string oldPackage = ReadFile(install.activePath());
    const std::string oldState = ReadFile(install.statePath());
    // The fixture's active package is build 41, as the snapshot name and sidecar below show.
    // StageRelease(42) stages the next build and returns a request that activates as is.
    const PackageActivationRequest request = install.StageRelease(42);

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    ASSERT_TRUE(result.activated) << result.message;
    EXPECT_EQ(result.status, PackageActivationStatus::Activated);
    EXPECT_EQ(result.message, "Verified staged VDP activated atomically, mounted, and committed to install state.");
    EXPECT_EQ(FormatActivationSummary(result),
              "Atomic package install: activated (gates=pass, pending-hash=pass, pending-mount=pass, "
              "rollback=ready, active-mount=pass, state=updated, restored=no). Atomic package install validated");
    EXPECT_TRUE(result.activeMovedToPrevious);
    EXPECT_EQ(result.activePath, install.activePath().string());
    // The pending path is reported even on success, although the file itself is gone by the end,
    // as checked below.
    EXPECT_EQ(result.pendingPath, (install.installRoot() / "Packages" / "gloamvale_client.pending.vdp").string());

    // The new package is active and the state names it, with the other
    // entries kept and the root normalised.
    EXPECT_EQ(ReadFile(install.activePath()), Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
    const Update::LocalInstallState state = install.LoadState();
    EXPECT_EQ(state.installedGameBuild, 42);
    EXPECT_EQ(state.installRoot, install.installRoot().string());
    // Two entries, the readme first and the package second; the package entry carries the size and
    // digest of the file now on disk.
    ASSERT_EQ(state.files.size(), 2u);
    EXPECT_EQ(state.files[0].relativePath, "Game/readme.txt");
    EXPECT_EQ(state.files[1].relativePath, "Packages/gloamvale_client.vdp");
    EXPECT_EQ(state.files[1].sizeBytes, fs::file_size(install.activePath()));
    EXPECT_EQ(state.files[1].sha256, Testing::Sha256HexOfFile(install.activePath()));

    // The snapshot holds the old package, the sidecar the old state.
    const fs::path snapshot(result.rollbackSnapshotPath);
    EXPECT_EQ(snapshot.parent_path(), install.rollbackRoot());
    // A snapshot name is the active file's stem, then the build being replaced, then a timestamp
    // of eight digits, T, six digits and Z, then .vdp.
    EXPECT_THAT(snapshot.filename().string(),
                testing::MatchesRegex("gloamvale_client\\.build41\\.[0-9]{8}T[0-9]{6}Z\\.vdp"));
    EXPECT_EQ(ReadFile(snapshot), oldPackage);
    // The sidecar takes the snapshot's name plus .install_state.json and holds the pre-activation
    // state byte for byte.
    EXPECT_EQ(result.rollbackInstallStatePath, result.rollbackSnapshotPath + ".install_state.json");
    EXPECT_EQ(ReadFile(result.rollbackInstallStatePath), oldState);
    // Two names, this snapshot and its sidecar; the rollback root holds nothing else.
    EXPECT_EQ(NamesIn(install.rollbackRoot()).size(), 2u);

    // No transaction artifact is left.
    EXPECT_EQ(NamesIn(install.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    EXPECT_FALSE(fs::exists(install.statePath().string() + ".pre-activation"));

    // A second release activates on top and keeps both snapshots.
    const PackageActivationResult second = ActivateVerifiedPackage(install.StageRelease(43));
    ASSERT_TRUE(second.activated) << second.message;
    // Each activation makes its own snapshot. The second holds build 42's package, while the first
    // still holds the original bytes.
    EXPECT_NE(second.rollbackSnapshotPath, result.rollbackSnapshotPath);
    EXPECT_EQ(ReadFile(second.rollbackSnapshotPath), Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
    EXPECT_EQ(ReadFile(result.rollbackSnapshotPath), oldPackage);
}

// One way to break a request or its install, with the status and the exact message the refusal
// must report.
struct RefusalCase {
    const char* name;
    std::function<void(PackageActivationRequest&, InstallFixture&)> breakIt;
    PackageActivationStatus status;
    const char* message;
};

// gtest uses this overload to print a parameter, so a failing case shows its name instead of raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Only these two messages mean the refusal came at or before the gate check. Every other case
// below is refused after the gates passed, which the test checks through gatesPassed.
const char* const kPaths = "Install paths are empty, non-absolute, or unsafe.";
const char* const kGates = "Hash, signature, manifest-signature, or complete-staging gates did not pass.";

class ActivationRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ActivationRefusal, RefusesBeforeTouchingTheInstall) {
    InstallFixture install;
    PackageActivationRequest request = install.StageRelease(42);
    GetParam().breakIt(request, install);
    // Taken after breaking the install, so the comparison catches only what the activation itself
    // changes anywhere under the fixture root, rollback root included.
    const auto before = TreeOf(install.root());

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    EXPECT_FALSE(result.activated);
    EXPECT_EQ(result.status, GetParam().status) << ActivationStatusName(result.status) << ": " << result.message;
    EXPECT_EQ(result.message, GetParam().message);
    EXPECT_TRUE(result.validationToken.empty());
    EXPECT_FALSE(result.activeMovedToPrevious);
    EXPECT_FALSE(result.rollbackPrepared);
    EXPECT_EQ(TreeOf(install.root()), before);
    // Refusals with the path or gate message must leave gatesPassed false. All later ones, such as
    // ActiveDoesNotMount, must have it true.
    const bool refusedAtGates = result.message == kPaths || result.message == kGates;
    EXPECT_EQ(result.gatesPassed, !refusedAtGates);
}

void SetRelative(PackageActivationRequest& request, const char* relative) { request.activeRelativePath = relative; }

// The last lambda returns each case's name as the test suffix, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    ByStatus, ActivationRefusal,
    testing::Values(
        RefusalCase{"AbsoluteActivePath", [](auto& r, auto& i) { r.activeRelativePath = i.activePath(); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"LeadingBackslash", [](auto& r, auto&) { SetRelative(r, "\\Packages\\client.vdp"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"DrivePrefix", [](auto& r, auto&) { SetRelative(r, "C:Packages/client.vdp"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"DotDot", [](auto& r, auto&) { SetRelative(r, "Packages/../client.vdp"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"DotSegment", [](auto& r, auto&) { SetRelative(r, "./client.vdp"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"EmptySegment", [](auto& r, auto&) { SetRelative(r, "Packages//client.vdp"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"UppercaseExtension", [](auto& r, auto&) { SetRelative(r, "Packages/client.VDP"); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"RelativeRollbackRoot", [](auto& r, auto&) { r.rollbackRoot = "Updates/Rollback"; },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"EmptyStatePath", [](auto& r, auto&) { r.installStatePath.clear(); },
                    PackageActivationStatus::InvalidRequest, kPaths},
        RefusalCase{"StagingIncomplete", [](auto& r, auto&) { r.completeStaging = false; },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"HashStatusNotVerified", [](auto& r, auto&) { r.hashResult.status = 4; },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"DigestDiffersInCase",
                    [](auto& r, auto&) {
                        // Only the signature result's copy changes case, so it no longer equals
                        // the hash result's digest. The refusal shows the digests are compared as
                        // exact strings; the capitals test further down passes because both are
                        // upper case.
                        std::string& digest = r.signatureResult.verifiedPackageSha256;
                        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
                    },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"ManifestSignatureNotVerified",
                    [](auto& r, auto&) { r.signatureResult.manifestSignatureVerified = false; },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"InstallNotAllowed", [](auto& r, auto&) { r.signatureResult.installAllowed = false; },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"GatesCheckedAnotherFile",
                    [](auto& r, auto& i) {
                        // The hash result now names another existing file, so the gates refuse
                        // even though each result on its own still reports success.
                        WriteFile(i.root() / "downloads" / "other.vdp", "x");
                        r.hashResult.stagedPath = (i.root() / "downloads" / "other.vdp").string();
                    },
                    PackageActivationStatus::VerificationGateRejected, kGates},
        RefusalCase{"StagedPathIsAFolder",
                    [](auto& r, auto&) {
                        // A folder where the staged file should be gets past the gates but is
                        // refused as unavailable, since a folder is not accepted as the staged
                        // package.
                        fs::remove(r.stagedPackagePath);
                        fs::create_directory(r.stagedPackagePath);
                    },
                    PackageActivationStatus::StagedPackageMissing, "Verified staged package file is unavailable."},
        RefusalCase{"StateMissing", [](auto&, auto& i) { fs::remove(i.statePath()); },
                    PackageActivationStatus::InstallStateUnavailable,
                    "A validated current install state is required before activation."},
        RefusalCase{"StateOwnsAnotherRoot",
                    [](auto& r, auto& i) {
                        // A second root holding a copy of the package, so everything matches
                        // except the root recorded in the current state.
                        fs::create_directories(i.root() / "elsewhere" / "Packages");
                        fs::copy_file(i.activePath(), i.root() / "elsewhere" / "Packages" / "gloamvale_client.vdp");
                        r.installRoot = i.root() / "elsewhere";
                    },
                    PackageActivationStatus::InstallStateUnavailable,
                    "The validated current install state does not own the requested install root."},
        RefusalCase{"ManifestSnapshotMissing",
                    [](auto& r, auto&) { fs::remove(r.nextInstallState.manifestSnapshotPath); },
                    PackageActivationStatus::ManifestSnapshotUnavailable,
                    "The validated manifest snapshot recorded by the next install state is unavailable."},
        RefusalCase{"ManifestSnapshotDiffers",
                    [](auto& r, auto&) { WriteFile(r.nextInstallState.manifestSnapshotPath, "{}\n"); },
                    PackageActivationStatus::ManifestSnapshotMismatch,
                    "The signed manifest bytes do not match the recorded manifest snapshot."},
        RefusalCase{"ActiveMissing", [](auto&, auto& i) { fs::remove(i.activePath()); },
                    PackageActivationStatus::ActivePackageMissing,
                    "A known-good active VDP is required before update activation."},
        RefusalCase{"ActiveOutsideRoot",
                    [](auto&, auto& i) {
                        // The active name becomes a link to a file outside the install root.
                        // Activation resolves it and refuses with InvalidRequest, but not with the
                        // path message, so gatesPassed stays true.
                        const fs::path outside = i.root() / "outside.vdp";
                        fs::rename(i.activePath(), outside);
                        fs::create_symlink(outside, i.activePath());
                    },
                    PackageActivationStatus::InvalidRequest,
                    "The active package resolves outside the validated install root."},
        RefusalCase{"ActiveDoesNotMount", [](auto&, auto& i) { WriteFile(i.activePath(), "not a package"); },
                    PackageActivationStatus::ActivePackageInvalid,
                    "The current active VDP did not pass the runtime mount check."},
        RefusalCase{"PreviousLeftOver", [](auto&, auto& i) { WriteFile(i.activePath().string() + ".previous", "old"); },
                    PackageActivationStatus::RecoveryArtifactPresent,
                    "A previous activation transaction artifact already exists."},
        RefusalCase{
            "PendingLeftOver",
            [](auto&, auto& i) { WriteFile(i.installRoot() / "Packages" / "gloamvale_client.pending.vdp", "half"); },
            PackageActivationStatus::RecoveryArtifactPresent,
            "A previous activation transaction artifact already exists."},
        RefusalCase{"PreActivationLeftOver",
                    [](auto&, auto& i) { WriteFile(i.statePath().string() + ".pre-activation", "{}"); },
                    PackageActivationStatus::RecoveryArtifactPresent,
                    "A previous activation transaction artifact already exists."},
        RefusalCase{"DanglingPendingLink",
                    [](auto&, auto& i) {
                        // A dangling link is refused like a real left-over file. The check looks
                        // at the name itself and does not depend on a target existing.
                        fs::create_symlink(i.root() / "nowhere",
                                           i.installRoot() / "Packages" / "gloamvale_client.pending.vdp");
                    },
                    PackageActivationStatus::RecoveryArtifactPresent,
                    "A previous activation transaction artifact already exists."}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(PackageActivation, RecordsAHandPlacedPackageBeforeTheTransaction) {
    InstallFixture install;
    // The test name calls this a hand-placed package. The sidecar must still record it with the
    // placed bytes' size and digest and the old build 41.
    install.ForgetActiveRecord();
    const std::string placed = ReadFile(install.activePath());

    const PackageActivationResult result = ActivateVerifiedPackage(install.StageRelease(42));

    ASSERT_TRUE(result.activated) << result.message;
    // The snapshot's state knows the package it goes with, so a later
    // recovery can check and restore it.
    const Update::LocalInstallStateResult sidecar = Update::LoadLocalInstallState(result.rollbackInstallStatePath);
    ASSERT_TRUE(sidecar.ok) << sidecar.message;
    const auto record = FindInstalledFile(sidecar.state, Testing::kActiveRelative);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->sizeBytes, placed.size());
    EXPECT_EQ(record->sha256, Testing::Sha256Hex(placed));
    EXPECT_EQ(sidecar.state.installedGameBuild, 41);

    // Damaging the active file makes startup recovery restore from the newest snapshot, which must
    // give back exactly the placed bytes.
    WriteFile(install.activePath(), "damaged");
    const RollbackRecoveryResult recovered = RecoverActivePackageAtStartup(install.RecoveryRequest());
    EXPECT_EQ(recovered.status, RollbackRecoveryStatus::RestoredRollback) << recovered.message;
    EXPECT_EQ(ReadFile(install.activePath()), placed);
}

// Snapshots of the package in the rollback root, newest first.
std::vector<std::string> SnapshotsOf(const InstallFixture& install) {
    std::vector<std::string> paths;
    // The rollback root is scanned through an open descriptor. Each candidate name is joined to
    // the fixture's root so the paths compare equal to rollbackSnapshotPath values.
    const Core::Os::UniqueFd rollback = Testing::HoldFolder(install.rollbackRoot());
    for (const RollbackSnapshotCandidate& candidate :
         ScanRollbackSnapshotsAt(rollback.get(), Testing::kActiveRelative)) {
        paths.push_back((install.rollbackRoot() / candidate.name).string());
    }
    return paths;
}

TEST(PackageActivation, KeepsTheNewestTwoSnapshotsWithTheirSidecars) {
    InstallFixture install;
    std::vector<std::string> made;
    // Builds 42 to 45 replace builds 41 to 44, so made[i] holds the snapshot of build 41 + i;
    // made[3] is the build 44 package.
    for (const int build : {42, 43, 44, 45}) {
        const PackageActivationResult result = ActivateVerifiedPackage(install.StageRelease(build));
        ASSERT_TRUE(result.activated) << build << ": " << result.message;
        made.push_back(result.rollbackSnapshotPath);
    }

    // The snapshots of releases 44 and 43 stay; those of 41 and 42 are gone
    // with their sidecars.
    EXPECT_EQ(SnapshotsOf(install), (std::vector<std::string>{made[3], made[2]}));
    EXPECT_EQ(ReadFile(made[3]), Testing::PackageBytes(InstallFixture::ReleaseContent(44)));
    EXPECT_EQ(ReadFile(made[2]), Testing::PackageBytes(InstallFixture::ReleaseContent(43)));
    // The rollback root must hold exactly the two kept snapshots and one sidecar for each, four
    // names in all.
    std::set<std::string> expected;
    for (const std::string& kept : {made[2], made[3]}) {
        expected.insert(fs::path(kept).filename().string());
        expected.insert(fs::path(kept).filename().string() + ".install_state.json");
    }
    EXPECT_EQ(NamesIn(install.rollbackRoot()), expected);

    // The newest kept snapshot still restores a damaged install.
    WriteFile(install.activePath(), "damaged");
    // Recovery takes the newest kept snapshot and also brings back its sidecar state, so the
    // recorded build goes from 45 back to 44.
    const RollbackRecoveryResult recovered = RecoverActivePackageAtStartup(install.RecoveryRequest());
    EXPECT_EQ(recovered.restoredSnapshotPath, made[3]) << recovered.message;
    EXPECT_EQ(install.LoadState().installedGameBuild, 44);
}

TEST(PackageActivation, NeverPrunesTheSnapshotJustMadeOrOneARecoveryReads) {
    InstallFixture install;
    // Each call activates one build and returns its snapshot, named here after the build it
    // preserves: activate(42) yields s41.
    const auto activate = [&](int build) {
        const PackageActivationResult result = ActivateVerifiedPackage(install.StageRelease(build));
        EXPECT_TRUE(result.activated) << build << ": " << result.message;
        return result.rollbackSnapshotPath;
    };
    const std::string s41 = activate(42);
    const std::string s42 = activate(43);
    // Snapshots dated in the future count as newer than the one made next.
    const auto now = fs::file_time_type::clock::now();
    // s41 and s42 now look newer than any snapshot made next, with s41 the newest.
    fs::last_write_time(s41, now + std::chrono::hours(2));
    fs::last_write_time(s42, now + std::chrono::hours(1));

    // Three snapshots exist and two are kept. s41 stays as the newest by time and s43 because it
    // was just made, even though s42's time is later than s43's.
    const std::string s43 = activate(44);
    EXPECT_EQ(SnapshotsOf(install), (std::vector<std::string>{s41, s43}));

    std::string s44;
    {
        // While s43 is held for reading it is kept too. After activate(45) three remain: s41 as
        // newest, s44 as just made, and s43 as locked.
        const SnapshotReadLock recoveryReads(s43);
        s44 = activate(45);
        EXPECT_EQ(SnapshotsOf(install), (std::vector<std::string>{s41, s44, s43}));
    }
    // With the lock released the usual two remain, s41 and the new s45, while s43 and s44 are
    // pruned.
    const std::string s45 = activate(46);
    EXPECT_EQ(SnapshotsOf(install), (std::vector<std::string>{s41, s45}));
}

TEST(PackageActivation, StagedPathNamedDifferentlyStillPassesTheGates) {
    InstallFixture install;
    PackageActivationRequest request = install.StageRelease(42);
    const fs::path staged = request.stagedPackagePath;
    // The same staged file is reached through '.' and '..' segments, so its text no longer equals
    // the path the hash result names. The gates must still accept it.
    request.stagedPackagePath = staged.parent_path() / "." / ".." / staged.parent_path().filename() / staged.filename();
    Testing::ScopedCurrentDirectory cwd(install.root());
    // A relative root ending in '.', resolved against the working directory set above. Both the
    // result and the saved state must carry the normalised absolute root.
    request.installRoot = "install/.";

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    EXPECT_TRUE(result.activated) << result.message;
    EXPECT_EQ(result.activePath, install.activePath().string());
    EXPECT_EQ(install.LoadState().installRoot, install.installRoot().string());
}

TEST(PackageActivation, InvalidNextStateRemovesPendingAndPreActivation) {
    InstallFixture install;
    PackageActivationRequest request = install.StageRelease(42);
    // An empty channel makes the next state invalid. rollbackPrepared shows the refusal comes
    // after the snapshot was made. The pending and .pre-activation copies must then be gone, while
    // the snapshot and sidecar stay.
    request.nextInstallState.channel.clear();
    const std::string oldPackage = ReadFile(install.activePath());

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    EXPECT_EQ(result.status, PackageActivationStatus::InvalidRequest);
    EXPECT_EQ(result.message, "The next install state is invalid.");
    EXPECT_TRUE(result.rollbackPrepared);
    EXPECT_EQ(ReadFile(install.activePath()), oldPackage);
    EXPECT_EQ(NamesIn(install.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    EXPECT_FALSE(fs::exists(install.statePath().string() + ".pre-activation"));
    // The snapshot and its sidecar stay.
    EXPECT_TRUE(fs::exists(result.rollbackSnapshotPath));
    EXPECT_TRUE(fs::exists(result.rollbackInstallStatePath));
}

TEST(PackageActivation, FailedCommitRestoresPackageAndStateByteForByte) {
    InstallFixture install;
    const std::string oldPackage = ReadFile(install.activePath());
    const std::string oldState = ReadFile(install.statePath());
    int calls = 0;
    // The state folder is held here so the committer can check it was handed a descriptor for that
    // same folder.
    const Core::Os::UniqueFd stateFolder = Testing::HoldFolder(install.statePath().parent_path());
    const Update::InstallStateCommitter failing = [&](int folder, std::string_view name,
                                                      const Update::LocalInstallState& state) {
        ++calls;
        // The committer gets a folder descriptor and a bare file name, not a path, along with the
        // state already naming build 42.
        EXPECT_TRUE(Core::Os::SameOpenFile(folder, stateFolder.get()));
        EXPECT_EQ(name, install.statePath().filename());
        EXPECT_EQ(state.installedGameBuild, 42);
        // A save that got as far as replacing the file before reporting failure.
        WriteFile(install.statePath(), "{ half written");
        Update::LocalInstallStateResult failed;
        failed.status = Update::LocalInstallStateStatus::WriteFailed;
        return failed;
    };

    // The two-argument form takes the committer used for the state write.
    const PackageActivationResult result = ActivateVerifiedPackage(install.StageRelease(42), failing);

    // Exactly one call, so the failed commit is not retried before the restore.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.status, PackageActivationStatus::StateCommitFailed);
    EXPECT_EQ(result.message, "Install-state commit failed and the prior active install was restored.");
    EXPECT_TRUE(result.restored);
    // The new package was mounted and checked before the commit ran, so activeMountVerified stays
    // true even though the restore then undid the swap.
    EXPECT_TRUE(result.activeMountVerified);
    EXPECT_FALSE(result.installStateUpdated);
    EXPECT_EQ(FormatActivationSummary(result),
              "Atomic package install: state-commit-failed (gates=pass, pending-hash=pass, pending-mount=pass, "
              "rollback=ready, active-mount=pass, state=unchanged, restored=yes).");
    EXPECT_EQ(ReadFile(install.activePath()), oldPackage);
    // The half-written file left by the committer is replaced by the exact old bytes.
    EXPECT_EQ(ReadFile(install.statePath()), oldState);
    EXPECT_EQ(NamesIn(install.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    EXPECT_FALSE(fs::exists(install.statePath().string() + ".pre-activation"));

    // The install is usable: the next activation goes through.
    EXPECT_TRUE(ActivateVerifiedPackage(install.StageRelease(42)).activated);
}

TEST(PackageActivation, CommitterReceivesTheFinalState) {
    InstallFixture install;
    Update::LocalInstallState seen;
    // Saves through SaveLocalInstallStateAt so this activation really commits, while keeping a
    // copy of the state it was handed.
    const Update::InstallStateCommitter recording = [&](int folder, std::string_view name,
                                                        const Update::LocalInstallState& state) {
        seen = state;
        return SaveLocalInstallStateAt(folder, name, state);
    };
    // Below, a second package entry with size 1 and a made-up 64-character digest is added next to
    // the existing one, making a stale duplicate.
    PackageActivationRequest request = install.StageRelease(42);
    // A stale entry for the package and a duplicate are replaced by one.
    request.nextInstallState.files.push_back(
        Update::InstalledFile{"Packages/gloamvale_client.vdp", 1, std::string(64, 'b')});

    const PackageActivationResult result = ActivateVerifiedPackage(request, recording);

    ASSERT_TRUE(result.activated) << result.message;
    // Readme plus one package entry: both package entries were replaced by a single one holding
    // the gate's observed digest. The manifest snapshot path passes through unchanged.
    ASSERT_EQ(seen.files.size(), 2u);
    EXPECT_EQ(seen.files[1].sha256, request.hashResult.observedSha256);
    EXPECT_EQ(seen.manifestSnapshotPath, request.nextInstallState.manifestSnapshotPath);
}

TEST(PackageActivation, RecordsTheDigestTheGateReportsForThePendingCopy) {
    // A caller whose gate results carry the digest in capitals: the gates
    // compare it as given, the record holds the pending copy's own digest.
    InstallFixture install;
    PackageActivationRequest request = install.StageRelease(42);
    const std::string lower = request.hashResult.observedSha256;
    std::string upper = lower;
    // Both gate results carry the same upper-case digest, so they still agree with each other and
    // the gates pass.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    request.hashResult.observedSha256 = upper;
    request.signatureResult.verifiedPackageSha256 = upper;

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    ASSERT_TRUE(result.activated) << result.message;
    // The recorded digest is the lower-case one computed from the pending copy, not the string the
    // gates were given.
    EXPECT_EQ(install.ActiveRecord().sha256, lower);
}

TEST(PackageActivation, ThePendingCopyIsCheckedWithoutReadingItBack) {
    // A release big enough to stand out from the small files the transaction
    // reads: the staged package is read once, for its copy, and the copy is
    // checked from what was written (reading it back would double the reads).
    InstallFixture install;
    // 8 MiB of content, large enough that the package dominates the bytes the activation reads.
    std::string content(8u << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Fills the buffer with varying bytes so the content is not one repeated value.
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    const PackageActivationRequest request = install.StageRelease(42, content);
    const auto packageSize = fs::file_size(request.stagedPackagePath);

    // rchar is the process's count of bytes read, so the difference covers every read the
    // activation made, small files included.
    const std::uint64_t before = Testing::ProcessIoCounter("self", "rchar");
    const PackageActivationResult result = ActivateVerifiedPackage(request);
    const std::uint64_t read = Testing::ProcessIoCounter("self", "rchar") - before;

    ASSERT_TRUE(result.activated) << result.message;
    EXPECT_GE(read, packageSize);
    // The read must be at least one full read of the package and less than one and a half. Reading
    // the copy back would come to about 16 MiB for this 8 MiB package, past the 12 MiB limit.
    EXPECT_LT(read, packageSize + packageSize / 2);
    EXPECT_EQ(ReadFile(install.activePath()), ReadFile(request.stagedPackagePath));
    // The recorded digest and size match the file that is now active.
    EXPECT_EQ(install.ActiveRecord().sha256, Testing::Sha256HexOfFile(install.activePath()));
    EXPECT_EQ(install.ActiveRecord().sizeBytes, packageSize);
}

TEST(PackageActivation, AStagedPackageChangedAfterItsGatesIsNotActivated) {
    // The copy's own digest is what is compared: bytes that differ from the
    // verified ones never become active.
    InstallFixture install;
    const std::string oldPackage = ReadFile(install.activePath());
    const PackageActivationRequest request = install.StageRelease(42);
    std::string changed = ReadFile(request.stagedPackagePath);
    // One bit is flipped in the middle after the request was built, so the gate results still
    // describe the old bytes.
    changed[changed.size() / 2] ^= 0x01;
    WriteFile(request.stagedPackagePath, changed);

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    EXPECT_FALSE(result.activated);
    EXPECT_EQ(ActivationStatusName(result.status), "pending-hash-mismatch");
    EXPECT_EQ(result.message, "The pending package bytes no longer match the verified staged digest.");
    // The pending copy's own digest was compared and failed. The old package stays active and the
    // pending copy is removed.
    EXPECT_FALSE(result.pendingHashVerified);
    EXPECT_EQ(ReadFile(install.activePath()), oldPackage);
    EXPECT_EQ(NamesIn(install.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
}

// A folder of the transaction swapped for a link to another folder while the
// activation runs: every later step still acts in the folder it opened, and
// nothing is written through the link.
struct FolderSwap {
    const char* name;
    ActivationStep step;  // the swap happens just before this step
    // Picks, from the fixture, the folder to swap for a link.
    std::function<fs::path(const InstallFixture&)> folder;
};

void PrintTo(const FolderSwap& swap, std::ostream* os) { *os << swap.name; }

// The hook's context: at step, folder is renamed to folder.moved and a link to decoy takes its
// name.
struct SwapPlan {
    ActivationStep step;
    fs::path folder;
    fs::path decoy;
};

// Matches the step hook's signature. It acts only at the planned step and returns false at every
// step.
bool SwapFolderForLink(ActivationStep step, void* context) {
    const auto* plan = static_cast<const SwapPlan*>(context);
    if (step == plan->step) {
        fs::rename(plan->folder, plan->folder.string() + ".moved");
        fs::create_directory_symlink(plan->decoy, plan->folder);
    }
    return false;
}

class ActivationFolderSwap : public testing::TestWithParam<FolderSwap> {};

TEST_P(ActivationFolderSwap, IsNeverFollowed) {
    InstallFixture install;
    const PackageActivationRequest request = install.StageRelease(42);
    const fs::path decoy = install.root() / "decoy";
    const fs::path folder = GetParam().folder(install);
    fs::create_directories(folder);
    fs::create_directories(decoy);
    // The decoy starts as a copy of the folder, so any write through the link would show as a
    // change in its tree.
    fs::copy(folder, decoy, fs::copy_options::recursive);
    const auto decoyBefore = TreeOf(decoy);

    SwapPlan plan{GetParam().step, folder, decoy};
    // The hook is cleared right after the call so later tests run without it.
    Core::SetStepHook<ActivationStep>(&SwapFolderForLink, &plan);
    const PackageActivationResult result = ActivateVerifiedPackage(request);
    Core::SetStepHook<ActivationStep>(nullptr, nullptr);

    // The link is still in place, so the swap did happen during the run.
    ASSERT_TRUE(fs::is_symlink(folder));
    EXPECT_EQ(TreeOf(decoy), decoyBefore);
    // The transaction ran to its end in the folders it opened.
    ASSERT_TRUE(result.activated) << result.message;
    const fs::path moved = folder.string() + ".moved";
    // For the package folder, the held folder, now .moved, ends with only the new package. For the
    // rollback root it holds just the build 41 snapshot and its sidecar.
    if (folder == install.activePath().parent_path()) {
        EXPECT_EQ(NamesIn(moved), std::set<std::string>{"gloamvale_client.vdp"});
        EXPECT_EQ(ReadFile(moved / "gloamvale_client.vdp"), Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
    } else {
        const std::string snapshotName = fs::path(result.rollbackSnapshotPath).filename().string();
        EXPECT_EQ(NamesIn(moved), (std::set<std::string>{snapshotName, snapshotName + ".install_state.json"}));
        EXPECT_EQ(ReadFile(moved / snapshotName), Testing::PackageBytes(InstallFixture::ReleaseContent(41)));
    }
}

// Three swaps: the package folder before the pending copy, the package folder again before the
// active file is moved aside, and the rollback root before the snapshot copy.
INSTANTIATE_TEST_SUITE_P(
    EachHeldFolder, ActivationFolderSwap,
    testing::Values(FolderSwap{"PackageFolderBeforeThePendingCopy", ActivationStep::CopyPending,
                               [](const InstallFixture& i) { return i.activePath().parent_path(); }},
                    FolderSwap{"PackageFolderBeforeTheSwap", ActivationStep::MoveActiveToPrevious,
                               [](const InstallFixture& i) { return i.activePath().parent_path(); }},
                    FolderSwap{"RollbackRootBeforeTheSnapshotCopy", ActivationStep::CopySnapshotStaging,
                               [](const InstallFixture& i) { return i.rollbackRoot(); }}),
    [](const testing::TestParamInfo<FolderSwap>& info) { return info.param.name; });

// The install state's folder swapped for a link to another folder just
// before the swap, that folder holding a file of the pre-activation copy's
// name: the commit and the clean-up act in the folder held, never in the
// other folder.
TEST(PackageActivation, ThePreActivationCopyIsRemovedFromTheStateFolderHeld) {
    InstallFixture install;
    const PackageActivationRequest request = install.StageRelease(42);
    const fs::path product = install.statePath().parent_path();
    const fs::path moved = product.string() + ".moved";
    const fs::path decoy = install.root() / "decoy";
    fs::create_directories(decoy);
    // A file with the pre-activation copy's name sits in the decoy. Clean-up that followed the
    // link would remove it and change the decoy's tree.
    WriteFile(decoy / "install_state.json.pre-activation", "someone else's");
    const auto decoyBefore = TreeOf(decoy);

    // The state's own folder is swapped at MoveActiveToPrevious.
    SwapPlan plan{ActivationStep::MoveActiveToPrevious, product, decoy};
    Core::SetStepHook<ActivationStep>(&SwapFolderForLink, &plan);
    const PackageActivationResult result = ActivateVerifiedPackage(request);
    Core::SetStepHook<ActivationStep>(nullptr, nullptr);

    ASSERT_TRUE(result.activated) << result.message;
    EXPECT_EQ(TreeOf(decoy), decoyBefore);
    // The held folder, now at .moved, has lost its .pre-activation copy and holds the committed
    // build 42 state.
    EXPECT_FALSE(fs::exists(moved / "install_state.json.pre-activation"));
    EXPECT_EQ(Update::LoadLocalInstallState(moved / "install_state.json").state.installedGameBuild, 42);
}

// Given the folders it works in, the transaction looks nothing up by the
// request's paths, which then only name the files in the result: with the
// staged package's folder renamed away and the state and rollback paths
// naming a folder that is not there, it runs in the held folders and
// creates nothing at those paths. The active package's folder, renamed
// away and replaced by an empty one, is the one held.
TEST(PackageActivation, WorksInTheFoldersTheCallerHolds) {
    InstallFixture install;
    PackageActivationRequest request = install.StageRelease(42);
    // The rollback root must exist before it can be held open.
    fs::create_directories(install.rollbackRoot());
    const fs::path downloads = request.stagedPackagePath.parent_path();
    const fs::path snapshotPath = request.nextInstallState.manifestSnapshotPath;
    // Each folder is opened before anything is renamed, so the descriptors keep referring to the
    // original folders afterwards.
    const Core::Os::UniqueFd staged = Testing::HoldFolder(downloads);
    const Core::Os::UniqueFd product = Testing::HoldFolder(install.statePath().parent_path());
    const Core::Os::UniqueFd rollback = Testing::HoldFolder(install.rollbackRoot());
    const Core::Os::UniqueFd snapshots = Testing::HoldFolder(snapshotPath.parent_path());
    const fs::path packages = install.activePath().parent_path();
    const Core::Os::UniqueFd active = Testing::HoldFolder(packages);
    // The staged folder is moved away. The package folder is moved away too, with an empty folder
    // left in its place.
    fs::rename(downloads, downloads.string() + ".moved");
    const fs::path movedPackages = packages.string() + ".moved";
    fs::rename(packages, movedPackages);
    fs::create_directories(packages);
    const fs::path elsewhere = install.root() / "elsewhere";
    // These three paths now point into a folder that does not exist; they only name files in the
    // result.
    request.installStatePath = elsewhere / install.statePath().filename();
    request.rollbackRoot = elsewhere / "Rollback";
    request.nextInstallState.manifestSnapshotPath = (elsewhere / snapshotPath.filename()).string();
    // The held descriptors go into the request fields the activation works through.
    request.stagedFolderFd = staged.get();
    request.activeFolderFd = active.get();
    request.installStateFolderFd = product.get();
    request.rollbackFolderFd = rollback.get();
    request.manifestSnapshotFolderFd = snapshots.get();

    const PackageActivationResult result = ActivateVerifiedPackage(request);

    ASSERT_TRUE(result.activated) << result.message;
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(downloads));
    EXPECT_EQ(install.LoadState().installedGameBuild, 42);
    EXPECT_EQ(ReadFile(movedPackages / install.activePath().filename()),
              Testing::PackageBytes(InstallFixture::ReleaseContent(42)));
    // The empty replacement folder at the old package path is untouched; the new package landed in
    // the held, renamed folder.
    EXPECT_TRUE(fs::is_empty(packages));
    const fs::path snapshot(result.rollbackSnapshotPath);
    // The reported snapshot path uses the request's rollback root, while the bytes sit in the held
    // folder under the same file name.
    EXPECT_EQ(snapshot.parent_path(), request.rollbackRoot);
    EXPECT_EQ(ReadFile(install.rollbackRoot() / snapshot.filename()),
              Testing::PackageBytes(InstallFixture::ReleaseContent(41)));
}

TEST(PackageActivation, RemoveInstalledFileEntriesKeepsOrder) {
    // Two entries match 'a' exactly; 'A' differs in case and stays.
    std::vector<Update::InstalledFile> files = {{"a", 1, ""}, {"b", 2, ""}, {"a", 3, ""}, {"A", 4, ""}, {"c", 5, ""}};
    EXPECT_EQ(RemoveInstalledFileEntries(files, "a"), 2u);
    ASSERT_EQ(files.size(), 3u);
    // The survivors keep their relative order, b, A and c, identified here by sizes 2, 4 and 5.
    EXPECT_EQ(files[0].sizeBytes, 2u);
    EXPECT_EQ(files[1].sizeBytes, 4u);
    EXPECT_EQ(files[2].sizeBytes, 5u);
    // A path with no match removes nothing and returns zero.
    EXPECT_EQ(RemoveInstalledFileEntries(files, "missing"), 0u);
}

TEST(PackageActivation, RestoresRenameOverTheTarget) {
    Testing::TempDir dir;
    const fs::path target = dir / "client.vdp";
    const fs::path backup = dir / "client.vdp.previous";
    WriteFile(target, "damaged");
    WriteFile(backup, Testing::PackageBytes("good"));
    // A good backup renamed over the damaged target replaces it, and the backup no longer exists
    // as a separate file.
    EXPECT_TRUE(RestoreFileFromBackup(target, backup));
    EXPECT_EQ(ReadFile(target), Testing::PackageBytes("good"));
    EXPECT_FALSE(fs::exists(backup));

    // A failed rename leaves the current file where it was.
    EXPECT_FALSE(RestoreFileFromBackup(target, dir / "missing"));
    EXPECT_EQ(ReadFile(target), Testing::PackageBytes("good"));
    const fs::path state = dir / "install_state.json";
    WriteFile(state, "current");
    // The install-state variant behaves the same way when its backup is missing.
    EXPECT_FALSE(RestoreInstallStateFromBackup(state, dir / "missing"));
    EXPECT_EQ(ReadFile(state), "current");
}

TEST(PackageActivation, StatusWordsAndUnknownValues) {
    // Values 0, 14 and 18 hit the first, a middle and the last table entry. 19 lies past the table
    // and falls back to invalid-request.
    EXPECT_EQ(ActivationStatusName(static_cast<PackageActivationStatus>(0)), "activated");
    EXPECT_EQ(ActivationStatusName(static_cast<PackageActivationStatus>(14)), "recovery-artifact-present");
    EXPECT_EQ(ActivationStatusName(static_cast<PackageActivationStatus>(18)), "restore-failed");
    EXPECT_EQ(ActivationStatusName(static_cast<PackageActivationStatus>(19)), "invalid-request");
    // A default-constructed result has status InvalidRequest and every flag false, so each word
    // takes its negative form and no token is appended.
    PackageActivationResult blocked;
    EXPECT_EQ(FormatActivationSummary(blocked),
              "Atomic package install: invalid-request (gates=blocked, pending-hash=none, pending-mount=none, "
              "rollback=none, active-mount=none, state=unchanged, restored=no).");
}

}  // namespace
}  // namespace Gloamvale::Trust
