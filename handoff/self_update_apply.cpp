#include "handoff/self_update_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/named_file.h"
#include "core/os/atomic_file.h"
#include "core/os/bounded_wait.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/os/lock_file.h"
#include "core/os/process.h"
#include "core/os/regular_file.h"
#include "core/status_result.h"
#include "handoff/absolute_path.h"
#include "handoff/atomic_text_file.h"
#include "handoff/held_install.h"
#include "handoff/listed_package.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_steps.h"
#include "handoff/self_update_files.h"
#include "handoff/self_update_handoff.h"
#include "handoff/self_update_mounts.h"
#include "trust/activation_paths.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Status = SelfUpdateApplyStatus;

constexpr Core::StatusWords<Status, 10> kApplyStatusWords = {
    {
        "applied-and-restarted",
        "invalid-request",
        "target-release-failed",
        "hash-verification-failed",
        "signature-verification-failed",
        "backup-failed",
        "swap-failed",
        "restart-failed",
        "restart-proof-failed",
        "rollback-failed",
    },
    Status::InvalidRequest,
};

constexpr std::string_view kSelfUpdateAppliedMessage =
    "Signed launcher executable was backed up, replaced, and restarted with the expected build.";

constexpr bool kRestore = true;

constexpr std::string_view kApplyAction = "Launcher self-update";

// A file the command line names, checked from the descriptor it was
// judged and opened as (none when it could not be opened).
bool NamedFileVerified(const Core::Os::NamedFile& file, const fs::path& path, std::string_view signatureHex,
                       std::string_view publicKeyHex) {
    return Trust::VerifyDetachedDescriptorSignature(file ? file.fd.get() : -1, path, signatureHex, publicKeyHex)
        .verified;
}

// The path's text with "\" read as "/", lexically normalised.
std::string NormalForm(const fs::path& path) {
    std::string text = path.string();
    for (char& ch : text) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    return fs::path(text).lexically_normal().string();
}

bool SameLauncherPath(const fs::path& a, const fs::path& b) {
    if (NormalForm(a) == NormalForm(b)) {
        return true;
    }
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && Core::Os::SameFile(first, second);
}

bool IsCompleteSelfUpdateApplyRequest(const SelfUpdateApplyRequest& request) {
    for (const fs::path* path : {&request.activeLauncher, &request.stagedLauncher, &request.manifestFile,
                                 &request.rollbackLauncher, &request.restartProof, &request.resultFile}) {
        if (!IsNonEmptyAbsolutePath(*path)) {
            return false;
        }
    }
    return AreLauncherPathsDistinct(request) && !request.activeLauncherSignatureHex.empty() &&
           !request.stagedSha256.empty() && !request.stagedLauncherSignatureHex.empty() &&
           !request.manifestSignatureHex.empty() && !request.publicKeyHex.empty() && request.targetLauncherBuild >= 0;
}

// The built-in start of the restarted launcher: the verified file itself is
// started as a direct child (its process id is the one its proof must name)
// and waited for at most `limit`; a launcher still running then is killed and
// reported as not exited.
BootstrapperProcessLauncher BoundedRestartStarter(std::chrono::milliseconds limit) {
    return [limit](const BootstrapperProcessRequest& request) {
        if (!request.waitForExit) {
            return StartProcess(request);
        }
        BootstrapperProcessResult result;
        const Core::Os::SpawnResult spawned = Core::Os::SpawnProcess({
            .executable = request.executable,
            .arguments = request.arguments,
            .workingDirectory = request.workingDirectory,
            .newSession = true,
            .executableDescriptor = request.verifiedExecutableDescriptor,
        });
        if (spawned.pid <= 0) {
            result.message = Core::Os::SpawnFailureMessage(spawned.error);
            return result;
        }
        result.started = true;
        result.processId = static_cast<std::uint64_t>(spawned.pid);
        result.message = std::string(kProcessStartedMessage);
        if (const std::optional<std::uint32_t> code = Core::Os::WaitForExitCodeWithin(spawned.pid, limit)) {
            result.exited = true;
            result.exitCode = *code;
        } else {
            Core::Os::KillAndReap(spawned.pid);
        }
        return result;
    };
}

