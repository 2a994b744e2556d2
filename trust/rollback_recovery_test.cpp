/*
 * Tests startup recovery against a real install laid out by InstallFixture. Each case starts from
 * one committed activation of release 42, which leaves a snapshot of release 41 in the rollback
 * root and a partial file in staging. A table of disk states drives one loop that checks the found
 * state, message, summary, final bytes and folder listings. Separate tests cover a failed state
 * commit, a staging folder that cannot be recreated, rejected request paths, state and record
 * problems, and leftover activation artifacts. Further tests cover the held-descriptor package
 * checks and the two word tables.
 */
#include "trust/rollback_recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "tests/support/enum_words.h"
#include "tests/support/env_guard.h"
#include "tests/support/held_folder.h"
#include "tests/support/install_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "trust/vdp_file_mount.h"

namespace Gloamvale::Trust {
namespace {

namespace fs = std::filesystem;
using Testing::InstallFixture;
using Testing::ReadFile;
using Testing::WriteFile;

// The error_code form of directory_iterator gives the end iterator on failure. A missing or
// unreadable folder therefore yields an empty set instead of throwing, and before/after listings
// compare as plain sets.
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
struct ActivatedInstall {
    // The ".vdp.part" file in staging is the marker later checks use to tell whether recovery kept
    // staging (healthy package) or emptied it.
    ActivatedInstall() {
        const PackageActivationResult activated = ActivateVerifiedPackage(install_.StageRelease(42));
        EXPECT_TRUE(activated.activated) << activated.message;
        snapshot41_ = activated.rollbackSnapshotPath;
        WriteFile(install_.stagingRoot() / "leftover.vdp.part", "partial");
    }

    // Leaves a file at the active path that exists but no longer matches its record. Recovery must
    // then repair it rather than treat it as missing.
    void DamageActive() { WriteFile(install_.activePath(), "damaged bytes"); }

    // A second activation (42 -> 43) makes a snapshot of release 42, here
    // newer than that of release 41.
    std::string SnapshotOf42() {
        const PackageActivationResult second = ActivateVerifiedPackage(install_.StageRelease(43));
        EXPECT_TRUE(second.activated) << second.message;
        // Sets snapshot 42's write time 10 s past snapshot 41's. Two activations made in quick
        // succession could otherwise share a timestamp and leave the newer one ambiguous.
        fs::last_write_time(second.rollbackSnapshotPath, fs::last_write_time(snapshot41_) + std::chrono::seconds(10));
        return second.rollbackSnapshotPath;
    }

