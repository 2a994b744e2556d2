#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/services/account_answers.h"
#include "handoff/blank_text.h"

// The request side of the account client: where requests go (the endpoint
// policy), what the player typed (the request record), its validation, the
// URL and JSON body of each request and its submission over HTTPS. Every call
// runs to its end on the caller's thread, keeps nothing and writes no log.
namespace Gloamvale::Launcher {

struct LauncherAuthUiRequest {
    LauncherAuthRequestKind kind = LauncherAuthRequestKind::Login;
    std::string email;
    std::string displayName;
    std::string password;  // the new password for ResetPassword
    std::string confirmPassword;
    std::string token;
    bool rememberEmail = false;  // carried for the caller; never read here
};

struct LauncherAuthUiEndpointPolicy {
    std::string apiBaseUrl;
    std::string registerPath = "/api/auth/register";
    std::string loginPath = "/api/auth/login";
    std::string requestVerificationPath = "/api/auth/request-verification";
    std::string verifyEmailPath = "/api/auth/verify-email";
    std::string requestResetPath = "/api/auth/request-reset";
    std::string resetPath = "/api/auth/reset";
    std::string audience = "gloamvale-game-server";
    std::string channel = "dev";
    std::string protocolVersion = "1";
    bool requireHttps = true;
    bool rejectCredentialUrls = true;
};

inline constexpr std::string_view kAuthEmailMessage = "Email must be a valid address.";
inline constexpr std::string_view kAuthPasswordMessage = "Password must be 12-128 characters.";
inline constexpr std::string_view kAuthTokenMessage = "Token is required and must be under 256 characters.";
inline constexpr std::string_view kAuthDisplayNameMessage = "Display name must be 3-32 characters.";
inline constexpr std::string_view kAuthConfirmationMessage = "Passwords must match.";
inline constexpr std::string_view kAuthEndpointMessage = "apiBaseUrl must be HTTPS and must not contain credentials.";
// A field cut in the middle of a character (or holding other bytes that are
// not UTF-8) cannot be sent as JSON text.
inline constexpr std::string_view kAuthUtf8Message = "Text fields must be valid UTF-8.";

// The compiled-in account service base URL and the fixed paths.
LauncherAuthUiEndpointPolicy DefaultLauncherAuthUiEndpointPolicy();

// The defaults with GLOAMVALE_API_BASE_URL, GLOAMVALE_AUTH_CHANNEL,
// GLOAMVALE_AUTH_PROTOCOL_VERSION and GLOAMVALE_AUTH_AUDIENCE applied when
// set and not empty (unchecked here: the validation of every request checks).
LauncherAuthUiEndpointPolicy MakeAuthEndpointPolicyFromEnvironment();

// Each appends its one message when its rule fails.
void ValidateAuthEmail(std::vector<std::string>& errors, std::string_view email);
void ValidateAuthPassword(std::vector<std::string>& errors, std::string_view password);
void ValidateAuthToken(std::vector<std::string>& errors, std::string_view token);

// An "@" after the first character, at least one character between it and
// the last ".", and at least one character after that dot.
bool IsPlausibleEmail(std::string_view email);

// Checks without sending anything: every finding of the kind, in order.
LauncherAuthUiResult ValidateLauncherAuthRequest(const LauncherAuthUiRequest& request,
                                                 const LauncherAuthUiEndpointPolicy& policy);

std::string TrimTrailingSlashes(std::string_view text);
// The path of the kind; empty for SignOut and unknown kinds.
std::string AuthEndpointPath(LauncherAuthRequestKind kind, const LauncherAuthUiEndpointPolicy& policy);
std::string LauncherAuthEndpointUrl(LauncherAuthRequestKind kind, const LauncherAuthUiEndpointPolicy& policy);

// Compact JSON with sorted keys; "{}" for SignOut and unknown kinds. Bytes
// that are not UTF-8 are replaced rather than thrown on (the validation
// refuses such requests before they get here).
std::string BuildLauncherAuthRequestJson(const LauncherAuthUiRequest& request,
                                         const LauncherAuthUiEndpointPolicy& policy);

// Overwrite and empty the password, confirmation and mail token of a
// request, or the session id and access token of a result, before the
// record is let go.
void WipeLauncherAuthSecrets(LauncherAuthUiRequest& request);
void WipeLauncherAuthSecrets(LauncherAuthUiResult& result);

// Validates, POSTs the body (wiping its copy of the password afterwards) and
// maps the answer; a text of the service that repeats the password is not
// passed on. Never throws.
LauncherAuthUiResult SubmitLauncherAuthRequest(const LauncherAuthUiRequest& request,
                                               const LauncherAuthUiEndpointPolicy& policy);

}  // namespace Gloamvale::Launcher
