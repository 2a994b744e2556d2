#include "trust/package_activation.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/status_result.h"
#include "trust/activation_files.h"
#include "trust/activation_paths.h"
#include "trust/activation_steps.h"
#include "trust/file_chunks.h"
#include "trust/file_digests.h"
#include "trust/hex_text.h"
#include "trust/rollback_retention.h"
#include "trust/rollback_snapshot_name.h"
#include "trust/rollback_snapshots.h"
#include "trust/sha256_digest.h"
#include "trust/vdp_file_mount.h"
#include "update/utc_stamp.h"

namespace Gloamvale::Trust {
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

// A file the request names (the staged package, the manifest snapshot),
// opened once as the gates open it (a link followed): a regular file only.
// With a held folder, the path's file name is opened in it.
Core::Os::UniqueFd OpenNamedForActivation(const fs::path& path, struct stat* info = nullptr, int folderFd = -1) {
    if (path.empty()) {
        return Core::Os::UniqueFd();
    }
    return folderFd < 0 ? OpenFileForChunks(AT_FDCWD, path.c_str(), info)
                        : OpenFileForChunks(folderFd, path.filename().c_str(), info);
}

// A folder the caller holds, as a descriptor of the transaction's own.
Core::Os::UniqueFd DuplicateHeld(int folderFd) { return Core::Os::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)); }

// The SHA-256 of the open file, read from its first byte, is `expectedSha256`.
bool HeldDigestMatches(int fd, std::string_view expectedSha256) {
    std::array<std::uint8_t, 32> expected{};
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    return ParseHexDigest(expectedSha256, expected) && ::lseek(fd, 0, SEEK_SET) == 0 &&
           Sha256OfDescriptor(fd, digest, size) && sodium_memcmp(digest.data(), expected.data(), 32) == 0;
}

// The entry `name` of the held folder is a regular file (never a link) that
// mounts.
bool MountsAt(int folderFd, const std::string& name) {
    std::error_code error;
    const Core::Os::UniqueFd file = Core::Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error);
    return file && VerifyVdpRuntimeMount(file.get(), name);
}

// The backup renamed over the target, each in its folder opened once as
// named.
bool MoveBackupOver(const fs::path& target, const fs::path& backup, Core::Os::EntryBelow& to) {
    std::error_code error;
    to = Core::Os::OpenEntryFolder(target, Core::Os::FolderRule::AsNamed, error);
    const Core::Os::EntryBelow from = Core::Os::OpenEntryFolder(backup, Core::Os::FolderRule::AsNamed, error);
    return to.folder && from.folder && !Core::Os::MoveEntryAt(from.folder.get(), from.name, to.folder.get(), to.name);
}

// RestoreFileFromBackup within the held folder.
bool RestoreWithin(int folderFd, const std::string& target, const std::string& backup) {
    return MoveActivationFileOver(folderFd, backup, target) && MountsAt(folderFd, target);
}

// The state with a record of the active package (its size and digest as read
// now through the descriptor validated) in place of any it had. False when
// the package cannot be read. The digest is streamed: a package mapped whole
// would count against the process's memory page by page.
bool AddActiveRecord(Update::LocalInstallState& state, int activeFd, const std::string& relativeGeneric) {
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    if (!Sha256OfDescriptor(activeFd, digest, size)) {
        return false;
    }
    RemoveInstalledFileEntries(state.files, relativeGeneric);
    state.files.push_back(Update::InstalledFile{relativeGeneric, size, EncodeLowerHex(digest)});
    return true;
}

// The gates' results name the staged package of the request: in a held
// folder by the same name as the request's (nothing is looked up by it),
// else the same file by path.
bool SameStagedFile(const PackageActivationRequest& request, const std::string& gated) {
    return request.stagedFolderFd >= 0
               ? request.stagedPackagePath.lexically_normal() == fs::path(gated).lexically_normal()
               : PathsEquivalent(request.stagedPackagePath, fs::path(gated));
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
           SameStagedFile(request, hash.stagedPath) && SameStagedFile(request, signature.stagedPath);
}

// Component-by-component equality of two normalised paths.
bool SameComponents(const fs::path& a, const fs::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const fs::path& x, const fs::path& y) { return x.native() == y.native(); });
}

}  // namespace