    InstallFixture install_;
    std::string snapshot41_;
};

// The install is a protected base, so TEST_F bodies use install_, snapshot41_ and DamageActive
// directly.
class Recovery : public testing::Test, protected ActivatedInstall {};

// One state laid out on disk, and what the recovery makes of it.
struct LaidOutState {
    // Labels the row in SCOPED_TRACE, so a failed expectation names the state it came from.
    const char* name;
    // Lays the state out; returns the snapshot the recovery must restore, or
    // nothing when it must restore none.
    std::function<std::string(ActivatedInstall&)> layOut;
    // Compared through kRollbackRecoveryFoundWords, so a mismatch prints words rather than
    // numbers.
    RollbackRecoveryFound found;
    const char* message;
    const char* summary;
};

// A valid current package sets no other flag. The token follows because the result succeeded.
constexpr const char* kHealthySummary =
    "Rollback recovery: healthy (current=valid, rollback=none, active-restored=no, state-restored=no, "
    "staging-cleared=no, refetch=no, diagnostic=none). Rollback and recovery validated";
// A restore sets every flag except refetch. staging-cleared=yes goes with the emptied-staging
// check in the loop.
constexpr const char* kRestoredSummary =
    "Rollback recovery: restored-rollback (current=invalid, rollback=verified, active-restored=yes, "
    "state-restored=yes, staging-cleared=yes, refetch=no, diagnostic=recorded). Rollback and recovery validated";

// The loop builds a fresh ActivatedInstall for each row, so what one layOut writes never reaches
// the next row.
const LaidOutState kLaidOutStates[] = {
    {"healthy package", [](ActivatedInstall&) { return std::string(); }, RollbackRecoveryFound::PackageVerifies,
     "Active package matches install state and mounts successfully.", kHealthySummary},
    // A recovery killed after moving the damaged package aside, or while
    // preparing its copy, leaves full-size files that nothing else removes.
    {"healthy package beside what a killed recovery left",
     [](ActivatedInstall& laid) {
         // The active path with ".failed-recovery" appended, beside the package. The loop then
         // requires the package folder to hold only the package even when healthy.
         WriteFile(laid.install_.activePath().string() + ".failed-recovery", "damaged package moved aside");
         WriteFile(laid.install_.installRoot() / "Packages" / "gloamvale_client.rollback.pending.vdp", "half a copy");
         return std::string();
     },
     RollbackRecoveryFound::PackageVerifies, "Active package matches install state and mounts successfully.",
     kHealthySummary},
    {"damaged package, one snapshot",
     [](ActivatedInstall& laid) {
         laid.DamageActive();
         return laid.snapshot41_;
     },
     RollbackRecoveryFound::VerifiedSnapshot,
     "Corrupted active package was replaced by the newest verified rollback snapshot.", kRestoredSummary},
    // Nothing to move aside: no ".failed-recovery" file is left either.
    {"missing package, one snapshot",
     [](ActivatedInstall& laid) {
         fs::remove(laid.install_.activePath());
         return laid.snapshot41_;
     },
     RollbackRecoveryFound::VerifiedSnapshot,
     "Corrupted active package was replaced by the newest verified rollback snapshot.", kRestoredSummary},
    {"damaged package, the newest snapshot verifies",
     [](ActivatedInstall& laid) {
         const std::string snapshot42 = laid.SnapshotOf42();
         laid.DamageActive();
         return snapshot42;
     },
     RollbackRecoveryFound::VerifiedSnapshot,
     "Corrupted active package was replaced by the newest verified rollback snapshot.", kRestoredSummary},
    {"damaged package, the newest snapshot fails its digest",
     [](ActivatedInstall& laid) {
         // Snapshot 42 is made the newest and then corrupted, so the recovery must pass it over
         // and restore 41.
         const std::string snapshot42 = laid.SnapshotOf42();
         // Same size, other bytes: only the digest tells.
         const auto written = fs::last_write_time(snapshot42);
         std::string bytes = ReadFile(snapshot42);
         // Flipping the lowest bit of the last byte keeps the size equal, so a size check alone
         // would pass it.
         bytes.back() ^= 0x01;
         WriteFile(snapshot42, bytes);
         fs::last_write_time(snapshot42, written);
         laid.DamageActive();
         return laid.snapshot41_;
     },
     RollbackRecoveryFound::VerifiedSnapshot,
     "Corrupted active package was replaced by the newest verified rollback snapshot.", kRestoredSummary},
    // Not candidates: a pending snapshot and one whose sidecar lacks the record.
    {"damaged package, no usable snapshot",
     [](ActivatedInstall& laid) {
         const fs::path rollback = laid.install_.rollbackRoot();
         const std::string& snapshot41 = laid.snapshot41_;
         // A ".pending.vdp" name is the staging form of a snapshot name, so this copy and its
         // sidecar must not count as a finished snapshot.
         fs::copy_file(snapshot41, rollback / "gloamvale_client.build41.20260101T000000Z.pending.vdp");
         fs::copy_file(snapshot41 + ".install_state.json",
                       rollback / "gloamvale_client.build41.20260101T000000Z.pending.vdp.install_state.json");
         // other.vdp gets the real bytes but a sidecar with its last file record dropped, the
         // record the row's comment says it lacks.
         Update::LocalInstallState other = Update::LoadLocalInstallState(snapshot41 + ".install_state.json").state;
         other.files.pop_back();
         fs::copy_file(snapshot41, rollback / "other.vdp");
         EXPECT_TRUE(Update::SaveLocalInstallState(rollback / "other.vdp.install_state.json", other).ok);
         // Only snapshot 41 scans as a candidate, which shows both decoys are excluded. Once 41 is
         // removed the scan is empty and no snapshot verifies.
         EXPECT_EQ(ScanRollbackSnapshots(rollback, "Packages/gloamvale_client.vdp").size(), 1u);
         fs::remove(snapshot41);
         EXPECT_TRUE(ScanRollbackSnapshots(rollback, "Packages/gloamvale_client.vdp").empty());
         laid.DamageActive();
         return std::string();
     },
     RollbackRecoveryFound::NoVerifiedSnapshot,
     "Current and rollback packages are invalid; staging was cleared for manifest re-fetch.",
     "Rollback recovery: refetch-required (current=invalid, rollback=none, active-restored=no, state-restored=no, "
     "staging-cleared=yes, refetch=required, diagnostic=recorded)."},
};

// A healthy package and its state stay as they were; a restore leaves the
// snapshot's bytes and its saved state; staging is kept when healthy and
// emptied otherwise; snapshots are only read; the package folder ends with
// the package alone.
TEST(RecoveryStates, EachStateOnDiskAndItsOutcome) {
    for (const LaidOutState& row : kLaidOutStates) {
        SCOPED_TRACE(row.name);
        ActivatedInstall laid;
        const InstallFixture& install = laid.install_;
        // An empty return means nothing is to be restored, so the expected active bytes and state
        // are those on disk now. Otherwise they are the snapshot's bytes and its sidecar text.
        const std::string restored = row.layOut(laid);
        const std::string active = restored.empty() ? ReadFile(install.activePath()) : ReadFile(restored);
        // Byte-equal to the sidecar only because the fixture's sidecar already holds the current
        // install root. Recovery writes that root into the restored state, as the next test shows.
        const std::string state =
            restored.empty() ? ReadFile(install.statePath()) : ReadFile(restored + ".install_state.json");
        // Taken before recovery so the later comparison shows snapshots are only read: none
        // removed, renamed or added.
        const std::set<std::string> snapshots = RecoveryFolderNames(install.rollbackRoot());

        const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install.RecoveryRequest());

        EXPECT_EQ(kRollbackRecoveryFoundWords(result.found), kRollbackRecoveryFoundWords(row.found));
        EXPECT_EQ(result.message, row.message);
        EXPECT_EQ(FormatRollbackRecoverySummary(result), row.summary);
        // The token must follow succeeded: present for healthy and restored rows, empty for
        // refetch.
        EXPECT_EQ(result.validationToken, result.succeeded ? "Rollback and recovery validated" : "");
        EXPECT_EQ(result.activePath, install.activePath().string());
        EXPECT_EQ(result.restoredSnapshotPath, restored);
        EXPECT_EQ(ReadFile(install.activePath()), active);
        EXPECT_EQ(ReadFile(install.statePath()), state);
        // Leaves no ".failed-recovery" or ".rollback.pending.vdp" file, whether the recovery
        // created it or the row laid it out.
        EXPECT_EQ(RecoveryFolderNames(install.installRoot() / "Packages"),
                  std::set<std::string>{"gloamvale_client.vdp"});
        EXPECT_EQ(RecoveryFolderNames(install.rollbackRoot()), snapshots);
        if (row.found == RollbackRecoveryFound::PackageVerifies) {
            EXPECT_EQ(ReadFile(install.stagingRoot() / "leftover.vdp.part"), "partial");
        } else {
            // Staging must still exist as a folder after being emptied, so a later download has
            // somewhere to write.
            EXPECT_TRUE(fs::is_directory(install.stagingRoot()));
            EXPECT_TRUE(fs::is_empty(install.stagingRoot()));
        }
    }
}

// Recovery uses the current install root for the restored state's installRoot, not the one saved
// in the snapshot's sidecar.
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
    // The descriptor is opened before the rename, so it keeps naming the original folder after it
    // moves.
    const Core::Os::UniqueFd held = Core::Os::OpenFolder(install_.installRoot(), Core::Os::FolderRule::AsNamed, error);
    ASSERT_TRUE(held) << error.message();
    const fs::path moved = install_.installRoot().string() + ".moved";
    fs::rename(install_.installRoot(), moved);
    // A new, empty folder now sits at the old install path, with a Packages folder that the
    // restore must leave untouched.
    fs::create_directories(install_.installRoot() / "Packages");
    RollbackRecoveryRequest request = install_.RecoveryRequest();
    request.installRootFd = held.get();

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);

    EXPECT_EQ(result.status, RollbackRecoveryStatus::RestoredRollback) << result.message;
    // activePath still reports the path text of the request, even though the bytes went below the
    // held folder.
    EXPECT_EQ(result.activePath, install_.activePath().string());
    EXPECT_EQ(ReadFile(moved / "Packages" / "gloamvale_client.vdp"), ReadFile(snapshot41_));
    EXPECT_EQ(RecoveryFolderNames(moved / "Packages"), std::set<std::string>{"gloamvale_client.vdp"});
    EXPECT_TRUE(fs::is_empty(install_.installRoot() / "Packages"));
}

