/*
 * Turns the auth service's HTTP answer into the launcher's UI result and renders that result as
 * names, messages and a one-line summary. ParseLauncherAuthResponse parses the body without
 * exceptions and copies the kept fields into the result. It then wipes every top-level string in
 * the parsed copy and applies either the accepted-answer rules (2xx) or the rejected-answer rules.
 * The name tables are indexed by enum value, so their order follows the enum declarations.
 * Password echoes are masked in service findings and unknown codes before they become on-screen
 * text.
 */
#include "apps/launcher/services/account_answers.h"

#include <array>

#include <nlohmann/json.hpp>

#include "apps/launcher/services/password_echo.h"
#include "core/secret_wipe.h"

namespace Gloamvale::Launcher {
namespace {

// Indexed by the LauncherAuthRequestKind value; values past the end read as "unknown".
constexpr std::array<std::string_view, 7> kKindNames = {
    "sign-in",        "sign-up",  "request-verification", "verify-email", "request-password-reset",
    "reset-password", "sign-out",
};

// Indexed by the LauncherAuthOutcome value; values past the end read as "unknown".
constexpr std::array<std::string_view, 11> kOutcomeNames = {
    "not-submitted",
    "validation-failed",
    "network-failed",
    "backend-rejected",
    "registration-created-verification-required",
    "verification-requested",
    "email-verified",
    "password-reset-requested",
    "password-reset-completed",
    "signed-in",
    "signed-out",
};

struct KindAnswer {
    LauncherAuthOutcome outcome;
    std::string_view message;
};

// What a 2xx answer means for each kind but Login, which needs evidence.
constexpr std::array<KindAnswer, 7> kAcceptedAnswers = {{
    {LauncherAuthOutcome::SignedIn,
     "Signed in. Game access evidence was received and tokens were kept out of launcher logs."},
    {LauncherAuthOutcome::RegistrationCreatedVerificationRequired,
     "Account created. Check email to verify before login."},
    {LauncherAuthOutcome::VerificationRequested, "Verification email request accepted."},
    {LauncherAuthOutcome::EmailVerified, "Email verified."},
    {LauncherAuthOutcome::PasswordResetRequested, "Password reset request accepted."},
    {LauncherAuthOutcome::PasswordResetCompleted, "Password reset completed."},
    {LauncherAuthOutcome::SignedOut, "Signed out."},
}};

struct ErrorCodeText {
    std::string_view code;
    std::string_view message;
};

// Two rate-limit codes share one text; BackendAuthErrorMessage returns any code not listed here
// unchanged.
constexpr std::array<ErrorCodeText, 5> kErrorCodeTexts = {{
    {"account-already-exists", "Account already exists. Log in or reset password."},
    {"invalid-credentials-or-locked", "Email or password is wrong, or the account is locked."},
    {"request-invalid", "Backend rejected the auth request."},
    {"rate-limit-exceeded", "Too many auth requests. Wait and try again."},
    {"too-many-requests", "Too many auth requests. Wait and try again."},
}};

constexpr std::string_view kMalformedJson = "Backend returned malformed auth JSON.";
// Used when a 2xx Login answer lacks a session, a well-formed token or an access token.
constexpr std::string_view kNoGameAccess = "Sign-in did not return usable game access evidence.";
constexpr std::string_view kVerificationRequired = "Email verification is required before sign-in.";
constexpr std::string_view kRejected = "Backend rejected the auth request.";

// Returns null when `object` is not an object or lacks `key`, so the readers below never throw on
// an unexpected shape.
const nlohmann::json* Member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool ReadJsonBoolOrFalse(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = Member(object, key);
    // Only a real JSON true gives true; a string "true" or the number 1 gives false.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::string ReadJsonStringOrEmpty(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = Member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The string under `key` in place (no copy of a token to let go of).
std::string_view JsonStringView(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = Member(object, key);
    // The view points into the parsed json's storage, so it is only valid while `answer` is alive
    // and before WipeAnswerStrings blanks it.
    return value != nullptr && value->is_string() ? std::string_view(value->get_ref<const std::string&>())
                                                  : std::string_view();
}

bool HasNonEmptyJsonString(const nlohmann::json& object, const char* key) {
    // The refresh token is inspected only through such views and is never copied into the result.
    return !JsonStringView(object, key).empty();
}

// Always reads "validationErrors"; non-string elements are skipped and strings are appended after
// any existing entries.
void ReadJsonStringArray(const nlohmann::json& object, std::vector<std::string>& out) {
    const nlohmann::json* value = Member(object, "validationErrors");
    if (value == nullptr || !value->is_array()) {
        return;
    }
    for (const nlohmann::json& element : *value) {
        if (element.is_string()) {
            out.push_back(element.get<std::string>());
        }
    }
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

constexpr std::size_t kMaxSessionValueBytes = 8192;

// A token or session id travels in the game's line protocol (cut at a blank
// or line break) and into the token file: no control byte, no blank, and at
// most 8192 bytes.
bool IsWellFormedSessionValue(std::string_view value) {
    // E.g. 8193 bytes fails. An empty value passes, so a missing token counts as well-formed.
    if (value.size() > kMaxSessionValueBytes) {
        return false;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // 0x20 is the space, so this rejects blanks together with control bytes 0x00–0x1F, plus
        // DEL (0x7F); bytes 0x80 and above pass.
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// The service's findings end up on screen: what of one repeats the password
// gives way to a mark, the rest stays.
void HideEchoes(std::vector<std::string>& findings, std::string_view password) {
    for (std::string& finding : findings) {
        // Only changed findings are replaced, and the original text that held the password is
        // wiped before being overwritten.
        std::string shown = HidePasswordEchoes(finding, password);
        if (shown != finding) {
            Core::WipeSecret(finding);
            finding = std::move(shown);
        }
    }
}

// The fields of the answer the result keeps. An ill-formed value counts as
// missing, and in a sign-in answer it makes the whole answer unusable: none
// of its values is kept.
void ReadAnswerFields(const nlohmann::json& answer, LauncherAuthUiResult& result) {
    result.emailActionRequired = ReadJsonBoolOrFalse(answer, "emailActionRequired");
    result.sessionIssued = ReadJsonBoolOrFalse(answer, "sessionIssued");
    result.sessionId = ReadJsonStringOrEmpty(answer, "sessionId");
    result.audience = ReadJsonStringOrEmpty(answer, "audience");
    result.channel = ReadJsonStringOrEmpty(answer, "channel");
    result.protocolVersion = ReadJsonStringOrEmpty(answer, "protocolVersion");
    result.accessToken = ReadJsonStringOrEmpty(answer, "accessToken");
    // The refresh token is checked straight from the JSON because it is never stored in the
    // result.
    const bool wellFormed = IsWellFormedSessionValue(result.sessionId) &&
                            IsWellFormedSessionValue(result.accessToken) &&
                            IsWellFormedSessionValue(JsonStringView(answer, "refreshToken"));
    // On an ill-formed value the session id and access token are wiped here, and
    // tokenReceivedDiscarded below becomes false.
    if (!wellFormed) {
        Core::WipeSecret(result.sessionId);
        Core::WipeSecret(result.accessToken);
    }
    result.tokenReceivedDiscarded =
        wellFormed && (HasNonEmptyJsonString(answer, "accessToken") || HasNonEmptyJsonString(answer, "refreshToken"));
    ReadJsonStringArray(answer, result.validationErrors);
}

// The parsed answer holds the tokens; only the result keeps them.
void WipeAnswerStrings(nlohmann::json& answer) {
    // A non-object body such as an array has no members to wipe; only top-level string members are
    // wiped, nested values are left as parsed.
    if (!answer.is_object()) {
        return;
    }
    for (auto& member : answer.items()) {
        if (member.value().is_string()) {
            Core::WipeSecret(member.value().get_ref<std::string&>());
        }
    }
}

// A 2xx answer: the kind's outcome, but a sign-in only with game access
// evidence.
void ApplyAcceptedAnswer(LauncherAuthRequestKind kind, std::string_view submittedPassword,
                         LauncherAuthUiResult& result) {
    // success starts true and is cleared only for a Login without evidence; the validation token
    // is set in both cases.
    result.success = true;
    result.validationToken = std::string(kLauncherAuthValidationToken);
    const auto index = static_cast<std::size_t>(kind);
    if (kind == LauncherAuthRequestKind::Login) {
        // A Login needs all three; e.g. sessionIssued false with a valid token still fails, and
        // outcome stays BackendRejected.
        if (result.sessionIssued && result.tokenReceivedDiscarded && !result.accessToken.empty()) {
            result.outcome = LauncherAuthOutcome::SignedIn;
            result.message = std::string(kAcceptedAnswers[index].message);
        } else {
            result.success = false;
            result.message = std::string(kNoGameAccess);
        }
    } else if (index < kAcceptedAnswers.size()) {
        result.outcome = kAcceptedAnswers[index].outcome;
        result.message = std::string(kAcceptedAnswers[index].message);
    }
    // Findings are masked on accepted answers too, since they are shown either way.
    HideEchoes(result.validationErrors, submittedPassword);
}

// Any other answer: the service's first finding, else what its status code
// `code` says.
void ApplyRejectedAnswer(std::string_view code, std::string_view submittedPassword, LauncherAuthUiResult& result) {
    // Masking runs first so the finding promoted to the message is already masked.
    HideEchoes(result.validationErrors, submittedPassword);
    if (!result.validationErrors.empty()) {
        result.message = result.validationErrors.front();
    } else if (result.emailActionRequired || code.find("verify") != std::string_view::npos) {
        result.outcome = LauncherAuthOutcome::RegistrationCreatedVerificationRequired;
        result.message = std::string(kVerificationRequired);
    } else if (!code.empty()) {
        // An unknown code is shown as it came, but for what of it repeats the password.
        result.message = BackendAuthErrorMessage(code);
        // Equality means the code had no table entry, so the raw code is masked before it is
        // shown.
        if (result.message == code) {
            result.message = HidePasswordEchoes(code, submittedPassword);
        }
    } else {
        result.message = std::string(kRejected);
    }
}

}  // namespace

std::string_view LauncherAuthRequestKindName(LauncherAuthRequestKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKindNames.size() ? kKindNames[index] : "unknown";
}

std::string_view LauncherAuthOutcomeName(LauncherAuthOutcome outcome) {
    const auto index = static_cast<std::size_t>(outcome);
    return index < kOutcomeNames.size() ? kOutcomeNames[index] : "unknown";
}

// Exact, case-sensitive match by linear search over the five entries.
std::string BackendAuthErrorMessage(std::string_view status) {
    for (const ErrorCodeText& entry : kErrorCodeTexts) {
        if (entry.code == status) {
            return std::string(entry.message);
        }
    }
    return std::string(status);
}

LauncherAuthUiResult ParseLauncherAuthResponse(LauncherAuthRequestKind kind, std::int32_t httpStatus,
                                               std::string_view body, std::string_view submittedPassword) {
    LauncherAuthUiResult result;
    // Stays the outcome unless an accepted answer for a known kind replaces it.
    result.outcome = LauncherAuthOutcome::BackendRejected;
    result.httpStatus = httpStatus;

    nlohmann::json answer = nlohmann::json::object();
    if (!body.empty()) {
        // With exceptions off, a parse error yields a discarded value instead of throwing;
        // comments are rejected. An empty body stays an empty object, so e.g. a 200 sign-out with
        // no body still succeeds.
        answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (answer.is_discarded()) {
            // On malformed JSON success stays false and no field is read.
            result.message = std::string(kMalformedJson);
            return result;
        }
    }
    ReadAnswerFields(answer, result);
    // Read before the wipe below, which would blank it.
    const std::string code = ReadJsonStringOrEmpty(answer, "status");
    // Runs after every kept value has been copied into the result.
    WipeAnswerStrings(answer);

    // Inclusive 2xx range: 200 and 299 count as accepted, 300 does not.
    if (httpStatus >= 200 && httpStatus <= 299) {
        ApplyAcceptedAnswer(kind, submittedPassword, result);
    } else {
        ApplyRejectedAnswer(code, submittedPassword, result);
    }
    return result;
}

Platform::LauncherLoginOutcome MakeLauncherLoginOutcome(const LauncherAuthUiResult& result) {
    Platform::LauncherLoginOutcome outcome;
    outcome.success = result.success;
    // The first finding wins over the message; an empty message falls back to the outcome's name.
    if (!result.validationErrors.empty()) {
        outcome.message = result.validationErrors.front();
    } else if (!result.message.empty()) {
        outcome.message = result.message;
    } else {
        outcome.message = std::string(LauncherAuthOutcomeName(result.outcome));
    }
    return outcome;
}

// The session id is shown only as yes/no; the validation token text is appended only when it is
// set.
std::string FormatLauncherAuthUiResult(const LauncherAuthUiResult& result) {
    std::string line = "LauncherAuthUiResult[success=";
    line += YesNo(result.success);
    line += ", status=";
    line += LauncherAuthOutcomeName(result.outcome);
    line += ", http=" + std::to_string(result.httpStatus);
    line += ", session-issued=";
    line += YesNo(result.sessionIssued);
    line += ", session-id=";
    line += YesNo(!result.sessionId.empty());
    line += ", token-received-discarded=";
    line += YesNo(result.tokenReceivedDiscarded);
    line += ", token-persisted=";
    line += YesNo(result.tokenPersisted);
    line += ", handoff=";
    line += YesNo(result.handoff);
    if (!result.validationToken.empty()) {
        line += ", token='" + result.validationToken + "'";
    }
    line += "]";
    return line;
}

}  // namespace Gloamvale::Launcher
