#include "handoff/self_update_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/file_text.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/closed_to_others.h"
#include "core/os/executable_path.h"
#include "core/os/lock_file.h"
#include "core/os/regular_file.h"
#include "handoff/atomic_text_file.h"
#include "handoff/held_install.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_apply.h"
#include "handoff/self_update_files.h"
#include "handoff/self_update_handoff.h"
#include "handoff/self_update_mounts.h"
#include "handoff/verified_start.h"
#include "trust/activation_paths.h"
#include "trust/detached_signature.h"
#include "trust/hex_text.h"
#include "trust/trust_key.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Outcome = SelfUpdateRecoveryOutcome;

// The record and the result are a few hundred bytes.
constexpr std::uint64_t kMaxSmallJsonBytes = 64 * 1024;

bool RecoveryFileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool RecoveryFileVerified(const HeldInstall& install, const fs::path& file, std::string_view signatureHex,
                          std::string_view publicKeyHex) {
    return !signatureHex.empty() && HeldFileSignatureVerified(install, file, signatureHex, publicKeyHex);
}

// A small JSON object, read whole from a regular file (no link, FIFO or
// folder) open at `fd`.
std::optional<nlohmann::json> ReadSmallJsonFrom(int fd) {
    std::string text;
    if (Core::ReadOpenFile(fd, kMaxSmallJsonBytes, text) != Core::FileReadOutcome::Read) {
        return std::nullopt;
    }
    nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

// The small JSON file at a reached file, and the status of the file read
// (`info`, when given): one open judges and reads it.
std::optional<nlohmann::json> ReadSmallJsonAt(const ReachedFile& reached, struct stat* info = nullptr) {
    std::error_code error;
    const Core::Os::UniqueFd file =
        reached.dirFd == -1 ? Core::Os::UniqueFd()
                            : Core::Os::OpenRegularFileAt(reached.dirFd, reached.name.c_str(), O_RDONLY, error, info);
    return file ? ReadSmallJsonFrom(file.get()) : std::nullopt;
}

std::string StringMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The record and the moment it was written (its modification time), read
// through the held install.
std::optional<SelfUpdateRecord> ReadRecord(const HeldInstall& install, const fs::path& path,
                                           struct timespec& writtenAt) {
    // Only the owner (or root) of the install may leave a record to act on.
    std::error_code error;
    struct stat info {};
    const HeldEntry entry = OpenHeldEntry(install, path);
    const Core::Os::UniqueFd file =
        entry.folder ? Core::Os::OpenRegularFileAt(entry.folder.get(), entry.name.c_str(), O_RDONLY, error, &info)
                     : Core::Os::UniqueFd();
    if (!file || !Core::Os::ClosedToOthers(file.get(), info)) {
        return std::nullopt;
    }
    writtenAt = info.st_mtim;
    // The file judged is the file read.
    const std::optional<nlohmann::json> json = ReadSmallJsonFrom(file.get());
    if (!json) {
        return std::nullopt;
    }
    SelfUpdateRecord record;
    record.activeLauncherSignatureHex = StringMember(*json, "activeLauncherSignature");
    record.stagedLauncherSignatureHex = StringMember(*json, "stagedLauncherSignature");
    record.stagedSha256 = StringMember(*json, "stagedSha256");
    record.rollbackLauncher = StringMember(*json, "rollbackLauncher");
    record.resultFile = StringMember(*json, "resultFile");
    record.restartProof = StringMember(*json, "restartProof");
    const auto build = json->find("targetLauncherBuild");
    if (build != json->end() && build->is_number_integer()) {
        record.targetLauncherBuild = build->get<std::int32_t>();
    }
    if (record.activeLauncherSignatureHex.empty() || record.stagedLauncherSignatureHex.empty() ||
        !record.rollbackLauncher.is_absolute() || !record.resultFile.is_absolute() || record.targetLauncherBuild < 0) {
        return std::nullopt;
    }
    return record;
}

// The result file names this target as applied.
bool ResultShowsSuccess(const HeldInstall& install, const SelfUpdateRecord& record) {
    const std::optional<nlohmann::json> result = ReadSmallJsonAt(ReachFile(install, record.resultFile));
    if (!result) {
        return false;
    }
    const auto success = result->find("success");
    const auto build = result->find("targetLauncherBuild");
    return success != result->end() && success->is_boolean() && success->get<bool>() &&
           StringMember(*result, "status") == SelfUpdateApplyStatusName(SelfUpdateApplyStatus::AppliedAndRestarted) &&
           build != result->end() && build->is_number_integer() &&
           build->get<std::int64_t>() == record.targetLauncherBuild &&
           Trust::SameHexText(StringMember(*result, "stagedSha256"), record.stagedSha256);
}

// The result file holds the updater's own outcome of the apply that wrote the
// record (written after it, naming its target): a failure it saw stands.
// The file whose time is judged is the file read.
bool UpdaterRecordedThisApply(const HeldInstall& install, const SelfUpdateRecord& record,
                              const struct timespec& recordWritten) {
    struct stat info {};
    const std::optional<nlohmann::json> result = ReadSmallJsonAt(ReachFile(install, record.resultFile), &info);
    if (!result || info.st_mtim.tv_sec < recordWritten.tv_sec ||
        (info.st_mtim.tv_sec == recordWritten.tv_sec && info.st_mtim.tv_nsec < recordWritten.tv_nsec)) {
        return false;
    }
    const auto build = result->find("targetLauncherBuild");
    const auto interrupted = result->find("interrupted");
    return build != result->end() && build->is_number_integer() &&
           build->get<std::int64_t>() == record.targetLauncherBuild &&
           Trust::SameHexText(StringMember(*result, "stagedSha256"), record.stagedSha256) &&
           (interrupted == result->end() || !interrupted->is_boolean() || !interrupted->get<bool>());
}

// The ".sig" beside `file` of the install holds `signatureHex`, rewritten
// when it does not; read and written in the folder the held install reaches.
bool SidecarMatches(const HeldInstall& install, const fs::path& file, std::string_view signatureHex) {
    const HeldEntry entry = OpenHeldEntry(install, file);
    if (!entry.folder) {
        return false;
    }
    const Core::Os::FileRead sidecar = Core::Os::ReadFileAt(entry.folder.get(), entry.name + ".sig", kMaxSmallJsonBytes);
    return (sidecar.outcome == Core::FileReadOutcome::Read && Core::TrimSignatureText(sidecar.bytes) == signatureHex) ||
           WriteSignatureSidecarAt(entry.folder.get(), entry.name, signatureHex);
}

SelfUpdateApplyRequest RequestFor(const fs::path& activeLauncher, const SelfUpdateRecord& record,
                                  std::string_view publicKeyHex) {
    SelfUpdateApplyRequest request;
    request.publicKeyHex = std::string(publicKeyHex);
    request.activeLauncher = activeLauncher;
    request.activeLauncherSignatureHex = record.activeLauncherSignatureHex;
    request.stagedLauncherSignatureHex = record.stagedLauncherSignatureHex;
    request.stagedSha256 = record.stagedSha256;
    request.rollbackLauncher = record.rollbackLauncher;
    request.resultFile = record.resultFile;
    request.targetLauncherBuild = record.targetLauncherBuild;
    return request;
}

// The outcome of the interrupted apply: it passed its checks before it wrote
// the record, and failed.
void WriteInterruptedResult(const HeldInstall& install, const SelfUpdateApplyRequest& request, bool restored) {
    SelfUpdateApplyResult result;
    result.status = restored ? SelfUpdateApplyStatus::RestartFailed : SelfUpdateApplyStatus::SwapFailed;
    result.targetReleased = result.stagedHashVerified = result.signaturesVerified = true;
    result.rollbackPrepared = result.launcherSwapped = result.restoredOnFailure = restored;
    result.interrupted = true;
    result.message = restored ? "The launcher self-update was interrupted after the new launcher was put in place. "
                                "The previous signed launcher was restored."
                              : "The launcher self-update was interrupted before the new launcher was put in place. "
                                "The previous signed launcher stayed.";
    WriteSelfUpdateResult(install, request, result);
}

// The outcome of an apply cut off after the new launcher proved itself.
void WriteProvedResult(const HeldInstall& install, const SelfUpdateApplyRequest& request) {
    SelfUpdateApplyResult result;
    result.success = true;
    result.status = SelfUpdateApplyStatus::AppliedAndRestarted;
    result.targetReleased = result.stagedHashVerified = result.signaturesVerified = true;
    result.rollbackPrepared = result.launcherSwapped = result.restartProofVerified = true;
    result.interrupted = true;
    result.message = "The launcher self-update was interrupted after the new launcher proved its build. "
                     "The update was finished.";
    result.validationToken = std::string(kSelfUpdateValidationToken);
    WriteSelfUpdateResult(install, request, result);
}

SelfUpdateRecoveryResult FinishSelfUpdateRecovery(Outcome outcome, std::string message) {
    const Core::LogLevel level = outcome == Outcome::Failed ? Core::LogLevel::Error : Core::LogLevel::Warning;
    Core::LogMessage(level, Core::LogCategory::Launcher, message);
    return {outcome, std::move(message)};
}

constexpr std::string_view kRecoveryAction = "The launcher update's recovery";

SelfUpdateRecoveryResult RecoverHeldInstall(const HeldInstall& install, const fs::path& activeLauncher,
                                            std::string_view publicKeyHex);

}  // namespace

