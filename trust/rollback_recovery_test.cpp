#include "trust/rollback_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/os/root_folder.h"
#include "tests/support/env_guard.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/install_fixture.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::InstallFixture;
using Testing::ReadFile;
using Testing::WriteFile;

std::set<std::string> RecoveryFolderNames(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// An install that went through one activation (41 -> 42), so that the rollback
// root holds a snapshot of release 41 with its state.
class Recovery : public testing::Test {
protected:
    Recovery() {
        const PackageActivationResult activated = ActivateVerifiedPackage(install_.StageRelease(42));
        EXPECT_TRUE(activated.activated) << activated.message;
        snapshot41_ = activated.rollbackSnapshotPath;
        WriteFile(install_.stagingRoot() / "leftover.vdp.part", "partial");
    }

    void DamageActive() { WriteFile(install_.activePath(), "damaged bytes"); }

    InstallFixture install_;
    std::string snapshot41_;
};

TEST_F(Recovery, HealthyPackageChangesNothing) {
    const std::string state = ReadFile(install_.statePath());
    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.status, RollbackRecoveryStatus::Healthy);
    EXPECT_TRUE(result.currentValid);
    EXPECT_EQ(result.message, "Active package matches install state and mounts successfully.");
    EXPECT_EQ(FormatRollbackRecoverySummary(result),
              "Rollback recovery: healthy (current=valid, rollback=none, active-restored=no, state-restored=no, "
              "staging-cleared=no, refetch=no, diagnostic=none). Rollback and recovery validated");
    EXPECT_EQ(result.activePath, install_.activePath().string());
    EXPECT_EQ(ReadFile(install_.statePath()), state);
    EXPECT_EQ(ReadFile(install_.stagingRoot() / "leftover.vdp.part"), "partial");
    EXPECT_TRUE(fs::exists(snapshot41_));
}

