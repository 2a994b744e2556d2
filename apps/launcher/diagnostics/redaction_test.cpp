#include "apps/launcher/diagnostics/redaction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/os/user_folders.h"
#include "tests/support/env_guard.h"

namespace Gloamvale::Launcher {
namespace {

// The user-path pass reads these; each test pins them.
class RedactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                 "XDG_CACHE_HOME", "XDG_DESKTOP_DIR"}) {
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
        {"text start, unquoted", "token=hunter2 rest", "token=<redacted> rest", {true, true, false, false}},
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
        {"unclosed quote falls back to the unquoted value", "secret=\"abc def", "secret=<redacted> def",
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

// The forms secrets take beyond a plain key and value, one table per class.
TEST_F(RedactionTest, EveryFormOfSecret) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    struct Class {
        const char* name;
        std::vector<Case> cases;
    };
    const std::vector<Class> classes = {
        {"authorization headers and bearer tokens",
         {
             {"header line", "GET /x Authorization: Bearer eyJhbGciOi.abc-def_ghi\nnext",
              "GET /x Authorization: <redacted>\nnext"},
             {"basic credentials", "authorization=Basic dXNlcjpwYXNz trailing", "authorization=<redacted>"},
             {"JSON member", R"({"Authorization": "Bearer abc.def", "n": 1})", R"({"Authorization": <redacted>, "n": 1})"},
             {"proxy header in a nested object", R"({"headers":{"Proxy-Authorization":"Basic Zm9vOmJhcg=="}})",
              R"({"headers":{"Proxy-Authorization":<redacted>}})"},
             {"bearer token in prose", "sent bearer abc123/+== to host", "sent bearer <redacted> to host"},
             {"bearer after a tab, quoted", "\"Bearer\tAbC~1.2\"", "\"Bearer\t<redacted>\""},
             {"words that only begin alike stay", "bearers of Bearer", "bearers of Bearer"},
         }},
        {"keys in every case style",
         {
             {"snake", "github_token=ghp_abc123 next", "github_token=<redacted> next"},
             {"camel", "clientSecret: s3cr3t, next", "clientSecret: <redacted>, next"},
             {"kebab", "x-api-key: k-123 next", "x-api-key: <redacted> next"},
             {"upper", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI next", "AWS_SECRET_ACCESS_KEY=<redacted> next"},
             {"passwd", "DB_PASSWD=pw1 next", "DB_PASSWD=<redacted>"},
             {"passphrase", "gpgPassphrase=two words", "gpgPassphrase=<redacted>"},
             {"token as a part", "MY_TOKEN_FILE=/run/tok next", "MY_TOKEN_FILE=<redacted> next"},
             {"acronym before a word", "APIKey=abc next", "APIKey=<redacted> next"},
             {"one lower-case word", "apikey=abc idtoken=def", "apikey=<redacted> idtoken=<redacted>"},
             {"JSON member", R"({"refresh_token": "r-1", "ID_TOKEN": "i-1"})",
              R"({"refresh_token": <redacted>, "ID_TOKEN": <redacted>})"},
             {"single-quoted key", "{'api_secret': 'x y'}", "{'api_secret': <redacted>}"},
             {"the system's own keys stay",
              R"({"validationToken": "Diagnostics and crash reporting validated", "containsTokens": false, )"
              R"("tokensRedacted": true, "containsSigningKeys": false, "containsPasswords": false})",
              R"({"validationToken": "Diagnostics and crash reporting validated", "containsTokens": false, )"
              R"("tokensRedacted": true, "containsSigningKeys": false, "containsPasswords": false})"},
             {"keys that name no secret stay", "publicKey=abc keyCount=3 tokenizer=x",
              "publicKey=abc keyCount=3 tokenizer=x"},
         }},
        {"escaped JSON inside a JSON line",
         {
             {"password member",
              R"({"message":"body {\"password\":\"correct horse battery\",\"n\":\"x\"}","level":"Info"})",
              R"({"message":"body {\"password\":<redacted>,\"n\":\"x\"}","level":"Info"})"},
             {"escaped quote inside the value", R"({"message":"{\"accessToken\":\"a\\\"b c\"}"})",
              R"({"message":"{\"accessToken\":<redacted>}"})"},
             {"value that does not close before the message ends", R"({"message":"token: \"abc def","x":1})",
              R"({"message":"token: <redacted>","x":1})"},
         }},
        {"values with blanks, quotes and structure",
         {
             {"password with blanks", "login password=correct horse battery staple\nnext",
              "login password=<redacted>\nnext"},
             {"password in single quotes", "password='correct horse' user=x", "password=<redacted>"},
             {"token in single quotes", "token='abc def' next", "token=<redacted> next"},
             {"array", R"("password": ["a b", "c"], "x": 1)", R"("password": <redacted>, "x": 1)"},
             {"nested object", R"("secret": {"old": "a}", "new": {"v": "b"}}, "y": 2)", R"("secret": <redacted>, "y": 2)"},
             {"plural key with an array", R"({"refreshTokens": ["r1", "r2"]})", R"({"refreshTokens": <redacted>})"},
             {"indented array over lines", "{\n  \"apiKeys\": [\n    \"k1\",\n    \"k2\"\n  ],\n  \"n\": 1\n}",
              "{\n  \"apiKeys\": <redacted>,\n  \"n\": 1\n}"},
             {"unclosed array takes the rest", "secret: [\"a\", \"b\"", "secret: <redacted>"},
         }},
        {"credentials in URLs",
         {
             {"IP address host", "https://pilot:hunter2@10.0.0.5:8443/api", "https://<redacted>@10.0.0.5:8443/api"},
             {"encoded at sign in the password", "postgres://admin:p%40ss@db.internal/x",
              "postgres://<redacted>@db.internal/x"},
             {"IPv6 host, user only", "ftp://user@[::1]/f", "ftp://<redacted>@[::1]/f"},
             {"host name", R"({"url":"https://u:p@host.example.com/a?b"})",
              R"({"url":"https://<redacted>@host.example.com/a?b"})"},
             {"at sign in the path stays", "https://example.com/a@b", "https://example.com/a@b"},
         }},
        {"encoded e-mail addresses",
         {
             {"URL-encoded", "user=pilot%40example.com&x", "user=<redacted-email>&x"},
             {"JSON-escaped", R"({"owner":"pilot\u0040example.com"})", R"({"owner":"<redacted-email>"})"},
             {"percent numbers stay", "100%40 done", "100%40 done"},
         }},
    };
    for (const Class& group : classes) {
        for (const Case& c : group.cases) {
            SCOPED_TRACE(std::string(group.name) + ": " + c.name);
            RedactionFlags flags;
            EXPECT_EQ(RedactDiagnosticsText(c.input, Passes(true, true, true), flags), c.output);
            EXPECT_EQ(flags.redactionApplied, c.input != c.output) << "the flag tells whether anything changed";
        }
    }
}