SelfUpdateRecoveryResult RecoverInterruptedSelfUpdate(const fs::path& activeLauncher, std::string_view publicKeyHex,
                                                      std::chrono::milliseconds wait) {
    if (activeLauncher.empty()) {
        return {};
    }
    const bool recorded = RecoveryFileExists(SelfUpdateRecordPath(activeLauncher));
    if (!recorded &&
        !RecoveryFileExists(Trust::WithSuffix(activeLauncher, Core::InstallFolderNames::kLauncherPendingSuffix))) {
        return {};
    }
    // Another account's install, or one that another account could
    // rearrange, is left as it is, its record included: the launcher there
    // is judged by its own start.
    HeldInstall install;
    if (const std::optional<std::string> refusal = HoldInstall(activeLauncher.parent_path(), kRecoveryAction, install)) {
        return FinishSelfUpdateRecovery(Outcome::NothingToDo, *refusal);
    }
    // An apply holds this lock until it has removed its record, and so does a
    // recovery that another start runs: waited for, so that nothing is read
    // half-way. A pending copy alone is not worth a wait.
    const Core::Os::LockFile lock =
        Core::Os::TakeLockFileAt(install.root.get(), install.named, Core::InstallFolderNames::kInstallLock,
                                 recorded ? wait : std::chrono::milliseconds(0));
    if (!lock.held()) {
        if (!recorded) {
            return {};
        }
        return {lock.busy ? Outcome::ApplyRunning : Outcome::Failed,
                lock.busy ? lock.refusal : "The launcher's folder could not be locked. " + lock.refusal};
    }
    return RecoverHeldInstall(install, activeLauncher, publicKeyHex);
}

