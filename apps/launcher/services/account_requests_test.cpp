/*
 * Exercises the account client end to end: the field and endpoint rules of
 * ValidateLauncherAuthRequest, the URL and JSON body each request kind produces, the environment
 * overrides, and SubmitLauncherAuthRequest against a loopback HTTPS double. Small helpers build a
 * Login request and a policy that differs from the defaults only in its base URL, so each case
 * varies one thing. Service tests script an answer per path on AccountServiceDouble, submit, then
 * read back the recorded requests to check what was or was not sent. Messages and outcome names
 * are compared as literal text, so any wording change in the client must be matched here.
 */
#include "apps/launcher/services/account_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/launcher/services/service_probes.h"
#include "tests/support/account_service_double.h"
#include "tests/support/env_guard.h"
#include "tests/support/scripted_https_server.h"

namespace Gloamvale::Launcher {
namespace {

using Kind = LauncherAuthRequestKind;
using Testing::AccountAnswer;
using Testing::AccountServiceDouble;

// Twenty-one bytes, inside the 12-128 password range, so cases that vary other fields see no
// password finding; it is also the text the echoed-password case expects to find masked.
constexpr const char* kGoodPassword = "correct horse battery";

// Starts from the compiled-in defaults so paths, audience, channel and protocol version stay as
// shipped, and swaps only the base URL, which is what the endpoint rule checks.
LauncherAuthUiEndpointPolicy PolicyFor(const std::string& baseUrl) {
    LauncherAuthUiEndpointPolicy policy = DefaultLauncherAuthUiEndpointPolicy();
    policy.apiBaseUrl = baseUrl;
    return policy;
}

// By default a plausible address and kGoodPassword, so the request validates with no findings
// against any HTTPS base without credentials; callers override one argument to trigger one rule.
LauncherAuthUiRequest Login(std::string email = "pilot@gloamvale.test", std::string password = kGoodPassword) {
    LauncherAuthUiRequest request;
    request.kind = Kind::Login;
    request.email = std::move(email);
    request.password = std::move(password);
    return request;
}

// Only the findings list is returned; the default base passes the endpoint rule, so any finding
// comes from the request fields.
std::vector<std::string> Findings(const LauncherAuthUiRequest& request,
                                  const LauncherAuthUiEndpointPolicy& policy = PolicyFor("https://a.test")) {
    return ValidateLauncherAuthRequest(request, policy).validationErrors;
}

// Each case sits on one side of a rule's edge: 11 and 129 fail while 12 and 128 pass, so the
// password range is inclusive at both ends. Twelve spaces pass as a password, while a blank
// address fails. The last case shows the email finding is listed before the password finding.
TEST(AccountValidationTest, FieldRulesAtTheirEdges) {
    using Errors = std::vector<std::string>;
    const Errors none;
    const Errors password = {"Password must be 12-128 characters."};
    const Errors email = {"Email must be a valid address."};
    struct Case {
        const char* name;
        std::string email;
        std::string password;
        Errors expected;
    };
    const Case cases[] = {
        {"11-byte password", "a@b.c", std::string(11, 'p'), password},
        {"12-byte password", "a@b.c", std::string(12, 'p'), none},
        {"128-byte password", "a@b.c", std::string(128, 'p'), none},
        {"129-byte password", "a@b.c", std::string(129, 'p'), password},
        {"twelve blanks", "a@b.c", std::string(12, ' '), none},
        {"shortest plausible address", "a@b.c", kGoodPassword, none},
        {"address begins with @", "@b.c", kGoodPassword, email},
        {"dot right after @", "a@.c", kGoodPassword, email},
        {"ends with the dot", "a@b.", kGoodPassword, email},
        {"only dot before @", "a.b@c", kGoodPassword, email},
        {"last dot after an earlier one", "a@b.c.d", kGoodPassword, none},
        {"no @", "ab.c", kGoodPassword, email},
        {"blank address", " \t\r\n", kGoodPassword, email},
        {"empty both", "", "", {"Email must be a valid address.", "Password must be 12-128 characters."}},
    };
    // All cases share one assertion line, so SCOPED_TRACE tags a failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Findings(Login(c.email, c.password)), c.expected);
    }
}

// A Register request breaking three rules yields all three in order, email then display name then
// password; the result's message is the first finding, the status stays 0 because nothing was
// sent, and no validation token is set.
TEST(AccountValidationTest, EveryFindingOfAKindInItsOrder) {
    LauncherAuthUiRequest reg;
    reg.kind = Kind::Register;
    reg.email = "not-an-address";
    reg.displayName = "ab";
    reg.password = "short";
    // The confirmation equals the password, so the mismatch rule adds nothing and exactly three
    // findings are expected.
    reg.confirmPassword = "short";
    const LauncherAuthUiResult result = ValidateLauncherAuthRequest(reg, PolicyFor("https://a.test"));
    EXPECT_EQ(result.validationErrors,
              (std::vector<std::string>{"Email must be a valid address.", "Display name must be 3-32 characters.",
                                        "Password must be 12-128 characters."}));
    EXPECT_EQ(result.message, "Email must be a valid address.");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), "validation-failed");
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_TRUE(result.validationToken.empty());

    struct NameCase {
        std::string name;
        bool ok;
    };
    // Names of 2 and 33 characters fail, 3 and 32 pass, and a name of only spaces fails though it
    // is three characters long.
    for (const NameCase& c : {NameCase{"ab", false}, NameCase{"abc", true}, NameCase{std::string(32, 'n'), true},
                              NameCase{std::string(33, 'n'), false}, NameCase{"   ", false}}) {
        SCOPED_TRACE(c.name);
        reg.email = "a@b.c";
        reg.displayName = c.name;
        // Every other field is reset to a valid value on each pass, so a finding can only come
        // from the display name.
        reg.password = reg.confirmPassword = kGoodPassword;
        EXPECT_EQ(Findings(reg).empty(), c.ok);
    }
    reg.displayName = "Nova";
    // One extra character on the confirmation makes the mismatch the only finding, since every
    // other field now passes.
    reg.confirmPassword = "correct horse battery!";
    EXPECT_EQ(Findings(reg), std::vector<std::string>{"Passwords must match."});

    // ResetPassword checks token, password and confirmation in that order; no email is set and
    // none is reported, so this kind does not check an address. A 256-byte token already fails,
    // matching "under 256".
    LauncherAuthUiRequest reset;
    reset.kind = Kind::ResetPassword;
    reset.token = std::string(256, 't');
    reset.password = "short";
    reset.confirmPassword = "other";
    EXPECT_EQ(Findings(reset),
              (std::vector<std::string>{"Token is required and must be under 256 characters.",
                                        "Password must be 12-128 characters.", "Passwords must match."}));

    // VerifyEmail needs only a token: 255 bytes passes, while 256 bytes, blanks and empty fail.
    // The size is streamed on failure instead of the long token text.
    LauncherAuthUiRequest verify;
    verify.kind = Kind::VerifyEmail;
    for (const auto& [token, ok] : {std::pair<std::string, bool>{std::string(255, 't'), true},
                                    {std::string(256, 't'), false},
                                    {" \t", false},
                                    {"", false}}) {
        verify.token = token;
        EXPECT_EQ(Findings(verify).empty(), ok) << token.size();
    }
}

