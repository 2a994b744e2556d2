#include "trust/package_activation.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/mapped_file.h"
#include "trust/activation_faults.h"
#include "trust/activation_paths.h"
#include "trust/file_digests.h"
#include "trust/hex_text.h"
#include "trust/rollback_recovery.h"
#include "trust/rollback_retention.h"
#include "trust/rollback_snapshot_name.h"
#include "trust/sha256_digest.h"
#include "trust/vdp_mount.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Launcher {
namespace {

using Status = PackageActivationStatus;
namespace fs = std::filesystem;

constexpr std::string_view kPathsInvalid = "Install paths are empty, non-absolute, or unsafe.";
constexpr std::string_view kGatesRejected =
    "Hash, signature, manifest-signature, or complete-staging gates did not pass.";
constexpr std::string_view kStagedMissing = "Verified staged package file is unavailable.";
constexpr std::string_view kStateUnavailable = "A validated current install state is required before activation.";
constexpr std::string_view kStateRootMismatch =
    "The validated current install state does not own the requested install root.";
constexpr std::string_view kSnapshotUnavailable =
    "The validated manifest snapshot recorded by the next install state is unavailable.";
constexpr std::string_view kSnapshotMismatch = "The signed manifest bytes do not match the recorded manifest snapshot.";
constexpr std::string_view kActiveMissing = "A known-good active VDP is required before update activation.";
constexpr std::string_view kActiveOutsideRoot = "The active package resolves outside the validated install root.";
constexpr std::string_view kActiveInvalid = "The current active VDP did not pass the runtime mount check.";
constexpr std::string_view kArtifactPresent = "A previous activation transaction artifact already exists.";
constexpr std::string_view kPendingFolderFailed = "The active package directory could not be prepared.";
constexpr std::string_view kPendingCopyFailed =
    "The verified staged package could not be copied to the pending sibling.";
constexpr std::string_view kPendingHashMismatch =
    "The pending package bytes no longer match the verified staged digest.";
constexpr std::string_view kPendingInvalid = "The pending package failed the VDP runtime mount check.";
constexpr std::string_view kRollbackRootFailed = "The rollback snapshot root could not be prepared.";
constexpr std::string_view kSnapshotCopyFailed = "The known-good active VDP could not be copied to rollback staging.";
constexpr std::string_view kSnapshotInvalid = "The prepared rollback snapshot failed the VDP runtime mount check.";
constexpr std::string_view kSnapshotFinalizeFailed = "The verified rollback snapshot could not be finalized.";
constexpr std::string_view kSidecarFailed = "The install state matching the rollback snapshot could not be preserved.";
constexpr std::string_view kPreActivationFailed = "The current install state could not be preserved before activation.";
constexpr std::string_view kPendingSizeFailed = "The pending package size cannot be represented in install state.";
constexpr std::string_view kNextStateInvalid = "The next install state is invalid.";
constexpr std::string_view kMoveAsideFailed = "The active VDP could not move into the transaction recovery slot.";
constexpr std::string_view kSwapRestored = "Pending activation failed and the prior active VDP was restored.";
constexpr std::string_view kSwapNotRestored =
    "Pending activation failed and the prior active VDP could not be restored.";
constexpr std::string_view kMountRestored = "Activated VDP failed mount verification and the prior VDP was restored.";
constexpr std::string_view kMountNotRestored = "Activated VDP failed mount verification and restore also failed.";
constexpr std::string_view kCommitRestored = "Install-state commit failed and the prior active install was restored.";
constexpr std::string_view kCommitNotRestored =
    "Install-state commit failed and the prior install could not be fully restored.";
constexpr std::string_view kActivated =
    "Verified staged VDP activated atomically, mounted, and committed to install state.";

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && !error;
}

// Anything at the path, a dangling symlink included; a failed query counts as
// nothing there.
bool SomethingExists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && fs::exists(status);
}

void RemoveQuietly(const fs::path& path) {
    if (!path.empty()) {
        std::error_code error;
        fs::remove(path, error);
    }
}

