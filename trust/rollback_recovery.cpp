#include "trust/rollback_recovery.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/status_result.h"
#include "trust/activation_files.h"
#include "trust/activation_paths.h"
#include "trust/file_chunks.h"
#include "trust/file_digests.h"
#include "trust/hex_text.h"
#include "trust/rollback_retention.h"
#include "trust/rollback_snapshots.h"
#include "trust/sha256_digest.h"
#include "trust/staging_reset.h"
#include "trust/vdp_file_mount.h"

namespace Gloamvale::Trust {
namespace {

using RecoveryStatus = RollbackRecoveryStatus;
namespace fs = std::filesystem;

constexpr std::string_view kRecoveryPathsInvalid = "Recovery paths are empty, non-absolute, root-level, or unsafe.";
constexpr std::string_view kRecoveryStateUnavailable = "Validated install state is required before startup recovery.";
constexpr std::string_view kRecordMissing = "Install state does not contain the active package record.";
constexpr std::string_view kHealthy = "Active package matches install state and mounts successfully.";
constexpr std::string_view kCommitFailed =
    "Verified rollback bytes were restored, but install state could not be committed.";
constexpr std::string_view kRestored =
    "Corrupted active package was replaced by the newest verified rollback snapshot.";
constexpr std::string_view kRestoredStagingFailed =
    "Known-good rollback was restored, but stale staging could not be cleared.";
constexpr std::string_view kRefetch =
    "Current and rollback packages are invalid; staging was cleared for manifest re-fetch.";
constexpr std::string_view kRefetchStagingFailed =
    "Current and rollback packages are invalid, and staging cleanup failed.";
constexpr std::string_view kRestoredLog = "Launcher startup recovery restored a verified known-good package.";
constexpr std::string_view kRefetchLog =
    "Launcher startup recovery found no verified rollback; staging was reset and manifest re-fetch is required.";
constexpr std::string_view kRefetchFailedLog =
    "Launcher startup recovery found no verified rollback, and the staging folder could not be reset.";

// The folders a staging reset must never remove.
std::vector<fs::path> KeptFolders(const RollbackRecoveryRequest& request) {
    return {request.rollbackRoot, request.installStatePath.parent_path()};
}


}  // namespace

bool VerifyInstalledPackage(int fd, const std::string& name, const Update::InstalledFile& record) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != record.sizeBytes) {
        return false;
    }
    std::array<std::uint8_t, 32> recorded{};
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    if (!ParseHexDigest(record.sha256, recorded) || !Sha256OfDescriptor(fd, digest, size) ||
        sodium_memcmp(digest.data(), recorded.data(), recorded.size()) != 0) {
        return false;
    }
    return VerifyVdpRuntimeMount(fd, name);
}

bool VerifyInstalledPackageAt(int dirFd, const std::string& name, const Update::InstalledFile& record) {
    const Core::Os::UniqueFd file = OpenFileForChunks(dirFd, name.c_str());
    return file && VerifyInstalledPackage(file.get(), name, record);
}

bool VerifyInstalledPackage(const fs::path& path, const Update::InstalledFile& record) {
    const Core::Os::UniqueFd file = OpenFileForChunks(AT_FDCWD, path.c_str());
    return file && VerifyInstalledPackage(file.get(), path.filename().string(), record);
}