// Plain HTTP, a base with user info and an empty base all give the endpoint finding. For Login it
// is the only finding; for VerifyEmail, whose empty token also fails, it comes first. SignOut is
// not checked against the endpoint and succeeds.
TEST(AccountValidationTest, UnusableEndpointIsTheFirstFindingOfEveryKindButSignOut) {
    for (const std::string& base :
         {std::string("http://a.test"), std::string("https://user:pw@a.test"), std::string()}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(Findings(Login(), PolicyFor(base)),
                  std::vector<std::string>{"apiBaseUrl must be HTTPS and must not contain credentials."});
        LauncherAuthUiRequest verify;
        verify.kind = Kind::VerifyEmail;
        EXPECT_EQ(Findings(verify, PolicyFor(base)).front(),
                  "apiBaseUrl must be HTTPS and must not contain credentials.");

        LauncherAuthUiRequest signOut;
        signOut.kind = Kind::SignOut;
        const LauncherAuthUiResult out = ValidateLauncherAuthRequest(signOut, PolicyFor(base));
        EXPECT_TRUE(out.success);
        EXPECT_EQ(LauncherAuthOutcomeName(out.outcome), "signed-out");
        EXPECT_EQ(out.message, "Launcher sign-out is local-only until session handoff persistence exists.");
    }
    // A request that passes reports success with the not-submitted outcome, and the validation
    // token marks that the checks ran without anything being sent.
    const LauncherAuthUiResult ready = ValidateLauncherAuthRequest(Login(), PolicyFor("https://a.test"));
    EXPECT_TRUE(ready.success);
    EXPECT_EQ(LauncherAuthOutcomeName(ready.outcome), "not-submitted");
    EXPECT_EQ(ready.message, "Launcher auth input is ready for backend submission.");
    EXPECT_EQ(ready.validationToken, "Launcher auth UI validated");
}

