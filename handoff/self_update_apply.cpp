#include "handoff/self_update_apply.h"

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/bounded_wait.h"
#include "handoff/absolute_path.h"
#include "handoff/atomic_text_file.h"
#include "handoff/listed_package.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_handoff.h"
#include "trust/activation_paths.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Status = SelfUpdateApplyStatus;

constexpr std::array<std::string_view, 10> kStatusWords = {
    "applied-and-restarted", "invalid-request", "target-release-failed", "hash-verification-failed",
    "signature-verification-failed", "backup-failed", "swap-failed", "restart-failed",
    "restart-proof-failed", "rollback-failed",
};

constexpr std::string_view kAppliedMessage =
    "Signed launcher executable was backed up, replaced, and restarted with the expected build.";

constexpr bool kRestore = true;

void RemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool Verified(const fs::path& file, std::string_view signatureHex, std::string_view publicKeyHex) {
    return VerifyDetachedFileSignature(file, signatureHex, publicKeyHex).verified;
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
    std::error_code error;
    return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error) && !error;
}

bool IsCompleteRequest(const SelfUpdateApplyRequest& request) {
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

// The built-in start of the restarted launcher: started like any verified
// start, but waited for at most `limit`; a launcher still running then is
// killed and reported as not exited.
BootstrapperProcessLauncher BoundedRestartStarter(std::chrono::milliseconds limit) {
    return [limit](const BootstrapperProcessRequest& request) {
        BootstrapperProcessRequest unwaited = request;
        unwaited.waitForExit = false;
        unwaited.callerReaps = request.waitForExit;
        BootstrapperProcessResult result = StartProcess(unwaited);
        if (!result.started || !request.waitForExit) {
            return result;
        }
        const auto pid = static_cast<pid_t>(result.processId);
        if (const std::optional<std::uint32_t> code = Core::Os::WaitForExitCodeWithin(pid, limit)) {
            result.exited = true;
            result.exitCode = *code;
        } else {
            Core::Os::KillAndReap(pid);
        }
        return result;
    };
}

BootstrapperLaunchRequest LauncherStart(const SelfUpdateApplyRequest& request, std::vector<std::string> arguments,
                                        bool waitForExit) {
    BootstrapperLaunchRequest start;
    start.kind = BootstrapperLaunchKind::Launcher;
    start.executablePath = request.activeLauncher;
    start.workingDirectory = request.activeLauncher.parent_path();
    start.arguments = std::move(arguments);
    start.signatureHex = request.stagedLauncherSignatureHex;
    start.publicKeyHex = request.publicKeyHex;
    start.waitForExit = waitForExit;
    return start;
}

const char* Word(bool value, const char* yes, const char* no) { return value ? yes : no; }

}  // namespace

std::string_view SelfUpdateApplyStatusName(std::uint32_t status) {
    return kStatusWords[status < kStatusWords.size() ? status : static_cast<std::uint32_t>(Status::InvalidRequest)];
}

bool AreLauncherPathsDistinct(const SelfUpdateApplyRequest& request) {
    return !SameLauncherPath(request.activeLauncher, request.stagedLauncher) &&
           !SameLauncherPath(request.activeLauncher, request.rollbackLauncher) &&
           !SameLauncherPath(request.stagedLauncher, request.rollbackLauncher);
}

void WriteSelfUpdateResult(const SelfUpdateApplyRequest& request, const SelfUpdateApplyResult& result) {
    if (request.resultFile.empty()) {
        return;
    }
    try {
        const nlohmann::json object = {
            {"finalLauncherStarted", result.finalLauncherStarted},
            {"launcherSwapped", result.launcherSwapped},
            {"message", result.message},
            {"restartProofVerified", result.restartProofVerified},
            {"restoredOnFailure", result.restoredOnFailure},
            {"rollbackPrepared", result.rollbackPrepared},
            {"signaturesVerified", result.signaturesVerified},
            {"stagedHashVerified", result.stagedHashVerified},
            {"status", std::string(SelfUpdateApplyStatusName(result.status))},
            {"success", result.success},
            {"targetLauncherBuild", request.targetLauncherBuild},
            {"targetReleased", result.targetReleased},
            {"validationToken", result.validationToken},
        };
        WriteTextFileAtomically(request.resultFile, object.dump(2) + "\n");
    } catch (const std::exception&) {
        // A message that is not valid UTF-8 cannot be serialised; the result
        // itself stays as it is.
    }
}