// Copies the staged launcher, from the descriptor it was judged as, to a
// pending file this call creates (never one found at the name), executable,
// and synced before it is renamed anywhere.
bool CopyToNewFile(const HeldInstall& install, const Core::Os::NamedFile& from, const fs::path& to) {
    std::error_code error;
    if (!from) {
        return false;
    }
    const HeldEntry target = OpenHeldEntry(install, to);
    const Core::Os::UniqueFd out =
        target.folder ? Core::Os::CreateNewFileAt(target.folder.get(), target.name.c_str(), 0755, error)
                      : Core::Os::UniqueFd();
    return out && !Core::Os::CopyOpenFileSynced(from.fd.get(), out.get());
}

// A file of the apply that may lie outside the install (the result file and
// the restart proof live in the per-user staging): below the held install
// when it lies there, else in its own folder, opened once by the owner rule
// of the folders a program writes for its caller (nothing is made).
HeldEntry OpenApplyFile(const HeldInstall& install, const fs::path& path) {
    HeldEntry entry = OpenHeldEntry(install, path);
    if (entry.inside || !path.has_parent_path() || !Core::Os::IsEntryName(path.filename().string())) {
        return entry;
    }
    entry.error.clear();
    entry.folder = Core::Os::OpenFolderChain(
        path.parent_path(), "", {.checkBase = true, .callersOwn = true, .createMissing = false}, entry.error);
    entry.name = path.filename().string();
    return entry;
}

// Removes an earlier result or proof (never a folder, never what a link
// points to). True when nothing was there or it is gone.
bool RemoveApplyFile(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenApplyFile(install, path);
    if (!entry.folder) {
        return entry.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    Core::Os::RemoveFileAt(entry.folder.get(), entry.name, error);
    return !error;
}

// Writes a small text file of the apply: through the held folders when it
// lies in the install, else by its path as named (its folder made when
// missing, as for the launcher's own staging).
bool WriteApplyText(const HeldInstall& install, const fs::path& path, std::string_view text) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.inside) {
        return WriteTextFileAtomically(path, text);
    }
    return entry.folder &&
           !Core::Os::WriteFileAtomicAt(entry.folder.get(), entry.name, text,
                                        {.tempSuffix = Core::InstallFolderNames::kPendingSuffix});
}

// The staged launcher and the manifest as the command line named them,
// judged and opened once: every check and the copy read these descriptors.
struct JudgedFiles {
    Core::Os::NamedFile stagedLauncher;
    Core::Os::NamedFile manifestFile;
};

// The signature file beside an entry, written in the folder the entry was
// reached in, with the text WriteSignatureSidecar gives it.
bool WriteSidecarBesideEntry(const HeldEntry& entry, std::string_view signatureHex) {
    return entry.folder && WriteSignatureSidecarAt(entry.folder.get(), entry.name, signatureHex);
}

BootstrapperLaunchRequest LauncherStart(const SelfUpdateApplyRequest& request, std::vector<std::string> arguments,
                                        bool waitForExit, std::string_view signatureHex) {
    BootstrapperLaunchRequest start;
    start.kind = BootstrapperLaunchKind::Launcher;
    start.executablePath = request.activeLauncher;
    start.workingDirectory = request.activeLauncher.parent_path();
    start.arguments = std::move(arguments);
    start.signatureHex = std::string(signatureHex);
    start.publicKeyHex = request.publicKeyHex;
    start.waitForExit = waitForExit;
    return start;
}

// What stands at a path: which file, and when it was last written (no file:
// all zero).
struct FileStamp {
    struct stat info {};

    bool operator==(const FileStamp& other) const {
        return Core::Os::SameFile(info, other.info) && info.st_mtim.tv_sec == other.info.st_mtim.tv_sec &&
               info.st_mtim.tv_nsec == other.info.st_mtim.tv_nsec;
    }
};