// A trailing lone byte must become the UTF-8 finding rather than an exception, and building the
// JSON body from the same request must not throw either.
TEST(AccountValidationTest, HalfACharacterIsAFindingNotAnException) {
    // A Backspace in the window can cut a two-byte character in half.
    const std::string cut = std::string(kGoodPassword) + "\xC3";
    LauncherAuthUiRequest request = Login("pilot@gloamvale.test", cut);
    std::vector<std::string> errors;
    EXPECT_NO_THROW(errors = Findings(request));
    EXPECT_EQ(errors, std::vector<std::string>{"Text fields must be valid UTF-8."});
    EXPECT_NO_THROW(BuildLauncherAuthRequestJson(request, PolicyFor("https://a.test")));

    // Each byte run, appended to an otherwise valid password, must yield the single UTF-8 finding
    // and no length finding.
    for (const std::string& bad :
         {std::string("\xED\xA0\x80"), std::string("\xC0\xAF"), std::string("\xFF"), std::string("\xF4\x90\x80\x80")}) {
        request.password = std::string(kGoodPassword) + bad;
        EXPECT_EQ(Findings(request), std::vector<std::string>{"Text fields must be valid UTF-8."});
    }
    // Valid multi-byte text passes, so the check does not simply refuse every byte above 0x7F.
    request.password = std::string(kGoodPassword) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80";
    EXPECT_TRUE(Findings(request).empty());
}

// Trailing slashes on the base are trimmed before the path is appended, so three slashes give the
// same URL as none. SignOut and a value outside the enum map to an empty path, and trimming a
// string of only slashes leaves it empty.
TEST(AccountRequestTest, UrlsAndBodies) {
    LauncherAuthUiEndpointPolicy policy = PolicyFor("https://account.test");
    EXPECT_EQ(LauncherAuthEndpointUrl(Kind::Login, policy), "https://account.test/api/auth/login");
    policy.apiBaseUrl = "https://account.test///";
    EXPECT_EQ(LauncherAuthEndpointUrl(Kind::Login, policy), "https://account.test/api/auth/login");
    EXPECT_EQ(LauncherAuthEndpointUrl(Kind::ResetPassword, policy), "https://account.test/api/auth/reset");
    EXPECT_EQ(AuthEndpointPath(Kind::SignOut, policy), "");
    EXPECT_EQ(AuthEndpointPath(static_cast<Kind>(9), policy), "");
    EXPECT_EQ(TrimTrailingSlashes("///"), "");

    // Login bodies carry audience, channel and protocol version from the policy; keys come out
    // sorted, the multi-byte character in the address passes through unescaped, and quotes in the
    // password are backslash-escaped.
    EXPECT_EQ(BuildLauncherAuthRequestJson(Login("p\xC3\xA9@x.y", "pw \"quoted\""), policy),
              "{\"audience\":\"gloamvale-game-server\",\"channel\":\"dev\",\"email\":\"p\xC3\xA9@x.y\","
              "\"password\":\"pw \\\"quoted\\\"\",\"protocolVersion\":\"1\"}");
    // Each kind sends only its own fields: Register omits the token and the policy fields,
    // VerifyEmail sends only the token, RequestPasswordReset only the email, and ResetPassword the
    // passwords and token. The builder validates nothing, so mismatched and short passwords are
    // serialized as given.
    LauncherAuthUiRequest request;
    request.kind = Kind::Register;
    request.email = "e@x.y";
    request.displayName = "Nova";
    request.password = "p1";
    request.confirmPassword = "p2";
    request.token = "ignored";
    EXPECT_EQ(BuildLauncherAuthRequestJson(request, policy),
              R"({"confirmPassword":"p2","displayName":"Nova","email":"e@x.y","password":"p1"})");
    request.kind = Kind::VerifyEmail;
    EXPECT_EQ(BuildLauncherAuthRequestJson(request, policy), R"({"token":"ignored"})");
    request.kind = Kind::RequestPasswordReset;
    EXPECT_EQ(BuildLauncherAuthRequestJson(request, policy), R"({"email":"e@x.y"})");
    request.kind = Kind::ResetPassword;
    EXPECT_EQ(BuildLauncherAuthRequestJson(request, policy),
              R"({"confirmPassword":"p2","password":"p1","token":"ignored"})");
    request.kind = Kind::SignOut;
    EXPECT_EQ(BuildLauncherAuthRequestJson(request, policy), "{}");
}

