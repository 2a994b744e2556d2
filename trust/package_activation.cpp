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
#include "core/status_result.h"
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

namespace {

using ActivationOutcome = Core::StepOutcome<Status>;
using ActivationFailure = Core::StepFailure<Status>;

// What the checks of the request settle for the steps after them.
struct ActivationPlan {
    fs::path root;
    std::string relativeGeneric;
    fs::path active;
    ActivationArtifacts artifacts;
    LocalInstallState currentState;
    RollbackSnapshotName snapshot;
    std::string pendingSha256;
    LocalInstallState finalState;
};

// The request's own paths: the install root, a safe relative package path
// and absolute rollback and state places. Everything later is derived from
// them, so nothing is touched before they hold.
ActivationOutcome ResolvePaths(const PackageActivationRequest& request, ActivationPlan& plan,
                               PackageActivationResult& result) {
    std::error_code error;
    plan.root = NormalizeAbsolutePath(request.installRoot, error);
    const std::string relativeText = request.activeRelativePath.string();
    if (error || plan.root.empty() || !IsSafeVdpPackagePath(relativeText) || request.installStatePath.empty() ||
        request.rollbackRoot.empty() || !request.rollbackRoot.is_absolute()) {
        return ActivationFailure{Status::InvalidRequest, std::string(kPathsInvalid)};
    }
    plan.relativeGeneric = GenericRelativePath(relativeText);
    plan.active = plan.root / plan.relativeGeneric;
    plan.artifacts = ActivationArtifactsFor(plan.active, request.installStatePath);
    result.activePath = plan.active.string();
    result.pendingPath = plan.artifacts.pending.string();
    return std::nullopt;
}

// Validate: the gates passed for this very file, the current install state
// owns this root, the signed manifest is the recorded snapshot, the active
// package is a mounting file inside the root, and no earlier transaction
// left anything behind. Only then may anything change.
ActivationOutcome Validate(const PackageActivationRequest& request, ActivationPlan& plan,
                           PackageActivationResult& result) {
    if (!GatesPass(request)) {
        return ActivationFailure{Status::VerificationGateRejected, std::string(kGatesRejected)};
    }
    result.gatesPassed = true;
    if (!IsRegularFile(request.stagedPackagePath)) {
        return ActivationFailure{Status::StagedPackageMissing, std::string(kStagedMissing)};
    }
    const LocalInstallStateResult current = LoadLocalInstallState(request.installStatePath);
    if (!current.ok) {
        return ActivationFailure{Status::InstallStateUnavailable, std::string(kStateUnavailable)};
    }
    std::error_code error;
    const fs::path currentRoot = NormalizeAbsolutePath(fs::path(current.state.installRoot), error);
    if (error || !SameComponents(currentRoot, plan.root)) {
        return ActivationFailure{Status::InstallStateUnavailable, std::string(kStateRootMismatch)};
    }
    plan.currentState = current.state;

    const fs::path manifestSnapshot(request.nextInstallState.manifestSnapshotPath);
    if (manifestSnapshot.empty() || !IsRegularFile(manifestSnapshot)) {
        return ActivationFailure{Status::ManifestSnapshotUnavailable, std::string(kSnapshotUnavailable)};
    }
    if (!DigestMatches(manifestSnapshot, request.signatureResult.verifiedManifestSha256)) {
        return ActivationFailure{Status::ManifestSnapshotMismatch, std::string(kSnapshotMismatch)};
    }

    if (!IsRegularFile(plan.active)) {
        return ActivationFailure{Status::ActivePackageMissing, std::string(kActiveMissing)};
    }
    if (!IsPathWithinRoot(plan.root, plan.active)) {
        return ActivationFailure{Status::InvalidRequest, std::string(kActiveOutsideRoot)};
    }
    if (!VerifyVdpRuntimeMount(plan.active)) {
        return ActivationFailure{Status::ActivePackageInvalid, std::string(kActiveInvalid)};
    }
    const ActivationArtifacts& artifacts = plan.artifacts;
    if (SomethingExists(artifacts.previous) || SomethingExists(artifacts.pending) ||
        SomethingExists(artifacts.preActivation)) {
        return ActivationFailure{Status::RecoveryArtifactPresent, std::string(kArtifactPresent)};
    }
    return std::nullopt;
}

// A first install placed by hand has no record of the active package.
// Without one, the snapshot's sidecar and every state a failure puts back
// would be useless to the startup recovery, so the package (which just
// mounted) is recorded before anything else changes.
ActivationOutcome RecordHandPlacedPackage(const PackageActivationRequest& request, ActivationPlan& plan) {
    if (FindInstalledFile(plan.currentState, plan.relativeGeneric)) {
        return std::nullopt;
    }
    if (Fails(ActivationStep::RecordActivePackage) ||
        !AddActiveRecord(plan.currentState, plan.active, plan.relativeGeneric) ||
        !SaveLocalInstallState(request.installStatePath, plan.currentState).ok) {
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kPreActivationFailed)};
    }
    return std::nullopt;
}