// When the state cannot be committed, the restore is undone. The damaged bytes return, and state
// and staging are untouched. rollbackVerified stays true while activeRestored is false, because
// the flags report what is left on disk.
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

// The package was missing before the recovery, so undoing a failed commit leaves it missing rather
// than keeping the snapshot's bytes.
TEST_F(Recovery, FailedCommitOfAMissingPackageLeavesNothing) {
    fs::remove(install_.activePath());
    fs::create_directories(install_.statePath().string() + ".tmp");

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(install_.RecoveryRequest());

    EXPECT_EQ(result.status, RollbackRecoveryStatus::StateCommitFailed);
    EXPECT_FALSE(fs::exists(install_.activePath()));
}

// Staging sits under a regular file, so it cannot be created. The first run restores the package
// but reports cleanup failure without a diagnostic. The second run, with snapshot 41 gone, cannot
// restore. Because staging was not cleared, refetch stays false, and a diagnostic is recorded.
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

    // The first run restored the package, so it is damaged again for the second.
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
    // HOME is pointed inside the temporary root so the "home" case names a folder the test owns.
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
    // Every case must be refused with the same status and message. A staging root is rejected when
    // it is the filesystem root (also as "/tmp/.."), relative, the home folder, or the install
    // root or anything containing it. It is also rejected when it is the rollback root, the state
    // folder, the active package's folder or file, the state file, or a snapshot. Relative state
    // or rollback paths, and a package path with "..", are refused too.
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
    // After all the refused requests the damaged package, the staging leftover, the state and the
    // snapshot are all still in place.
    EXPECT_EQ(ReadFile(install_.activePath()), "damaged bytes");
    EXPECT_TRUE(fs::exists(install_.stagingRoot() / "leftover.vdp.part"));
    EXPECT_TRUE(fs::exists(install_.statePath()));
    EXPECT_TRUE(fs::is_regular_file(snapshot41_));
}