// The set channel and base apply, while the empty protocol version and the unset audience keep
// their defaults. The base keeps its trailing slash, because trimming happens only when a URL is
// built.
TEST(AccountRequestTest, EnvironmentOverridesApplyOnlyWhenNotEmpty) {
    Testing::EnvGuard env;
    env.Set("GLOAMVALE_API_BASE_URL", "https://staging.account.test/");
    env.Set("GLOAMVALE_AUTH_CHANNEL", "beta");
    env.Set("GLOAMVALE_AUTH_PROTOCOL_VERSION", "");
    env.Unset("GLOAMVALE_AUTH_AUDIENCE");
    const LauncherAuthUiEndpointPolicy policy = MakeAuthEndpointPolicyFromEnvironment();
    EXPECT_EQ(policy.apiBaseUrl, "https://staging.account.test/");
    EXPECT_EQ(policy.channel, "beta");
    EXPECT_EQ(policy.protocolVersion, "1");
    EXPECT_EQ(policy.audience, "gloamvale-game-server");
    EXPECT_EQ(policy.loginPath, "/api/auth/login");
    EXPECT_EQ(
        BuildLauncherAuthRequestJson(Login("e@x.y", "p"), policy),
        R"({"audience":"gloamvale-game-server","channel":"beta","email":"e@x.y","password":"p","protocolVersion":"1"})");

    // The factory does not check the base, so a plain-HTTP override surfaces only when
    // SubmitLauncherAuthRequest validates and returns the endpoint message.
    env.Set("GLOAMVALE_API_BASE_URL", "http://plain.test");
    EXPECT_EQ(SubmitLauncherAuthRequest(Login(), MakeAuthEndpointPolicyFromEnvironment()).message,
              "apiBaseUrl must be HTTPS and must not contain credentials.");
}

// The account client against a service over HTTPS on loopback.
class AccountServiceTest : public ::testing::Test {
protected:
    // The added trailing slash makes every submit in these tests go through slash trimming.
    LauncherAuthUiResult Submit(const LauncherAuthUiRequest& request) {
        return SubmitLauncherAuthRequest(request, PolicyFor(service_.baseUrl() + "/"));
    }

    // gtest builds a new fixture object for each TEST_F, so every test gets its own service
    // double.
    AccountServiceDouble service_;
};

// A 200 with a session body signs in and keeps both tokens. The recorded traffic shows one POST to
// the login path with JSON content type, accept and user-agent headers, and a body equal to what
// the builder makes; a different base is used for that comparison because the base never enters
// the JSON.
TEST_F(AccountServiceTest, SignInPostsTheBodyAndKeepsTheSession) {
    service_.Answer("/api/auth/login", AccountAnswer{200, Testing::AccountSessionBody("sess-1", "access-1")});
    const LauncherAuthUiResult result = Submit(Login());
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), "signed-in");
    EXPECT_EQ(result.sessionId, "sess-1");
    EXPECT_EQ(result.accessToken, "access-1");
    EXPECT_EQ(result.httpStatus, 200);

    const std::vector<Testing::ScriptedRequest> requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth/login");
    EXPECT_EQ(requests[0].Header("content-type"), "application/json");
    EXPECT_EQ(requests[0].Header("accept"), "application/json");
    EXPECT_EQ(requests[0].Header("user-agent"), "GloamvaleLauncherAuth/0.1");
    EXPECT_EQ(requests[0].body, BuildLauncherAuthRequestJson(Login(), PolicyFor("https://x")));
}