// Stage the pending copy: a synced copy of the staged package beside the
// active one, so the swap is a rename within one folder. It is hashed as it
// is written (its digest is of the bytes that went into it, without reading
// them back) and must mount. A partial or wrong copy is removed: it would
// block every later activation.
ActivationOutcome StagePendingCopy(const PackageActivationRequest& request, ActivationPlan& plan,
                                   PackageActivationResult& result) {
    const fs::path& pending = plan.artifacts.pending;
    if (Fails(ActivationStep::CreatePendingFolder) || !CreateFolders(plan.active.parent_path())) {
        return ActivationFailure{Status::PendingCopyFailed, std::string(kPendingFolderFailed)};
    }
    std::array<std::uint8_t, 32> pendingDigest{};
    std::uint64_t pendingCopied = 0;
    if (Fails(ActivationStep::CopyPending) ||
        !CopyFileSyncedTakingSha256(request.stagedPackagePath, pending, pendingDigest, pendingCopied)) {
        RemoveQuietly(pending);
        return ActivationFailure{Status::PendingCopyFailed, std::string(kPendingCopyFailed)};
    }
    // The install state records the digest as this check reports it.
    std::array<std::uint8_t, 32> verifiedDigest{};
    const bool pendingMatches = ParseHexDigest(request.hashResult.observedSha256, verifiedDigest) &&
                                sodium_memcmp(pendingDigest.data(), verifiedDigest.data(), 32) == 0;
    plan.pendingSha256 = EncodeLowerHex(pendingDigest);
    if (Fails(ActivationStep::HashPending) || !pendingMatches) {
        RemoveQuietly(pending);
        return ActivationFailure{Status::PendingHashMismatch, std::string(kPendingHashMismatch)};
    }
    result.pendingHashVerified = true;
    if (Fails(ActivationStep::MountPending) || !VerifyVdpRuntimeMount(pending)) {
        RemoveQuietly(pending);
        return ActivationFailure{Status::PendingPackageInvalid, std::string(kPendingInvalid)};
    }
    result.pendingMountVerified = true;
    return std::nullopt;
}

// Take the snapshot: the current package under a fresh rollback name, proved
// to mount, with the install state that matches it beside it, and a copy of
// the state file the commit may have to put back. The pending copy goes with
// any failure here: nothing has changed yet.
ActivationOutcome TakeRollbackSnapshot(const PackageActivationRequest& request, ActivationPlan& plan,
                                       PackageActivationResult& result) {
    const fs::path& pending = plan.artifacts.pending;
    const fs::path& preActivation = plan.artifacts.preActivation;
    if (Fails(ActivationStep::CreateRollbackRoot) || !CreateFolders(request.rollbackRoot)) {
        RemoveQuietly(pending);
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kRollbackRootFailed)};
    }
    plan.snapshot = ChooseRollbackSnapshotName(request.rollbackRoot, plan.active.stem().string(),
                                               plan.currentState.installedGameBuild, UtcStampForFileName);
    const RollbackSnapshotName& snapshot = plan.snapshot;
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
        Core::Os::LinkOrCopyFileSynced(plan.active, snapshot.stagingPath)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSnapshotCopyFailed)};
    }
    if (Fails(ActivationStep::MountSnapshotStaging) || !VerifyVdpRuntimeMount(snapshot.stagingPath)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotInvalid, std::string(kSnapshotInvalid)};
    }
    if (Fails(ActivationStep::FinalizeSnapshot) || FinalizeRollbackSnapshot(snapshot)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSnapshotFinalizeFailed)};
    }
    // A link keeps the time the package was written; the recovery orders
    // snapshots by the time they were taken.
    std::error_code timeError;
    fs::last_write_time(snapshot.snapshotPath, fs::file_time_type::clock::now(), timeError);
    Core::Os::SyncDirectory(request.rollbackRoot);
    result.rollbackPrepared = true;
    if (Fails(ActivationStep::SaveSnapshotSidecar) ||
        !SaveLocalInstallState(snapshot.sidecarPath, plan.currentState).ok) {
        RemoveQuietly(pending);
        RemoveQuietly(snapshot.snapshotPath);
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSidecarFailed)};
    }

    RemoveQuietly(preActivation);
    if (Fails(ActivationStep::CopyPreActivationState) || !CopySynced(request.installStatePath, preActivation)) {
        RemoveQuietly(pending);
        RemoveQuietly(preActivation);
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kPreActivationFailed)};
    }
    return std::nullopt;
}

