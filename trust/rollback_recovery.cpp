#include "trust/rollback_recovery.h"

#include <algorithm>
#include <string>

#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "trust/activation_paths.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/rollback_retention.h"
#include "trust/staging_reset.h"

namespace Gloamvale::Launcher {
namespace {

using Status = RollbackRecoveryStatus;
namespace fs = std::filesystem;

constexpr std::string_view kPathsInvalid = "Recovery paths are empty, non-absolute, root-level, or unsafe.";
constexpr std::string_view kStateUnavailable = "Validated install state is required before startup recovery.";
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

void RemoveQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && !error;
}

bool MoveOver(const fs::path& from, const fs::path& to) {
    if (Core::Os::ReplacingMove(from, to)) {
        return false;
    }
    const fs::path parent = to.parent_path();
    Core::Os::SyncDirectory(parent.empty() ? fs::path(".") : parent);
    return true;
}

// The folders a staging reset must never remove.
std::vector<fs::path> KeptFolders(const RollbackRecoveryRequest& request) {
    return {request.rollbackRoot, request.installStatePath.parent_path()};
}

void RemoveActivationLeftovers(const fs::path& activePath, const fs::path& installStatePath) {
    const ActivationArtifacts artifacts = ActivationArtifactsFor(activePath, installStatePath);
    RemoveQuietly(artifacts.previous);
    RemoveQuietly(artifacts.pending);
    RemoveQuietly(artifacts.preActivation);
}

}  // namespace

std::optional<InstalledFile> FindInstalledFile(const LocalInstallState& state, std::string_view relativePath) {
    const auto found = std::find_if(state.files.begin(), state.files.end(),
                                    [&](const InstalledFile& file) { return file.relativePath == relativePath; });
    if (found == state.files.end()) {
        return std::nullopt;
    }
    return *found;
}

bool VerifyInstalledPackage(const fs::path& path, const InstalledFile& record) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size != record.sizeBytes) {
        return false;
    }
    PackageHashVerificationOptions options;
    options.quarantineOnMismatch = false;
    options.writeMetadata = false;
    if (!VerifyStagedPackageHash(path, record.sha256, options).hashVerified) {
        return false;
    }
    return VerifyVdpRuntimeMount(path);
}

std::vector<RollbackSnapshotCandidate> ScanRollbackSnapshots(const fs::path& rollbackRoot,
                                                             std::string_view relativePath) {
    std::vector<RollbackSnapshotCandidate> candidates;
    try {
        std::error_code error;
        if (!fs::is_directory(rollbackRoot, error) || error) {
            return candidates;
        }
        fs::directory_iterator it(rollbackRoot, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path& entry = it->path();
            std::error_code entryError;
            if (!it->is_regular_file(entryError) || entryError) {
                continue;
            }
            if (entry.extension() != ".vdp" || entry.stem().extension() == ".pending") {
                continue;
            }
            const LocalInstallStateResult sidecar = LoadLocalInstallState(WithSuffix(entry, ".install_state.json"));
            if (!sidecar.ok) {
                continue;
            }
            const std::optional<InstalledFile> record = FindInstalledFile(sidecar.state, relativePath);
            if (!record) {
                continue;
            }
            const fs::file_time_type written = fs::last_write_time(entry, entryError);
            if (entryError) {
                continue;
            }
            candidates.push_back(RollbackSnapshotCandidate{
                entry, sidecar.state, *record, static_cast<std::int64_t>(written.time_since_epoch().count())});
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const RollbackSnapshotCandidate& a, const RollbackSnapshotCandidate& b) {
                      return a.lastWriteTime > b.lastWriteTime;
                  });
    } catch (const std::exception&) {
        candidates.clear();
    }
    return candidates;
}