TEST_F(Recovery, HealthyPackageRemovesWhatAKilledRecoveryLeft) {
    // A recovery killed after moving the damaged package aside, or while
    // preparing its copy, leaves full-size files that nothing else removes.
    const fs::path failed = install_.activePath().string() + ".failed-recovery";
    const fs::path restoreCopy = install_.installRoot() / "Packages" / "gloamvale_client.rollback.pending.vdp";
    WriteFile(failed, "damaged package moved aside");
    WriteFile(restoreCopy, "half a copy");
    const std::string active = ReadFile(install_.activePath());

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::Healthy) << result.message;
    EXPECT_FALSE(fs::exists(failed));
    EXPECT_FALSE(fs::exists(restoreCopy));
    EXPECT_EQ(ReadFile(install_.activePath()), active);
    EXPECT_EQ(RecoveryFolderNames(install_.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
}

TEST_F(Recovery, DamagedPackageIsReplacedByTheSnapshotAndItsState) {
    DamageActive();
    const std::string sidecar = ReadFile(snapshot41_ + ".install_state.json");

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback);
    EXPECT_EQ(result.message, "Corrupted active package was replaced by the newest verified rollback snapshot.");
    EXPECT_EQ(FormatRollbackRecoverySummary(result),
              "Rollback recovery: restored-rollback (current=invalid, rollback=verified, active-restored=yes, "
              "state-restored=yes, staging-cleared=yes, refetch=no, diagnostic=recorded). "
              "Rollback and recovery validated");
    EXPECT_EQ(result.restoredSnapshotPath, snapshot41_);
    EXPECT_EQ(ReadFile(install_.activePath()), ReadFile(snapshot41_));
    EXPECT_EQ(ReadFile(install_.statePath()), sidecar);
    EXPECT_EQ(install_.LoadState().installedGameBuild, 41);
    EXPECT_TRUE(fs::is_directory(install_.stagingRoot()));
    EXPECT_TRUE(fs::is_empty(install_.stagingRoot()));
    EXPECT_EQ(RecoveryFolderNames(install_.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    // Snapshots are only read.
    EXPECT_TRUE(fs::exists(snapshot41_));
}

TEST_F(Recovery, RestoredStateKeepsTheCurrentInstallRootText) {
    DamageActive();
    Update::LocalInstallState sidecar = Update::LoadLocalInstallState(snapshot41_ + ".install_state.json").state;
    sidecar.installRoot = "/somewhere/else";
    ASSERT_TRUE(Update::SaveLocalInstallState(snapshot41_ + ".install_state.json", sidecar).ok);

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback) << result.message;
    EXPECT_EQ(install_.LoadState().installRoot, install_.installRoot().string());
}

// A caller that holds the install root it judged has the package restored
// below that folder: moved elsewhere, with another folder now at its path,
// the held one is repaired and the new one is left alone.
TEST_F(Recovery, RestoresBelowTheHeldInstallRootOnly) {
    DamageActive();
    std::error_code error;
    const Core::Os::UniqueFd held = Core::Os::OpenNamedFolder(install_.installRoot(), error);
    ASSERT_TRUE(held) << error.message();
    const fs::path moved = install_.installRoot().string() + ".moved";
    fs::rename(install_.installRoot(), moved);
    fs::create_directories(install_.installRoot() / "Packages");
    RollbackRecoveryRequest request = install_.RecoveryRequest();
    request.installRootFd = held.get();

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);

    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback) << result.message;
    EXPECT_EQ(result.activePath, install_.activePath().string());
    EXPECT_EQ(ReadFile(moved / "Packages" / "gloamvale_client.vdp"), ReadFile(snapshot41_));
    EXPECT_EQ(RecoveryFolderNames(moved / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    EXPECT_TRUE(fs::is_empty(install_.installRoot() / "Packages"));
}

TEST_F(Recovery, MissingPackageIsRestoredWithoutAFailedRecoveryFile) {
    fs::remove(install_.activePath());

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback) << result.message;
    EXPECT_EQ(ReadFile(install_.activePath()), ReadFile(snapshot41_));
    EXPECT_EQ(RecoveryFolderNames(install_.installRoot() / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
}

TEST_F(Recovery, CorruptNewestSnapshotFallsBackToAnOlderOne) {
    // A second activation (42 -> 43) makes a newer snapshot of release 42.
    const PackageActivationResult second = ActivateVerifiedPackage(install_.StageRelease(43));
    ASSERT_TRUE(second.activated) << second.message;
    const auto newer = fs::last_write_time(snapshot41_) + std::chrono::seconds(10);
    fs::last_write_time(second.rollbackSnapshotPath, newer);
    {
        // Same size, other bytes: only the digest tells.
        std::string bytes = ReadFile(second.rollbackSnapshotPath);
        bytes.back() ^= 0x01;
        WriteFile(second.rollbackSnapshotPath, bytes);
        fs::last_write_time(second.rollbackSnapshotPath, newer);
    }
    DamageActive();

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback) << result.message;
    EXPECT_EQ(result.restoredSnapshotPath, snapshot41_);
    EXPECT_EQ(install_.LoadState().installedGameBuild, 41);
}

TEST_F(Recovery, NewestVerifiedSnapshotWins) {
    const PackageActivationResult second = ActivateVerifiedPackage(install_.StageRelease(43));
    ASSERT_TRUE(second.activated) << second.message;
    fs::last_write_time(second.rollbackSnapshotPath, fs::last_write_time(snapshot41_) + std::chrono::seconds(10));
    DamageActive();

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.restoredSnapshotPath, second.rollbackSnapshotPath);
    EXPECT_EQ(install_.LoadState().installedGameBuild, 42);
}