bool RestoreFileFromBackup(const fs::path& target, const fs::path& backup) {
    Core::Os::EntryBelow restored;
    return MoveBackupOver(target, backup, restored) && MountsAt(restored.folder.get(), restored.name);
}

bool RestoreInstallStateFromBackup(const fs::path& statePath, const fs::path& backup) {
    Core::Os::EntryBelow restored;
    return MoveBackupOver(statePath, backup, restored) &&
           Update::LoadLocalInstallStateAt(restored.folder.get(), restored.name).ok;
}

std::size_t RemoveInstalledFileEntries(std::vector<Update::InstalledFile>& files, std::string_view relativePath) {
    const auto removed = std::remove_if(files.begin(), files.end(), [&](const Update::InstalledFile& file) {
        return file.relativePath == relativePath;
    });
    const auto count = static_cast<std::size_t>(std::distance(removed, files.end()));
    files.erase(removed, files.end());
    return count;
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
    Update::LocalInstallState currentState;
    RollbackSnapshotName snapshot;
    std::string pendingSha256;
    Update::LocalInstallState finalState;
    // The folders the transaction works in, each opened once: the active
    // package's, walked below the install root one name at a time, and the
    // rollback root. The package files are named only in the first, the
    // snapshot's only in the second, so a folder swapped for a link meanwhile
    // is never followed.
    Core::Os::UniqueFd packageFolder;
    Core::Os::UniqueFd rollbackFolder;
    std::string activeName;
    std::string pendingName;
    std::string previousName;
    Core::Os::UniqueFd stagedFile;   // the staged package as validated; the pending copy is read from it
    struct stat stagedInfo {};
    Core::Os::UniqueFd activeFile;   // the active package as validated
    Core::Os::UniqueFd pendingFile;  // the pending copy written, read-only
    // The install state's folder, held by the owner rule of the folders a
    // program writes for its caller: the pre-activation copy is made,
    // looked for, moved back and removed only below it.
    Core::Os::UniqueFd stateFolder;
    std::string stateName;
    std::string preActivationName;
};

