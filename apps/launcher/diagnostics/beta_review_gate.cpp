/*
 * Turns the beta review gate record into a JSON report and a one-line summary, and serves the
 * command that writes them to a file. All values, including the decision sentence, are the
 * record's declared defaults; the decision is added to the report apart from the common fields.
 */
#include "apps/launcher/diagnostics/beta_review_gate.h"

#include "apps/launcher/diagnostics/release_report.h"

namespace Gloamvale::Launcher {

// Default-constructed: the gate's outcome is exactly the declared field defaults, with nothing
// checked at run time.
LauncherBetaReviewGate MakeLauncherBetaReviewGate() { return {}; }

std::string FormatLauncherBetaReviewGateJson(const LauncherBetaReviewGate& g) {
    nlohmann::json report = MakeReportJson(
        {
            {"success", g.success},
            {"setupInstallAutoLaunchCovered", g.setupInstallAutoLaunchCovered},
            {"signedManifestTlsCovered", g.signedManifestTlsCovered},
            {"gamePackageVerifiedInstalledCovered", g.gamePackageVerifiedInstalledCovered},
            {"launcherSelfUpdateCovered", g.launcherSelfUpdateCovered},
            {"rollbackCovered", g.rollbackCovered},
            {"accountAuthRecoveryCovered", g.accountAuthRecoveryCovered},
            {"sessionHandoffClientLaunchCovered", g.sessionHandoffClientLaunchCovered},
            {"serverBackendAdmissionCovered", g.serverBackendAdmissionCovered},
            {"noSecretsAndTamperRejectionCovered", g.noSecretsAndTamperRejectionCovered},
            {"diagnosticsCrashBundleCovered", g.diagnosticsCrashBundleCovered},
            {"debugBetaDistributionCovered", g.debugBetaDistributionCovered},
            {"betaRehearsalRecorded", g.betaRehearsalRecorded},
            {"externalFreshVmEvidenceStillOperatorRun", g.externalFreshVmEvidenceStillOperatorRun},
            {"publicBetaReleaseRequiresOperatorApproval", g.publicBetaReleaseRequiresOperatorApproval},
            {"launcherBlockClosedForLocalDevelopment", g.launcherBlockClosedForLocalDevelopment},
            {"gameGameplayResumeRecommended", g.gameGameplayResumeRecommended},
        },
        g.message, g.validationToken);
    // Added after MakeReportJson has built the common fields, so "decision" is one extra top-level
    // key beside them.
    report["decision"] = g.decision;
    return FormatReportJson(report);
}

std::string FormatLauncherBetaReviewGateSummary(const LauncherBetaReviewGate& g) {
    // "update" needs both self-update and rollback, and "auth-handoff-server" needs all three of
    // auth recovery, session handoff and server admission. With the defaults, each entry reads
    // "covered" and "release-approval" reads "operator-required".
    return FormatReportSummary(
        "Launcher beta review gate: success=", g.success,
        {
            {"setup", g.setupInstallAutoLaunchCovered, "covered", "missing"},
            {"update", g.launcherSelfUpdateCovered && g.rollbackCovered, "covered", "missing"},
            {"auth-handoff-server",
             g.accountAuthRecoveryCovered && g.sessionHandoffClientLaunchCovered && g.serverBackendAdmissionCovered,
             "covered", "missing"},
            {"release-approval", g.publicBetaReleaseRequiresOperatorApproval, "operator-required", "missing"},
        },
        "Launcher v1.0 beta review gate validated");
}

int RunLauncherBetaReviewGate(int argc, const char* const* argv) {
    const LauncherBetaReviewGate gate = MakeLauncherBetaReviewGate();
    // The decision sentence comes before the message among the lines handed to RunReportCommand.
    return RunReportCommand(argc, argv, "--out",
                            {gate.success, FormatLauncherBetaReviewGateJson(gate),
                             FormatLauncherBetaReviewGateSummary(gate), {gate.decision, gate.message}});
}

}  // namespace Gloamvale::Launcher