namespace {

using RecoveryOutcome = Core::StepOutcome<RecoveryStatus>;
using RecoveryFailure = Core::StepFailure<RecoveryStatus>;

// What the install state says about the package the recovery looks after,
// and the folder it lies in, held: every file of the package is named below
// that folder only, so a folder swapped for a link meanwhile is never
// followed.
struct RecoveryPlan {
    Update::LocalInstallState current;
    std::string relative;
    fs::path active;  // as the install state names it, for the result and the kept folders
    Update::InstalledFile record;
    std::vector<fs::path> keptFolders;
    Core::Os::UniqueFd namedRoot;      // the state's install root, when the caller holds none
    int root = -1;                     // the install root below which the package folder is walked
    Core::Os::UniqueFd packageFolder;  // once it exists
    std::string activeName;
    std::string restoreCopy;    // the snapshot's copy before it takes the active name
    std::string failedPackage;  // the damaged package while the copy takes its place
    ActivationArtifacts artifacts;
};

// What an interrupted activation left: its files beside the package in the
// held folder, and the pre-activation copy in the install state's folder,
// held by the owner rule of the folders a program writes for its caller.
void RemoveActivationLeftovers(const RecoveryPlan& plan, const fs::path& installStatePath) {
    const int folder = plan.packageFolder.get();
    RemoveActivationFileQuietly(folder, plan.artifacts.previous.filename().string());
    RemoveActivationFileQuietly(folder, plan.artifacts.pending.filename().string());
    const fs::path stateFolder = installStatePath.parent_path();
    std::error_code error;
    const Core::Os::UniqueFd held = Core::Os::OpenFolderChain(
        stateFolder, {}, {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    RemoveActivationFileQuietly(held.get(), plan.artifacts.preActivation.filename().string());
}

// The package's folder below the install root (made when `create`), and
// the package's files named through it. False when it cannot be had.
bool HoldPackageFolder(RecoveryPlan& plan, bool create) {
    if (plan.packageFolder) {
        return true;
    }
    if (plan.root < 0) {
        return false;
    }
    std::error_code error;
    const fs::path folder = fs::path(plan.relative).parent_path();
    plan.packageFolder = Core::Os::OpenFolderBelow(
        plan.root, folder, {.check = Core::Os::FolderCheck::None, .create = create, .createMode = 0755}, error);
    if (!plan.packageFolder) {
        return false;
    }
    plan.activeName = plan.active.filename().string();
    plan.restoreCopy = plan.active.stem().string() + ".rollback.pending.vdp";
    plan.failedPackage = plan.activeName + ".failed-recovery";
    return true;
}

// The request's paths must be absolute and the staging root a folder the
// reset may empty: it never holds the rollback root or the state's folder.
RecoveryOutcome CheckRequestPaths(const RollbackRecoveryRequest& request) {
    std::error_code error;
    const fs::path normalStaging =
        request.stagingRoot.empty() ? fs::path() : NormalizeAbsolutePath(request.stagingRoot, error);
    if (request.installStatePath.empty() || !request.installStatePath.is_absolute() || request.rollbackRoot.empty() ||
        !request.rollbackRoot.is_absolute() || request.stagingRoot.empty() || !request.stagingRoot.is_absolute() ||
        normalStaging.empty() || normalStaging == normalStaging.root_path() ||
        !IsSafeVdpPackagePath(request.activeRelativePath.string()) ||
        CheckedStagingRoot(request.stagingRoot, KeptFolders(request)).empty()) {
        return RecoveryFailure{RecoveryStatus::InvalidRequest, std::string(kRecoveryPathsInvalid)};
    }
    return std::nullopt;
}

// The validated install state names the install root and holds the record
// of the active package. A staging root inside the install root must still
// not hold the active package: the reset would delete the package just
// restored.
RecoveryOutcome LoadRecoveryPlan(const RollbackRecoveryRequest& request, RecoveryPlan& plan,
                                 RollbackRecoveryResult& result) {
    const Update::LocalInstallStateResult loaded = request.installState != nullptr
                                                       ? *request.installState
                                                       : Update::LoadLocalInstallState(request.installStatePath);
    if (!loaded.ok) {
        return RecoveryFailure{RecoveryStatus::InstallStateUnavailable, std::string(kRecoveryStateUnavailable)};
    }
    plan.current = loaded.state;
    plan.relative = GenericRelativePath(request.activeRelativePath.string());
    plan.active = fs::path(plan.current.installRoot) / plan.relative;
    plan.artifacts = ActivationArtifactsFor(plan.active, request.installStatePath);
    plan.keptFolders = KeptFolders(request);
    plan.keptFolders.emplace_back(plan.current.installRoot);
    plan.keptFolders.push_back(plan.active);
    if (CheckedStagingRoot(request.stagingRoot, plan.keptFolders).empty()) {
        return RecoveryFailure{RecoveryStatus::InvalidRequest, std::string(kRecoveryPathsInvalid)};
    }
    const std::optional<Update::InstalledFile> record = FindInstalledFile(plan.current, plan.relative);
    if (!record) {
        return RecoveryFailure{RecoveryStatus::InventoryInvalid, std::string(kRecordMissing)};
    }
    plan.record = *record;
    result.activePath = plan.active.string();
    std::error_code error;
    if (request.installRootFd < 0) {
        plan.namedRoot = Core::Os::OpenFolder(plan.current.installRoot, Core::Os::FolderRule::AsNamed, error);
    }
    plan.root = request.installRootFd < 0 ? plan.namedRoot.get() : request.installRootFd;
    HoldPackageFolder(plan, false);
    return std::nullopt;
}

// A package that matches its record stays; what an interrupted activation
// or recovery left is no longer needed.
RollbackRecoveryResult KeepHealthyPackage(const RollbackRecoveryRequest& request, const RecoveryPlan& plan,
                                          RollbackRecoveryResult& result) {
    RemoveActivationLeftovers(plan, request.installStatePath);
    RemoveActivationFileQuietly(plan.packageFolder.get(), plan.failedPackage);
    RemoveActivationFileQuietly(plan.packageFolder.get(), plan.restoreCopy);
    result.currentValid = true;
    result.succeeded = true;
    result.validationToken = std::string(kRecoveryValidationToken);
    return FinishRecovery(result, RecoveryStatus::Healthy, kHealthy);
}

// The snapshot (a link there followed, as the scan followed it) copied new
// beside the package as `copyName`, and verified as VerifyInstalledPackage
// verifies a package, with the SHA-256 taken of the bytes as they are
// written instead of reading the copy back: the copy must hold the record's
// size and digest, be the file that was written, and mount.
bool CopySnapshotVerified(int rollbackFolder, const RollbackSnapshotCandidate& candidate, int folder,
                          const std::string& copyName) {
    std::array<std::uint8_t, 32> copiedDigest{};
    std::uint64_t copiedSize = 0;
    struct stat written {};
    const auto copyTakingSha256 = [&](int in, int out) {
        const bool copied = CopyFileTakingSha256(in, out, copiedDigest, copiedSize) && ::fsync(out) == 0 &&
                            ::fstat(out, &written) == 0;
        return copied ? std::error_code() : std::make_error_code(std::errc::io_error);
    };
    if (Core::Os::CopyEntryAt(rollbackFolder, candidate.name, folder, copyName, copyTakingSha256)) {
        return false;
    }
    std::array<std::uint8_t, 32> recorded{};
    if (copiedSize != candidate.record.sizeBytes || !ParseHexDigest(candidate.record.sha256, recorded) ||
        sodium_memcmp(copiedDigest.data(), recorded.data(), recorded.size()) != 0) {
        return false;
    }
    std::error_code error;
    struct stat reopened {};
    const Core::Os::UniqueFd copy = Core::Os::OpenRegularFileAt(folder, copyName.c_str(), O_RDONLY, error, &reopened);
    return copy && Core::Os::SameFile(reopened, written) &&
           static_cast<std::uint64_t>(reopened.st_size) == candidate.record.sizeBytes &&
           VerifyVdpRuntimeMount(copy.get(), copyName);
}

// Puts a verified copy of the snapshot at the active name, the damaged
// package (if any) moved aside first. Whether it moved one aside, or nothing
// when this snapshot cannot be used and the next one is tried.
std::optional<bool> PlaceSnapshotCopy(const RollbackSnapshotCandidate& candidate, int rollbackFolder,
                                      RecoveryPlan& plan) {
    if (!HoldPackageFolder(plan, true)) {
        return std::nullopt;
    }
    const int folder = plan.packageFolder.get();
    RemoveActivationFileQuietly(folder, plan.restoreCopy);
    RemoveActivationFileQuietly(folder, plan.failedPackage);
    if (!CopySnapshotVerified(rollbackFolder, candidate, folder, plan.restoreCopy)) {
        RemoveActivationFileQuietly(folder, plan.restoreCopy);
        return std::nullopt;
    }
    // A link at the active name counts as the package it leads to; the
    // rename moves the link itself aside.
    const bool movedAside = Core::Os::IsRegularFileAt(folder, plan.activeName, true);
    if (movedAside && !MoveActivationFileOver(folder, plan.activeName, plan.failedPackage)) {
        RemoveActivationFileQuietly(folder, plan.restoreCopy);
        return std::nullopt;
    }
    if (!MoveActivationFileOver(folder, plan.restoreCopy, plan.activeName)) {
        if (movedAside) {
            MoveActivationFileOver(folder, plan.failedPackage, plan.activeName);
        }
        return std::nullopt;
    }
    return movedAside;
}

// The snapshot's own install state (with this root) becomes the current
// one, then staging is emptied. A state that cannot be written puts back
// what was there before this attempt: the damaged package, or nothing.
RollbackRecoveryResult CommitRestoredSnapshot(const RollbackRecoveryRequest& request,
                                              const RollbackSnapshotCandidate& candidate, const RecoveryPlan& plan,
                                              bool movedAside, RollbackRecoveryResult& result) {
    Update::LocalInstallState restoredState = candidate.state;
    restoredState.installRoot = plan.current.installRoot;
    if (!Update::SaveLocalInstallState(request.installStatePath, restoredState).ok) {
        if (movedAside) {
            MoveActivationFileOver(plan.packageFolder.get(), plan.failedPackage, plan.activeName);
        } else {
            RemoveActivationFileQuietly(plan.packageFolder.get(), plan.activeName);
        }
        return FinishRecovery(result, RecoveryStatus::StateCommitFailed, kCommitFailed);
    }
    RemoveActivationFileQuietly(plan.packageFolder.get(), plan.failedPackage);
    RemoveActivationLeftovers(plan, request.installStatePath);
    result.activeRestored = true;
    result.stateRestored = true;

    result.stagingCleared = ResetStagingDirectory(request.stagingRoot, plan.keptFolders);
    if (!result.stagingCleared) {
        return FinishRecovery(result, RecoveryStatus::StagingCleanupFailed, kRestoredStagingFailed);
    }
    Core::LogWarning(Core::LogCategory::Launcher, kRestoredLog);
    result.diagnosticRecorded = true;
    result.succeeded = true;
    result.validationToken = std::string(kRecoveryValidationToken);
    return FinishRecovery(result, RecoveryStatus::RestoredRollback, kRestored);
}

// No snapshot could be put in place: staging is emptied so the next start
// fetches the manifest and the package again.
RollbackRecoveryResult RequireRefetch(const RollbackRecoveryRequest& request, const RecoveryPlan& plan,
                                      RollbackRecoveryResult& result) {
    const bool reset = ResetStagingDirectory(request.stagingRoot, plan.keptFolders);
    result.stagingCleared = reset;
    result.refetchRequired = reset;
    Core::LogError(Core::LogCategory::Launcher, reset ? kRefetchLog : kRefetchFailedLog);
    result.diagnosticRecorded = true;
    return reset ? FinishRecovery(result, RecoveryStatus::RefetchRequired, kRefetch)
                 : FinishRecovery(result, RecoveryStatus::StagingCleanupFailed, kRefetchStagingFailed);
}

// The rollback root held once with its snapshots named through it, newest
// first, and the one being tried read-locked: until its bytes are at the
// active path, no activation may prune it.
struct SnapshotFinding {
    Core::Os::UniqueFd rollbackFolder;
    std::vector<RollbackSnapshotCandidate> candidates;
    std::size_t verified = 0;  // the candidate that verified last; the list's size when none did
    std::optional<SnapshotReadLock> reading;
};

// The index of the first candidate from `from` on that verifies, read-locked;
// the list's size when none does.
std::size_t NextVerifiedSnapshot(const RollbackRecoveryRequest& request, SnapshotFinding& finding, std::size_t from,
                                 RollbackRecoveryResult& result) {
    for (std::size_t index = from; index < finding.candidates.size(); ++index) {
        const RollbackSnapshotCandidate& candidate = finding.candidates[index];
        finding.reading.emplace(finding.rollbackFolder.get(), candidate.name);
        if (VerifyInstalledPackageAt(finding.rollbackFolder.get(), candidate.name, candidate.record)) {
            result.rollbackVerified = true;
            result.restoredSnapshotPath = (request.rollbackRoot / candidate.name).string();
            return index;
        }
    }
    finding.reading.reset();
    return finding.candidates.size();
}

// Names what the recovery found: the package as it is, else whether any
// snapshot verifies (the newest that does is then held in `finding`).
RollbackRecoveryFound FindRecoveryState(const RollbackRecoveryRequest& request, const RecoveryPlan& plan,
                                        SnapshotFinding& finding, RollbackRecoveryResult& result) {
    if (plan.packageFolder && VerifyInstalledPackageAt(plan.packageFolder.get(), plan.activeName, plan.record)) {
        return RollbackRecoveryFound::PackageVerifies;
    }
    // Held by the owner rule of the folders a program writes for its
    // caller: the snapshots are listed, locked and read below it.
    std::error_code error;
    finding.rollbackFolder = Core::Os::OpenFolderChain(
        request.rollbackRoot, {}, {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    if (finding.rollbackFolder) {
        finding.candidates = ScanRollbackSnapshotsAt(finding.rollbackFolder.get(), plan.relative);
    }
    result.rollbackFound = !finding.candidates.empty();
    finding.verified = NextVerifiedSnapshot(request, finding, 0, result);
    return finding.verified < finding.candidates.size() ? RollbackRecoveryFound::VerifiedSnapshot
                                                         : RollbackRecoveryFound::NoVerifiedSnapshot;
}

// The newest verified snapshot is put in place; one that cannot be placed
// gives way to the next older one that verifies, and when none can be,
// staging is emptied for a re-fetch.
RollbackRecoveryResult RestoreVerifiedSnapshot(const RollbackRecoveryRequest& request, RecoveryPlan& plan,
                                               SnapshotFinding& finding, RollbackRecoveryResult& result) {
    for (std::size_t index = finding.verified; index < finding.candidates.size();
         index = NextVerifiedSnapshot(request, finding, index + 1, result)) {
        const RollbackSnapshotCandidate& candidate = finding.candidates[index];
        if (const std::optional<bool> movedAside = PlaceSnapshotCopy(candidate, finding.rollbackFolder.get(), plan)) {
            return CommitRestoredSnapshot(request, candidate, plan, *movedAside, result);
        }
    }
    return RequireRefetch(request, plan, result);
}

RollbackRecoveryResult RunRecovery(const RollbackRecoveryRequest& request, RollbackRecoveryResult& result) {
    if (const RecoveryOutcome failed = CheckRequestPaths(request)) {
        return Core::FinishStatus(result, *failed);
    }
    RecoveryPlan plan;
    if (const RecoveryOutcome failed = LoadRecoveryPlan(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    SnapshotFinding finding;
    result.found = FindRecoveryState(request, plan, finding, result);
    switch (result.found) {
    case RollbackRecoveryFound::PackageVerifies:
        return KeepHealthyPackage(request, plan, result);
    case RollbackRecoveryFound::VerifiedSnapshot:
        return RestoreVerifiedSnapshot(request, plan, finding, result);
    case RollbackRecoveryFound::NoVerifiedSnapshot:
        break;
    }
    return RequireRefetch(request, plan, result);
}

}  // namespace

RollbackRecoveryResult RecoverActivePackageAtStartup(const RollbackRecoveryRequest& request) {
    RollbackRecoveryResult result;
    try {
        return RunRecovery(request, result);
    } catch (const std::exception&) {
        result.succeeded = false;
        result.validationToken.clear();
        return FinishRecovery(result, RecoveryStatus::InvalidRequest, kRecoveryPathsInvalid);
    }
}

}  // namespace Gloamvale::Trust