// The login path is answered in turn with each shape and the mapping is checked. A 2xx with no
// session is a rejection; error statuses with JSON bodies map to a fixed status text or the
// service's first validation message; a non-JSON body is malformed; an empty error body and an
// answer over 64 KiB are network failures, yet their status is kept.
TEST_F(AccountServiceTest, EveryAnswerShapeOverTheWire) {
    // A plain-HTTP listener that would grant a session; it must end up with no requests, as the
    // client does not follow a redirect off HTTPS.
    Testing::ScriptedHttpsServer plain(
        [](Testing::ScriptedConnection& connection) {
            connection.Send(Testing::HttpResponseText(200, "OK", Testing::AccountSessionBody("s", "a")));
        },
        Testing::ScriptedServerOptions{.tls = false});
    struct Case {
        const char* name;
        AccountAnswer answer;
        bool success;
        std::string outcome;
        std::string message;
        int status;
    };
    // The session case has an empty session id yet still signs in, so an access token alone is
    // accepted. In the echoed case the service's message repeats kGoodPassword and comes back with
    // it replaced by three asterisks. The redirect case leaves message and status open.
    const Case cases[] = {
        {"session",
         {200, Testing::AccountSessionBody("", "access")},
         true,
         "signed-in",
         "Signed in. Game access evidence was received and tokens were kept out of launcher logs.",
         200},
        {"2xx without a session",
         {200, R"({"sessionIssued":false})"},
         false,
         "backend-rejected",
         "Sign-in did not return usable game access evidence.",
         200},
        {"validation errors",
         {400, R"({"validationErrors":["Password too common."],"status":"request-invalid"})"},
         false,
         "backend-rejected",
         "Password too common.",
         400},
        {"verification required",
         {403, R"({"emailActionRequired":true})"},
         false,
         "registration-created-verification-required",
         "Email verification is required before sign-in.",
         403},
        {"password echoed back",
         {400, R"({"validationErrors":["'correct horse battery' is too common."]})"},
         false,
         "backend-rejected",
         "'***' is too common.",
         400},
        {"wrong credentials",
         {401, R"({"status":"invalid-credentials-or-locked"})"},
         false,
         "backend-rejected",
         "Email or password is wrong, or the account is locked.",
         401},
        {"rate limited",
         {429, R"({"status":"rate-limit-exceeded"})"},
         false,
         "backend-rejected",
         "Too many auth requests. Wait and try again.",
         429},
        {"malformed JSON",
         {502, "<html>upstream down</html>"},
         false,
         "backend-rejected",
         "Backend returned malformed auth JSON.",
         502},
        {"error status with no body",
         {500, ""},
         false,
         "network-failed",
         "Auth HTTPS request failed: http-error-status",
         500},
        {"answer above 64 KiB",
         {200, "{\"pad\":\"" + std::string(70000, 'x') + "\"}"},
         false,
         "network-failed",
         "Auth HTTPS request failed: response-too-large",
         200},
        {"redirect to plain http",
         {302, "", {"Location: " + plain.Url("/api/auth/login")}},
         false,
         "network-failed",
         "",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_.Answer("/api/auth/login", c.answer);
        const LauncherAuthUiResult result = Submit(Login());
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), c.outcome);
        // An empty expected message means only the failure prefix is known, so it is matched with
        // rfind at position 0, and no session may have been kept.
        if (!c.message.empty()) {
            EXPECT_EQ(result.message, c.message);
        } else {
            EXPECT_EQ(result.message.rfind("Auth HTTPS request failed: ", 0), 0u) << result.message;
            EXPECT_TRUE(result.sessionId.empty());
        }
        // A negative status marks one the test does not pin.
        if (c.status >= 0) {
            EXPECT_EQ(result.httpStatus, c.status);
        }
    }
    EXPECT_EQ(plain.requests().size(), 0u) << "a redirect never leaves HTTPS";
}

// Redirects with 307 and 308 to another origin fail as connection-failed and keep no tokens, and
// the other double records nothing. A relative 308 on the same origin is followed and the same
// body is posted again.
TEST_F(AccountServiceTest, RedirectsStayWithTheAccountOrigin) {
    AccountServiceDouble elsewhere;
    elsewhere.Answer("/api/auth/login", AccountAnswer{200, Testing::AccountSessionBody("sess-x", "access-x")});
    service_.Answer("/api/auth/moved", AccountAnswer{200, Testing::AccountSessionBody("sess-1", "access-1")});
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        service_.Answer("/api/auth/login",
                        AccountAnswer{status, "", {"Location: " + elsewhere.baseUrl() + "/api/auth/login"}});
        const LauncherAuthUiResult result = Submit(Login());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), "network-failed");
        EXPECT_EQ(result.message, "Auth HTTPS request failed: connection-failed");
        EXPECT_TRUE(result.sessionId.empty() && result.accessToken.empty());
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "neither e-mail nor password went to the other origin";

    // Credentials in a Location are the host's choice, never sent: such a
    // redirect is refused even within the account origin.
    const std::string hostPort = service_.baseUrl().substr(std::string("https://").size());
    // Counting before the submit lets the test show that exactly one request went out, the
    // original one to the login path.
    const std::size_t before = service_.requests().size();
    service_.Answer("/api/auth/login",
                    AccountAnswer{307, "", {"Location: https://pilot:hunter2@" + hostPort + "/api/auth/moved"}});
    const LauncherAuthUiResult credentialed = Submit(Login());
    EXPECT_EQ(LauncherAuthOutcomeName(credentialed.outcome), "network-failed");
    EXPECT_EQ(credentialed.message, "Auth HTTPS request failed: connection-failed");
    const std::vector<Testing::ScriptedRequest> sent = service_.requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().target, "/api/auth/login");
    EXPECT_EQ(sent.back().Header("authorization"), "");

    // Within the account origin the sign-in goes on, with its body.
    service_.Answer("/api/auth/login", AccountAnswer{308, "", {"Location: /api/auth/moved"}});
    const LauncherAuthUiResult moved = Submit(Login());
    EXPECT_TRUE(moved.success) << moved.message;
    EXPECT_EQ(moved.accessToken, "access-1");
    EXPECT_EQ(service_.requests().back().target, "/api/auth/moved");
    EXPECT_EQ(service_.requests().back().body, BuildLauncherAuthRequestJson(Login(), PolicyFor("https://x")));
}