SelfUpdateRecoveryResult RecoverInterruptedSelfUpdateUnderLock(const fs::path& activeLauncher,
                                                               std::string_view publicKeyHex) {
    HeldInstall install;
    if (const std::optional<std::string> refusal = HoldInstall(activeLauncher.parent_path(), kRecoveryAction, install)) {
        return FinishSelfUpdateRecovery(Outcome::NothingToDo, *refusal);
    }
    return RecoverInterruptedSelfUpdateUnderLock(install, activeLauncher.filename().string(), publicKeyHex);
}

SelfUpdateRecoveryResult RecoverInterruptedSelfUpdateUnderLock(const HeldInstall& install,
                                                               std::string_view launcherName,
                                                               std::string_view publicKeyHex) {
    if (!install.root || !Core::Os::IsEntryName(launcherName)) {
        return {};
    }
    return RecoverHeldInstall(install, install.named / launcherName, publicKeyHex);
}

namespace {

// What the recovery works on: the files of the held install, named as the
// caller named them and reached through its held folders, and the record
// with the moment it was written once it could be read.
struct LeftoverFiles {
    const HeldInstall* install = nullptr;  // what the files are reached through
    fs::path activeLauncher;
    fs::path recordPath;
    fs::path pending;
    SelfUpdateRecord record;
    struct timespec recordWritten {};
    SelfUpdateApplyRequest request;
    std::string mounted;  // the line naming a place on another file system
};

// The new launcher's restart proof, written after the record.
bool ProofWrittenSinceRecord(const HeldInstall& install, const LeftoverFiles& files) {
    const ReachedFile proof = ReachFile(install, files.record.restartProof);
    return proof.dirFd != -1 && ReadRestartProofWrittenSinceAt(proof.dirFd, proof.name,
                                                               files.record.targetLauncherBuild, files.recordWritten);
}

// Names what an apply left, in the order that decides: a launcher that
// proved itself in this apply beats one that merely verifies.
SelfUpdateLeftover FindLeftover(const HeldInstall& install, LeftoverFiles& files, std::string_view publicKeyHex) {
    using Found = SelfUpdateLeftover;
    if (!HeldEntryExists(install, files.recordPath)) {
        return HeldEntryExists(install, files.pending) ? Found::PendingCopyOnly : Found::NothingLeft;
    }
    const std::optional<SelfUpdateRecord> read = ReadRecord(install, files.recordPath, files.recordWritten);
    if (!read) {
        return Found::RecordUnusable;
    }
    files.record = *read;
    files.request = RequestFor(files.activeLauncher, files.record, publicKeyHex);
    const SelfUpdateRecord& record = files.record;
    // What a restore across a mount could not put back is not begun.
    if (std::optional<std::string> mounted = RefuseMountedSelfUpdatePlaces(
            install, {files.activeLauncher, record.rollbackLauncher, record.restartProof, record.resultFile},
            kRecoveryAction)) {
        files.mounted = std::move(*mounted);
        return Found::MountedPlace;
    }
    const bool activeIsNew =
        RecoveryFileVerified(install, files.activeLauncher, record.stagedLauncherSignatureHex, publicKeyHex);
    if (activeIsNew && ResultShowsSuccess(install, record)) {
        return Found::AppliedWithResult;
    }
    if (activeIsNew && record.restartProof.is_absolute() && ProofWrittenSinceRecord(install, files)) {
        return Found::ProvedWithoutResult;
    }
    if (RecoveryFileVerified(install, files.activeLauncher, record.activeLauncherSignatureHex, publicKeyHex)) {
        return Found::PreviousInPlace;
    }
    if (RecoveryFileVerified(install, record.rollbackLauncher, record.activeLauncherSignatureHex, publicKeyHex)) {
        return Found::PreviousInRollback;
    }
    return Found::NoLauncherVerifies;
}

// The recovery is over: the record and any pending copy go.
SelfUpdateRecoveryResult FinishAndDropRecord(const LeftoverFiles& files, Outcome outcome, std::string message) {
    RemoveHeldEntryQuietly(*files.install, files.pending);
    RemoveHeldEntryQuietly(*files.install, files.recordPath);
    return FinishSelfUpdateRecovery(outcome, std::move(message));
}

// The new launcher stays; an apply cut off before its result gets one.
SelfUpdateRecoveryResult KeepNewLauncher(const LeftoverFiles& files, bool resultWritten) {
    if (!SidecarMatches(*files.install, files.activeLauncher, files.record.stagedLauncherSignatureHex)) {
        return FinishSelfUpdateRecovery(Outcome::Failed, "The new launcher's signature file could not be written.");
    }
    const std::string build = std::to_string(files.record.targetLauncherBuild);
    if (resultWritten) {
        return FinishAndDropRecord(files, Outcome::Finished,
                                   "A finished launcher update left its record; build " + build + " stays.");
    }
    WriteProvedResult(*files.install, files.request);
    return FinishAndDropRecord(files, Outcome::Finished,
                               "An interrupted update to launcher build " + build +
                                   " was finished: the new launcher had proved itself.");
}

SelfUpdateRecoveryResult KeepPreviousLauncher(const LeftoverFiles& files) {
    if (!SidecarMatches(*files.install, files.activeLauncher, files.record.activeLauncherSignatureHex)) {
        return FinishSelfUpdateRecovery(Outcome::Failed, "The previous launcher's signature file could not be repaired.");
    }
    // A rollback copy made as a second name of this very launcher is
    // dropped: the next apply makes its own.
    if (SameHeldFile(*files.install, files.record.rollbackLauncher, files.activeLauncher)) {
        RemoveHeldEntryQuietly(*files.install, files.record.rollbackLauncher);
        RemoveHeldEntryQuietly(*files.install, Trust::WithSuffix(files.record.rollbackLauncher, ".sig"));
    }
    if (!UpdaterRecordedThisApply(*files.install, files.record, files.recordWritten)) {
        WriteInterruptedResult(*files.install, files.request, false);
    }
    return FinishAndDropRecord(files, Outcome::PreviousKept,
                               "An interrupted launcher update had not replaced the launcher; the previous launcher "
                               "stays.");
}

SelfUpdateRecoveryResult PutPreviousLauncherBack(const LeftoverFiles& files) {
    SelfUpdateApplyResult restore;
    if (!RestorePreviousLauncher(*files.install, files.request, restore)) {
        return FinishSelfUpdateRecovery(Outcome::Failed,
                                        "The previous launcher could not be put back after an interrupted update.");
    }
    if (!UpdaterRecordedThisApply(*files.install, files.record, files.recordWritten)) {
        WriteInterruptedResult(*files.install, files.request, true);
    }
    return FinishAndDropRecord(files, Outcome::PreviousRestored,
                               "An interrupted update to launcher build " +
                                   std::to_string(files.record.targetLauncherBuild) +
                                   " was undone; the previous signed launcher was restored.");
}

SelfUpdateRecoveryResult ActOnLeftover(SelfUpdateLeftover found, const LeftoverFiles& files) {
    switch (found) {
    case SelfUpdateLeftover::NothingLeft:
        return {};
    case SelfUpdateLeftover::PendingCopyOnly:
        RemoveHeldEntryQuietly(*files.install, files.pending);
        return FinishSelfUpdateRecovery(Outcome::NothingToDo, "A pending launcher copy that no update recorded was removed.");
    case SelfUpdateLeftover::RecordUnusable:
        return FinishSelfUpdateRecovery(Outcome::Failed, "An interrupted launcher update left a record that cannot be used: " +
                                                             SelfUpdateRecordPath(files.activeLauncher).string());
    case SelfUpdateLeftover::AppliedWithResult:
        return KeepNewLauncher(files, true);
    case SelfUpdateLeftover::ProvedWithoutResult:
        return KeepNewLauncher(files, false);
    case SelfUpdateLeftover::PreviousInPlace:
        return KeepPreviousLauncher(files);
    case SelfUpdateLeftover::PreviousInRollback:
        return PutPreviousLauncherBack(files);
    case SelfUpdateLeftover::MountedPlace:
        return FinishSelfUpdateRecovery(Outcome::Failed, files.mounted);
    case SelfUpdateLeftover::NoLauncherVerifies:
        break;
    }
    return FinishSelfUpdateRecovery(Outcome::Failed,
                                    "An interrupted launcher update left no launcher whose signature verifies.");
}

// The recovery under the install lock, on the files of the held install:
// what was left is named first, then acted on.
SelfUpdateRecoveryResult RecoverHeldInstall(const HeldInstall& install, const fs::path& activeLauncher,
                                            std::string_view publicKeyHex) {
    LeftoverFiles files;
    files.install = &install;
    files.activeLauncher = activeLauncher;
    files.recordPath = SelfUpdateRecordPath(files.activeLauncher);
    files.pending = Trust::WithSuffix(files.activeLauncher, Core::InstallFolderNames::kLauncherPendingSuffix);
    const SelfUpdateLeftover found = FindLeftover(install, files, publicKeyHex);
    SelfUpdateRecoveryResult recovered = ActOnLeftover(found, files);
    recovered.found = found;
    return recovered;
}

}  // namespace

