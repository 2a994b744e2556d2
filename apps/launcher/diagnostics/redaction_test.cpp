#include "apps/launcher/diagnostics/redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/env_guard.h"

namespace Gloamvale::Launcher {
namespace {

// The user-path pass reads these; each test pins them.
class RedactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "HOME"}) {
            env_.Unset(name);
        }
    }

    static DiagnosticsRequest Passes(bool tokens, bool emails, bool paths) {
        DiagnosticsRequest request;
        request.redactTokens = tokens;
        request.redactEmails = emails;
        request.redactUserPaths = paths;
        return request;
    }

    Testing::EnvGuard env_;
};

struct FlagsSeen {
    bool applied, tokens, emails, paths;
};

void ExpectFlags(const RedactionFlags& flags, FlagsSeen expected) {
    EXPECT_EQ(flags.redactionApplied, expected.applied);
    EXPECT_EQ(flags.tokensRedacted, expected.tokens);
    EXPECT_EQ(flags.emailsRedacted, expected.emails);
    EXPECT_EQ(flags.userPathsRedacted, expected.paths);
}

TEST_F(RedactionTest, TokenAndEmailRules) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        FlagsSeen flags;
    };
    const std::vector<Case> cases = {
        {"JSON member, any case", R"({"AccessToken": "abc.def", "x": 1})", R"({"AccessToken": <redacted>, "x": 1})",
         {true, true, false, false}},
        {"text start, unquoted", "password=hunter2 rest", "password=<redacted> rest", {true, true, false, false}},
        {"key=value log line", "[Launcher] login secret = s3cr3t, next", "[Launcher] login secret = <redacted>, next",
         {true, true, false, false}},
        {"longer words ending in a keyword stay", R"({"validationToken": "Diagnostics", "containsTokens": false})",
         R"({"validationToken": "Diagnostics", "containsTokens": false})", {false, false, false, false}},
        {"the summary's own keys stay", R"("tokensRedacted": true, "userPathsRedacted": false)",
         R"("tokensRedacted": true, "userPathsRedacted": false)", {false, false, false, false}},
        {"versions line stays", "validationToken=Diagnostics and crash reporting validated\n",
         "validationToken=Diagnostics and crash reporting validated\n", {false, false, false, false}},
        {"URL query: the value runs to the next delimiter",
         "GET https://h/p?token=abc&user=x&z=1 200", "GET https://h/p?token=<redacted> 200",
         {true, true, false, false}},
        {"query token inside quotes: the key-value rule takes the rest up to white space",
         R"(url="https://h/p?refresh_token=r1&a=b" next)", R"(url="https://h/p?refresh_token=<redacted> next)",
         {true, true, false, false}},
        {"query token after a key-value match", "redirect https://h/p?a=1&token=t&b=2 ok",
         "redirect https://h/p?a=1&token=<redacted> ok", {true, true, false, false}},
        {"value ends at brace and newline", "{token:abc}\ntoken=def\r\n", "{token:<redacted>}\ntoken=<redacted>\r\n",
         {true, true, false, false}},
        {"private, api and connection keys", "private-key: k1, API_KEY=k2, connectionString: \"Server=db;Pwd=x\"",
         "private-key: <redacted>, API_KEY=<redacted>, connectionString: <redacted>", {true, true, false, false}},
        {"own keys: sessionId, confirmPassword, snake_case tokens",
         R"({"sessionId": "s-1", "confirmPassword": "pw", "access_token": "a", "refresh-token": "r", "session_id": 7})",
         R"({"sessionId": <redacted>, "confirmPassword": <redacted>, "access_token": <redacted>, "refresh-token": <redacted>, "session_id": <redacted>})",
         {true, true, false, false}},
        {"escaped quote inside a quoted value", R"({"password": "pa\"ss, word", "next": 1})",
         R"({"password": <redacted>, "next": 1})", {true, true, false, false}},
        {"unclosed quote falls back to the unquoted value", "password=\"abc def", "password=<redacted> def",
         {true, true, false, false}},
        {"key without a value stays", "token= ,", "token= ,", {false, false, false, false}},
        {"e-mail only", "mail Player.One+tag@Mail-Host.example.COM now",
         "mail <redacted-email> now", {true, false, true, false}},
        {"e-mail: the longest domain before a letter TLD", "x@a.b.cd9ef and y@host.c", "<redacted-email>9ef and y@host.c",
         {true, false, true, false}},
        {"e-mail inside a token value goes with the token", R"({"password": "me@example.com"})",
         R"({"password": <redacted>})", {true, true, false, false}},
        {"no match at all", "plain text, nothing secret.", "plain text, nothing secret.", {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionFlags flags;
        EXPECT_EQ(RedactDiagnosticsText(c.input, Passes(true, true, true), flags), c.output);
        ExpectFlags(flags, c.flags);
    }
}

TEST_F(RedactionTest, SwitchesOffLeaveTheTextAndFlagsAlone) {
    env_.Set("HOME", "/home/player");
    const std::string text = "token=abc me@example.com /home/player/x";
    RedactionFlags flags;
    EXPECT_EQ(RedactDiagnosticsText(text, Passes(false, false, false), flags), text);
    ExpectFlags(flags, {false, false, false, false});

    // Flags are only ever set, never cleared.
    flags.tokensRedacted = true;
    RedactDiagnosticsText("nothing", Passes(true, true, true), flags);
    EXPECT_TRUE(flags.tokensRedacted);
}