// The install state's folder held (see ActivationPlan::stateFolder): the
// caller's, else opened as named; when it cannot be, the state does not load
// and every step on the pre-activation copy fails or finds nothing.
void HoldStateFolder(const PackageActivationRequest& request, ActivationPlan& plan) {
    const fs::path& statePath = request.installStatePath;
    if (request.installStateFolderFd >= 0) {
        plan.stateFolder = DuplicateHeld(request.installStateFolderFd);
    } else {
        const fs::path parent = statePath.parent_path();
        std::error_code error;
        plan.stateFolder =
            Core::Os::OpenFolderChain(parent.empty() ? fs::path(".") : parent, {},
                                      {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    }
    plan.stateName = statePath.filename().string();
    plan.preActivationName = plan.artifacts.preActivation.filename().string();
}

void DropPreActivation(const ActivationPlan& plan) { RemoveActivationFileQuietly(plan.stateFolder.get(), plan.preActivationName); }

// A synced copy of the install state made new beside it, in the held folder.
bool CopyStateAside(const ActivationPlan& plan) {
    const int folder = plan.stateFolder.get();
    return !Core::Os::CopyEntryAt(folder, plan.stateName, folder, plan.preActivationName);
}

// RestoreInstallStateFromBackup within the held folder.
bool RestoreStateWithin(const ActivationPlan& plan) {
    const int folder = plan.stateFolder.get();
    return MoveActivationFileOver(folder, plan.preActivationName, plan.stateName) &&
           Update::LoadLocalInstallStateAt(folder, plan.stateName).ok;
}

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
    plan.activeName = plan.active.filename().string();
    plan.pendingName = plan.artifacts.pending.filename().string();
    plan.previousName = plan.artifacts.previous.filename().string();
    result.activePath = plan.active.string();
    result.pendingPath = plan.artifacts.pending.string();
    return std::nullopt;
}

// The active package's folder, as the caller holds it or opened below the
// install root (the one the caller holds, else as the caller named it) one name at a time without
// following a link, and the package in it, opened the same way and fstat'ed.
// A link where a folder or the package belongs leads somewhere the root does
// not hold.
ActivationOutcome OpenActivePackage(const PackageActivationRequest& request, ActivationPlan& plan) {
    std::error_code error;
    if (request.activeFolderFd >= 0) {
        plan.packageFolder = Core::Os::UniqueFd(::fcntl(request.activeFolderFd, F_DUPFD_CLOEXEC, 0));
        error = plan.packageFolder ? std::error_code() : Core::Os::LastError();
    }
    const bool walkBelowRoot = request.activeFolderFd < 0;
    const Core::Os::UniqueFd named = walkBelowRoot && request.installRootFd < 0
                                         ? Core::Os::OpenFolder(plan.root, Core::Os::FolderRule::AsNamed, error)
                                         : Core::Os::UniqueFd();
    const int root = request.installRootFd < 0 ? named.get() : request.installRootFd;
    if (walkBelowRoot && root >= 0) {
        plan.packageFolder = Core::Os::OpenFolderBelow(root, fs::path(plan.relativeGeneric).parent_path(),
                                                       {.check = Core::Os::FolderCheck::None}, error);
    }
    if (plan.packageFolder) {
        plan.activeFile =
            Core::Os::OpenRegularFileAt(plan.packageFolder.get(), plan.activeName.c_str(), O_RDONLY, error);
    }
    if (plan.activeFile) {
        return std::nullopt;
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
        return ActivationFailure{Status::InvalidRequest, std::string(kActiveOutsideRoot)};
    }
    return ActivationFailure{Status::ActivePackageMissing, std::string(kActiveMissing)};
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
    plan.stagedFile = OpenNamedForActivation(request.stagedPackagePath, &plan.stagedInfo, request.stagedFolderFd);
    if (!plan.stagedFile) {
        return ActivationFailure{Status::StagedPackageMissing, std::string(kStagedMissing)};
    }
    HoldStateFolder(request, plan);
    const Update::LocalInstallStateResult current =
        Update::LoadLocalInstallStateAt(plan.stateFolder.get(), plan.stateName);
    if (!current.ok) {
        return ActivationFailure{Status::InstallStateUnavailable, std::string(kStateUnavailable)};
    }
    std::error_code error;
    const fs::path currentRoot = NormalizeAbsolutePath(fs::path(current.state.installRoot), error);
    if (error || !SameComponents(currentRoot, plan.root)) {
        return ActivationFailure{Status::InstallStateUnavailable, std::string(kStateRootMismatch)};
    }
    plan.currentState = current.state;

    const Core::Os::UniqueFd manifestSnapshot = OpenNamedForActivation(
        fs::path(request.nextInstallState.manifestSnapshotPath), nullptr, request.manifestSnapshotFolderFd);
    if (!manifestSnapshot) {
        return ActivationFailure{Status::ManifestSnapshotUnavailable, std::string(kSnapshotUnavailable)};
    }
    if (!HeldDigestMatches(manifestSnapshot.get(), request.signatureResult.verifiedManifestSha256)) {
        return ActivationFailure{Status::ManifestSnapshotMismatch, std::string(kSnapshotMismatch)};
    }

    if (const ActivationOutcome failed = OpenActivePackage(request, plan)) {
        return failed;
    }
    if (!VerifyVdpRuntimeMount(plan.activeFile.get(), plan.activeName)) {
        return ActivationFailure{Status::ActivePackageInvalid, std::string(kActiveInvalid)};
    }
    const int folder = plan.packageFolder.get();
    if (Core::Os::EntryExistsAt(folder, plan.previousName) || Core::Os::EntryExistsAt(folder, plan.pendingName) ||
        Core::Os::EntryExistsAt(plan.stateFolder.get(), plan.preActivationName)) {
        return ActivationFailure{Status::RecoveryArtifactPresent, std::string(kArtifactPresent)};
    }
    return std::nullopt;
}

// A first install placed by hand has no record of the active package.
// Without one, the snapshot's sidecar and every state a failure puts back
// would be useless to the startup recovery, so the package (which just
// mounted) is recorded before anything else changes.
ActivationOutcome RecordHandPlacedPackage(ActivationPlan& plan) {
    if (FindInstalledFile(plan.currentState, plan.relativeGeneric)) {
        return std::nullopt;
    }
    if (Core::ReachStep(ActivationStep::RecordActivePackage) ||
        !AddActiveRecord(plan.currentState, plan.activeFile.get(), plan.relativeGeneric) ||
        !SaveLocalInstallStateAt(plan.stateFolder.get(), plan.stateName, plan.currentState).ok) {
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kPreActivationFailed)};
    }
    return std::nullopt;
}