TEST_F(Recovery, NoUsableSnapshotClearsStagingForARefetch) {
    // Not candidates: a pending snapshot and one whose sidecar lacks the record.
    const fs::path rollback = install_.rollbackRoot();
    fs::copy_file(snapshot41_, rollback / "gloamvale_client.build41.20260101T000000Z.pending.vdp");
    fs::copy_file(snapshot41_ + ".install_state.json",
                  rollback / "gloamvale_client.build41.20260101T000000Z.pending.vdp.install_state.json");
    Update::LocalInstallState other = Update::LoadLocalInstallState(snapshot41_ + ".install_state.json").state;
    other.files.pop_back();
    fs::copy_file(snapshot41_, rollback / "other.vdp");
    ASSERT_TRUE(Update::SaveLocalInstallState(rollback / "other.vdp.install_state.json", other).ok);
    EXPECT_EQ(ScanRollbackSnapshots(rollback, "Packages/gloamvale_client.vdp").size(), 1u);
    fs::remove(snapshot41_);
    EXPECT_TRUE(ScanRollbackSnapshots(rollback, "Packages/gloamvale_client.vdp").empty());
    DamageActive();
    const std::string state = ReadFile(install_.statePath());

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.status, RollbackRecoveryStatus::RefetchRequired);
    EXPECT_EQ(result.message, "Current and rollback packages are invalid; staging was cleared for manifest re-fetch.");
    EXPECT_EQ(FormatRollbackRecoverySummary(result),
              "Rollback recovery: refetch-required (current=invalid, rollback=none, active-restored=no, "
              "state-restored=no, staging-cleared=yes, refetch=required, diagnostic=recorded).");
    EXPECT_TRUE(result.validationToken.empty());
    EXPECT_TRUE(fs::is_empty(install_.stagingRoot()));
    EXPECT_EQ(ReadFile(install_.statePath()), state);
    EXPECT_EQ(ReadFile(install_.activePath()), "damaged bytes");
}

TEST_F(Recovery, FailedCommitPutsTheDamagedPackageBack) {
    DamageActive();
    const std::string state = ReadFile(install_.statePath());
    // The save's temporary name is taken by a folder, so the save fails.
    fs::create_directories(install_.statePath().string() + ".tmp");

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.status, RollbackRecoveryStatus::StateCommitFailed);
    EXPECT_EQ(result.message, "Verified rollback bytes were restored, but install state could not be committed.");
    EXPECT_TRUE(result.rollbackVerified);
    EXPECT_FALSE(result.activeRestored);
    EXPECT_EQ(ReadFile(install_.activePath()), "damaged bytes");
    EXPECT_EQ(ReadFile(install_.statePath()), state);
    EXPECT_EQ(ReadFile(install_.stagingRoot() / "leftover.vdp.part"), "partial");
    EXPECT_FALSE(fs::exists(install_.activePath().string() + ".failed-recovery"));
}

TEST_F(Recovery, FailedCommitOfAMissingPackageLeavesNothing) {
    fs::remove(install_.activePath());
    fs::create_directories(install_.statePath().string() + ".tmp");

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::StateCommitFailed);
    EXPECT_FALSE(fs::exists(install_.activePath()));
}

TEST_F(Recovery, StagingThatCannotBeRecreatedIsReported) {
    DamageActive();
    RollbackRecoveryRequest request = install_.RecoveryRequest();
    WriteFile(install_.root() / "blocker", "file");
    request.stagingRoot = install_.root() / "blocker" / "Staging";

    const RollbackRecoveryResult restored = RecoverActivePackageAtStartup(request);
    EXPECT_EQ(restored.status, RollbackRecoveryStatus::StagingCleanupFailed);
    EXPECT_EQ(restored.message, "Known-good rollback was restored, but stale staging could not be cleared.");
    EXPECT_TRUE(restored.activeRestored);
    EXPECT_FALSE(restored.diagnosticRecorded);

    DamageActive();
    fs::remove(snapshot41_);
    const RollbackRecoveryResult refetch = RecoverActivePackageAtStartup(request);
    EXPECT_EQ(refetch.status, RollbackRecoveryStatus::StagingCleanupFailed);
    EXPECT_EQ(refetch.message, "Current and rollback packages are invalid, and staging cleanup failed.");
    EXPECT_FALSE(refetch.refetchRequired);
    EXPECT_TRUE(refetch.diagnosticRecorded);
}