bool RecoverBeforeLauncherWindowStart() {
    const fs::path self = Core::Os::CurrentExecutablePath();
    const SelfUpdateRecoveryResult recovered = RecoverInterruptedSelfUpdate(self, Trust::EmbeddedPublicTrustKey);
    if (recovered.outcome != Outcome::PreviousRestored) {
        return false;
    }
    // This process runs the launcher that was just taken back out: the
    // restored one opens the window instead.
    BootstrapperLaunchRequest start;
    start.kind = BootstrapperLaunchKind::Launcher;
    start.executablePath = self;
    start.workingDirectory = self.parent_path();
    start.arguments = {"--launcher-gui"};
    start.signatureHex = Core::ReadFileText(Trust::WithSuffix(self, ".sig"));
    return LaunchVerifiedProcess(start, {}).success;
}

bool SelfUpdateApplyRunning(const HeldInstall& install, std::string* refusal) {
    const Core::Os::LockFile probe = Core::Os::TakeLockFileAt(install.root.get(), install.named,
                                                              Core::InstallFolderNames::kInstallLock,
                                                              std::chrono::milliseconds(0));
    if (probe.busy && refusal != nullptr) {
        *refusal = probe.refusal;
    }
    return probe.busy;
}

bool LastAttemptAtTargetFailedItsProof(const fs::path& resultFile, std::int32_t targetLauncherBuild,
                                       std::string_view stagedSha256) {
    const std::optional<nlohmann::json> result = ReadSmallJsonAt({.dirFd = AT_FDCWD, .name = resultFile.string()});
    if (!result) {
        return false;
    }
    const auto flag = [&](const char* key) {
        const auto found = result->find(key);
        return found != result->end() && found->is_boolean() && found->get<bool>();
    };
    const std::string status = StringMember(*result, "status");
    const bool proofFailed = status == SelfUpdateApplyStatusName(SelfUpdateApplyStatus::RestartFailed) ||
                             status == SelfUpdateApplyStatusName(SelfUpdateApplyStatus::RestartProofFailed);
    const auto build = result->find("targetLauncherBuild");
    return proofFailed && !flag("success") && !flag("restartProofVerified") && flag("restoredOnFailure") &&
           !flag("interrupted") && build != result->end() && build->is_number_integer() &&
           build->get<std::int64_t>() == targetLauncherBuild && !stagedSha256.empty() &&
           Trust::SameHexText(StringMember(*result, "stagedSha256"), stagedSha256);
}

}  // namespace Gloamvale::Handoff
