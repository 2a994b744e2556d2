#include "handoff/updater_apply.h"

#include "core/logging.h"
#include "core/os/named_file.h"
#include "core/status_result.h"
#include "handoff/held_install.h"
#include "handoff/listed_package.h"
#include "trust/activation_paths.h"
#include "trust/file_digests.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/signature_gate.h"
#include "trust/trust_key.h"
#include "update/install_state.h"

namespace Gloamvale::Handoff {
namespace {

constexpr Core::StatusWords<UpdaterApplyStatus, 8> kUpdaterStatusWords = {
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
constexpr std::string_view kUpdaterAppliedMessage =
    "Updater independently verified and atomically applied the staged package.";

bool IsAbsolute(const std::filesystem::path& path) { return !path.empty() && path.is_absolute(); }

bool IsCompleteUpdaterApplyRequest(const UpdaterApplyRequest& request) {
    return !request.stagedFile.empty() && !request.sha256.empty() && !request.packageSignatureHex.empty() &&
           !request.manifestFile.empty() && !request.manifestSignatureHex.empty() &&
           IsAbsolute(request.installStateFile) && IsAbsolute(request.rollbackRoot) &&
           Trust::IsSafeVdpPackagePath(request.activeRelativePath.string()) &&
           (request.targetLauncherBuild >= 0 || request.targetGameBuild >= 0);
}

}  // namespace

std::string_view UpdaterApplyStatusName(UpdaterApplyStatus status) { return kUpdaterStatusWords(status); }

UpdaterApplyResult FinishUpdaterApply(UpdaterApplyResult& result, UpdaterApplyStatus status, std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

namespace {

using UpdaterOutcome = Core::StepOutcome<UpdaterApplyStatus>;
using UpdaterFailure = Core::StepFailure<UpdaterApplyStatus>;

constexpr std::string_view kUpdaterApply = "Updater apply";

// The files the command line names, each opened once and judged (no link,
// every folder on the way and the file closed to others) before anything is
// waited for, verified or written; held for the whole run.
struct NamedInputs {
    Core::Os::NamedFile state;
    Core::Os::NamedFile manifest;
    Core::Os::NamedFile staged;
};

// What the updater's own checks settle for the activation.
struct CheckedPackage {
    std::string manifestText;  // the judged manifest file's bytes, as the signature gate checked them
    Trust::PackageHashVerificationResult hash;
    Trust::PackageSignatureVerificationResult signatures;
    ListedPackage listed;
    Update::LocalInstallState installed;
};

// A file another account could change is refused in one line naming it; a
// missing one is left to the step that reads it.
UpdaterOutcome OpenNamedInput(const std::filesystem::path& path, std::string_view kind, Core::Os::NamedFile& file) {
    file = Core::Os::OpenNamedFile(path);
    if (file.refusedByRule()) {
        const std::string refusal = Core::Os::NamedFileRefusal(kUpdaterApply, file, kind);
        Core::LogWarning(Core::LogCategory::Security, refusal);
        return UpdaterFailure{UpdaterApplyStatus::InvalidRequest, refusal};
    }
    return std::nullopt;
}

UpdaterOutcome OpenNamedInputs(const UpdaterApplyRequest& request, NamedInputs& named) {
    if (UpdaterOutcome failed = OpenNamedInput(request.installStateFile, "install state file", named.state)) {
        return failed;
    }
    if (UpdaterOutcome failed = OpenNamedInput(request.manifestFile, "manifest file", named.manifest)) {
        return failed;
    }
    return OpenNamedInput(request.stagedFile, "staged package", named.staged);
}

// The install the state names is judged and held before anything is waited
// for, quarantined or written: another account's install, or one that another
// account could rearrange, is left as it is. Without a state there is no
// install to hold; the listed-release check refuses it.
UpdaterOutcome HoldUpdatedInstall(const UpdaterApplyRequest& request, const NamedInputs& named, HeldInstall& install) {
    if (!named.state) {
        return std::nullopt;
    }
    const Update::LocalInstallStateResult owned =
        Update::ReadLocalInstallState(named.state.fd.get(), request.installStateFile);
    if (!owned.ok) {
        return std::nullopt;
    }
    if (const std::optional<std::string> refusal = HoldInstall(owned.state.installRoot, "Updater apply", install)) {
        Core::LogWarning(Core::LogCategory::Launcher, *refusal);
        return UpdaterFailure{UpdaterApplyStatus::InvalidRequest, *refusal};
    }
    return std::nullopt;
}

// The program that used the install must have ended and let go of its files
// before any of them changes.
UpdaterOutcome WaitForRelease(const UpdaterApplyRequest& request, const ProcessExitProbe& processProbe,
                              const FileLockProbe& lockProbe, UpdaterApplyResult& result) {
    result.release = WaitForTargetRelease(request.release, processProbe, lockProbe);
    result.targetReleased = result.release.released;
    if (!result.targetReleased) {
        Core::LogError(Core::LogCategory::Launcher,
                       "Updater apply blocked because target process or file locks did not release.");
        return UpdaterFailure{UpdaterApplyStatus::TargetReleaseFailed, result.release.message};
    }
    return std::nullopt;
}

// The updater trusts nothing the launcher checked: digest and signatures are
// verified again here, and a package that fails is moved aside under its
// quarantine name.
UpdaterOutcome VerifyStagedPackage(const UpdaterApplyRequest& request, const NamedInputs& named,
                                   CheckedPackage& checked, UpdaterApplyResult& result) {
    Trust::PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = true;
    hashOptions.writeMetadata = true;
    // One read serves both gates; it must have read the very file judged.
    Trust::FileDigests digests;
    checked.hash = Trust::VerifyStagedPackageHash(request.stagedFile, request.sha256, hashOptions, &digests);
    result.hashVerified =
        checked.hash.hashVerified && named.staged && Trust::DigestsDescribe(digests, named.staged.info);
    if (!result.hashVerified) {
        return UpdaterFailure{UpdaterApplyStatus::HashVerificationFailed, "Updater SHA-256 re-verification failed."};
    }

    Trust::PackageSignatureVerificationOptions signatureOptions;
    signatureOptions.publicKeyHex =
        request.publicKeyHex.empty() ? std::string(Trust::EmbeddedPublicTrustKey) : request.publicKeyHex;
    signatureOptions.quarantineOnFailure = true;
    signatureOptions.writeMetadata = true;
    signatureOptions.packageDigests = &digests;
    // The manifest is read from the descriptor judged when the run began.
    const Trust::ManifestBytes manifest =
        Trust::ReadManifestBytes(named.manifest.fd.get(), request.manifestFile.string(), checked.manifestText);
    checked.signatures = Trust::VerifyPackageSignatures(request.stagedFile, request.packageSignatureHex, manifest,
                                                        request.manifestSignatureHex, true, signatureOptions);
    result.signaturesVerified = checked.signatures.signatureVerified;
    if (!result.signaturesVerified) {
        return UpdaterFailure{UpdaterApplyStatus::SignatureVerificationFailed,
                              "Updater package or manifest signature re-verification failed."};
    }
    return std::nullopt;
}

// The package must be the game package the verified manifest lists for this
// program, at the target build when one is named, and not below the installed
// build unless the manifest allows the rollback; the build recorded is the
// listed one.
UpdaterOutcome CheckListedRelease(const UpdaterApplyRequest& request, const HeldInstall& install,
                                  CheckedPackage& checked) {
    checked.listed = FindListedPackage(checked.manifestText, ListedArtifact::Game, checked.hash.observedSha256,
                                       request.packageSignatureHex);
    if (!checked.listed.found) {
        return UpdaterFailure{UpdaterApplyStatus::SignatureVerificationFailed, checked.listed.refusal};
    }
    if (request.targetGameBuild >= 0 && request.targetGameBuild != checked.listed.build) {
        return UpdaterFailure{UpdaterApplyStatus::SignatureVerificationFailed, std::string(kTargetBuildDiffers)};
    }
    // The state read now (judged again: it may have been replaced during the
    // wait) must still name the install folder that is held.
    Core::Os::NamedFile state;
    if (UpdaterOutcome failed = OpenNamedInput(request.installStateFile, "install state file", state)) {
        return failed;
    }
    const Update::LocalInstallStateResult loaded =
        state ? Update::ReadLocalInstallState(state.fd.get(), request.installStateFile)
              : Update::LocalInstallStateResult{};
    if (!loaded.ok || !IsHeldInstallRoot(install, loaded.state.installRoot)) {
        return UpdaterFailure{UpdaterApplyStatus::InstallStateUnavailable,
                              "Updater requires validated local install state."};
    }
    if (checked.listed.build < loaded.state.installedGameBuild && !checked.listed.rollbackAllowed) {
        return UpdaterFailure{UpdaterApplyStatus::SignatureVerificationFailed, std::string(kRollbackNotAllowed)};
    }
    checked.installed = loaded.state;
    return std::nullopt;
}

// One transaction swaps the package and commits the install state that
// records it, below the install folder held since it was judged.
UpdaterOutcome Activate(const UpdaterApplyRequest& request, const CheckedPackage& checked, const HeldInstall& install,
                        UpdaterApplyResult& result) {
    Trust::PackageActivationRequest activation;
    activation.stagedPackagePath = request.stagedFile;
    activation.installRoot = checked.installed.installRoot;
    activation.installRootFd = install.root.get();
    activation.activeRelativePath = request.activeRelativePath;
    activation.installStatePath = request.installStateFile;
    activation.rollbackRoot = request.rollbackRoot;
    activation.completeStaging = true;
    activation.hashResult = checked.hash;
    activation.signatureResult = checked.signatures;
    activation.nextInstallState = checked.installed;
    if (request.targetLauncherBuild >= 0) {
        activation.nextInstallState.installedLauncherBuild = request.targetLauncherBuild;
    }
    activation.nextInstallState.installedGameBuild = checked.listed.build;
    result.activation = Trust::ActivateVerifiedPackage(activation);
    result.rollbackPrepared = result.activation.rollbackPrepared;
    result.applied = result.activation.activated;
    result.restored = result.activation.restored;
    if (!result.applied) {
        return UpdaterFailure{
            UpdaterApplyStatus::ActivationFailed,
            "Updater trust checks passed, but atomic activation failed: " + result.activation.message};
    }
    return std::nullopt;
}

}  // namespace

UpdaterApplyResult RunUpdaterApply(const UpdaterApplyRequest& request, const ProcessExitProbe& processProbe,
                                   const FileLockProbe& lockProbe) {
    UpdaterApplyResult result;
    if (!IsCompleteUpdaterApplyRequest(request)) {
        return FinishUpdaterApply(result, UpdaterApplyStatus::InvalidRequest,
                                  "Updater apply request is incomplete or contains unsafe paths/builds.");
    }
    NamedInputs named;
    if (const UpdaterOutcome failed = OpenNamedInputs(request, named)) {
        return Core::FinishStatus(result, *failed);
    }
    CheckedPackage checked;
    HeldInstall install;
    if (const UpdaterOutcome failed = HoldUpdatedInstall(request, named, install)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UpdaterOutcome failed = WaitForRelease(request, processProbe, lockProbe, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UpdaterOutcome failed = VerifyStagedPackage(request, named, checked, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UpdaterOutcome failed = CheckListedRelease(request, install, checked)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UpdaterOutcome failed = Activate(request, checked, install, result)) {
        return Core::FinishStatus(result, *failed);
    }
    Core::LogInfo(Core::LogCategory::Launcher, kUpdaterAppliedMessage);
    result.success = true;
    result.validationToken = std::string(kValidationToken);
    return FinishUpdaterApply(result, UpdaterApplyStatus::Applied, kUpdaterAppliedMessage);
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

}  // namespace Gloamvale::Handoff