fs::path ParentOrCurrent(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool CreateFolders(const fs::path& folder) {
    std::error_code error;
    error = Core::Os::CreateFoldersWithMode(folder);
    return !error && fs::is_directory(folder, error) && !error;
}

bool Fails(ActivationStep step) { return ActivationFaultInjected(step); }

bool CopySynced(const fs::path& from, const fs::path& to) { return !Core::Os::CopyFileSynced(from, to); }

bool MoveOver(const fs::path& from, const fs::path& to) {
    if (Core::Os::ReplacingMove(from, to)) {
        return false;
    }
    Core::Os::SyncDirectory(ParentOrCurrent(to));
    return true;
}

PackageHashVerificationResult HashWithoutSideEffects(const fs::path& path, std::string_view expectedSha256) {
    PackageHashVerificationOptions options;
    options.quarantineOnMismatch = false;
    options.writeMetadata = false;
    return VerifyStagedPackageHash(path, expectedSha256, options);
}

bool DigestMatches(const fs::path& path, std::string_view expectedSha256) {
    return HashWithoutSideEffects(path, expectedSha256).hashVerified;
}

// The state with a record of the active package (its size and digest as read
// now) in place of any it had. False when the package cannot be read.
bool AddActiveRecord(LocalInstallState& state, const fs::path& active, const std::string& relativeGeneric) {
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    if (!Sha256OfFile(active, digest, size)) {
        return false;
    }
    RemoveInstalledFileEntries(state.files, relativeGeneric);
    state.files.push_back(InstalledFile{relativeGeneric, size, EncodeLowerHex(digest)});
    return true;
}

bool GatesPass(const PackageActivationRequest& request) {
    const PackageHashVerificationResult& hash = request.hashResult;
    const PackageSignatureVerificationResult& signature = request.signatureResult;
    const auto verified = static_cast<std::uint32_t>(PackageHashStatus::Verified);
    const auto signatureVerified = static_cast<std::uint32_t>(PackageSignatureStatus::Verified);
    return request.completeStaging && hash.hashVerified && hash.status == verified && !hash.observedSha256.empty() &&
           signature.signatureVerified && signature.status == signatureVerified && signature.hashVerified &&
           signature.packageSignatureVerified && signature.manifestSignatureVerified && signature.installAllowed &&
           signature.verifiedPackageSha256 == hash.observedSha256 && !signature.verifiedManifestSha256.empty() &&
           PathsEquivalent(request.stagedPackagePath, fs::path(hash.stagedPath)) &&
           PathsEquivalent(request.stagedPackagePath, fs::path(signature.stagedPath));
}

// Component-by-component equality of two normalised paths.
bool SameComponents(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const fs::path& x, const fs::path& y) { return x.native() == y.native(); });
}

}  // namespace

bool VerifyVdpRuntimeMount(const fs::path& path) {
    std::error_code error;
    const Core::Os::MappedFile view = Core::Os::MappedFile::Open(path, error);
    if (error) {
        return false;
    }
    return MountVdpPackage(path.filename().string(), view.bytes()).mounted;
}

bool RestoreFileFromBackup(const fs::path& target, const fs::path& backup) {
    if (!MoveOver(backup, target)) {
        return false;
    }
    return VerifyVdpRuntimeMount(target);
}

bool RestoreInstallStateFromBackup(const fs::path& statePath, const fs::path& backup) {
    if (!MoveOver(backup, statePath)) {
        return false;
    }
    return LoadLocalInstallState(statePath).ok;
}

std::size_t RemoveInstalledFileEntries(std::vector<InstalledFile>& files, std::string_view relativePath) {
    const auto removed = std::remove_if(files.begin(), files.end(),
                                        [&](const InstalledFile& file) { return file.relativePath == relativePath; });
    const auto count = static_cast<std::size_t>(std::distance(removed, files.end()));
    files.erase(removed, files.end());
    return count;
}

ActivationArtifacts ActivationArtifactsFor(const fs::path& activePath, const fs::path& installStatePath) {
    ActivationArtifacts artifacts;
    artifacts.previous = WithSuffix(activePath, ".previous");
    artifacts.pending = activePath.parent_path() / (activePath.stem().string() + ".pending.vdp");
    artifacts.preActivation = WithSuffix(installStatePath, ".pre-activation");
    return artifacts;
}