// The staged package copied onto a new file of the held folder (O_CREAT|
// O_EXCL, so nothing that appeared there is reused or followed), hashed as it
// is written and synced; then opened again for reading and checked to be the
// file written. `created` says whether a failure has a file of its own to
// remove.
bool CopyToPending(ActivationPlan& plan, std::array<std::uint8_t, 32>& digest, bool& created) {
    created = false;
    const struct stat& source = plan.stagedInfo;
    if (!plan.stagedFile || !S_ISREG(source.st_mode)) {
        return false;
    }
    const int folder = plan.packageFolder.get();
    std::error_code error;
    Core::Os::UniqueFd out = Core::Os::CreateNewFileAt(folder, plan.pendingName.c_str(), source.st_mode & 07777, error);
    if (!out) {
        return false;
    }
    created = true;
    std::uint64_t copied = 0;
    struct stat written {};
    bool ok = CopyFileTakingSha256(plan.stagedFile.get(), out.get(), digest, copied) && ::fsync(out.get()) == 0 &&
              ::fstat(out.get(), &written) == 0;
    ok = ::close(out.Release()) == 0 && ok;
    struct stat reopened {};
    plan.pendingFile = ok ? Core::Os::OpenRegularFileAt(folder, plan.pendingName.c_str(), O_RDONLY, error, &reopened)
                          : Core::Os::UniqueFd();
    return plan.pendingFile && Core::Os::SameFile(reopened, written);
}

// Stage the pending copy: a synced copy of the staged package beside the
// active one, so the swap is a rename within one folder. It is hashed as it
// is written (its digest is of the bytes that went into it, without reading
// them back) and must mount. A partial or wrong copy is removed: it would
// block every later activation.
ActivationOutcome StagePendingCopy(const PackageActivationRequest& request, ActivationPlan& plan,
                                   PackageActivationResult& result) {
    // The folder was opened (and found to hold the active package) by the
    // validation; it is the one the copy goes into.
    if (Core::ReachStep(ActivationStep::CreatePendingFolder) || !plan.packageFolder) {
        return ActivationFailure{Status::PendingCopyFailed, std::string(kPendingFolderFailed)};
    }
    const int folder = plan.packageFolder.get();
    std::array<std::uint8_t, 32> pendingDigest{};
    bool created = false;
    if (Core::ReachStep(ActivationStep::CopyPending) ||
        !CopyToPending(plan, pendingDigest, created)) {
        if (created) {
            RemoveActivationFileQuietly(folder, plan.pendingName);
        }
        return ActivationFailure{Status::PendingCopyFailed, std::string(kPendingCopyFailed)};
    }
    // The install state records the digest as this check reports it.
    std::array<std::uint8_t, 32> verifiedDigest{};
    const bool pendingMatches = ParseHexDigest(request.hashResult.observedSha256, verifiedDigest) &&
                                sodium_memcmp(pendingDigest.data(), verifiedDigest.data(), 32) == 0;
    plan.pendingSha256 = EncodeLowerHex(pendingDigest);
    if (Core::ReachStep(ActivationStep::HashPending) || !pendingMatches) {
        RemoveActivationFileQuietly(folder, plan.pendingName);
        return ActivationFailure{Status::PendingHashMismatch, std::string(kPendingHashMismatch)};
    }
    result.pendingHashVerified = true;
    if (Core::ReachStep(ActivationStep::MountPending) ||
        !VerifyVdpRuntimeMount(plan.pendingFile.get(), plan.pendingName)) {
        RemoveActivationFileQuietly(folder, plan.pendingName);
        return ActivationFailure{Status::PendingPackageInvalid, std::string(kPendingInvalid)};
    }
    result.pendingMountVerified = true;
    return std::nullopt;
}

// The rollback root the caller holds, else created when missing and opened
// once by the owner rule of the folders a program writes for its caller.
Core::Os::UniqueFd OpenRollbackRoot(const PackageActivationRequest& request) {
    if (request.rollbackFolderFd >= 0) {
        return DuplicateHeld(request.rollbackFolderFd);
    }
    std::error_code error;
    return Core::Os::OpenFolderChain(request.rollbackRoot, {},
                                     {.createMode = 0755, .checkBase = true, .callersOwn = true}, error);
}

