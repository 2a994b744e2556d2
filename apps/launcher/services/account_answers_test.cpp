/*
 * Table-driven tests of the answer side: each case feeds a status and body to
 * ParseLauncherAuthResponse and checks the outcome, sentence, flags and kept values that come
 * back. Further tests cover how MakeLauncherLoginOutcome picks the text the window shows, how
 * texts from the service that echo the submitted password are masked, how the summary line reports
 * that values are present without printing them, and the word tables. Cases run under
 * SCOPED_TRACE, so a failing row names itself. HidePasswordEchoes, from password_echo.h, is called
 * here only to prove that a kept text no longer holds an echo.
 */
#include "apps/launcher/services/account_answers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/services/password_echo.h"

namespace Gloamvale::Launcher {
namespace {

using Kind = LauncherAuthRequestKind;
using Outcome = LauncherAuthOutcome;

// No password is passed here, so no masking happens. The table shows these rules: a 2xx answer
// always carries the validation token, even when sign-in is refused, while a non-2xx status or a
// body that does not parse never does. For kinds other than sign-in, a 2xx status alone decides
// success, whatever the body says. Sign-in needs a JSON boolean sessionIssued and an access token.
// Any error code that is not in the table comes back as its own text.
TEST(AccountAnswersTest, ServiceAnswersMapToOutcomesAndSentences) {
    struct Case {
        const char* name;
        Kind kind;
        int status;
        std::string body;
        bool success;
        Outcome outcome;
        std::string message;
        bool tokenSeen;
        // Only an answer with a status in the 2xx range and a body that parses (or is empty) has
        // this set, as the rows below show.
        bool validated;  // the validation token is set
    };
    // Read some rows together. The 204 sign-in has an empty body, so no token is seen, yet it is
    // still validated. The status 0 and 1xx rows show that only the 2xx range counts as accepted.
    // The "code in other case" row shows that the check for a verify code is case-sensitive.
    const Case cases[] = {
        {"sign-in with a token and no session id", Kind::Login, 200, R"({"sessionIssued":true,"accessToken":"a"})",
         true, Outcome::SignedIn,
         "Signed in. Game access evidence was received and tokens were kept out of launcher logs.", true, true},
        {"sign-in with only a refresh token", Kind::Login, 200, R"({"sessionIssued":true,"refreshToken":"r"})", false,
         Outcome::BackendRejected, "Sign-in did not return usable game access evidence.", true, true},
        {"sign-in flag as a string", Kind::Login, 200, R"({"sessionIssued":"true","accessToken":"a"})", false,
         Outcome::BackendRejected, "Sign-in did not return usable game access evidence.", true, true},
        {"sign-in without a session", Kind::Login, 204, "", false, Outcome::BackendRejected,
         "Sign-in did not return usable game access evidence.", false, true},
        {"register with an empty body", Kind::Register, 201, "", true, Outcome::RegistrationCreatedVerificationRequired,
         "Account created. Check email to verify before login.", false, true},
        {"verification request", Kind::RequestVerification, 202, R"({"status":"queued"})", true,
         Outcome::VerificationRequested, "Verification email request accepted.", false, true},
        {"verify email, body says failure", Kind::VerifyEmail, 200, R"({"status":"invalid"})", true,
         Outcome::EmailVerified, "Email verified.", false, true},
        {"reset request", Kind::RequestPasswordReset, 200, "{}", true, Outcome::PasswordResetRequested,
         "Password reset request accepted.", false, true},
        {"reset", Kind::ResetPassword, 299, "[]", true, Outcome::PasswordResetCompleted, "Password reset completed.",
         false, true},
        {"sign-out", Kind::SignOut, 200, "", true, Outcome::SignedOut, "Signed out.", false, true},
        {"verification flag", Kind::Login, 403, R"({"emailActionRequired":true,"status":"request-invalid"})", false,
         Outcome::RegistrationCreatedVerificationRequired, "Email verification is required before sign-in.", false,
         false},
        {"code mentions verify", Kind::Login, 401, R"({"status":"email-verify-pending"})", false,
         Outcome::RegistrationCreatedVerificationRequired, "Email verification is required before sign-in.", false,
         false},
        {"code in other case", Kind::Login, 401, R"({"status":"VERIFY"})", false, Outcome::BackendRejected, "VERIFY",
         false, false},
        {"account exists", Kind::Register, 409, R"({"status":"account-already-exists"})", false,
         Outcome::BackendRejected, "Account already exists. Log in or reset password.", false, false},
        {"wrong password", Kind::Login, 401, R"({"status":"invalid-credentials-or-locked"})", false,
         Outcome::BackendRejected, "Email or password is wrong, or the account is locked.", false, false},
        {"too many requests", Kind::Login, 429, R"({"status":"too-many-requests"})", false, Outcome::BackendRejected,
         "Too many auth requests. Wait and try again.", false, false},
        {"rate limit", Kind::Login, 429, R"({"status":"rate-limit-exceeded"})", false, Outcome::BackendRejected,
         "Too many auth requests. Wait and try again.", false, false},
        {"request invalid", Kind::Login, 400, R"({"status":"request-invalid"})", false, Outcome::BackendRejected,
         "Backend rejected the auth request.", false, false},
        {"unknown code", Kind::Login, 400, R"({"status":"shard-offline"})", false, Outcome::BackendRejected,
         "shard-offline", false, false},
        {"error with an empty object", Kind::Login, 404, "{}", false, Outcome::BackendRejected,
         "Backend rejected the auth request.", false, false},
        {"html error page", Kind::Login, 502, "<html>Bad gateway</html>", false, Outcome::BackendRejected,
         "Backend returned malformed auth JSON.", false, false},
        {"json with a comment", Kind::Login, 200, "{/* x */}", false, Outcome::BackendRejected,
         "Backend returned malformed auth JSON.", false, false},
        {"json cut short", Kind::Login, 200, R"({"sessionIssued":true,"accessToken":"a")", false,
         Outcome::BackendRejected, "Backend returned malformed auth JSON.", false, false},
        {"1xx status", Kind::Register, 100, "", false, Outcome::BackendRejected, "Backend rejected the auth request.",
         false, false},
        {"status 0", Kind::Register, 0, "", false, Outcome::BackendRejected, "Backend rejected the auth request.",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherAuthUiResult result = ParseLauncherAuthResponse(c.kind, c.status, c.body);
        EXPECT_EQ(result.success, c.success);
        // The outcomes are compared by their words rather than as enums, so a mismatch prints
        // readable names instead of raw numbers.
        EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), LauncherAuthOutcomeName(c.outcome));
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.tokenReceivedDiscarded, c.tokenSeen);
        // The literal has to match kLauncherAuthValidationToken. It is written out here, so a
        // change to the constant is caught.
        EXPECT_EQ(result.validationToken, c.validated ? "Launcher auth UI validated" : "");
        // These two flags hold in every row: the parser never sets either of them.
        EXPECT_FALSE(result.tokenPersisted);
        EXPECT_FALSE(result.handoff);
    }
}

