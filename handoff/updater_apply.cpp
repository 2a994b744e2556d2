#include "handoff/updater_apply.h"

#include "core/logging.h"
#include "core/status_result.h"
#include "handoff/listed_package.h"
#include "trust/activation_paths.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/signature_gate.h"
#include "trust/trust_key.h"
#include "update/install_owner.h"
#include "update/install_state.h"

namespace Gloamvale::Launcher {
namespace {

constexpr Core::StatusWords<UpdaterApplyStatus, 8> kStatusWords = {
    {
        "dry-run-validated",
        "applied",
        "invalid-request",
        "target-release-failed",
        "install-state-unavailable",
        "hash-verification-failed",
        "signature-verification-failed",
        "activation-failed",
    },
    UpdaterApplyStatus::InvalidRequest,
};

constexpr std::string_view kValidationToken = "Updater runtime apply validated";
constexpr std::string_view kAppliedMessage = "Updater independently verified and atomically applied the staged package.";

bool IsAbsolute(const std::filesystem::path& path) { return !path.empty() && path.is_absolute(); }

bool IsCompleteRequest(const UpdaterApplyRequest& request) {
    return !request.stagedFile.empty() && !request.sha256.empty() && !request.packageSignatureHex.empty() &&
           !request.manifestFile.empty() && !request.manifestSignatureHex.empty() &&
           IsAbsolute(request.installStateFile) && IsAbsolute(request.rollbackRoot) &&
           IsSafeVdpPackagePath(request.activeRelativePath.string()) &&
           (request.targetLauncherBuild >= 0 || request.targetGameBuild >= 0);
}

}  // namespace

std::string_view UpdaterApplyStatusName(UpdaterApplyStatus status) { return kStatusWords(status); }

UpdaterApplyResult FinishUpdaterApply(UpdaterApplyResult& result, UpdaterApplyStatus status, std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

UpdaterApplyResult RunUpdaterApply(const UpdaterApplyRequest& request, const ProcessExitProbe& processProbe,
                                   const FileLockProbe& lockProbe) {
    UpdaterApplyResult result;
    if (!IsCompleteRequest(request)) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::InvalidRequest,
                                  "Updater apply request is incomplete or contains unsafe paths/builds.");
    }

    // Another account's install is left to its owner: nothing is waited for,
    // quarantined or written.
    if (const LocalInstallStateResult owned = LoadLocalInstallState(request.installStateFile);
        owned.ok && InstallFolderOfAnotherUser(owned.state.installRoot)) {
        Core::LogWarning(Core::LogCategory::Launcher, kInstallOfAnotherUserMessage);
        return FinishUpdaterApply(result, UpdaterApplyStatus::InvalidRequest, kInstallOfAnotherUserMessage);
    }

    result.release = WaitForTargetRelease(request.release, processProbe, lockProbe);
    result.targetReleased = result.release.released;
    if (!result.targetReleased) {
        Core::LogError(Core::LogCategory::Launcher,
                       "Updater apply blocked because target process or file locks did not release.");
        return FinishUpdaterApply(result, UpdaterApplyStatus::TargetReleaseFailed, result.release.message);
    }

    PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = true;
    hashOptions.writeMetadata = true;
    const PackageHashVerificationResult hash = VerifyStagedPackageHash(request.stagedFile, request.sha256, hashOptions);
    result.hashVerified = hash.hashVerified;
    if (!result.hashVerified) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::HashVerificationFailed,
                                  "Updater SHA-256 re-verification failed.");
    }

    PackageSignatureVerificationOptions signatureOptions;
    signatureOptions.publicKeyHex =
        request.publicKeyHex.empty() ? std::string(EmbeddedPublicTrustKey) : request.publicKeyHex;
    signatureOptions.quarantineOnFailure = true;
    signatureOptions.writeMetadata = true;
    const PackageSignatureVerificationResult signatures =
        VerifyPackageSignatures(request.stagedFile, request.packageSignatureHex, request.manifestFile,
                                request.manifestSignatureHex, true, signatureOptions);
    result.signaturesVerified = signatures.signatureVerified;
    if (!result.signaturesVerified) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::SignatureVerificationFailed,
                                  "Updater package or manifest signature re-verification failed.");
    }

    // The package must be the game package the verified manifest lists for
    // this program; the build recorded is the listed one.
    const ListedPackage listed =
        FindListedPackage(request.manifestFile, signatures.verifiedManifestSha256, ListedArtifact::Game,
                          hash.observedSha256, request.packageSignatureHex);
    if (!listed.found) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::SignatureVerificationFailed, listed.refusal);
    }
    if (request.targetGameBuild >= 0 && request.targetGameBuild != listed.build) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::SignatureVerificationFailed, kTargetBuildDiffers);
    }

    const LocalInstallStateResult loaded = LoadLocalInstallState(request.installStateFile);
    if (!loaded.ok) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::InstallStateUnavailable,
                                  "Updater requires validated local install state.");
    }
    if (listed.build < loaded.state.installedGameBuild && !listed.rollbackAllowed) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::SignatureVerificationFailed, kRollbackNotAllowed);
    }

    PackageActivationRequest activation;
    activation.stagedPackagePath = request.stagedFile;
    activation.installRoot = loaded.state.installRoot;
    activation.activeRelativePath = request.activeRelativePath;
    activation.installStatePath = request.installStateFile;
    activation.rollbackRoot = request.rollbackRoot;
    activation.completeStaging = true;
    activation.hashResult = hash;
    activation.signatureResult = signatures;
    activation.nextInstallState = loaded.state;
    if (request.targetLauncherBuild >= 0) {
        activation.nextInstallState.installedLauncherBuild = request.targetLauncherBuild;
    }
    activation.nextInstallState.installedGameBuild = listed.build;
    result.activation = ActivateVerifiedPackage(activation);
    result.rollbackPrepared = result.activation.rollbackPrepared;
    result.applied = result.activation.activated;
    result.restored = result.activation.restored;
    if (!result.applied) {
        return FinishUpdaterApply(
            result, UpdaterApplyStatus::ActivationFailed,
            "Updater trust checks passed, but atomic activation failed: " + result.activation.message);
    }

    Core::LogInfo(Core::LogCategory::Launcher, kAppliedMessage);
    result.success = true;
    result.validationToken = std::string(kValidationToken);
    return FinishUpdaterApply(result, UpdaterApplyStatus::Applied, kAppliedMessage);
}

UpdaterApplyResult DryRunUpdaterApply(const TargetReleaseRequest& request) {
    UpdaterApplyResult result;
    result.release = WaitForTargetRelease(request);
    result.targetReleased = result.release.released;
    if (!result.targetReleased) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::TargetReleaseFailed, result.release.message);
    }
    result.success = true;
    result.validationToken = std::string(kValidationToken);
    return FinishUpdaterApply(result, UpdaterApplyStatus::DryRunValidated,
                              "Updater target-release checks passed without mutating installed files.");
}

std::string FormatUpdaterApplySummary(const UpdaterApplyResult& result) {
    using Core::Word;
    return Core::FormatStatusSummary("Updater runtime apply", UpdaterApplyStatusName(result.status),
                                     {
                                         {"release", Word(result.targetReleased, "pass", "blocked")},
                                         {"hash", Word(result.hashVerified, "verified", "none")},
                                         {"signatures", Word(result.signaturesVerified, "verified", "none")},
                                         {"rollback", Word(result.rollbackPrepared, "ready", "none")},
                                         {"applied", Word(result.applied, "yes", "no")},
                                         {"restored", Word(result.restored, "yes", "no")},
                                     },
                                     result.success ? kValidationToken : "");
}

}  // namespace Gloamvale::Launcher