// Take the snapshot: the current package under a fresh rollback name, proved
// to mount, with the install state that matches it beside it, and a copy of
// the state file the commit may have to put back. The pending copy goes with
// any failure here: nothing has changed yet. The snapshot's files are named
// in the rollback folder held open; the result names them by the request's
// path.
ActivationOutcome TakeRollbackSnapshot(const PackageActivationRequest& request, ActivationPlan& plan,
                                       PackageActivationResult& result) {
    const int folder = plan.packageFolder.get();
    const auto dropPending = [&] { RemoveActivationFileQuietly(folder, plan.pendingName); };
    if (Core::ReachStep(ActivationStep::CreateRollbackRoot) || !(plan.rollbackFolder = OpenRollbackRoot(request))) {
        dropPending();
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kRollbackRootFailed)};
    }
    const int rollback = plan.rollbackFolder.get();
    plan.snapshot = ChooseRollbackSnapshotNameAt(rollback, request.rollbackRoot, plan.active.stem().string(),
                                                 plan.currentState.installedGameBuild, Update::UtcStampForFileName);
    const RollbackSnapshotName& snapshot = plan.snapshot;
    const std::string snapshotName = snapshot.snapshotPath.filename().string();
    const std::string stagingName = snapshot.stagingPath.filename().string();
    const std::string sidecarName = snapshot.sidecarPath.filename().string();
    result.rollbackSnapshotPath = snapshot.snapshotPath.string();
    result.rollbackInstallStatePath = snapshot.sidecarPath.string();
    const auto dropSnapshotStaging = [&] {
        dropPending();
        RemoveActivationFileQuietly(rollback, stagingName);
        if (snapshot.claimed) {
            RemoveActivationFileQuietly(rollback, snapshotName);
        }
    };
    // The active package is only ever replaced by a rename, never written
    // in place, so a hard link keeps its bytes as they are now.
    if (Core::ReachStep(ActivationStep::CopySnapshotStaging) ||
        Core::Os::LinkOrCopyEntryAt(folder, plan.activeName, rollback, stagingName)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSnapshotCopyFailed)};
    }
    if (Core::ReachStep(ActivationStep::MountSnapshotStaging) ||
        !MountsAt(rollback, stagingName)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotInvalid, std::string(kSnapshotInvalid)};
    }
    if (Core::ReachStep(ActivationStep::FinalizeSnapshot) || FinalizeRollbackSnapshotAt(rollback, snapshot)) {
        dropSnapshotStaging();
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSnapshotFinalizeFailed)};
    }
    // A link keeps the time the package was written; the recovery orders
    // snapshots by the time they were taken.
    ::utimensat(rollback, snapshotName.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    ::fsync(rollback);
    result.rollbackPrepared = true;
    if (Core::ReachStep(ActivationStep::SaveSnapshotSidecar) ||
        !SaveLocalInstallStateAt(rollback, sidecarName, plan.currentState).ok) {
        dropPending();
        RemoveActivationFileQuietly(rollback, snapshotName);
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kSidecarFailed)};
    }

    DropPreActivation(plan);
    if (Core::ReachStep(ActivationStep::CopyPreActivationState) || !CopyStateAside(plan)) {
        dropPending();
        DropPreActivation(plan);
        return ActivationFailure{Status::RollbackSnapshotFailed, std::string(kPreActivationFailed)};
    }
    return std::nullopt;
}

// Build the state: the next state with this root and the new package's entry
// (the size of the pending copy and the digest taken while writing it). It
// must validate before the swap, so a commit never fails for its content.
ActivationOutcome BuildFinalState(const PackageActivationRequest& request, ActivationPlan& plan) {
    const auto dropTransactionFiles = [&] {
        RemoveActivationFileQuietly(plan.packageFolder.get(), plan.pendingName);
        DropPreActivation(plan);
    };
    plan.finalState = request.nextInstallState;
    plan.finalState.installRoot = plan.root.string();
    RemoveInstalledFileEntries(plan.finalState.files, plan.relativeGeneric);
    struct stat pending {};
    if (::fstat(plan.pendingFile.get(), &pending) != 0 || pending.st_size < 0) {
        dropTransactionFiles();
        return ActivationFailure{Status::InvalidRequest, std::string(kPendingSizeFailed)};
    }
    plan.finalState.files.push_back(
        Update::InstalledFile{plan.relativeGeneric, static_cast<std::uint64_t>(pending.st_size), plan.pendingSha256});
    if (!Update::ValidateLocalInstallState(plan.finalState).empty()) {
        dropTransactionFiles();
        return ActivationFailure{Status::InvalidRequest, std::string(kNextStateInvalid)};
    }
    return std::nullopt;
}