// On a failed answer the fields of the body are still copied, but only when each has the expected
// JSON type. Non-string entries in validationErrors are dropped without breaking the order of the
// strings kept. A number for audience leaves it empty. The string "yes" for emailActionRequired
// leaves it false.
TEST(AccountAnswersTest, AnswerFieldsAreKeptOnFailureAndWrongTypesIgnored) {
    const LauncherAuthUiResult result = ParseLauncherAuthResponse(
        Kind::Register, 400,
        R"({"validationErrors":["Email taken.",7,"Name too short.",null],"status":"request-invalid",)"
        R"("sessionId":"s-1","audience":42,"channel":"dev","protocolVersion":"1","emailActionRequired":"yes"})");
    EXPECT_EQ(result.validationErrors, (std::vector<std::string>{"Email taken.", "Name too short."}));
    // The first string finding becomes the message, and it wins over the sentence for
    // request-invalid.
    EXPECT_EQ(result.message, "Email taken.");
    EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), "backend-rejected");
    EXPECT_EQ(result.sessionId, "s-1");
    EXPECT_EQ(result.audience, "");
    EXPECT_EQ(result.channel, "dev");
    EXPECT_FALSE(result.emailActionRequired);

    // A 2xx sign-in whose body is a JSON array, not an object, counts as "no usable evidence", not
    // as malformed JSON.
    const LauncherAuthUiResult notObject = ParseLauncherAuthResponse(Kind::Login, 200, R"(["accessToken"])");
    EXPECT_FALSE(notObject.success);
    EXPECT_EQ(notObject.message, "Sign-in did not return usable game access evidence.");
}