PackageActivationResult ActivateVerifiedPackage(const PackageActivationRequest& request,
                                                const InstallStateCommitter& committer) {
    PackageActivationResult result;
    try {
        result.stagedPath = request.stagedPackagePath.string();

        // Request paths.
        std::error_code error;
        const fs::path root = NormalizeAbsolutePath(request.installRoot, error);
        const std::string relativeText = request.activeRelativePath.string();
        if (error || root.empty() || !IsSafeVdpPackagePath(relativeText) || request.installStatePath.empty() ||
            request.rollbackRoot.empty() || !request.rollbackRoot.is_absolute()) {
            return FinishActivation(result, Status::InvalidRequest, kPathsInvalid);
        }
        const std::string relativeGeneric = GenericRelativePath(relativeText);
        const fs::path active = root / relativeGeneric;
        const ActivationArtifacts artifacts = ActivationArtifactsFor(active, request.installStatePath);
        const fs::path& pending = artifacts.pending;
        const fs::path& previous = artifacts.previous;
        const fs::path& preActivation = artifacts.preActivation;
        const fs::path activeFolder = active.parent_path();
        const fs::path& statePath = request.installStatePath;
        result.activePath = active.string();
        result.pendingPath = pending.string();

        if (!GatesPass(request)) {
            return FinishActivation(result, Status::VerificationGateRejected, kGatesRejected);
        }
        result.gatesPassed = true;

        if (!IsRegularFile(request.stagedPackagePath)) {
            return FinishActivation(result, Status::StagedPackageMissing, kStagedMissing);
        }

        const LocalInstallStateResult current = LoadLocalInstallState(statePath);
        if (!current.ok) {
            return FinishActivation(result, Status::InstallStateUnavailable, kStateUnavailable);
        }
        const fs::path currentRoot = NormalizeAbsolutePath(fs::path(current.state.installRoot), error);
        if (error || !SameComponents(currentRoot, root)) {
            return FinishActivation(result, Status::InstallStateUnavailable, kStateRootMismatch);
        }

        const fs::path manifestSnapshot(request.nextInstallState.manifestSnapshotPath);
        if (manifestSnapshot.empty() || !IsRegularFile(manifestSnapshot)) {
            return FinishActivation(result, Status::ManifestSnapshotUnavailable, kSnapshotUnavailable);
        }
        if (!DigestMatches(manifestSnapshot, request.signatureResult.verifiedManifestSha256)) {
            return FinishActivation(result, Status::ManifestSnapshotMismatch, kSnapshotMismatch);
        }

        if (!IsRegularFile(active)) {
            return FinishActivation(result, Status::ActivePackageMissing, kActiveMissing);
        }
        if (!IsPathWithinRoot(root, active)) {
            return FinishActivation(result, Status::InvalidRequest, kActiveOutsideRoot);
        }
        if (!VerifyVdpRuntimeMount(active)) {
            return FinishActivation(result, Status::ActivePackageInvalid, kActiveInvalid);
        }

        if (SomethingExists(previous) || SomethingExists(pending) || SomethingExists(preActivation)) {
            return FinishActivation(result, Status::RecoveryArtifactPresent, kArtifactPresent);
        }

        // A first install placed by hand has no record of the active package.
        // Without one, the snapshot's sidecar and every state a failure puts
        // back would be useless to the startup recovery, so the package (which
        // just mounted) is recorded before anything else changes.
        LocalInstallState currentState = current.state;
        if (!FindInstalledFile(currentState, relativeGeneric)) {
            if (Fails(ActivationStep::RecordActivePackage) || !AddActiveRecord(currentState, active, relativeGeneric) ||
                !SaveLocalInstallState(statePath, currentState).ok) {
                return FinishActivation(result, Status::RollbackSnapshotFailed, kPreActivationFailed);
            }
        }

        // Pending sibling: a synced copy of the staged package beside the active one.
        if (Fails(ActivationStep::CreatePendingFolder) || !CreateFolders(activeFolder)) {
            return FinishActivation(result, Status::PendingCopyFailed, kPendingFolderFailed);
        }
        // The pending copy is hashed as it is written: its digest is of the
        // bytes that went into it, without reading them back.
        std::array<std::uint8_t, 32> pendingDigest{};
        std::uint64_t pendingCopied = 0;
        if (Fails(ActivationStep::CopyPending) ||
            !CopyFileSyncedTakingSha256(request.stagedPackagePath, pending, pendingDigest, pendingCopied)) {
            // A partial copy would block every later activation.
            RemoveQuietly(pending);
            return FinishActivation(result, Status::PendingCopyFailed, kPendingCopyFailed);
        }
        // The install state records the digest as this check reports it.
        std::array<std::uint8_t, 32> verifiedDigest{};
        const bool pendingMatches = ParseHexDigest(request.hashResult.observedSha256, verifiedDigest) &&
                                    sodium_memcmp(pendingDigest.data(), verifiedDigest.data(), 32) == 0;
        const std::string pendingSha256 = EncodeLowerHex(pendingDigest);
        if (Fails(ActivationStep::HashPending) || !pendingMatches) {
            RemoveQuietly(pending);
            return FinishActivation(result, Status::PendingHashMismatch, kPendingHashMismatch);
        }
        result.pendingHashVerified = true;
        if (Fails(ActivationStep::MountPending) || !VerifyVdpRuntimeMount(pending)) {
            RemoveQuietly(pending);
            return FinishActivation(result, Status::PendingPackageInvalid, kPendingInvalid);
        }
        result.pendingMountVerified = true;

        // Rollback snapshot of the current package and its install state.
        if (Fails(ActivationStep::CreateRollbackRoot) || !CreateFolders(request.rollbackRoot)) {
            RemoveQuietly(pending);
            return FinishActivation(result, Status::RollbackSnapshotFailed, kRollbackRootFailed);
        }
        const RollbackSnapshotName snapshot = ChooseRollbackSnapshotName(
            request.rollbackRoot, active.stem().string(), currentState.installedGameBuild, UtcStampForFileName);
        result.rollbackSnapshotPath = snapshot.snapshotPath.string();
        result.rollbackInstallStatePath = snapshot.sidecarPath.string();
        const auto dropSnapshotStaging = [&] {
            RemoveQuietly(pending);
            RemoveQuietly(snapshot.stagingPath);
            if (snapshot.claimed) {
                RemoveQuietly(snapshot.snapshotPath);
            }
        };
        // The active package is only ever replaced by a rename, never written
        // in place, so a hard link keeps its bytes as they are now.
        if (Fails(ActivationStep::CopySnapshotStaging) ||
            Core::Os::LinkOrCopyFileSynced(active, snapshot.stagingPath)) {
            dropSnapshotStaging();
            return FinishActivation(result, Status::RollbackSnapshotFailed, kSnapshotCopyFailed);
        }
        if (Fails(ActivationStep::MountSnapshotStaging) || !VerifyVdpRuntimeMount(snapshot.stagingPath)) {
            dropSnapshotStaging();
            return FinishActivation(result, Status::RollbackSnapshotInvalid, kSnapshotInvalid);
        }
        if (Fails(ActivationStep::FinalizeSnapshot) || FinalizeRollbackSnapshot(snapshot)) {
            dropSnapshotStaging();
            return FinishActivation(result, Status::RollbackSnapshotFailed, kSnapshotFinalizeFailed);
        }
        // A link keeps the time the package was written; the recovery orders
        // snapshots by the time they were taken.
        std::error_code timeError;
        fs::last_write_time(snapshot.snapshotPath, fs::file_time_type::clock::now(), timeError);
        Core::Os::SyncDirectory(request.rollbackRoot);
        result.rollbackPrepared = true;
        if (Fails(ActivationStep::SaveSnapshotSidecar) ||
            !SaveLocalInstallState(snapshot.sidecarPath, currentState).ok) {
            RemoveQuietly(pending);
            RemoveQuietly(snapshot.snapshotPath);
            return FinishActivation(result, Status::RollbackSnapshotFailed, kSidecarFailed);
        }

        // Pre-activation copy of the install state file.
        RemoveQuietly(preActivation);
        if (Fails(ActivationStep::CopyPreActivationState) || !CopySynced(statePath, preActivation)) {
            RemoveQuietly(pending);
            RemoveQuietly(preActivation);
            return FinishActivation(result, Status::RollbackSnapshotFailed, kPreActivationFailed);
        }

        // The state to commit: the next state with this root and the new package's entry.
        LocalInstallState finalState = request.nextInstallState;
        finalState.installRoot = root.string();
        RemoveInstalledFileEntries(finalState.files, relativeGeneric);
        const std::uintmax_t pendingSize = fs::file_size(pending, error);
        if (error || pendingSize > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
            RemoveQuietly(pending);
            RemoveQuietly(preActivation);
            return FinishActivation(result, Status::InvalidRequest, kPendingSizeFailed);
        }
        finalState.files.push_back(
            InstalledFile{relativeGeneric, static_cast<std::uint64_t>(pendingSize), pendingSha256});
        if (!ValidateLocalInstallState(finalState).empty()) {
            RemoveQuietly(pending);
            RemoveQuietly(preActivation);
            return FinishActivation(result, Status::InvalidRequest, kNextStateInvalid);
        }

        // The swap.
        if (Fails(ActivationStep::MoveActiveToPrevious) || !MoveOver(active, previous)) {
            RemoveQuietly(pending);
            RemoveQuietly(preActivation);
            return FinishActivation(result, Status::ActiveSwapFailed, kMoveAsideFailed);
        }
        result.activeMovedToPrevious = true;
        if (Fails(ActivationStep::MovePendingToActive) || !MoveOver(pending, active)) {
            result.restored = RestoreFileFromBackup(active, previous);
            RemoveQuietly(preActivation);
            RemoveQuietly(pending);
            return result.restored ? FinishActivation(result, Status::ActiveSwapFailed, kSwapRestored)
                                   : FinishActivation(result, Status::RestoreFailed, kSwapNotRestored);
        }
        if (Fails(ActivationStep::MountActive) || !VerifyVdpRuntimeMount(active)) {
            result.restored = RestoreFileFromBackup(active, previous);
            RemoveQuietly(preActivation);
            return result.restored ? FinishActivation(result, Status::ActivatedPackageInvalid, kMountRestored)
                                   : FinishActivation(result, Status::RestoreFailed, kMountNotRestored);
        }
        result.activeMountVerified = true;

        bool committed = false;
        if (!Fails(ActivationStep::CommitState)) {
            const LocalInstallStateResult commit =
                committer ? committer(statePath, finalState) : SaveLocalInstallState(statePath, finalState);
            committed = commit.ok;
        }
        if (!committed) {
            const bool packageBack = RestoreFileFromBackup(active, previous);
            const bool stateBack = RestoreInstallStateFromBackup(statePath, preActivation);
            result.restored = packageBack && stateBack;
            return result.restored ? FinishActivation(result, Status::StateCommitFailed, kCommitRestored)
                                   : FinishActivation(result, Status::RestoreFailed, kCommitNotRestored);
        }
        result.installStateUpdated = true;

        // Clean-up; a leftover is cleared by the next startup recovery.
        if (!Fails(ActivationStep::RemovePrevious)) {
            RemoveQuietly(previous);
        }
        if (!Fails(ActivationStep::RemovePreActivationState)) {
            RemoveQuietly(preActivation);
        }
        PruneRollbackSnapshots(request.rollbackRoot, relativeGeneric, snapshot.snapshotPath);
        result.activated = true;
        result.validationToken = std::string(kActivationValidationToken);
        return FinishActivation(result, Status::Activated, kActivated);
    } catch (const std::exception&) {
        // Only allocation can throw here; report it as a refused request.
        result.activated = false;
        result.validationToken.clear();
        return FinishActivation(result, Status::InvalidRequest, kPathsInvalid);
    }
}

}  // namespace Gloamvale::Launcher