FileStamp StampOf(const HeldInstall& install, const fs::path& path) {
    FileStamp stamp;
    const ReachedFile file = ReachFile(install, path);
    std::error_code ignored;
    if (file.dirFd == -1 || !Core::Os::StatEntryAt(file.dirFd, file.name, false, stamp.info, ignored)) {
        return {};
    }
    return stamp;
}

}  // namespace

std::string_view SelfUpdateApplyStatusName(SelfUpdateApplyStatus status) { return kApplyStatusWords(status); }

bool AreLauncherPathsDistinct(const SelfUpdateApplyRequest& request) {
    return !SameLauncherPath(request.activeLauncher, request.stagedLauncher) &&
           !SameLauncherPath(request.activeLauncher, request.rollbackLauncher) &&
           !SameLauncherPath(request.stagedLauncher, request.rollbackLauncher);
}

void WriteSelfUpdateResult(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                           const SelfUpdateApplyResult& result) {
    if (request.resultFile.empty()) {
        return;
    }
    try {
        nlohmann::json object = {
            {"finalLauncherStarted", result.finalLauncherStarted},
            {"launcherSwapped", result.launcherSwapped},
            {"message", result.message},
            {"restartProofVerified", result.restartProofVerified},
            {"restoredOnFailure", result.restoredOnFailure},
            {"rollbackPrepared", result.rollbackPrepared},
            {"signaturesVerified", result.signaturesVerified},
            {"stagedHashVerified", result.stagedHashVerified},
            {"stagedSha256", request.stagedSha256},
            {"status", std::string(SelfUpdateApplyStatusName(result.status))},
            {"success", result.success},
            {"targetLauncherBuild", request.targetLauncherBuild},
            {"targetReleased", result.targetReleased},
            {"validationToken", result.validationToken},
        };
        if (result.interrupted) {
            object["interrupted"] = true;
        }
        WriteApplyText(install, request.resultFile, object.dump(2) + "\n");
    } catch (const std::exception&) {
        // A message that is not valid UTF-8 cannot be serialised; the result
        // itself stays as it is.
    }
}

bool RestorePreviousLauncher(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                             SelfUpdateApplyResult& result) {
    // The rename replaces the new launcher in one step: the active place is
    // never empty, also when the rename fails.
    if (Core::ReachStep(SelfUpdateStep::RestoreLauncher) ||
        MoveHeldFile(install, request.rollbackLauncher, request.activeLauncher)) {
        return false;
    }
    // A rename between two names of one file changes nothing: the rollback
    // name of a launcher that was never replaced goes here.
    RemoveHeldEntryQuietly(install, request.rollbackLauncher);
    if (Core::ReachStep(SelfUpdateStep::RestoreSidecar) ||
        !WriteSidecarBesideEntry(OpenHeldEntry(install, request.activeLauncher), request.activeLauncherSignatureHex)) {
        return false;
    }
    if (!Core::ReachStep(SelfUpdateStep::RemoveRollbackSidecar)) {
        RemoveHeldEntryQuietly(install, Trust::WithSuffix(request.rollbackLauncher, ".sig"));
    }
    result.restoredOnFailure = HeldFileSignatureVerified(install, request.activeLauncher,
                                                         request.activeLauncherSignatureHex, request.publicKeyHex);
    return result.restoredOnFailure;
}

SelfUpdateApplyResult FinishSelfUpdateWithFailure(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                                  SelfUpdateApplyResult& result, SelfUpdateApplyStatus status,
                                                  std::string_view message, bool restore) {
    result.success = false;
    Core::FinishStatus(result, status, message);
    if (restore && result.rollbackPrepared) {
        if (RestorePreviousLauncher(install, request, result)) {
            result.message += " The previous signed launcher was restored.";
        } else {
            result.status = Status::RollbackFailed;
            result.message += " The previous launcher could not be restored.";
        }
    }
    if (!Core::ReachStep(SelfUpdateStep::WriteResult)) {
        WriteSelfUpdateResult(install, request, result);
    }
    return result;
}

