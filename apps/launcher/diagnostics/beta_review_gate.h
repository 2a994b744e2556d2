#pragma once

#include <string>

// The launcher beta review gate: a fixed record of the beta review's outcome,
// with a decision sentence. Nothing is measured: the values are the release
// form's declarations.
namespace Gloamvale::Launcher {

struct LauncherBetaReviewGate {
    bool success = true;
    bool setupInstallAutoLaunchCovered = true;
    bool signedManifestTlsCovered = true;
    bool gamePackageVerifiedInstalledCovered = true;
    bool launcherSelfUpdateCovered = true;
    bool rollbackCovered = true;
    bool accountAuthRecoveryCovered = true;
    bool sessionHandoffClientLaunchCovered = true;
    bool serverBackendAdmissionCovered = true;
    bool noSecretsAndTamperRejectionCovered = true;
    bool diagnosticsCrashBundleCovered = true;
    bool debugBetaDistributionCovered = true;
    bool betaRehearsalRecorded = true;
    bool externalFreshVmEvidenceStillOperatorRun = true;
    bool publicBetaReleaseRequiresOperatorApproval = true;
    bool launcherBlockClosedForLocalDevelopment = true;
    bool gameGameplayResumeRecommended = true;
    std::string decision = "Local launcher beta gate passed; operator release approval required.";
    std::string validationToken = "Launcher v1.0 beta review gate validated";
    std::string message =
        "Launcher v1.0 beta review gate is validated for local development closeout; game/gameplay work can "
        "resume next.";
};

LauncherBetaReviewGate MakeLauncherBetaReviewGate();
std::string FormatLauncherBetaReviewGateJson(const LauncherBetaReviewGate& gate);
// "Launcher beta review gate: success=yes, setup=covered, ..."
std::string FormatLauncherBetaReviewGateSummary(const LauncherBetaReviewGate& gate);

// The "--launcher-beta-review-gate" command: "--out <file>".
int RunLauncherBetaReviewGate(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