// Each kind with all fields valid reaches its own path; a 201 with an empty body counts as success
// for these kinds. Afterwards a SignOut and an empty Login return without any request, which the
// unchanged count proves.
TEST_F(AccountServiceTest, EachKindGoesToItsPathAndRefusalsSendNothing) {
    LauncherAuthUiRequest request;
    request.email = "pilot@gloamvale.test";
    request.displayName = "Nova";
    request.password = request.confirmPassword = kGoodPassword;
    request.token = "mail-token";
    const std::pair<Kind, std::string> kinds[] = {
        {Kind::Register, "/api/auth/register"},        {Kind::RequestVerification, "/api/auth/request-verification"},
        {Kind::VerifyEmail, "/api/auth/verify-email"}, {Kind::RequestPasswordReset, "/api/auth/request-reset"},
        {Kind::ResetPassword, "/api/auth/reset"},
    };
    for (const auto& [kind, path] : kinds) {
        service_.Answer(path, AccountAnswer{201, ""});
        request.kind = kind;
        const LauncherAuthUiResult result = Submit(request);
        EXPECT_TRUE(result.success) << path << ": " << result.message;
        ASSERT_FALSE(service_.requests().empty());
        EXPECT_EQ(service_.requests().back().target, path);
    }
    const std::size_t sent = service_.requests().size();

    request.kind = Kind::SignOut;
    EXPECT_EQ(LauncherAuthOutcomeName(Submit(request).outcome), "signed-out");
    EXPECT_EQ(LauncherAuthOutcomeName(Submit(Login("", "")).outcome), "validation-failed");
    EXPECT_EQ(service_.requests().size(), sent) << "nothing sent for a sign-out or bad input";
}

// A port that refuses connections yields connection-failed with status 0, since no answer ever
// arrived.
TEST(AccountNetworkTest, NoServiceIsANetworkFailure) {
    Testing::RefusingPort refusing;
    const LauncherAuthUiResult result =
        SubmitLauncherAuthRequest(Login(), PolicyFor("https://127.0.0.1:" + std::to_string(refusing.port())));
    EXPECT_EQ(LauncherAuthOutcomeName(result.outcome), "network-failed");
    EXPECT_EQ(result.message, "Auth HTTPS request failed: connection-failed");
    EXPECT_EQ(result.httpStatus, 0);
}

// ProbeAccountServiceAt sends a GET to the health path under the base. With nothing scripted the
// double answers in a way the probe takes as online; a scripted 503 and a refused connection both
// read as offline.
TEST(AccountHealthProbeTest, TwoHundredIsOnlineAnythingElseOffline) {
    AccountServiceDouble service;
    EXPECT_TRUE(ProbeAccountServiceAt(service.baseUrl()));
    EXPECT_EQ(service.requests().back().method, "GET");
    EXPECT_EQ(service.requests().back().target, "/api/health");
    service.Answer("/api/health", AccountAnswer{503, R"({"status":"down"})"});
    EXPECT_FALSE(ProbeAccountServiceAt(service.baseUrl()));
    Testing::RefusingPort refusing;
    EXPECT_FALSE(ProbeAccountServiceAt("https://127.0.0.1:" + std::to_string(refusing.port())));
}

}  // namespace
}  // namespace Gloamvale::Launcher
