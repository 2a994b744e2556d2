#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher_window_config.h"

// The answer side of the account client: the result every account operation
// returns, its outcome words, the mapping of the account service's answer
// (HTTP status and JSON body) into it, and what the window shows of it. Pure:
// no I/O, no state, callable from any thread, never throws.
namespace Gloamvale::Launcher {

enum class LauncherAuthRequestKind : std::uint32_t {
    Login = 0,
    Register = 1,
    RequestVerification = 2,
    VerifyEmail = 3,
    RequestPasswordReset = 4,
    ResetPassword = 5,
    SignOut = 6,
};

enum class LauncherAuthOutcome : std::uint32_t {
    NotSubmitted = 0,
    ValidationFailed = 1,
    NetworkFailed = 2,
    BackendRejected = 3,
    RegistrationCreatedVerificationRequired = 4,
    VerificationRequested = 5,
    EmailVerified = 6,
    PasswordResetRequested = 7,
    PasswordResetCompleted = 8,
    SignedIn = 9,
    SignedOut = 10,
};

inline constexpr std::string_view kLauncherAuthValidationToken = "Launcher auth UI validated";

struct LauncherAuthUiResult {
    bool success = false;
    LauncherAuthOutcome outcome = LauncherAuthOutcome::NotSubmitted;
    std::int32_t httpStatus = 0;
    bool emailActionRequired = false;
    bool sessionIssued = false;
    bool tokenReceivedDiscarded = false;
    bool tokenPersisted = false;  // never set: no token is written anywhere
    bool handoff = false;
    std::string sessionId;
    std::string accessToken;  // the refresh token is never kept
    std::string audience;
    std::string channel;
    std::string protocolVersion;
    std::vector<std::string> validationErrors;
    std::string validationToken;
    std::string message;
};

// "sign-in", "sign-up", ...; "unknown" outside the table.
std::string_view LauncherAuthRequestKindName(LauncherAuthRequestKind kind);

// "not-submitted", "validation-failed", ...; "unknown" outside the table.
std::string_view LauncherAuthOutcomeName(LauncherAuthOutcome outcome);

// Maps the service's answer to a request of `kind`. Where a text of the
// service's own (a validation finding, an unknown status code) repeats
// `submittedPassword` as the window would draw it (HidePasswordEchoes), that
// stretch is replaced by a mark and the rest of the text kept, so the window
// never shows the password.
LauncherAuthUiResult ParseLauncherAuthResponse(LauncherAuthRequestKind kind, std::int32_t httpStatus,
                                               std::string_view body, std::string_view submittedPassword = {});

// The sentence for one of the service's error codes; an unknown code is
// returned unchanged.
std::string BackendAuthErrorMessage(std::string_view status);

// What an account callback of the window returns.
Platform::LauncherLoginOutcome MakeLauncherLoginOutcome(const LauncherAuthUiResult& result);

// "LauncherAuthUiResult[success=.., status=.., http=.., ...]": tells whether
// a session id or token was present, never the values.
std::string FormatLauncherAuthUiResult(const LauncherAuthUiResult& result);

}  // namespace Gloamvale::Launcher