// Build the state: the next state with this root and the new package's entry
// (the size of the pending copy and the digest taken while writing it). It
// must validate before the swap, so a commit never fails for its content.
ActivationOutcome BuildFinalState(const PackageActivationRequest& request, ActivationPlan& plan) {
    const auto dropTransactionFiles = [&] {
        RemoveQuietly(plan.artifacts.pending);
        RemoveQuietly(plan.artifacts.preActivation);
    };
    plan.finalState = request.nextInstallState;
    plan.finalState.installRoot = plan.root.string();
    RemoveInstalledFileEntries(plan.finalState.files, plan.relativeGeneric);
    std::error_code error;
    const std::uintmax_t pendingSize = fs::file_size(plan.artifacts.pending, error);
    if (error || pendingSize > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) {
        dropTransactionFiles();
        return ActivationFailure{Status::InvalidRequest, std::string(kPendingSizeFailed)};
    }
    plan.finalState.files.push_back(
        InstalledFile{plan.relativeGeneric, static_cast<std::uint64_t>(pendingSize), plan.pendingSha256});
    if (!ValidateLocalInstallState(plan.finalState).empty()) {
        dropTransactionFiles();
        return ActivationFailure{Status::InvalidRequest, std::string(kNextStateInvalid)};
    }
    return std::nullopt;
}

// Swap: the active package moves aside to its ".previous" name, the pending
// copy takes its place and must mount. From the first rename on, a failure
// puts the previous package back.
ActivationOutcome SwapPackages(ActivationPlan& plan, PackageActivationResult& result) {
    const fs::path& active = plan.active;
    const ActivationArtifacts& artifacts = plan.artifacts;
    if (Fails(ActivationStep::MoveActiveToPrevious) || !MoveOver(active, artifacts.previous)) {
        RemoveQuietly(artifacts.pending);
        RemoveQuietly(artifacts.preActivation);
        return ActivationFailure{Status::ActiveSwapFailed, std::string(kMoveAsideFailed)};
    }
    result.activeMovedToPrevious = true;
    if (Fails(ActivationStep::MovePendingToActive) || !MoveOver(artifacts.pending, active)) {
        result.restored = RestoreFileFromBackup(active, artifacts.previous);
        RemoveQuietly(artifacts.preActivation);
        RemoveQuietly(artifacts.pending);
        return result.restored ? ActivationFailure{Status::ActiveSwapFailed, std::string(kSwapRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kSwapNotRestored)};
    }
    if (Fails(ActivationStep::MountActive) || !VerifyVdpRuntimeMount(active)) {
        result.restored = RestoreFileFromBackup(active, artifacts.previous);
        RemoveQuietly(artifacts.preActivation);
        return result.restored ? ActivationFailure{Status::ActivatedPackageInvalid, std::string(kMountRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kMountNotRestored)};
    }
    result.activeMountVerified = true;
    return std::nullopt;
}

// The commit of the built state ends the transaction; when it fails, both
// the previous package and the state copied before the swap go back.
ActivationOutcome CommitState(const PackageActivationRequest& request, const InstallStateCommitter& committer,
                              const ActivationPlan& plan, PackageActivationResult& result) {
    const fs::path& statePath = request.installStatePath;
    bool committed = false;
    if (!Fails(ActivationStep::CommitState)) {
        const LocalInstallStateResult commit =
            committer ? committer(statePath, plan.finalState) : SaveLocalInstallState(statePath, plan.finalState);
        committed = commit.ok;
    }
    if (!committed) {
        const bool packageBack = RestoreFileFromBackup(plan.active, plan.artifacts.previous);
        const bool stateBack = RestoreInstallStateFromBackup(statePath, plan.artifacts.preActivation);
        result.restored = packageBack && stateBack;
        return result.restored ? ActivationFailure{Status::StateCommitFailed, std::string(kCommitRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kCommitNotRestored)};
    }
    result.installStateUpdated = true;
    return std::nullopt;
}

// Clean-up; a leftover is cleared by the next startup recovery.
void RemoveTransactionFiles(const PackageActivationRequest& request, const ActivationPlan& plan) {
    if (!Fails(ActivationStep::RemovePrevious)) {
        RemoveQuietly(plan.artifacts.previous);
    }
    if (!Fails(ActivationStep::RemovePreActivationState)) {
        RemoveQuietly(plan.artifacts.preActivation);
    }
    PruneRollbackSnapshots(request.rollbackRoot, plan.relativeGeneric, plan.snapshot.snapshotPath);
}

PackageActivationResult RunActivation(const PackageActivationRequest& request, const InstallStateCommitter& committer,
                                      PackageActivationResult& result) {
    ActivationPlan plan;
    if (const ActivationOutcome failed = ResolvePaths(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = Validate(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = RecordHandPlacedPackage(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = StagePendingCopy(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = TakeRollbackSnapshot(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = BuildFinalState(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = SwapPackages(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = CommitState(request, committer, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    RemoveTransactionFiles(request, plan);
    result.activated = true;
    result.validationToken = std::string(kActivationValidationToken);
    return FinishActivation(result, Status::Activated, kActivated);
}

}  // namespace

PackageActivationResult ActivateVerifiedPackage(const PackageActivationRequest& request,
                                                const InstallStateCommitter& committer) {
    PackageActivationResult result;
    try {
        result.stagedPath = request.stagedPackagePath.string();
        return RunActivation(request, committer, result);
    } catch (const std::exception&) {
        // Only allocation can throw here; report it as a refused request.
        result.activated = false;
        result.validationToken.clear();
        return FinishActivation(result, Status::InvalidRequest, kPathsInvalid);
    }
}

}  // namespace Gloamvale::Launcher
