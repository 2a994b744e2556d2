/*
 * Turns a request from the launcher window into a call to the account service.
 * ValidateLauncherAuthRequest checks the endpoint policy, the fields each kind needs, and the
 * UTF-8 of every string that goes in the body. SubmitLauncherAuthRequest then builds the JSON
 * body, posts it to the base URL joined with the path for the kind, and hands any answer that
 * carries a status and body to ParseLauncherAuthResponse, along with the password so echoes get
 * masked. Sign-out ends at validation and never reaches the network. The policy comes from build
 * settings, overridden by environment variables. Bodies and answers are wiped once used, and the
 * WipeLauncherAuthSecrets overloads clear the secrets of a request or a result.
 */
#include "apps/launcher/services/account_requests.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/environment.h"
#include "core/secret_wipe.h"
#include "update/http_client.h"

namespace Gloamvale::Launcher {
namespace {

// This message marks a request that passed validation but has not been sent; the sign-out one is
// what ValidateLauncherAuthRequest returns for sign-out.
constexpr std::string_view kReadyMessage = "Launcher auth input is ready for backend submission.";
constexpr std::string_view kSignOutMessage =
    "Launcher sign-out is local-only until session handoff persistence exists.";
// 0x10000 is 65536 bytes, passed as the HTTP client's maxBytes cap on the answer.
constexpr std::uint64_t kMaxAnswerBytes = 0x10000;

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text) {
    // Walks the text one sequence at a time: the lead byte sets the length and the range allowed
    // for the second byte. An empty text is valid.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // 0xC0 and 0xC1 are left out of the two-byte leads because they could only encode
            // overlong forms.
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 the second byte must be at least A0, which rules out overlong three-byte
            // forms. After ED it may be at most 9F, which rules out surrogates: ED A0 80 fails
            // because A0 is above 9F.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // After F0 the second byte must be at least 90, which rules out overlong forms. After
            // F4 it may be at most 8F, which caps the value at U+10FFFF. Leads of F5 and up, stray
            // continuation bytes and C0/C1 reach the else branch and fail.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Only the second byte has a narrowed range; every later byte just has to be a
            // continuation byte from 80 to BF.
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (next < min || next > max) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// An empty base URL always fails. HTTPS and the absence of credentials in the URL are checked only
// when the policy's own flags ask for them.
bool PolicyIsUsable(const LauncherAuthUiEndpointPolicy& policy) {
    if (policy.apiBaseUrl.empty()) {
        return false;
    }
    if (policy.requireHttps && !Update::IsHttpsUrl(policy.apiBaseUrl)) {
        return false;
    }
    return !(policy.rejectCredentialUrls && Update::UrlHasCredentials(policy.apiBaseUrl));
}

// The texts the body of `request` carries, by kind.
std::vector<std::string_view> BodyTexts(const LauncherAuthUiRequest& request,
                                        const LauncherAuthUiEndpointPolicy& policy) {
    // These lists must stay in step with the fields BuildLauncherAuthRequestJson writes for each
    // kind. Its dump replaces bad UTF-8 instead of failing, so any string left out here would be
    // altered without a word instead of refused. For sign-in this includes the policy's audience,
    // channel and protocol version.
    switch (request.kind) {
        case LauncherAuthRequestKind::Login:
            return {request.email, request.password, policy.audience, policy.channel, policy.protocolVersion};
        case LauncherAuthRequestKind::Register:
            return {request.email, request.displayName, request.password, request.confirmPassword};
        case LauncherAuthRequestKind::RequestVerification:
        case LauncherAuthRequestKind::RequestPasswordReset:
            return {request.email};
        case LauncherAuthRequestKind::VerifyEmail:
            return {request.token};
        case LauncherAuthRequestKind::ResetPassword:
            return {request.token, request.password, request.confirmPassword};
        case LauncherAuthRequestKind::SignOut:
            break;
    }
    return {};
}

void Append(std::vector<std::string>& errors, std::string_view message) { errors.emplace_back(message); }

}  // namespace

// Only the password, its confirmation and the token are wiped. The email and display name stay.
void WipeLauncherAuthSecrets(LauncherAuthUiRequest& request) {
    Core::WipeSecret(request.password);
    Core::WipeSecret(request.confirmPassword);
    Core::WipeSecret(request.token);
}

// Clears the two values a sign-in keeps. The flags and message stay for display.
void WipeLauncherAuthSecrets(LauncherAuthUiResult& result) {
    Core::WipeSecret(result.sessionId);
    Core::WipeSecret(result.accessToken);
}


// Only the base URL comes from build settings. Paths, flags and the other strings keep the
// struct's defaults.
LauncherAuthUiEndpointPolicy DefaultLauncherAuthUiEndpointPolicy() {
    LauncherAuthUiEndpointPolicy policy;
    policy.apiBaseUrl = std::string(BuildSettings::kAccountBaseUrl);
    return policy;
}

LauncherAuthUiEndpointPolicy MakeAuthEndpointPolicyFromEnvironment() {
    LauncherAuthUiEndpointPolicy policy = DefaultLauncherAuthUiEndpointPolicy();
    // A variable that is unset or empty leaves the default. Paths and the HTTPS and credential
    // flags cannot be overridden here.
    const std::pair<const char*, std::string*> overrides[] = {
        {"GLOAMVALE_API_BASE_URL", &policy.apiBaseUrl},
        {"GLOAMVALE_AUTH_CHANNEL", &policy.channel},
        {"GLOAMVALE_AUTH_PROTOCOL_VERSION", &policy.protocolVersion},
        {"GLOAMVALE_AUTH_AUDIENCE", &policy.audience},
    };
    for (const auto& [name, field] : overrides) {
        if (std::string value = Core::ReadEnvironmentVariable(name); !value.empty()) {
            *field = std::move(value);
        }
    }
    return policy;
}

bool IsPlausibleEmail(std::string_view email) {
    const std::size_t at = email.find('@');
    const std::size_t dot = email.rfind('.');
    if (at == std::string_view::npos || dot == std::string_view::npos) {
        return false;
    }
    return at > 0 && dot >= at + 2 && dot + 1 < email.size();
}

void ValidateAuthEmail(std::vector<std::string>& errors, std::string_view email) {
    if (Handoff::IsBlank(email) || !IsPlausibleEmail(email)) {
        Append(errors, kAuthEmailMessage);
    }
}

void ValidateAuthPassword(std::vector<std::string>& errors, std::string_view password) {
    // The bounds count bytes, not characters, and are inclusive: 12 and 128 bytes both pass.
    if (password.size() < 12 || password.size() > 128) {
        Append(errors, kAuthPasswordMessage);
    }
}

void ValidateAuthToken(std::vector<std::string>& errors, std::string_view token) {
    // A token of 255 bytes passes and 256 fails.
    if (Handoff::IsBlank(token) || token.size() >= 256) {
        Append(errors, kAuthTokenMessage);
    }
}

LauncherAuthUiResult ValidateLauncherAuthRequest(const LauncherAuthUiRequest& request,
                                                 const LauncherAuthUiEndpointPolicy& policy) {
    // The result starts as a validation failure, so every early return below leaves that outcome
    // unless it overrides it.
    LauncherAuthUiResult result;
    result.outcome = LauncherAuthOutcome::ValidationFailed;
    // Sign-out is accepted before the policy is checked, so it works even without a usable
    // endpoint.
    if (request.kind == LauncherAuthRequestKind::SignOut) {
        result.success = true;
        result.outcome = LauncherAuthOutcome::SignedOut;
        result.validationToken = std::string(kLauncherAuthValidationToken);
        result.message = std::string(kSignOutMessage);
        return result;
    }

    std::vector<std::string>& errors = result.validationErrors;
    // The endpoint is checked first, so with a bad policy its message becomes the first finding
    // and the message shown. Later checks still run, and every finding is collected.
    if (!PolicyIsUsable(policy)) {
        Append(errors, kAuthEndpointMessage);
    }
    const auto checkName = [&errors](std::string_view name) {
        // The length bounds count bytes, inclusive, from 3 to 32.
        if (Handoff::IsBlank(name) || name.size() < 3 || name.size() > 32) {
            Append(errors, kAuthDisplayNameMessage);
        }
    };
    const auto checkConfirmation = [&errors, &request] {
        if (request.password != request.confirmPassword) {
            Append(errors, kAuthConfirmationMessage);
        }
    };
    switch (request.kind) {
        case LauncherAuthRequestKind::Login:
            ValidateAuthEmail(errors, request.email);
            ValidateAuthPassword(errors, request.password);
            break;
        case LauncherAuthRequestKind::Register:
            ValidateAuthEmail(errors, request.email);
            checkName(request.displayName);
            ValidateAuthPassword(errors, request.password);
            checkConfirmation();
            break;
        case LauncherAuthRequestKind::RequestVerification:
        case LauncherAuthRequestKind::RequestPasswordReset:
            ValidateAuthEmail(errors, request.email);
            break;
        case LauncherAuthRequestKind::VerifyEmail:
            ValidateAuthToken(errors, request.token);
            break;
        case LauncherAuthRequestKind::ResetPassword:
            ValidateAuthToken(errors, request.token);
            ValidateAuthPassword(errors, request.password);
            checkConfirmation();
            break;
        case LauncherAuthRequestKind::SignOut:
            break;
    }
    // At most one UTF-8 finding is added, however many texts are invalid.
    for (const std::string_view text : BodyTexts(request, policy)) {
        if (!IsValidUtf8(text)) {
            Append(errors, kAuthUtf8Message);
            break;
        }
    }

    if (!errors.empty()) {
        result.message = errors.front();
        return result;
    }
    result.success = true;
    // Success with outcome NotSubmitted means checked but not sent; only the service's answer sets
    // a final outcome.
    result.outcome = LauncherAuthOutcome::NotSubmitted;
    result.validationToken = std::string(kLauncherAuthValidationToken);
    result.message = std::string(kReadyMessage);
    return result;
}

std::string TrimTrailingSlashes(std::string_view text) {
    const std::size_t end = text.find_last_not_of('/');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string AuthEndpointPath(LauncherAuthRequestKind kind, const LauncherAuthUiEndpointPolicy& policy) {
    switch (kind) {
        case LauncherAuthRequestKind::Login:
            return policy.loginPath;
        case LauncherAuthRequestKind::Register:
            return policy.registerPath;
        case LauncherAuthRequestKind::RequestVerification:
            return policy.requestVerificationPath;
        case LauncherAuthRequestKind::VerifyEmail:
            return policy.verifyEmailPath;
        case LauncherAuthRequestKind::RequestPasswordReset:
            return policy.requestResetPath;
        case LauncherAuthRequestKind::ResetPassword:
            return policy.resetPath;
        case LauncherAuthRequestKind::SignOut:
            break;
    }
    return {};
}

std::string LauncherAuthEndpointUrl(LauncherAuthRequestKind kind, const LauncherAuthUiEndpointPolicy& policy) {
    // Sign-out has no path, so for it this returns just the trimmed base URL.
    return TrimTrailingSlashes(policy.apiBaseUrl) + AuthEndpointPath(kind, policy);
}

std::string BuildLauncherAuthRequestJson(const LauncherAuthUiRequest& request,
                                         const LauncherAuthUiEndpointPolicy& policy) {
    nlohmann::json body = nlohmann::json::object();
    switch (request.kind) {
        case LauncherAuthRequestKind::Login:
            body["audience"] = policy.audience;
            body["channel"] = policy.channel;
            body["email"] = request.email;
            body["password"] = request.password;
            body["protocolVersion"] = policy.protocolVersion;
            break;
        case LauncherAuthRequestKind::Register:
            body["confirmPassword"] = request.confirmPassword;
            body["displayName"] = request.displayName;
            body["email"] = request.email;
            body["password"] = request.password;
            break;
        case LauncherAuthRequestKind::RequestVerification:
        case LauncherAuthRequestKind::RequestPasswordReset:
            body["email"] = request.email;
            break;
        case LauncherAuthRequestKind::VerifyEmail:
            body["token"] = request.token;
            break;
        case LauncherAuthRequestKind::ResetPassword:
            body["confirmPassword"] = request.confirmPassword;
            body["password"] = request.password;
            body["token"] = request.token;
            break;
        case LauncherAuthRequestKind::SignOut:
            break;
    }
    // Compact output that keeps non-ASCII bytes as they are. Invalid UTF-8 is replaced instead of
    // throwing, though validation has already refused it for anything sent.
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The copies inside the JSON are wiped only after dump, which needs them. Every member is a
    // string, so get_ref cannot throw here.
    for (auto& member : body.items()) {
        Core::WipeSecret(member.value().get_ref<std::string&>());
    }
    return text;
}

LauncherAuthUiResult SubmitLauncherAuthRequest(const LauncherAuthUiRequest& request,
                                               const LauncherAuthUiEndpointPolicy& policy) {
    LauncherAuthUiResult validated = ValidateLauncherAuthRequest(request, policy);
    // A failed validation or a sign-out returns the validation result as it stands, and no request
    // is sent.
    if (!validated.success || request.kind == LauncherAuthRequestKind::SignOut) {
        return validated;
    }
    try {
        Update::HttpOptions options = Update::DefaultHttpOptions();
        options.maxBytes = kMaxAnswerBytes;
        options.userAgent = "GloamvaleLauncherAuth/0.1";
        // With this false, error statuses come back with their body, so the service's own reasons
        // can be parsed.
        options.failOnError = false;
        // The body carries the password: a redirect may not take it, or the
        // answer's tokens, to another origin.
        options.sameOriginRedirectsOnly = true;
        std::string body = BuildLauncherAuthRequestJson(request, policy);
        Update::HttpResult answer = HttpPostJson(LauncherAuthEndpointUrl(request.kind, policy), body, options);
        // The body copy is wiped right after the post, so the password does not linger while the
        // answer is handled.
        Core::WipeSecret(body);
        // An answer is parsed when the exchange succeeded or when an error status came back with a
        // body. Trace: 401 with a JSON body is parsed and yields BackendRejected. An error status
        // with an empty body, or a transport failure, gives NetworkFailed with the client's error
        // name.
        if (answer.success ||
            (answer.error == Update::HttpError::HttpErrorStatus && answer.httpStatus > 0 && !answer.body.empty())) {
            LauncherAuthUiResult parsed =
                ParseLauncherAuthResponse(request.kind, answer.httpStatus, answer.body, request.password);
            // The answer body may hold tokens; the parsed result holds its own copies, so the raw
            // text is wiped.
            Core::WipeSecret(answer.body);
            return parsed;
        }
        Core::WipeSecret(answer.body);
        LauncherAuthUiResult failed;
        failed.outcome = LauncherAuthOutcome::NetworkFailed;
        // The status is kept on a network failure, so an error status with an empty body still
        // shows in the summary.
        failed.httpStatus = answer.httpStatus;
        failed.message = "Auth HTTPS request failed: " + std::string(Update::HttpErrorName(answer.error));
        return failed;
    } catch (...) {
        // Only memory exhaustion gets here; a window callback must not throw.
        LauncherAuthUiResult failed;
        failed.outcome = LauncherAuthOutcome::NetworkFailed;
        failed.message =
            "Auth HTTPS request failed: " + std::string(Update::HttpErrorName(Update::HttpError::InternalError));
        return failed;
    }
}

}  // namespace Gloamvale::Launcher