TEST_F(Recovery, StateAndRecordProblems) {
    RollbackRecoveryRequest request = install_.RecoveryRequest();
    // A package path absent from the install state gives InventoryInvalid.
    request.activeRelativePath = "Packages/other.vdp";
    RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);
    EXPECT_EQ(result.status, RollbackRecoveryStatus::InventoryInvalid);
    EXPECT_EQ(result.message, "Install state does not contain the active package record.");

    // A state file of "{}" fails validation. Recovery stops before doing anything, so the staging
    // leftover remains.
    WriteFile(install_.statePath(), "{}");
    result = RecoverActivePackageAtStartup(install_.RecoveryRequest());
    EXPECT_EQ(result.status, RollbackRecoveryStatus::InstallStateUnavailable);
    EXPECT_EQ(result.message, "Validated install state is required before startup recovery.");
    EXPECT_TRUE(fs::exists(install_.stagingRoot() / "leftover.vdp.part"));
}

// Each of the three artifacts on its own makes activation refuse with RecoveryArtifactPresent. A
// recovery on the healthy package then reports Healthy and removes the artifact, and the same
// activation succeeds.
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

// The forms of the package checks that take a held file or folder read what
// they hold: the package opened before another took its name, or the
// package in the folder opened before another folder took the folder's name.
TEST(VerifyInstalledPackageTest, HeldFormsReadTheFileTheyHold) {
    InstallFixture install;
    const Update::InstalledFile record = install.ActiveRecord();
    const fs::path packages = install.activePath().parent_path();
    const std::string name = install.activePath().filename().string();
    // Both descriptors are taken before the swap. Afterwards only the held forms still reach the
    // original folder and file.
    const Core::Os::UniqueFd folder = Testing::HoldFolder(packages);
    std::error_code error;
    const Core::Os::UniqueFd file = Core::Os::OpenRegularFile(install.activePath(), O_RDONLY, error);
    ASSERT_TRUE(file) << error.message();

    // Another folder takes the folder's name, holding no package.
    fs::rename(packages, packages.string() + ".aside");
    WriteFile(install.activePath(), "not a package");
    struct Case {
        const char* name;
        std::function<bool()> check;
        bool verifies;
    };
    // Path forms see the replacement folder and its non-package file. The held folder and the open
    // file still read the recorded package.
    const Case folderSwapped[] = {
        {"by path", [&] { return VerifyInstalledPackage(install.activePath(), record); }, false},
        {"mount by path", [&] { return VerifyVdpRuntimeMount(install.activePath()); }, false},
        {"at the held folder", [&] { return VerifyInstalledPackageAt(folder.get(), name, record); }, true},
        {"mount at the held folder", [&] { return VerifyVdpRuntimeMountAt(folder.get(), name); }, true},
        {"the open package", [&] { return VerifyInstalledPackage(file.get(), name, record); }, true},
    };
    for (const Case& c : folderSwapped) {
        EXPECT_EQ(c.check(), c.verifies) << c.name;
    }

    // Within the held folder, another file takes the package's name: only
    // the package held open is still the recorded one.
    WriteFile(packages.string() + ".aside/other.vdp", Testing::PackageBytes("another client"));
    fs::rename(packages.string() + ".aside/other.vdp", packages.string() + ".aside/" + name);
    // The name in the held folder now holds another valid package, so the record check fails while
    // the mount check passes. The mount check does not compare against the record. The open
    // descriptor still reads the recorded bytes.
    EXPECT_FALSE(VerifyInstalledPackageAt(folder.get(), name, record));
    EXPECT_TRUE(VerifyVdpRuntimeMountAt(folder.get(), name)) << "a package, but not the recorded one";
    EXPECT_TRUE(VerifyInstalledPackage(file.get(), name, record));
}

TEST(RecoveryWords, FoundTable) {
    using Found = RollbackRecoveryFound;
    // Each of the three values must have its own word, and a value outside the table must read as
    // "package-verifies".
    Testing::ExpectOneWordPerValue(Found::NoVerifiedSnapshot, kRollbackRecoveryFoundWords,
                                   {{Found::PackageVerifies, "package-verifies"},
                                    {Found::VerifiedSnapshot, "verified-snapshot"},
                                    {Found::NoVerifiedSnapshot, "no-verified-snapshot"}},
                                   "package-verifies");
}

TEST(RecoveryWords, StatusTable) {
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(0)), "healthy");
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(6)), "restore-failed");
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(8)), "staging-cleanup-failed");
    // 9 is one past the last status, so it takes the fallback word.
    EXPECT_EQ(RollbackRecoveryStatusName(static_cast<RollbackRecoveryStatus>(9)), "invalid-request");
}

}  // namespace
}  // namespace Gloamvale::Trust
