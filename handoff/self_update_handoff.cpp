#include "handoff/self_update_handoff.h"

#include <unistd.h>

#include <array>

#include "handoff/absolute_path.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Launcher {
namespace {

struct StatusText {
    std::string_view word;
    std::string_view message;
};

constexpr std::array<StatusText, 5> kStatusTexts = {{
    {"updater-launched", "Verified updater started; launcher may now exit for executable replacement."},
    {"invalid-request", "Launcher self-update handoff is incomplete or unsafe."},
    {"staged-hash-verification-failed", "Launcher refused self-update because staged SHA-256 verification failed."},
    {"signature-verification-failed", "Launcher refused self-update because active, staged, or manifest trust failed."},
    {"updater-launch-failed", "Verified updater could not be started."},
}};

bool IsCompleteRequest(const SelfUpdateHandoffRequest& request) {
    for (const std::filesystem::path* path : {&request.activeLauncher, &request.stagedLauncher, &request.manifestFile,
                                              &request.rollbackLauncher, &request.restartProof, &request.resultFile}) {
        if (!IsNonEmptyAbsolutePath(*path)) {
            return false;
        }
    }
    return !request.activeLauncherSignatureHex.empty() && !request.stagedSha256.empty() &&
           !request.stagedLauncherSignatureHex.empty() && !request.manifestSignatureHex.empty() &&
           !request.publicKeyHex.empty() && request.targetLauncherBuild >= 0 && request.targetPid != 0;
}

const char* Word(bool value, const char* yes, const char* no) { return value ? yes : no; }

}  // namespace

std::string_view SelfUpdateHandoffStatusName(std::uint32_t status) {
    return kStatusTexts[status < kStatusTexts.size() ? status
                                                     : static_cast<std::uint32_t>(SelfUpdateHandoffStatus::InvalidRequest)]
        .word;
}

SelfUpdateHandoffResult FinishSelfUpdateHandoff(SelfUpdateHandoffResult& result, SelfUpdateHandoffStatus status) {
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(kStatusTexts[result.status].message);
    return result;
}

std::vector<std::string> BuildSelfUpdateApplyArguments(const SelfUpdateHandoffRequest& request) {
    if (!IsCompleteRequest(request)) {
        return {};
    }
    std::vector<std::string> arguments = {
        "--apply-launcher-self-update",
        "--target-pid", std::to_string(request.targetPid),
        "--lock-file", request.activeLauncher.string(),
        "--active-launcher", request.activeLauncher.string(),
        "--active-launcher-signature", request.activeLauncherSignatureHex,
        "--staged-launcher", request.stagedLauncher.string(),
        "--sha256", request.stagedSha256,
        "--staged-launcher-signature", request.stagedLauncherSignatureHex,
        "--manifest-file", request.manifestFile.string(),
        "--manifest-signature", request.manifestSignatureHex,
        "--rollback-launcher", request.rollbackLauncher.string(),
        "--restart-proof", request.restartProof.string(),
        "--result-file", request.resultFile.string(),
        "--target-launcher-build", std::to_string(request.targetLauncherBuild),
        "--timeout-ms", std::to_string(request.timeoutMs),
        "--poll-ms", std::to_string(request.pollMs),
        "--public-key", request.publicKeyHex,
    };
    if (!request.launchFinalGui) {
        arguments.emplace_back("--skip-final-launch");
    }
    return arguments;
}

SelfUpdateHandoffResult HandOffLauncherSelfUpdate(const SelfUpdateHandoffRequest& request,
                                                  const BootstrapperProcessLauncher& launcher) {
    SelfUpdateHandoffResult result;
    std::vector<std::string> arguments = BuildSelfUpdateApplyArguments(request);
    if (arguments.empty() || !IsNonEmptyAbsolutePath(request.updaterExecutable) ||
        request.updaterSignatureHex.empty()) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::InvalidRequest);
    }

    result.stagedHashVerified = StagedFileHashMatches(request.stagedLauncher, request.stagedSha256).hashVerified;
    if (!result.stagedHashVerified) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::StagedHashVerificationFailed);
    }

    // All three are checked, so that every failing one is logged.
    const bool active =
        VerifyDetachedFileSignature(request.activeLauncher, request.activeLauncherSignatureHex, request.publicKeyHex)
            .verified;
    const bool staged =
        VerifyDetachedFileSignature(request.stagedLauncher, request.stagedLauncherSignatureHex, request.publicKeyHex)
            .verified;
    const bool manifest =
        VerifyDetachedFileSignature(request.manifestFile, request.manifestSignatureHex, request.publicKeyHex).verified;
    result.signaturesVerified = active && staged && manifest;
    if (!result.signaturesVerified) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::SignatureVerificationFailed);
    }

    BootstrapperLaunchRequest start;
    start.kind = BootstrapperLaunchKind::Updater;
    start.executablePath = request.updaterExecutable;
    start.workingDirectory = request.updaterExecutable.parent_path();
    start.arguments = std::move(arguments);
    start.signatureHex = request.updaterSignatureHex;
    start.publicKeyHex = request.publicKeyHex;
    start.waitForExit = false;
    result.updaterLaunch = LaunchVerifiedProcess(start, launcher);
    result.updaterStarted = result.updaterLaunch.success;
    if (!result.updaterStarted) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::UpdaterLaunchFailed);
    }
    result.success = true;
    result.validationToken = std::string(kSelfUpdateValidationToken);
    return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::UpdaterLaunched);
}

std::string FormatSelfUpdateHandoffSummary(const SelfUpdateHandoffResult& result) {
    std::string line = "Launcher self-update handoff: ";
    line += SelfUpdateHandoffStatusName(result.status);
    line += " (hash=";
    line += Word(result.stagedHashVerified, "verified", "blocked");
    line += ", signatures=";
    line += Word(result.signaturesVerified, "verified", "blocked");
    line += ", updater=";
    line += Word(result.updaterStarted, "started", "none");
    line += ").";
    if (result.success) {
        line += ' ';
        line += kSelfUpdateValidationToken;
    }
    return line;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

PackageHashVerificationResult StagedFileHashMatches(const std::filesystem::path& path, std::string_view sha256) {
    return VerifyStagedPackageHash(path, sha256, PackageHashVerificationOptions{});
}

}  // namespace Gloamvale::Launcher