// Swap: the active package moves aside to its ".previous" name, the pending
// copy takes its place and must mount; both renames within the held folder.
// From the first rename on, a failure puts the previous package back.
ActivationOutcome SwapPackages(ActivationPlan& plan, PackageActivationResult& result) {
    const int folder = plan.packageFolder.get();
    if (Core::ReachStep(ActivationStep::MoveActiveToPrevious) ||
        !MoveActivationFileOver(folder, plan.activeName, plan.previousName)) {
        RemoveActivationFileQuietly(folder, plan.pendingName);
        DropPreActivation(plan);
        return ActivationFailure{Status::ActiveSwapFailed, std::string(kMoveAsideFailed)};
    }
    result.activeMovedToPrevious = true;
    if (Core::ReachStep(ActivationStep::MovePendingToActive) ||
        !MoveActivationFileOver(folder, plan.pendingName, plan.activeName)) {
        result.restored = RestoreWithin(folder, plan.activeName, plan.previousName);
        DropPreActivation(plan);
        RemoveActivationFileQuietly(folder, plan.pendingName);
        return result.restored ? ActivationFailure{Status::ActiveSwapFailed, std::string(kSwapRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kSwapNotRestored)};
    }
    if (Core::ReachStep(ActivationStep::MountActive) || !MountsAt(folder, plan.activeName)) {
        result.restored = RestoreWithin(folder, plan.activeName, plan.previousName);
        DropPreActivation(plan);
        return result.restored ? ActivationFailure{Status::ActivatedPackageInvalid, std::string(kMountRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kMountNotRestored)};
    }
    result.activeMountVerified = true;
    return std::nullopt;
}

// The commit of the built state ends the transaction; when it fails, both
// the previous package and the state copied before the swap go back.
ActivationOutcome CommitState(const Update::InstallStateCommitter& committer, const ActivationPlan& plan,
                              PackageActivationResult& result) {
    const int folder = plan.stateFolder.get();
    bool committed = false;
    if (!Core::ReachStep(ActivationStep::CommitState)) {
        const Update::LocalInstallStateResult commit =
            committer ? committer(folder, plan.stateName, plan.finalState)
                      : Update::SaveLocalInstallStateAt(folder, plan.stateName, plan.finalState);
        committed = commit.ok;
    }
    if (!committed) {
        const bool packageBack = RestoreWithin(plan.packageFolder.get(), plan.activeName, plan.previousName);
        const bool stateBack = RestoreStateWithin(plan);
        result.restored = packageBack && stateBack;
        return result.restored ? ActivationFailure{Status::StateCommitFailed, std::string(kCommitRestored)}
                               : ActivationFailure{Status::RestoreFailed, std::string(kCommitNotRestored)};
    }
    result.installStateUpdated = true;
    return std::nullopt;
}

// Clean-up; a leftover is cleared by the next startup recovery.
void RemoveTransactionFiles(const ActivationPlan& plan) {
    if (!Core::ReachStep(ActivationStep::RemovePrevious)) {
        RemoveActivationFileQuietly(plan.packageFolder.get(), plan.previousName);
    }
    if (!Core::ReachStep(ActivationStep::RemovePreActivationState)) {
        DropPreActivation(plan);
    }
    PruneRollbackSnapshots(plan.rollbackFolder.get(), plan.relativeGeneric,
                           plan.snapshot.snapshotPath.filename().string());
}

PackageActivationResult RunActivation(const PackageActivationRequest& request,
                                      const Update::InstallStateCommitter& committer, PackageActivationResult& result) {
    ActivationPlan plan;
    if (const ActivationOutcome failed = ResolvePaths(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = Validate(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const ActivationOutcome failed = RecordHandPlacedPackage(plan)) {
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
    if (const ActivationOutcome failed = CommitState(committer, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    RemoveTransactionFiles(plan);
    result.activated = true;
    result.validationToken = std::string(kActivationValidationToken);
    return FinishActivation(result, Status::Activated, kActivated);
}

}  // namespace

PackageActivationResult ActivateVerifiedPackage(const PackageActivationRequest& request,
                                                const Update::InstallStateCommitter& committer) {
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

}  // namespace Gloamvale::Trust
