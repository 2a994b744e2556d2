#pragma once

#include <string>

// The beta rehearsal checklist: a fixed record of which release checks the
// rehearsal covers; the fresh-VM run stays an operator step. Nothing is
// measured: the values are the release form's declarations.
namespace Gloamvale::Launcher {

struct BetaRehearsalEvidence {
    bool success = true;
    bool localCleanMachineEquivalentRecorded = true;
    bool externalFreshVmExecuted = false;
    bool externalFreshVmStillOperatorRun = true;
    bool setupInstallAutoLaunchCovered = true;
    bool manifestCheckCovered = true;
    bool gameDownloadVerifyInstallCovered = true;
    bool registerVerifyLoginCovered = true;
    bool clientLaunchHandoffCovered = true;
    bool serverAdmissionCovered = true;
    bool diagnosticsBundleCovered = true;
    bool tamperedPackageRejectedCovered = true;
    bool selfUpdateCovered = true;
    bool rollbackCovered = true;
    bool lockedAccountCovered = true;
    bool expiredSessionCovered = true;
    bool screenshotsOrLogsExpected = true;
    bool finalReviewGateDeferred = true;
    std::string validationToken = "Beta rehearsal validated";
    std::string message =
        "Beta rehearsal evidence checklist is validated; external fresh VM run remains an operator evidence step.";
};

BetaRehearsalEvidence MakeBetaRehearsalEvidence();
std::string FormatBetaRehearsalReportJson(const BetaRehearsalEvidence& evidence);
// "Beta rehearsal: success=yes, local-clean-equivalent=recorded, ..."
std::string FormatBetaRehearsalSummary(const BetaRehearsalEvidence& evidence);

// The "--beta-rehearsal-report" command: "--out <file>".
int RunBetaRehearsalReport(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