// The game's line protocol cuts a token at a blank or line break, and a
// token file or terminal would carry control bytes on: a sign-in answer with
// such a token, session id or refresh token, or one above 8192 bytes, is as
// unusable as one without it, and none of its values is kept.
TEST(AccountAnswersTest, SignInTokensMustBeWellFormed) {
    // Builds the body with nlohmann::json, so control bytes and NUL reach the parser as JSON
    // escapes. The parser decodes them back into the raw bytes that the checks must reject.
    const auto body = [](const std::string& sessionId, const std::string& accessToken,
                         const std::string& refreshToken) {
        nlohmann::json answer = {{"sessionIssued", true}, {"sessionId", sessionId}, {"accessToken", accessToken},
                                 {"refreshToken", refreshToken}};
        return answer.dump();
    };
    struct Case {
        const char* name;
        std::string sessionId;
        std::string accessToken;
        std::string refreshToken;
        bool usable;
    };
    // The printable punctuation of base64 and JWT-style tokens (. - _ ~ + / =) must stay
    // acceptable.
    const std::string good = "eyJhbGciOiJFZERTQSJ9.payload.sig-_~+/=";
    // The limit is inclusive: 8192 bytes pass and 8193 fail. Bytes above 0x7F pass, so only ASCII
    // control bytes, DEL and the blank are refused. The same rules apply to the session id and to
    // the refresh token, which is checked even though it is never kept.
    const Case cases[] = {
        {"well formed", "sess-1", good, "refresh-1", true},
        {"access token of 8192 bytes", "sess-1", std::string(8192, 'a'), "r", true},
        {"non-ASCII letters are no control bytes", "sess-1", "t\xC3\xB6k\xC3\xA9n", "r", true},
        {"access token of 8193 bytes", "sess-1", std::string(8193, 'a'), "r", false},
        {"access token of 65000 bytes", "sess-1", std::string(65000, 'a'), "r", false},
        {"line feed in the access token", "sess-1", "abc\nGV_JOIN client=x", "r", false},
        {"carriage return in the access token", "sess-1", "abc\r", "r", false},
        {"NUL in the access token", "sess-1", std::string("ab\0cd", 5), "r", false},
        {"escape sequence in the access token", "sess-1", "\x1b[2Jabc", "r", false},
        {"blank in the access token", "sess-1", "abc def", "r", false},
        {"tab in the access token", "sess-1", "abc\tdef", "r", false},
        {"DEL in the access token", "sess-1", "abc\x7f", "r", false},
        {"blank in the session id", "sess 1", good, "r", false},
        {"line feed in the session id", "sess\n1", good, "r", false},
        {"session id of 8193 bytes", std::string(8193, 's'), good, "r", false},
        {"NUL in the refresh token", "sess-1", good, std::string("r\0", 2), false},
        {"refresh token of 8193 bytes", "sess-1", good, std::string(8193, 'r'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LauncherAuthUiResult result =
            ParseLauncherAuthResponse(Kind::Login, 200, body(c.sessionId, c.accessToken, c.refreshToken));
        EXPECT_EQ(result.success, c.usable);
        if (c.usable) {
            EXPECT_EQ(result.outcome, Outcome::SignedIn);
            EXPECT_EQ(result.accessToken, c.accessToken);
            EXPECT_EQ(result.sessionId, c.sessionId);
        } else {
            EXPECT_EQ(result.outcome, Outcome::BackendRejected);
            EXPECT_EQ(result.message, "Sign-in did not return usable game access evidence.");
            EXPECT_TRUE(result.accessToken.empty());
            EXPECT_TRUE(result.sessionId.empty());
        }
    }
    // Refused sign-ins keep no ill-formed value either.
    const LauncherAuthUiResult refused =
        ParseLauncherAuthResponse(Kind::Login, 401, body("sess\n1", "abc def", "r"));
    // Status 401 makes this a refusal on its own terms, yet the ill-formed values must still not
    // be kept.
    EXPECT_TRUE(refused.sessionId.empty() && refused.accessToken.empty());
}

// The window text is the first validation finding, else the message, else the outcome word. Trace:
// two findings give the email one. Clearing the findings gives the timeout message. Clearing the
// message as well gives "network-failed". success is copied through unchanged.
TEST(AccountAnswersTest, LoginOutcomePrefersTheFirstFindingThenTheMessageThenTheWord) {
    LauncherAuthUiResult result;
    result.outcome = Outcome::NetworkFailed;
    result.message = "Auth HTTPS request failed: timeout";
    result.validationErrors = {"Email must be a valid address.", "Password must be 12-128 characters."};
    EXPECT_EQ(MakeLauncherLoginOutcome(result).message, "Email must be a valid address.");
    result.validationErrors.clear();
    EXPECT_EQ(MakeLauncherLoginOutcome(result).message, "Auth HTTPS request failed: timeout");
    result.message.clear();
    EXPECT_EQ(MakeLauncherLoginOutcome(result).message, "network-failed");
    result.success = true;
    EXPECT_TRUE(MakeLauncherLoginOutcome(result).success);
}

// The window shows the service's own texts (a validation finding, an unknown
// code); where one repeats the submitted password, in any spelling the
// window could draw it in, that stretch gives way to a mark and the rest of
// the text stays. Ordinary reasons stay whole.
TEST(AccountAnswersTest, TextsEchoingThePasswordReachTheWindowWithTheEchoHidden) {
    // Reading the rows together: the whole password is always hidden, even a 3-byte one. Stretches
    // of 3 or 4 bytes stay, while the 6-byte "ub4dor" goes. Zero-width and no-break spaces,
    // letters spaced out, case, HTML entities and percent escapes inside an echo do not stop it
    // being found. Whole words or numbers that the password merely contains stay. Masking happens
    // whatever the status or kind.
    constexpr std::string_view kPassword = "Tr0ub4dor&3x";
    struct Case {
        const char* name;
        Kind kind;
        int status;
        std::string body;
        std::string_view password;
        std::string shown;
    };
    // Each row passes its own password. The later rows use "Silver Meadows", whose blank lets the
    // spacing and escape spellings be tried.
    const Case cases[] = {
        {"exact echo", Kind::Login, 400, R"({"validationErrors":["Tr0ub4dor&3x"]})", kPassword, "***"},
        {"echo inside a sentence", Kind::Login, 400,
         R"({"validationErrors":["Password 'Tr0ub4dor&3x' is too common."],"status":"request-invalid"})", kPassword,
         "Password '***' is too common."},
        {"half of it", Kind::Register, 422, R"({"validationErrors":["Do not use ub4dor in it."]})", kPassword,
         "Do not use *** in it."},
        {"four bytes of it kept", Kind::Register, 422, R"({"validationErrors":["Do not use ub4d in it."]})",
         kPassword, "Do not use ub4d in it."},
        {"unknown code echoing it", Kind::Login, 401, R"({"status":"bad-password:Tr0ub4dor&3x"})", kPassword,
         "bad-password:***"},
        {"unknown code with a zero-width space in it", Kind::Login, 401,
         "{\"status\":\"bad-password:Tr0ub\u200b4dor&3x\"}", kPassword, "bad-password:***"},
        {"finding with a no-break space in it", Kind::Login, 400,
         "{\"validationErrors\":[\"Password Tr0ub\u00a04dor&3x is wrong\"]}", kPassword,
         "Password *** is wrong"},
        {"whole short password", Kind::Login, 400, R"({"validationErrors":["abc is wrong"]})", "abc", "*** is wrong"},
        {"echo in an accepted answer", Kind::Register, 201, R"({"validationErrors":["kept Tr0ub4dor&3x"]})",
         kPassword, "kept ***"},
        {"echo in a sign-in without a session", Kind::Login, 200, R"({"validationErrors":["Tr0ub4dor&3x"]})",
         kPassword, "***"},
        {"three-byte stretch kept", Kind::Login, 400, R"({"validationErrors":["Avoid ub4 in it."]})", kPassword,
         "Avoid ub4 in it."},
        {"short password, part of it kept", Kind::Login, 400, R"({"validationErrors":["ab is fine"]})", "abc",
         "ab is fine"},
        {"unrelated finding kept", Kind::Login, 400, R"({"validationErrors":["Password too common."]})", kPassword,
         "Password too common."},
        {"a common word of the password kept", Kind::Register, 422,
         R"({"validationErrors":["Password is too common."]})", "Password123!", "Password is too common."},
        {"a date the password holds kept", Kind::Login, 423, R"({"status":"Account is locked until 2026-12-14."})",
         "Summer2026!!", "Account is locked until 2026-12-14."},
        {"unrelated code kept", Kind::Login, 401, R"({"status":"account-disabled"})", kPassword, "account-disabled"},
        {"no password submitted", Kind::VerifyEmail, 400, R"({"validationErrors":["Token expired."]})", "",
         "Token expired."},
        {"spaced out", Kind::Login, 400, R"({"validationErrors":["Not S i l v e r  M e a d o w s again."]})",
         "Silver Meadows", "Not *** again."},
        {"HTML-escaped", Kind::Register, 422, R"({"validationErrors":["Seen a&lt;b&gt;c&amp;d before."]})",
         "a<b>c&d", "Seen *** before."},
        {"upper-cased", Kind::ResetPassword, 400, R"({"validationErrors":["SILVER MEADOWS is taken."]})",
         "Silver Meadows", "*** is taken."},
        {"percent-escaped", Kind::Login, 401, R"({"status":"weak:Silver%20Meadows"})", "Silver Meadows", "weak:***"},
        {"a mix of spellings", Kind::Login, 400, R"({"validationErrors":["s&#105;LVER%20m e-a.d o w s"]})",
         "Silver Meadows", "***"},
        {"a stretch of the spaced-out password", Kind::Register, 400,
         R"({"validationErrors":["Avoid M E A D O W S in it."]})", "Silver Meadows", "Avoid *** in it."},
        {"unrelated finding kept for a spelled password", Kind::Login, 400,
         R"({"validationErrors":["Too short."]})", "Silver Meadows", "Too short."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The password is passed as the fourth argument, which turns masking on.
        const LauncherAuthUiResult result = ParseLauncherAuthResponse(c.kind, c.status, c.body, c.password);
        const std::string shown = MakeLauncherLoginOutcome(result).message;
        EXPECT_EQ(shown, c.shown);
        // Idempotence check: applying HidePasswordEchoes again to each kept finding and to the
        // message leaves them unchanged. This shows that no echo it can find survives in any kept
        // text, and not only in the one the window shows.
        if (!c.password.empty()) {
            // What is kept holds no echo: hiding again changes nothing.
            for (const std::string& finding : result.validationErrors) {
                EXPECT_EQ(HidePasswordEchoes(finding, c.password), finding);
            }
            EXPECT_EQ(HidePasswordEchoes(result.message, c.password), result.message);
        }
    }

    // A later finding that echoes it is hidden too; the first stays.
    const LauncherAuthUiResult two = ParseLauncherAuthResponse(
        Kind::Login, 400, R"({"validationErrors":["Password too common.","Tr0ub4dor&3x was seen before."]})",
        kPassword);
    // Masking applies to every finding, not just the first. The shown text is still the first
    // finding, because that one never echoed the password.
    EXPECT_EQ(two.validationErrors, (std::vector<std::string>{"Password too common.", "*** was seen before."}));
    EXPECT_EQ(MakeLauncherLoginOutcome(two).message, "Password too common.");
}

// The summary shows each flag as yes or no and the outcome word. The quoted token part appears
// only when the validation token is set, as the second, unvalidated line shows.
TEST(AccountAnswersTest, SummaryLineTellsPresenceNeverValues) {
    const LauncherAuthUiResult signedIn =
        ParseLauncherAuthResponse(Kind::Login, 200,
                                  R"({"sessionIssued":true,"sessionId":"sess-secret","accessToken":"tok-secret",)"
                                  R"("refreshToken":"ref-secret"})");
    const std::string line = FormatLauncherAuthUiResult(signedIn);
    EXPECT_EQ(line,
              "LauncherAuthUiResult[success=yes, status=signed-in, http=200, session-issued=yes, session-id=yes, "
              "token-received-discarded=yes, token-persisted=no, handoff=no, token='Launcher auth UI validated']");
    // The result itself still holds the access token for the handoff. Only the summary line leaves
    // it out.
    EXPECT_EQ(signedIn.accessToken, "tok-secret");
    // No secret from the body may appear in the line, including the refresh token that the parser
    // discards.
    for (const char* secret : {"sess-secret", "tok-secret", "ref-secret"}) {
        EXPECT_EQ(line.find(secret), std::string::npos);
    }

    LauncherAuthUiResult failed;
    failed.outcome = Outcome::ValidationFailed;
    // A negative status prints as is, with its sign.
    failed.httpStatus = -1;
    EXPECT_EQ(FormatLauncherAuthUiResult(failed),
              "LauncherAuthUiResult[success=no, status=validation-failed, http=-1, session-issued=no, session-id=no, "
              "token-received-discarded=no, token-persisted=no, handoff=no]");
}

TEST(AccountAnswersTest, WordsOfKindsAndOutcomes) {
    EXPECT_EQ(LauncherAuthRequestKindName(Kind::Login), "sign-in");
    EXPECT_EQ(LauncherAuthRequestKindName(Kind::ResetPassword), "reset-password");
    EXPECT_EQ(LauncherAuthRequestKindName(Kind::SignOut), "sign-out");
    // Values just past the last enumerator fall outside both tables and give "unknown".
    EXPECT_EQ(LauncherAuthRequestKindName(static_cast<Kind>(7)), "unknown");
    EXPECT_EQ(LauncherAuthOutcomeName(Outcome::NotSubmitted), "not-submitted");
    EXPECT_EQ(LauncherAuthOutcomeName(Outcome::RegistrationCreatedVerificationRequired),
              "registration-created-verification-required");
    EXPECT_EQ(LauncherAuthOutcomeName(Outcome::SignedOut), "signed-out");
    EXPECT_EQ(LauncherAuthOutcomeName(static_cast<Outcome>(11)), "unknown");
    // The code table matches case-sensitively, so a code in mixed case falls through unchanged.
    EXPECT_EQ(BackendAuthErrorMessage("Account-Already-Exists"), "Account-Already-Exists");
}

}  // namespace
}  // namespace Gloamvale::Launcher