TEST_F(RedactionTest, LinuxUserFolders) {
    env_.Set("HOME", "/home/ann");
    env_.Set("XDG_DATA_HOME", "/srv/data/ann");
    env_.Set("XDG_CONFIG_HOME", "/srv/config/ann");
    env_.Set("XDG_CACHE_HOME", "/var/cache/ann");
    RedactionFlags flags;
    EXPECT_EQ(RedactDiagnosticsText("a /home/ann/x b /srv/data/ann/Gloamvale c /srv/config/ann/y d /var/cache/ann/z",
                                    Passes(false, false, true), flags),
              "a <redacted-user-path>/x b <redacted-user-path>/Gloamvale c <redacted-user-path>/y d "
              "<redacted-user-path>/z");
    ExpectFlags(flags, {true, false, false, true});

    // A relative XDG value is no folder; without HOME the account's home
    // directory is the user's folder.
    env_.Set("XDG_DATA_HOME", "share");
    env_.Unset("HOME");
    const std::string home = Core::Os::HomeFolder().string();
    ASSERT_FALSE(home.empty());
    const std::string out = RedactDiagnosticsText("share " + home + "/.local/share/x", Passes(false, false, true));
    if (home == "/") {
        GTEST_SKIP() << "the account's home directory is the root folder";
    }
    EXPECT_EQ(out, "share <redacted-user-path>/.local/share/x");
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
    const auto repeat = [](const std::string& piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += piece;
        }
        return text;
    };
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
        {"an array that never closes", "secret: " + std::string(kSize, '['), "secret: <redacted>"},
        {"many encoded at signs without an address", repeat("x%40y ", kSize / 6), repeat("x%40y ", kSize / 6)},
        {"many bearers", repeat("bearer ", kSize / 7 * 2), repeat("bearer <redacted> ", kSize / 7)},
        {"many schemes without credentials", repeat("a://b ", kSize / 6), repeat("a://b ", kSize / 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = RedactDiagnosticsText(c.input, Passes(true, true, false));
        EXPECT_TRUE(out == c.output) << out.size() << " bytes, begins: " << out.substr(0, 80);
    }
}