TEST_F(RedactionTest, UserFolders) {
    env_.Set("USERPROFILE", "C:\\Users\\Ann");
    env_.Set("LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local");
    env_.Set("HOME", "/home/ann");
    RedactionFlags flags;
    const std::string out = RedactDiagnosticsText(
        "a C:\\Users\\Ann\\AppData\\Local\\Gloamvale b C:/Users/Ann/x c C:\\\\Users\\\\Ann d c:\\users\\ann e "
        "/home/ann/.local/share f",
        Passes(true, true, true), flags);
    // The profile runs first, so the longer folders find nothing left; doubled
    // backslashes and another letter case stay.
    EXPECT_EQ(out,
              "a <redacted-user-path>\\AppData\\Local\\Gloamvale b <redacted-user-path>/x c C:\\\\Users\\\\Ann d "
              "c:\\users\\ann e <redacted-user-path>/.local/share f");
    ExpectFlags(flags, {true, false, false, true});
}

TEST_F(RedactionTest, AFolderThatIsAFileSystemRootIsNotReplaced) {
    for (const char* root : {"/", "//", "C:\\", "C:"}) {
        SCOPED_TRACE(root);
        env_.Set("HOME", root);
        RedactionFlags flags;
        EXPECT_EQ(RedactDiagnosticsText("/var/log/a C:\\x", Passes(false, false, true), flags), "/var/log/a C:\\x");
        ExpectFlags(flags, {false, false, false, false});
    }
}

TEST(ReplaceAllLiteralTest, Cases) {
    EXPECT_EQ(ReplaceAllLiteral("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAllLiteral("aaa", "a", "aa"), "aaaaaa");  // never searches inside a replacement
    EXPECT_EQ(ReplaceAllLiteral("aXbXc", "X", ""), "abc");
    EXPECT_EQ(ReplaceAllLiteral("Home home", "home", "H"), "Home H");
}

TEST(MarkIfTextChangedTest, SetsBothOnlyOnADifference) {
    bool pass = false;
    bool applied = false;
    MarkIfTextChanged("same", "same", pass, applied);
    EXPECT_FALSE(pass || applied);
    MarkIfTextChanged("ab", "abc", pass, applied);
    EXPECT_TRUE(pass && applied);
}

// A file of the bundle may be one 256 KiB line; a backtracking engine
// overflows its stack on inputs far shorter than that.
TEST_F(RedactionTest, QuarterMebibyteSingleLinesAreRedacted) {
    constexpr std::size_t kSize = 262'144;
    const std::string filler(kSize, 'a');
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    std::string manyKeys;
    while (manyKeys.size() < kSize) {
        manyKeys += "token=v ";
    }
    std::string manyKeysOut;
    for (std::size_t i = 0; i < manyKeys.size() / 8; ++i) {
        manyKeysOut += "token=<redacted> ";
    }
    const std::vector<Case> cases = {
        {"one long unquoted value", "password=" + filler, "password=<redacted>"},
        {"one long quoted value", "\"secret\": \"" + filler + "\" tail", "\"secret\": <redacted> tail"},
        {"unclosed quote", "secret: \"" + filler, "secret: <redacted>"},
        {"long local part", filler + "@example.com", "<redacted-email>"},
        {"long domain without a dot", "x@" + filler, "x@" + filler},
        {"no match anywhere", std::string(kSize, ' '), std::string(kSize, ' ')},
        {"many keys", manyKeys, manyKeysOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = RedactDiagnosticsText(c.input, Passes(true, true, false));
        EXPECT_TRUE(out == c.output) << out.size() << " bytes, begins: " << out.substr(0, 80);
    }
}

// The scanners against the standard library's engine on short texts, where
// it is safe, with the same rules written as the patterns in redaction.h.
TEST_F(RedactionTest, ScannersAgreeWithTheRegularExpressionsOnShortTexts) {
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    const std::regex keyValue(
        R"re(((?:^|[^A-Za-z0-9_])"?((?:access|refresh|session)[_-]?token|token|session[_-]?id|(?:confirm[_-]?)?password|secret|private[_-]?key|api[_-]?key|connection[_-]?string)"?\s*[:=]\s*)("(?:[^"\\]|\\[\s\S])*"|[^,\r\n}\s]+))re",
        flags);
    const std::regex query(R"(((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+)", flags);
    const std::regex email(R"(([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}))", flags);

    const std::vector<std::string> pieces = {
        "token", "Token", "access", "refresh", "session", "Id", "_", "-", "password", "confirm", "secret", "api",
        "key", "private", "connection", "String", "\"", "\\", ":", "=", " ", "\n", "\r", "\t", ",", "}", "{", "&",
        "?", "@", ".", "com", "a", "Z", "1", "%", "+", "x.yz", "mail",
    };
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i) {
            text += pieces[pick(random)];
        }
        const std::string tokens =
            std::regex_replace(std::regex_replace(text, keyValue, "$1<redacted>"), query, "$1<redacted>");
        ASSERT_EQ(RedactDiagnosticsText(text, Passes(true, false, false)), tokens) << "input: " << text;
        ASSERT_EQ(RedactDiagnosticsText(text, Passes(false, true, false)),
                  std::regex_replace(text, email, "<redacted-email>"))
            << "input: " << text;
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