bool RestorePreviousLauncher(const SelfUpdateApplyRequest& request, SelfUpdateApplyResult& result) {
    // The rename replaces the new launcher in one step: the active place is
    // never empty, also when the rename fails.
    if (Core::Os::ReplacingMove(request.rollbackLauncher, request.activeLauncher)) {
        return false;
    }
    if (!WriteSignatureSidecar(request.activeLauncher, request.activeLauncherSignatureHex)) {
        return false;
    }
    RemoveQuietly(WithSuffix(request.rollbackLauncher, ".sig"));
    result.restoredOnFailure =
        Verified(request.activeLauncher, request.activeLauncherSignatureHex, request.publicKeyHex);
    return result.restoredOnFailure;
}

SelfUpdateApplyResult FinishSelfUpdateWithFailure(const SelfUpdateApplyRequest& request, SelfUpdateApplyResult& result,
                                                  SelfUpdateApplyStatus status, std::string_view message,
                                                  bool restore) {
    result.success = false;
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(message);
    if (restore && result.rollbackPrepared) {
        if (RestorePreviousLauncher(request, result)) {
            result.message += " The previous signed launcher was restored.";
        } else {
            result.status = static_cast<std::uint32_t>(Status::RollbackFailed);
            result.message += " The previous launcher could not be restored.";
        }
    }
    WriteSelfUpdateResult(request, result);
    return result;
}

bool WaitForRestartProof(const SelfUpdateApplyRequest& request) {
    if (ReadRestartProof(request.restartProof, request.targetLauncherBuild)) {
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
        if (ReadRestartProof(request.restartProof, request.targetLauncherBuild)) {
            return true;
        }
    }
}