bool WaitForRestartProof(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                         const RestartProofRun& run) {
    const auto proved = [&] {
        const ReachedFile proof = ReachFile(install, request.restartProof);
        return proof.dirFd != -1 &&
               ReadRestartProofOfRunAt(proof.dirFd, proof.name, request.targetLauncherBuild, run);
    };
    if (proved()) {
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(request.proofTimeoutMs);
    for (;;) {
        if (std::chrono::steady_clock::now() - start >= timeout) {
            return false;
        }
        if (request.proofPollMs == 0) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(request.proofPollMs));
        }
        if (proved()) {
            return true;
        }
    }
}

namespace {

// The launcher's folder is judged and held before anything in it, the result
// file included, is written (a request without an absolute launcher path has
// no install to judge and is refused as incomplete). Another account's
// install, or one that another account could rearrange, is left as it is.
std::optional<std::string> HoldLauncherInstall(const SelfUpdateApplyRequest& request, HeldInstall& install) {
    if (!IsNonEmptyAbsolutePath(request.activeLauncher)) {
        return std::nullopt;
    }
    return HoldInstall(request.activeLauncher.parent_path(), kApplyAction, install);
}

// What a failed step of the apply reports, and whether the previous launcher
// must be put back (only once the rollback copy exists).
struct ApplyFailure {
    Status status;
    std::string message;
    bool restore = false;
};

using ApplyOutcome = std::optional<ApplyFailure>;

// Why this apply leaves the install folder alone, or nothing when it holds
// the folder's lock. One apply at a time in an install folder, held to the
// very end; the lock goes with this process however it ends. A second apply
// touches nothing, not even the result file the first one writes: when the
// run it waited for wrote a result meanwhile, this one has nothing to do.
std::optional<std::string> HoldInstallFolder(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                             Core::Os::LockFile& lock) {
    const FileStamp resultBefore = StampOf(install, request.resultFile);
    lock = Core::Os::TakeLockFileAt(install.root.get(), install.named, Core::InstallFolderNames::kInstallLock,
                                    std::chrono::milliseconds(0));
    const bool waited = lock.busy;
    if (waited) {
        lock = Core::Os::TakeLockFileAt(install.root.get(), install.named, Core::InstallFolderNames::kInstallLock,
                                        std::chrono::milliseconds(request.release.timeoutMs));
    }
    if (!lock.held()) {
        return lock.busy ? lock.refusal + " Nothing was changed."
                         : "The launcher's folder could not be locked; nothing was changed. " + lock.refusal;
    }
    if (waited && !(StampOf(install, request.resultFile) == resultBefore)) {
        return "Another run applied a launcher update while this one waited; nothing was changed.";
    }
    return std::nullopt;
}

// The updater trusts nothing the launcher checked: the old launcher must have
// let go of its file, and the staged launcher's digest, the three signatures
// (all checked, so that every failing one is logged) and the verified
// manifest's entry for exactly this launcher must hold. The staged launcher
// and the manifest are checked from the descriptors they were judged as,
// the active launcher through the held install.
ApplyOutcome VerifyRelease(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                           const JudgedFiles& judged, const ProcessExitProbe& processExitProbe,
                           const FileLockProbe& fileLockProbe, SelfUpdateApplyResult& result) {
    result.targetReleased = WaitForTargetRelease(request.release, processExitProbe, fileLockProbe).released;
    if (!result.targetReleased) {
        return ApplyFailure{Status::TargetReleaseFailed, "Launcher process or executable lock did not release."};
    }
    result.stagedHashVerified = StagedFileHashMatches(request.stagedLauncher, request.stagedSha256).hashVerified;
    if (!result.stagedHashVerified) {
        return ApplyFailure{Status::HashVerificationFailed, "Updater rejected the staged launcher SHA-256."};
    }
    const bool active = HeldFileSignatureVerified(install, request.activeLauncher, request.activeLauncherSignatureHex,
                                                  request.publicKeyHex);
    const bool staged = NamedFileVerified(judged.stagedLauncher, request.stagedLauncher,
                                          request.stagedLauncherSignatureHex, request.publicKeyHex);
    const bool manifest = NamedFileVerified(judged.manifestFile, request.manifestFile, request.manifestSignatureHex,
                                            request.publicKeyHex);
    if (!(active && staged && manifest)) {
        return ApplyFailure{Status::SignatureVerificationFailed,
                            "Updater rejected active, staged, or manifest signature trust."};
    }
    const ListedPackage listed = FindSignedListedPackage(request.manifestFile, request.manifestSignatureHex,
                                                         request.publicKeyHex, ListedArtifact::Launcher,
                                                         request.stagedSha256, {});
    if (!listed.found) {
        return ApplyFailure{Status::SignatureVerificationFailed, listed.refusal};
    }
    result.signaturesVerified = true;
    return std::nullopt;
}

// Nothing the apply writes, renames or removes lies on another file system
// than the folder it lies in (a tmpfs or a second disk at "Rollback", a file
// bound over the launcher): judged before the first change, since a previous
// launcher kept across such a boundary could not be put back. Nothing of the
// mount is touched; the previous launcher stays as it is.
ApplyOutcome JudgeApplyPlaces(const HeldInstall& install, const SelfUpdateApplyRequest& request) {
    const SelfUpdatePlaces places{request.activeLauncher, request.rollbackLauncher, request.restartProof,
                                  request.resultFile};
    if (std::optional<std::string> refusal = RefuseMountedSelfUpdatePlaces(install, places, kApplyAction)) {
        Core::LogWarning(Core::LogCategory::Launcher, *refusal);
        return ApplyFailure{Status::BackupFailed, std::move(*refusal)};
    }
    return std::nullopt;
}

// The copy that becomes the launcher is one this apply created, checked
// where it lies, and executable before it is started.
ApplyOutcome CreatePendingLauncher(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                   const JudgedFiles& judged, const fs::path& pending) {
    if (MakeHeldFolders(install, request.rollbackLauncher.parent_path())) {
        return ApplyFailure{Status::BackupFailed, "Launcher rollback directory could not be prepared."};
    }
    bool pendingGood = !Core::ReachStep(SelfUpdateStep::RemoveOldPending) && RemoveHeldFile(install, pending);
    pendingGood = pendingGood && !Core::ReachStep(SelfUpdateStep::CreatePending) &&
                  CopyToNewFile(install, judged.stagedLauncher, pending) &&
                  HeldFileHashMatches(install, pending, request.stagedSha256) &&
                  HeldFileSignatureVerified(install, pending, request.stagedLauncherSignatureHex, request.publicKeyHex);
    if (!pendingGood) {
        RemoveHeldEntryQuietly(install, pending);
        return ApplyFailure{Status::SwapFailed,
                            "Pending launcher copy failed independent hash or signature verification."};
    }
    return std::nullopt;
}

// From here the next start can tell this apply's outcome: no earlier result
// stands for it, and the record says what to put back, with the paths as the
// launcher named them.
ApplyOutcome RecordTheApply(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                            const fs::path& pending, bool& recordWritten) {
    if (!Core::ReachStep(SelfUpdateStep::RemoveOldResult)) {
        RemoveApplyFile(install, request.resultFile);
    }
    SelfUpdateRecord record;
    record.activeLauncherSignatureHex = request.activeLauncherSignatureHex;
    record.stagedLauncherSignatureHex = request.stagedLauncherSignatureHex;
    record.stagedSha256 = request.stagedSha256;
    record.rollbackLauncher = request.rollbackLauncher;
    record.resultFile = request.resultFile;
    record.restartProof = request.restartProof;
    record.targetLauncherBuild = request.targetLauncherBuild;
    const HeldEntry active = OpenHeldEntry(install, request.activeLauncher);
    if (Core::ReachStep(SelfUpdateStep::WriteRecord) || !active.folder ||
        !WriteSelfUpdateRecordAt(active.folder.get(), active.name, record)) {
        RemoveHeldEntryQuietly(install, pending);
        return ApplyFailure{Status::BackupFailed, "The in-progress record of the update could not be written."};
    }
    recordWritten = true;
    return std::nullopt;
}

// The rollback copy is a second name for the active launcher (the active
// place itself is never emptied), with its signature beside it.
ApplyOutcome PreserveRollback(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                              const fs::path& pending, SelfUpdateApplyResult& result) {
    // A mount made at the rollback folder since the places were judged is
    // met before anything there is removed or written.
    if (const HeldEntry judged = OpenHeldEntry(install, request.rollbackLauncher); judged.folder) {
        if (std::optional<std::string> refusal = RefuseMountedHeldFolder(
                install, judged.folder.get(), request.rollbackLauncher.parent_path(), kApplyAction)) {
            RemoveHeldEntryQuietly(install, pending);
            return ApplyFailure{Status::BackupFailed, std::move(*refusal)};
        }
    }
    if (!Core::ReachStep(SelfUpdateStep::RemoveOldRollback)) {
        RemoveHeldEntryQuietly(install, request.rollbackLauncher);
        RemoveHeldEntryQuietly(install, Trust::WithSuffix(request.rollbackLauncher, ".sig"));
    }
    // The second name and its signature are made in the rollback folder as
    // the walk from the held install opened it, never through a link on the
    // way.
    const HeldEntry active = OpenHeldEntry(install, request.activeLauncher);
    const HeldEntry rollback = OpenHeldEntry(install, request.rollbackLauncher);
    if (Core::ReachStep(SelfUpdateStep::LinkRollback) || !active.folder || !rollback.folder ||
        Core::Os::LinkOrCopyEntryAt(active.folder.get(), active.name, rollback.folder.get(), rollback.name)) {
        RemoveHeldEntryQuietly(install, pending);
        return ApplyFailure{Status::BackupFailed, "Current launcher could not be preserved as rollback."};
    }
    result.rollbackPrepared = true;
    if (Core::ReachStep(SelfUpdateStep::WriteRollbackSidecar) ||
        !WriteSidecarBesideEntry(rollback, request.activeLauncherSignatureHex)) {
        RemoveHeldEntryQuietly(install, pending);
        return ApplyFailure{Status::BackupFailed, "Current launcher signature could not be preserved with rollback.",
                            kRestore};
    }
    return std::nullopt;
}

// One replacing rename puts the new launcher in place; its ".sig" follows
// (until then the record lets a next start repair the pair). The launcher at
// the active name must then verify as the staged one.
ApplyOutcome SwapLauncher(const HeldInstall& install, const SelfUpdateApplyRequest& request, const fs::path& pending,
                          SelfUpdateApplyResult& result) {
    if (Core::ReachStep(SelfUpdateStep::SwapLauncher) || MoveHeldFile(install, pending, request.activeLauncher)) {
        return ApplyFailure{Status::SwapFailed, "Verified pending launcher could not be activated.", kRestore};
    }
    if (Core::ReachStep(SelfUpdateStep::WriteActiveSidecar) ||
        !WriteSidecarBesideEntry(OpenHeldEntry(install, request.activeLauncher), request.stagedLauncherSignatureHex)) {
        return ApplyFailure{Status::SwapFailed, "Verified pending launcher could not be activated.", kRestore};
    }
    result.launcherSwapped = true;
    if (!HeldFileHashMatches(install, request.activeLauncher, request.stagedSha256) ||
        !HeldFileSignatureVerified(install, request.activeLauncher, request.stagedLauncherSignatureHex,
                                   request.publicKeyHex)) {
        return ApplyFailure{Status::SignatureVerificationFailed,
                            "Activated launcher failed post-swap trust verification.", kRestore};
    }
    return std::nullopt;
}

// The new launcher runs once to prove its build; only a proof this run
// writes counts, so nothing may be left at its path.
ApplyOutcome ProveRestart(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                          const BootstrapperProcessLauncher& launcher, SelfUpdateApplyResult& result) {
    if (Core::ReachStep(SelfUpdateStep::RemoveOldProof) || !RemoveApplyFile(install, request.restartProof)) {
        return ApplyFailure{Status::RestartProofFailed, "An earlier restart proof could not be removed.", kRestore};
    }
    if (Core::ReachStep(SelfUpdateStep::StartRestarted)) {
        return ApplyFailure{Status::RestartFailed, "Updated launcher did not complete its restart proof process.",
                            kRestore};
    }
    RestartProofRun run;
    run.startedAt = RestartProofClock();
    const BootstrapperProcessLauncher restartStarter =
        launcher ? launcher : BoundedRestartStarter(std::chrono::milliseconds(request.proofTimeoutMs));
    result.restartLaunch = LaunchVerifiedProcess(
        LauncherStart(request,
                      {"--self-update-restarted", "--expected-launcher-build",
                       std::to_string(request.targetLauncherBuild), "--restart-proof", request.restartProof.string()},
                      true, request.stagedLauncherSignatureHex),
        restartStarter);
    run.processId = result.restartLaunch.process.processId;
    if (!result.restartLaunch.success || !result.restartLaunch.process.exited ||
        result.restartLaunch.process.exitCode != 0) {
        return ApplyFailure{Status::RestartFailed, "Updated launcher did not complete its restart proof process.",
                            kRestore};
    }
    result.restartProofVerified = !Core::ReachStep(SelfUpdateStep::WaitForProof) && WaitForRestartProof(install, request, run);
    if (!result.restartProofVerified) {
        return ApplyFailure{Status::RestartProofFailed, "Updated launcher did not prove the expected build identity.",
                            kRestore};
    }
    return std::nullopt;
}

ApplyOutcome StartFinalLauncher(const SelfUpdateApplyRequest& request, const BootstrapperProcessLauncher& launcher,
                                SelfUpdateApplyResult& result) {
    if (!request.launchFinalGui) {
        return std::nullopt;
    }
    if (Core::ReachStep(SelfUpdateStep::StartFinal)) {
        return ApplyFailure{Status::RestartFailed, "Updated launcher proved its build but final GUI launch failed.",
                            kRestore};
    }
    result.finalLaunch = LaunchVerifiedProcess(
        LauncherStart(request, {"--launcher-gui"}, false, request.stagedLauncherSignatureHex), launcher);
    result.finalLauncherStarted = result.finalLaunch.success;
    if (!result.finalLauncherStarted) {
        return ApplyFailure{Status::RestartFailed, "Updated launcher proved its build but final GUI launch failed.",
                            kRestore};
    }
    return std::nullopt;
}

// Every failure after the lock: the common ending, then the record goes, and
// a previous launcher that was put back starts for the player as the new one
// would have. A proof stands for a launcher that is kept: once this apply has
// decided against the new one, a next start must not finish it.
SelfUpdateApplyResult FailApply(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                const BootstrapperProcessLauncher& launcher, bool recordWritten,
                                const ApplyFailure& failure, SelfUpdateApplyResult& result) {
    if (failure.restore && result.rollbackPrepared) {
        RemoveApplyFile(install, request.restartProof);
    }
    FinishSelfUpdateWithFailure(install, request, result, failure.status, failure.message, failure.restore);
    // A restore that failed keeps the record: the next start finishes it
    // (without it, a launcher put back beside the new one's ".sig" would
    // never verify again).
    if (recordWritten && result.status != Status::RollbackFailed && !Core::ReachStep(SelfUpdateStep::RemoveRecord)) {
        RemoveHeldEntryQuietly(install, SelfUpdateRecordPath(request.activeLauncher));
    }
    if (result.restoredOnFailure && request.launchFinalGui && !Core::ReachStep(SelfUpdateStep::StartRestored)) {
        result.restoredLaunch = LaunchVerifiedProcess(
            LauncherStart(request, {"--launcher-gui"}, false, request.activeLauncherSignatureHex), launcher);
    }
    return result;
}

SelfUpdateApplyResult FinishApplied(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                    SelfUpdateApplyResult& result) {
    result.success = true;
    result.status = Status::AppliedAndRestarted;
    result.message = std::string(kSelfUpdateAppliedMessage);
    result.validationToken = std::string(kSelfUpdateValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    if (!Core::ReachStep(SelfUpdateStep::WriteResult)) {
        WriteSelfUpdateResult(install, request, result);
    }
    if (!Core::ReachStep(SelfUpdateStep::RemoveRecord)) {
        RemoveHeldEntryQuietly(install, SelfUpdateRecordPath(request.activeLauncher));
    }
    return result;
}

}  // namespace

SelfUpdateApplyResult ApplyLauncherSelfUpdate(const SelfUpdateApplyRequest& request,
                                              const ProcessExitProbe& processExitProbe,
                                              const FileLockProbe& fileLockProbe,
                                              const BootstrapperProcessLauncher& launcher) {
    SelfUpdateApplyResult result;
    HeldInstall install;
    if (const std::optional<std::string> refusal = HoldLauncherInstall(request, install)) {
        result.message = *refusal;
        Core::LogWarning(Core::LogCategory::Launcher, result.message);
        return result;
    }
    if (!IsCompleteSelfUpdateApplyRequest(request)) {
        return FinishSelfUpdateWithFailure(install, request, result, Status::InvalidRequest,
                                           "Launcher self-update apply request is incomplete or unsafe.", !kRestore);
    }
    // The staged launcher and the manifest the command line names decide what
    // replaces the launcher: judged (no link, closed to others on the whole
    // way) before anything waits or changes.
    std::vector<Core::Os::NamedFile> named;
    if (const std::string refusal = Core::Os::OpenNamedFiles(
            "Launcher self-update", {{request.stagedLauncher, "staged launcher"}, {request.manifestFile, "manifest file"}},
            named);
        !refusal.empty()) {
        Core::LogWarning(Core::LogCategory::Security, refusal);
        return FinishSelfUpdateWithFailure(install, request, result, Status::InvalidRequest, refusal, !kRestore);
    }
    const JudgedFiles judged{std::move(named[0]), std::move(named[1])};
    Core::Os::LockFile lock;
    if (const std::optional<std::string> refusal = HoldInstallFolder(install, request, lock)) {
        result.status = Status::TargetReleaseFailed;
        result.message = *refusal;
        return result;
    }

    const fs::path pending =
        Trust::WithSuffix(request.activeLauncher, Core::InstallFolderNames::kLauncherPendingSuffix);
    bool recordWritten = false;
    for (const auto& step : std::initializer_list<std::function<ApplyOutcome()>>{
             [&] { return VerifyRelease(install, request, judged, processExitProbe, fileLockProbe, result); },
             [&] { return JudgeApplyPlaces(install, request); },
             [&] { return CreatePendingLauncher(install, request, judged, pending); },
             [&] { return RecordTheApply(install, request, pending, recordWritten); },
             [&] { return PreserveRollback(install, request, pending, result); },
             [&] { return SwapLauncher(install, request, pending, result); },
             [&] { return ProveRestart(install, request, launcher, result); },
             [&] { return StartFinalLauncher(request, launcher, result); },
         }) {
        if (const ApplyOutcome failed = step()) {
            return FailApply(install, request, launcher, recordWritten, *failed, result);
        }
    }
    return FinishApplied(install, request, result);
}

std::string FormatSelfUpdateApplySummary(const SelfUpdateApplyResult& result) {
    using Core::Word;
    return Core::FormatStatusSummary("Launcher self-update apply", SelfUpdateApplyStatusName(result.status),
                                     {
                                         {"release", Word(result.targetReleased, "pass", "blocked")},
                                         {"hash", Word(result.stagedHashVerified, "verified", "blocked")},
                                         {"signatures", Word(result.signaturesVerified, "verified", "blocked")},
                                         {"rollback", Word(result.rollbackPrepared, "ready", "none")},
                                         {"swap", Word(result.launcherSwapped, "complete", "none")},
                                         {"proof", Word(result.restartProofVerified, "verified", "none")},
                                         {"restored", Word(result.restoredOnFailure, "yes", "no")},
                                     },
                                     result.success ? kSelfUpdateValidationToken : "");
}

}  // namespace Gloamvale::Handoff
