// The account client's reading of the account service's answer, fed the
// request kind, the HTTP status and the body. Only a 2xx answer succeeds, a
// sign-in only with a session and an access token, and the one-line summary
// tells whether a session id or token came, never what it was; no text of
// the service that repeats the submitted password reaches the window, in
// any spelling the window could draw it in.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "apps/launcher/services/account_answers.h"
#include "apps/launcher/services/password_echo.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/password_echo_forms.h"

namespace {

using namespace Gloamvale::Launcher;

void CheckSummaryHidesSecrets(const LauncherAuthUiResult& result) {
    // The summary may depend on whether a session id or token is present, not on its text.
    LauncherAuthUiResult other = result;
    other.sessionId = result.sessionId.empty() ? "" : "x";
    other.accessToken = result.accessToken.empty() ? "" : "x";
    FUZZ_CHECK(FormatLauncherAuthUiResult(result) == FormatLauncherAuthUiResult(other));
}

// Not as written, nor as the window draws it (spaced out, upper-cased, HTML-
// or percent-escaped, other characters between its letters), nor with its
// accents dropped (a plain search in the forms the check reads), nor a
// stretch of it (hiding again changes nothing).
void CheckNoEcho(const std::string& shown, std::string_view password) {
    namespace Forms = Gloamvale::Testing;
    FUZZ_CHECK(shown.find(password) == std::string::npos);
    FUZZ_CHECK(Forms::NormaliseForEchoCheck(shown).find(Forms::NormaliseForEchoCheck(password)) == std::string::npos);
    FUZZ_CHECK(Forms::FoldedForEchoCheck(shown).find(Forms::FoldedForEchoCheck(password)) == std::string::npos);
    FUZZ_CHECK(HidePasswordEchoes(shown, password) == shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    // Kinds 0 to 6 and one outside the table; statuses around every class the mapping tells apart.
    const auto kind = static_cast<LauncherAuthRequestKind>(data[0] % 8);
    const std::int32_t httpStatus = static_cast<std::int32_t>((data[1] << 8 | data[2]) % 720) - 10;
    const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

    const LauncherAuthUiResult result = ParseLauncherAuthResponse(kind, httpStatus, body);
    const bool malformed =
        !body.empty() && nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false).is_discarded();
    FUZZ_CHECK(result.httpStatus == httpStatus);
    FUZZ_CHECK(!result.tokenPersisted && !result.handoff);
    const bool accepted = httpStatus >= 200 && httpStatus <= 299;
    if (!accepted && !result.validationErrors.empty()) {
        // A refusal says what the service's first validation error says, even when that is empty.
        FUZZ_CHECK(result.message == result.validationErrors.front());
    } else {
        FUZZ_CHECK(!result.message.empty() ||
                   (kind == static_cast<LauncherAuthRequestKind>(7) && result.success));
    }
    if (result.success) {
        FUZZ_CHECK(accepted);
    }
    FUZZ_CHECK(result.validationToken ==
               (accepted && !malformed ? kLauncherAuthValidationToken : std::string_view()));
    if (kind == LauncherAuthRequestKind::Login && result.success) {
        FUZZ_CHECK(result.outcome == LauncherAuthOutcome::SignedIn);
        FUZZ_CHECK(result.sessionIssued && result.tokenReceivedDiscarded && !result.accessToken.empty());
    }
    if (result.outcome == LauncherAuthOutcome::SignedIn) {
        FUZZ_CHECK(kind == LauncherAuthRequestKind::Login && result.success);
    }
    if (!result.accessToken.empty()) {
        FUZZ_CHECK(result.tokenReceivedDiscarded);
    }
    // A kept token or session id fits the game's line protocol and the token file.
    for (const std::string* value : {&result.accessToken, &result.sessionId}) {
        FUZZ_CHECK(value->size() <= 8192);
        for (const char c : *value) {
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) != 0x7F);
        }
    }
    if (malformed) {
        // Nothing of a body that is not JSON is taken.
        FUZZ_CHECK(result.message == "Backend returned malformed auth JSON.");
        FUZZ_CHECK(!result.success && result.outcome == LauncherAuthOutcome::BackendRejected);
        FUZZ_CHECK(result.sessionId.empty() && result.accessToken.empty() && result.validationErrors.empty());
    }
    CheckSummaryHidesSecrets(result);
    const Gloamvale::Platform::LauncherLoginOutcome outcome = MakeLauncherLoginOutcome(result);
    FUZZ_CHECK(outcome.success == result.success);
    FUZZ_CHECK(result.validationErrors.empty() ? !outcome.message.empty()
                                               : outcome.message == result.validationErrors.front());

    // Whatever the service writes, the window never shows the submitted password.
    for (const std::string_view password : {std::string_view("Q7#zX!k9~vW2"), std::string_view("Password123!"),
                                            std::string_view("J\xC3\xB6rg-\xC3\xBCn\xC3\xAF"
                                                             "c\xC3\xB8"
                                                             "d\xC3\xA9-Pass-42"),
                                            std::string_view("v>p>m<m<p&v&r<")}) {
        const LauncherAuthUiResult echoed = ParseLauncherAuthResponse(kind, httpStatus, body, password);
        CheckNoEcho(MakeLauncherLoginOutcome(echoed).message, password);
        CheckNoEcho(HidePasswordEchoes(body, password), password);
    }
    return 0;
}