TEST_F(Recovery, RefusesUnsafeRequestsBeforeTouchingAnything) {
    Testing::EnvGuard env;
    env.Set("HOME", (install_.root() / "home").string());
    DamageActive();
    const auto withStaging = [&](fs::path staging) {
        RollbackRecoveryRequest request = install_.RecoveryRequest();
        request.stagingRoot = std::move(staging);
        return request;
    };
    struct Case {
        const char* name;
        RollbackRecoveryRequest request;
    };
    RollbackRecoveryRequest relativeState = install_.RecoveryRequest();
    relativeState.installStatePath = "product/install_state.json";
    RollbackRecoveryRequest relativeRollback = install_.RecoveryRequest();
    relativeRollback.rollbackRoot = "Rollback";
    RollbackRecoveryRequest unsafeRelative = install_.RecoveryRequest();
    unsafeRelative.activeRelativePath = "../client.vdp";
    const Case cases[] = {
        {"root", withStaging("/")},
        {"root through dots", withStaging("/tmp/..")},
        {"relative staging", withStaging("Staging")},
        {"home", withStaging(install_.root() / "home")},
        {"install root", withStaging(install_.installRoot())},
        {"above the install", withStaging(install_.root())},
        {"rollback root", withStaging(install_.rollbackRoot())},
        {"state folder", withStaging(install_.statePath().parent_path())},
        // Emptying these after a restore would delete what was just restored.
        {"active package folder", withStaging(install_.installRoot() / "Packages")},
        {"active package", withStaging(install_.activePath())},
        {"state file", withStaging(install_.statePath())},
        {"snapshot file", withStaging(snapshot41_)},
        {"relative state", relativeState},
        {"relative rollback", relativeRollback},
        {"unsafe package path", unsafeRelative},
    };
    for (const Case& c : cases) {
        const RollbackRecoveryResult result = RecoverActivePackageAtStartup(c.request);
        EXPECT_EQ(result.status, RollbackRecoveryStatus::InvalidRequest) << c.name;
        EXPECT_EQ(result.message, "Recovery paths are empty, non-absolute, root-level, or unsafe.") << c.name;
    }
    EXPECT_EQ(ReadFile(install_.activePath()), "damaged bytes");
    EXPECT_TRUE(fs::exists(install_.stagingRoot() / "leftover.vdp.part"));
    EXPECT_TRUE(fs::exists(install_.statePath()));
    EXPECT_TRUE(fs::is_regular_file(snapshot41_));
}

TEST_F(Recovery, StateAndRecordProblems) {
    RollbackRecoveryRequest request = install_.RecoveryRequest();
    request.activeRelativePath = "Packages/other.vdp";
    RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);
    EXPECT_EQ(result.status, RollbackRecoveryStatus::InventoryInvalid);
    EXPECT_EQ(result.message, "Install state does not contain the active package record.");

    WriteFile(install_.statePath(), "{}");
    result = RecoverActivePackageAtStartup(install_.RecoveryRequest());
    EXPECT_EQ(result.status, RollbackRecoveryStatus::InstallStateUnavailable);
    EXPECT_EQ(result.message, "Validated install state is required before startup recovery.");
    EXPECT_TRUE(fs::exists(install_.stagingRoot() / "leftover.vdp.part"));
}

TEST_F(Recovery, LeftoverArtifactsLockActivationUntilRecoveryClearsThem) {
    const auto artifacts = ActivationArtifactsFor(install_.activePath(), install_.statePath());
    for (const fs::path& leftover : {artifacts.previous, artifacts.pending, artifacts.preActivation}) {
        WriteFile(leftover, "left over");
        const PackageActivationResult locked = ActivateVerifiedPackage(install_.StageRelease(43));
        EXPECT_EQ(locked.status, PackageActivationStatus::RecoveryArtifactPresent) << leftover;

        const RollbackRecoveryResult recovered = RecoverActivePackageAtStartup(install_.RecoveryRequest());
        EXPECT_EQ(recovered.status, RollbackRecoveryStatus::Healthy) << recovered.message;
        EXPECT_FALSE(fs::exists(leftover));

        const PackageActivationResult next = ActivateVerifiedPackage(install_.StageRelease(43));
        EXPECT_TRUE(next.activated) << leftover << ": " << next.message;
    }
}

TEST(RecoveryWords, StatusTable) {
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(0)), "healthy");
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(6)), "restore-failed");
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(8)), "staging-cleanup-failed");
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(9)), "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Trust