// The e-mail scanner against the standard library's engine on short texts,
// where it is safe, with the rule written as the pattern in redaction.h.
TEST_F(RedactionTest, EmailScannerAgreesWithTheRegularExpressionOnShortTexts) {
    const auto flags = std::regex::ECMAScript | std::regex::icase;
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
        ASSERT_EQ(RedactDiagnosticsText(text, Passes(false, true, false)),
                  std::regex_replace(text, email, "<redacted-email>"))
            << "input: " << text;
    }
}

// Secrets planted under keys of every style, in every way they are written
// (key=value, JSON members and arrays, JSON escaped inside a JSON line,
// single quotes), with values of random characters: none survives.
TEST_F(RedactionTest, PlantedSecretsNeverSurvive) {
    const std::vector<std::string> keys = {
        "password", "db_passwd", "gpgPassphrase", "accessToken", "REFRESH_TOKEN", "client-secret", "x-api-key",
        "privateKey", "sessionId", "Authorization", "connection_string", "apikey", "Session-Token", "AUTH_TOKEN",
    };
    const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+/-";
    const std::string rich = plain + " \"'\\,:;{}[]#=&?!";
    std::mt19937 random(20261213);
    // Plain characters at both ends, so that a value cut short at either end
    // (at a blank, a quote or a comma in its middle) shows.
    const auto value = [&random, &plain](const std::string& middle) {
        const auto run = [&random](const std::string& alphabet, int count) {
            std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
            std::string text;
            for (int i = 0; i < count; ++i) {
                text += alphabet[pick(random)];
            }
            return text;
        };
        return "Zq" + run(plain, 6) + run(middle, 10) + run(plain, 6) + "Qz";
    };
    for (int round = 0; round < 300; ++round) {
        for (const std::string& key : keys) {
            const std::string simple = value(plain);
            const std::string any = value(rich);
            const std::string json = nlohmann::json(any).dump();
            const std::vector<std::string> texts = {
                "info " + key + "=" + simple + " tail\n",
                "info " + key + ": '" + simple + "' tail\n",
                "{\"" + key + "\": " + json + ", \"n\": 1}\n",
                "{\"" + key + "\": [" + json + ", \"x\"], \"n\": 1}\n",
                nlohmann::json{{"message", "body " + nlohmann::json{{key, any}}.dump()}, {"level", "Info"}}.dump() +
                    "\n",
            };
            for (const std::string& text : texts) {
                const std::string out = RedactDiagnosticsText(text, Passes(true, true, true));
                const std::string& secret = text.find(simple) != std::string::npos ? simple : any;
                ASSERT_EQ(out.find(secret.substr(0, 8)), std::string::npos) << "input: " << text << "output: " << out;
                ASSERT_EQ(out.find(secret.substr(secret.size() - 8)), std::string::npos)
                    << "input: " << text << "output: " << out;
            }
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