SelfUpdateApplyResult ApplyLauncherSelfUpdate(const SelfUpdateApplyRequest& request,
                                              const ProcessExitProbe& processExitProbe,
                                              const FileLockProbe& fileLockProbe,
                                              const BootstrapperProcessLauncher& launcher) {
    SelfUpdateApplyResult result;
    if (!IsCompleteRequest(request)) {
        return FinishSelfUpdateWithFailure(request, result, Status::InvalidRequest,
                                           "Launcher self-update apply request is incomplete or unsafe.", !kRestore);
    }

    result.targetReleased = WaitForTargetRelease(request.release, processExitProbe, fileLockProbe).released;
    if (!result.targetReleased) {
        return FinishSelfUpdateWithFailure(request, result, Status::TargetReleaseFailed,
                                           "Launcher process or executable lock did not release.", !kRestore);
    }

    result.stagedHashVerified = StagedFileHashMatches(request.stagedLauncher, request.stagedSha256).hashVerified;
    if (!result.stagedHashVerified) {
        return FinishSelfUpdateWithFailure(request, result, Status::HashVerificationFailed,
                                           "Updater rejected the staged launcher SHA-256.", !kRestore);
    }

    // All three are checked, so that every failing one is logged.
    const bool active = Verified(request.activeLauncher, request.activeLauncherSignatureHex, request.publicKeyHex);
    const bool staged = Verified(request.stagedLauncher, request.stagedLauncherSignatureHex, request.publicKeyHex);
    const bool manifest = Verified(request.manifestFile, request.manifestSignatureHex, request.publicKeyHex);
    if (!(active && staged && manifest)) {
        return FinishSelfUpdateWithFailure(request, result, Status::SignatureVerificationFailed,
                                           "Updater rejected active, staged, or manifest signature trust.", !kRestore);
    }
    // The verified manifest must list exactly this launcher for this program.
    const ListedPackage listed = FindSignedListedPackage(request.manifestFile, request.manifestSignatureHex,
                                                         request.publicKeyHex, ListedArtifact::Launcher,
                                                         request.stagedSha256, {});
    if (!listed.found) {
        return FinishSelfUpdateWithFailure(request, result, Status::SignatureVerificationFailed, listed.refusal,
                                           !kRestore);
    }
    result.signaturesVerified = true;

    std::error_code folderError;
    fs::create_directories(request.rollbackLauncher.parent_path(), folderError);
    if (folderError) {
        return FinishSelfUpdateWithFailure(request, result, Status::BackupFailed,
                                           "Launcher rollback directory could not be prepared.", !kRestore);
    }

    // The copy that becomes the launcher is checked where it lies, and it
    // must be executable before it is started.
    const fs::path pending = WithSuffix(request.activeLauncher, ".pending");
    RemoveQuietly(pending);
    std::error_code modeError;
    const bool pendingGood =
        !Core::Os::CopyFileSynced(request.stagedLauncher, pending) &&
        (fs::permissions(pending, fs::perms(0755), modeError), !modeError) &&
        StagedFileHashMatches(pending, request.stagedSha256).hashVerified &&
        Verified(pending, request.stagedLauncherSignatureHex, request.publicKeyHex);
    if (!pendingGood) {
        RemoveQuietly(pending);
        return FinishSelfUpdateWithFailure(request, result, Status::SwapFailed,
                                           "Pending launcher copy failed independent hash or signature verification.",
                                           !kRestore);
    }

    RemoveQuietly(request.rollbackLauncher);
    RemoveQuietly(WithSuffix(request.rollbackLauncher, ".sig"));
    if (Core::Os::ReplacingMove(request.activeLauncher, request.rollbackLauncher)) {
        RemoveQuietly(pending);
        return FinishSelfUpdateWithFailure(request, result, Status::BackupFailed,
                                           "Current launcher could not be preserved as rollback.", !kRestore);
    }
    result.rollbackPrepared = true;

    if (!WriteSignatureSidecar(request.rollbackLauncher, request.activeLauncherSignatureHex)) {
        RemoveQuietly(pending);
        return FinishSelfUpdateWithFailure(request, result, Status::BackupFailed,
                                           "Current launcher signature could not be preserved with rollback.",
                                           kRestore);
    }

    if (Core::Os::ReplacingMove(pending, request.activeLauncher) ||
        !WriteSignatureSidecar(request.activeLauncher, request.stagedLauncherSignatureHex)) {
        return FinishSelfUpdateWithFailure(request, result, Status::SwapFailed,
                                           "Verified pending launcher could not be activated.", kRestore);
    }
    result.launcherSwapped = true;

    if (!StagedFileHashMatches(request.activeLauncher, request.stagedSha256).hashVerified ||
        !Verified(request.activeLauncher, request.stagedLauncherSignatureHex, request.publicKeyHex)) {
        return FinishSelfUpdateWithFailure(request, result, Status::SignatureVerificationFailed,
                                           "Activated launcher failed post-swap trust verification.", kRestore);
    }

    RemoveQuietly(request.restartProof);
    const BootstrapperProcessLauncher restartStarter =
        launcher ? launcher : BoundedRestartStarter(std::chrono::milliseconds(request.proofTimeoutMs));
    result.restartLaunch = LaunchVerifiedProcess(
        LauncherStart(request,
                      {"--self-update-restarted", "--expected-launcher-build",
                       std::to_string(request.targetLauncherBuild), "--restart-proof", request.restartProof.string()},
                      true),
        restartStarter);
    if (!result.restartLaunch.success || !result.restartLaunch.process.exited ||
        result.restartLaunch.process.exitCode != 0) {
        return FinishSelfUpdateWithFailure(request, result, Status::RestartFailed,
                                           "Updated launcher did not complete its restart proof process.", kRestore);
    }

    result.restartProofVerified = WaitForRestartProof(request);
    if (!result.restartProofVerified) {
        return FinishSelfUpdateWithFailure(request, result, Status::RestartProofFailed,
                                           "Updated launcher did not prove the expected build identity.", kRestore);
    }

    if (request.launchFinalGui) {
        result.finalLaunch = LaunchVerifiedProcess(LauncherStart(request, {"--launcher-gui"}, false), launcher);
        result.finalLauncherStarted = result.finalLaunch.success;
        if (!result.finalLauncherStarted) {
            return FinishSelfUpdateWithFailure(request, result, Status::RestartFailed,
                                               "Updated launcher proved its build but final GUI launch failed.",
                                               kRestore);
        }
    }

    result.success = true;
    result.status = static_cast<std::uint32_t>(Status::AppliedAndRestarted);
    result.message = std::string(kAppliedMessage);
    result.validationToken = std::string(kSelfUpdateValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    WriteSelfUpdateResult(request, result);
    return result;
}

std::string FormatSelfUpdateApplySummary(const SelfUpdateApplyResult& result) {
    std::string line = "Launcher self-update apply: ";
    line += SelfUpdateApplyStatusName(result.status);
    line += " (release=";
    line += Word(result.targetReleased, "pass", "blocked");
    line += ", hash=";
    line += Word(result.stagedHashVerified, "verified", "blocked");
    line += ", signatures=";
    line += Word(result.signaturesVerified, "verified", "blocked");
    line += ", rollback=";
    line += Word(result.rollbackPrepared, "ready", "none");
    line += ", swap=";
    line += Word(result.launcherSwapped, "complete", "none");
    line += ", proof=";
    line += Word(result.restartProofVerified, "verified", "none");
    line += ", restored=";
    line += Word(result.restoredOnFailure, "yes", "no");
    line += ").";
    if (result.success) {
        line += ' ';
        line += kSelfUpdateValidationToken;
    }
    return line;
}

}  // namespace Gloamvale::Launcher