RollbackRecoveryResult RecoverActivePackageAtStartup(const RollbackRecoveryRequest& request) {
    RollbackRecoveryResult result;
    try {
        std::error_code error;
        const fs::path normalStaging =
            request.stagingRoot.empty() ? fs::path() : NormalizeAbsolutePath(request.stagingRoot, error);
        if (request.installStatePath.empty() || !request.installStatePath.is_absolute() ||
            request.rollbackRoot.empty() || !request.rollbackRoot.is_absolute() || request.stagingRoot.empty() ||
            !request.stagingRoot.is_absolute() || normalStaging.empty() || normalStaging == normalStaging.root_path() ||
            !IsSafeVdpPackagePath(request.activeRelativePath.string()) ||
            CheckedStagingRoot(request.stagingRoot, KeptFolders(request)).empty()) {
            return FinishRecovery(result, Status::InvalidRequest, kPathsInvalid);
        }

        const LocalInstallStateResult loaded = LoadLocalInstallState(request.installStatePath);
        if (!loaded.ok) {
            return FinishRecovery(result, Status::InstallStateUnavailable, kStateUnavailable);
        }
        const LocalInstallState& current = loaded.state;
        const std::string relative = GenericRelativePath(request.activeRelativePath.string());
        const fs::path active = fs::path(current.installRoot) / relative;
        // A staging root inside the install root must still not hold the
        // active package: the reset would delete the package just restored.
        std::vector<fs::path> keptFolders = KeptFolders(request);
        keptFolders.emplace_back(current.installRoot);
        keptFolders.push_back(active);
        if (CheckedStagingRoot(request.stagingRoot, keptFolders).empty()) {
            return FinishRecovery(result, Status::InvalidRequest, kPathsInvalid);
        }

        const std::optional<InstalledFile> record = FindInstalledFile(current, relative);
        if (!record) {
            return FinishRecovery(result, Status::InventoryInvalid, kRecordMissing);
        }

        result.activePath = active.string();

        const fs::path activeFolder = active.parent_path();
        const fs::path restoreCopy = activeFolder / (active.stem().string() + ".rollback.pending.vdp");
        const fs::path failedPackage = WithSuffix(active, ".failed-recovery");

        if (VerifyInstalledPackage(active, *record)) {
            // What an interrupted activation or recovery left is no longer needed.
            RemoveActivationLeftovers(active, request.installStatePath);
            RemoveQuietly(failedPackage);
            RemoveQuietly(restoreCopy);
            result.currentValid = true;
            result.succeeded = true;
            result.validationToken = std::string(kRecoveryValidationToken);
            return FinishRecovery(result, Status::Healthy, kHealthy);
        }

        const std::vector<RollbackSnapshotCandidate> candidates = ScanRollbackSnapshots(request.rollbackRoot, relative);
        result.rollbackFound = !candidates.empty();

        for (const RollbackSnapshotCandidate& candidate : candidates) {
            // Until its bytes are at the active path, no activation may prune it.
            const SnapshotReadLock reading(candidate.snapshotPath);
            if (!VerifyInstalledPackage(candidate.snapshotPath, candidate.record)) {
                continue;
            }
            result.rollbackVerified = true;
            result.restoredSnapshotPath = candidate.snapshotPath.string();

            RemoveQuietly(restoreCopy);
            RemoveQuietly(failedPackage);
            std::error_code folderError;
            folderError = Core::Os::CreateFoldersWithMode(activeFolder);
            if (folderError || !fs::is_directory(activeFolder, folderError) || folderError) {
                continue;
            }
            if (Core::Os::CopyFileSynced(candidate.snapshotPath, restoreCopy)) {
                RemoveQuietly(restoreCopy);
                continue;
            }
            if (!VerifyInstalledPackage(restoreCopy, candidate.record)) {
                RemoveQuietly(restoreCopy);
                continue;
            }
            const bool movedAside = IsRegularFile(active);
            if (movedAside && !MoveOver(active, failedPackage)) {
                RemoveQuietly(restoreCopy);
                continue;
            }
            if (!MoveOver(restoreCopy, active)) {
                if (movedAside) {
                    MoveOver(failedPackage, active);
                }
                continue;
            }

            LocalInstallState restoredState = candidate.state;
            restoredState.installRoot = current.installRoot;
            if (!SaveLocalInstallState(request.installStatePath, restoredState).ok) {
                // Put back what was there before this attempt: the damaged
                // package, or nothing.
                if (movedAside) {
                    MoveOver(failedPackage, active);
                } else {
                    RemoveQuietly(active);
                }
                return FinishRecovery(result, Status::StateCommitFailed, kCommitFailed);
            }
            RemoveQuietly(failedPackage);
            RemoveActivationLeftovers(active, request.installStatePath);
            result.activeRestored = true;
            result.stateRestored = true;

            result.stagingCleared = ResetStagingDirectory(request.stagingRoot, keptFolders);
            if (!result.stagingCleared) {
                return FinishRecovery(result, Status::StagingCleanupFailed, kRestoredStagingFailed);
            }
            Core::LogWarning(Core::LogCategory::Launcher, kRestoredLog);
            result.diagnosticRecorded = true;
            result.succeeded = true;
            result.validationToken = std::string(kRecoveryValidationToken);
            return FinishRecovery(result, Status::RestoredRollback, kRestored);
        }

        const bool reset = ResetStagingDirectory(request.stagingRoot, keptFolders);
        result.stagingCleared = reset;
        result.refetchRequired = reset;
        Core::LogError(Core::LogCategory::Launcher, reset ? kRefetchLog : kRefetchFailedLog);
        result.diagnosticRecorded = true;
        return reset ? FinishRecovery(result, Status::RefetchRequired, kRefetch)
                     : FinishRecovery(result, Status::StagingCleanupFailed, kRefetchStagingFailed);
    } catch (const std::exception&) {
        result.succeeded = false;
        result.validationToken.clear();
        return FinishRecovery(result, Status::InvalidRequest, kPathsInvalid);
    }
}

}  // namespace Gloamvale::Launcher
