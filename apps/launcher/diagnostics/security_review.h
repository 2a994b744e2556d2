#pragma once

#include <string>

#include "trust/package_activation_result.h"
#include "update/http_client.h"

// The launcher's security hardening review: two live checks against the
// shared code (an unverified package is never activated; the URL policy
// refuses plain HTTP and credentials and keeps query values out of logged
// URLs) and the diagnostics bundle's redaction statement.
namespace Gloamvale::Launcher {

struct SecurityHardeningReview {
    bool success = false;
    bool installRequiresHashVerification = false;
    bool installRequiresPackageSignature = false;
    bool installRequiresManifestSignature = false;
    bool selfUpdateRequiresLauncherHash = true;
    bool selfUpdateRequiresLauncherSignature = true;
    bool selfUpdateRequiresUpdaterSignature = true;
    bool selfUpdateRequiresManifestSignature = true;
    bool tlsVerificationRequired = false;
    bool plaintextUrlRejected = false;
    bool credentialUrlRejected = false;
    bool safeUrlLoggingConfirmed = false;
    bool repoSecretScanRequired = true;
    bool buildArtifactSecretScanRequired = true;
    bool threatModelReviewRecorded = true;
    bool diagnosticsBundlesRedacted = false;
    bool betaDistributionDeferred = true;
    bool privateKeysAllowedInRepo = false;
    bool tokenPersistenceAllowedInLauncher = false;
    std::string validationToken;
    std::string message;
};

// True when the activation refused a request with valid paths and unverified
// gates at the gates: not activated, status 2, gates and swap flags clear.
bool IsFailClosedGateRefusal(const Trust::PackageActivationResult& result);

// Activates nothing: the request's gates are unverified, so it is refused
// before anything on disk is touched.
bool ProbeInstallTrustFailsClosed();

// The URL policy under `options` refuses a plain "http://" URL and one with
// credentials, and the logged form of a URL keeps no query key.
bool ProbeUrlPolicy(const Update::HttpOptions& options = Update::DefaultHttpOptions());

// The record for the two probe outcomes and the bundle's capability flags.
SecurityHardeningReview BuildSecurityHardeningReview(bool installTrustFailsClosed, bool urlPolicyHolds,
                                                     bool bundlesRedacted);
SecurityHardeningReview EvaluateSecurityHardeningReview();

std::string FormatSecurityHardeningReviewJson(const SecurityHardeningReview& review);
// "Launcher security hardening review: success=yes, install-trust=fail-closed, ..."
std::string FormatSecurityHardeningReviewSummary(const SecurityHardeningReview& review);

// The "--security-hardening-review" command: "--report <file>".
int RunSecurityHardeningReview(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
