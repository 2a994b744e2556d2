#include "apps/launcher/diagnostics/redaction.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "apps/launcher/services/account_answers.h"
#include "core/os/user_folders.h"
#include "handoff/session_handoff.h"
#include "tests/support/env_guard.h"
#include "tests/support/redaction_checks.h"
#include "tests/support/redaction_documents.h"

namespace Gloamvale::Launcher {
namespace {

constexpr std::array<const char*, 8> kFolderVariables = {
    "USERPROFILE",   "LOCALAPPDATA",    "APPDATA",        "HOME",
    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DESKTOP_DIR",
};

using FolderVariables = std::vector<std::pair<const char*, const char*>>;

// The user-path pass reads these; each test pins them.
class RedactionTest : public ::testing::Test {
protected:
    void SetUp() override { UseFolders({}); }

    // Only `variables` of the folder variables are set.
    void UseFolders(const FolderVariables& variables) {
        for (const char* name : kFolderVariables) {
            env_.Unset(name);
        }
        for (const auto& [name, value] : variables) {
            env_.Set(name, value);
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

// ====================================================== each rule's rows
//
// Every rule of the redaction has one table of rows below. A row is run with
// all three switches on, and the stats must show that its own rule made
// every replacement (no other rule matched), or that no rule matched at all
// when the text stays; the flag of the rule's pass tells the same.

struct Row {
    const char* name;
    std::string input;
    std::string output;
    // The user's folders for the row; none when empty.
    FolderVariables folders = {};
};

struct RuleRows {
    const char* testName;
    std::string_view rule;
    bool RedactionFlags::*passFlag;
    std::vector<Row> (*rows)();
};

std::vector<Row> PrivateKeyRows() {
    return {
        {"log lines",
         "key:\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0BAQE=\n-----END PRIVATE KEY-----\nnext",
         "key:\n-----BEGIN PRIVATE KEY-----<redacted>-----END PRIVATE KEY-----\nnext"},
        {"JSON string",
         R"({"material":"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI\nAoGCCqGSM49\n-----END EC PRIVATE KEY-----\n","n":1})",
         R"({"material":"-----BEGIN EC PRIVATE KEY-----<redacted>-----END EC PRIVATE KEY-----\n","n":1})"},
        {"cut off before its end", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAABG5vbmU",
         "-----BEGIN OPENSSH PRIVATE KEY-----<redacted>"},
        {"public keys stay", "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0\n-----END PUBLIC KEY-----",
         "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0\n-----END PUBLIC KEY-----"},
        {"percent-encoded", "k=-----BEGIN%20PRIVATE%20KEY-----%0AMIIEvQIBADAN%0A-----END%20PRIVATE%20KEY-----&n=1",
         "k=-----BEGIN%20PRIVATE%20KEY-----<redacted>-----END%20PRIVATE%20KEY-----&n=1"},
        {"lower case", "-----begin private key-----\nMIIEvQIBADAN\n-----end private key-----\nnext",
         "-----begin private key-----<redacted>-----end private key-----\nnext"},
        {"encrypted, with headers and a blank line",
         "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,3F17F5316E2BAC89\n\n"
         "MIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
         "-----BEGIN RSA PRIVATE KEY-----<redacted>-----END RSA PRIVATE KEY-----"},
        {"written on one line", "key -----BEGIN PRIVATE KEY----- MIIEvQ kqhkiG9w -----END PRIVATE KEY----- next",
         "key -----BEGIN PRIVATE KEY-----<redacted>-----END PRIVATE KEY----- next"},
        // A block without its end line ends before the first line that is no
        // key data: the log records and the certificate after it stay.
        {"cut off before log records and a certificate",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADAN\nkqhkiG9w0BAQE=\n2026-12-13 10:00:00 [Launcher] Signed in.\n"
         "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n",
         "-----BEGIN PRIVATE KEY-----<redacted>\n2026-12-13 10:00:00 [Launcher] Signed in.\n"
         "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"},
        {"another label's end line ends no block",
         "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI\n-----END PRIVATE KEY-----\nnext",
         "-----BEGIN EC PRIVATE KEY-----<redacted>\n-----END PRIVATE KEY-----\nnext"},
        {"cut off in a JSON string", R"({"m":"-----BEGIN PRIVATE KEY-----\nMIIEvQ\nkqhkiG9w","n":1})",
         R"({"m":"-----BEGIN PRIVATE KEY-----<redacted>","n":1})"},
        // A key data line may end in a secret key's name and padding.
        {"a last line that ends like a key given no value",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQ\nkqhkiG9w+password=\n-----END PRIVATE KEY-----\n",
         "-----BEGIN PRIVATE KEY-----<redacted>-----END PRIVATE KEY-----\n"},
        {"a line that only begins with key data is none", "-----BEGIN PRIVATE KEY-----\nMIIEvQ\nDone. Next step\n",
         "-----BEGIN PRIVATE KEY-----<redacted>\nDone. Next step\n"},
        // No string runs on past a line end as written: the begin line's
        // quote leaves none open for the quote glued to key data below it.
        {"a quote glued to key data on a later line", "\"-----BEGIN PRIVATE KEY-----\nm\\\"password=\"S1\nnext",
         "\"-----BEGIN PRIVATE KEY-----<redacted>\nnext"},
    };
}

std::vector<Row> KeyValueRows() {
    LauncherAuthUiResult auth;
    auth.success = true;
    auth.httpStatus = 200;
    auth.sessionIssued = true;
    auth.sessionId = "sid-secret-1";
    auth.tokenReceivedDiscarded = true;
    Handoff::LauncherSessionHandoffResult handoff;
    handoff.payloadWritten = true;
    handoff.accessTokenPresent = true;
    return {
        // Keys and where their values end.
        {"JSON member, any case", R"({"AccessToken": "abc.def", "x": 1})", R"({"AccessToken": "<redacted>", "x": 1})"},
        {"text start, unquoted", "token=hunter2 rest", "token=<redacted> rest"},
        {"key=value log line", "[Launcher] login secret = s3cr3t, next", "[Launcher] login secret = <redacted>, next"},
        // A token's value runs over the parameters after it, as far as the
        // first expression takes it.
        {"a token key in a URL: the value runs over the next parameters", "GET https://h/p?token=abc&user=x&z=1 200",
         "GET https://h/p?token=<redacted> 200"},
        {"a token key in a quoted URL: the value runs up to the next parameter",
         R"(url="https://h/p?refresh_token=r1&a=b" next)", R"(url="https://h/p?refresh_token=<redacted>&a=b" next)"},
        {"a token key after other query keys", "redirect https://h/p?a=1&token=t&b=2 ok",
         "redirect https://h/p?a=1&token=<redacted> ok"},
        {"value ends at brace and newline", "{token:abc}\ntoken=def\r\n", "{token:<redacted>}\ntoken=<redacted>\r\n"},
        {"private, api and connection keys", "private-key: k1, API_KEY=k2, connectionString: \"Server=db;Pwd=x\"",
         "private-key: <redacted>, API_KEY=<redacted>, connectionString: \"<redacted>\""},
        {"own keys: sessionId, confirmPassword, snake_case tokens",
         R"({"sessionId": "s-1", "confirmPassword": "pw", "access_token": "a", "refresh-token": "r", "session_id": 7})",
         R"({"sessionId": "<redacted>", "confirmPassword": "<redacted>", "access_token": "<redacted>", )"
         R"("refresh-token": "<redacted>", "session_id": "<redacted>"})"},
        {"escaped quote inside a quoted value", R"({"password": "pa\"ss, word", "next": 1})",
         R"({"password": "<redacted>", "next": 1})"},
        {"unclosed quote falls back to the unquoted value", "secret=\"abc def", "secret=<redacted> def"},
        {"key without a value stays", "token= ,", "token= ,"},
        {"longer words ending in a keyword stay", R"({"validationToken": "Diagnostics", "containsTokens": false})",
         R"({"validationToken": "Diagnostics", "containsTokens": false})"},
        {"the summary's own keys stay", R"("tokensRedacted": true, "userPathsRedacted": false)",
         R"("tokensRedacted": true, "userPathsRedacted": false)"},
        {"versions line stays", "validationToken=Diagnostics and crash reporting validated\n",
         "validationToken=Diagnostics and crash reporting validated\n"},

        // Keys in every case style.
        {"snake", "github_token=ghp_abc123 next", "github_token=<redacted> next"},
        {"camel", "clientSecret: s3cr3t, next", "clientSecret: <redacted>"},
        {"kebab", "x-api-key: k-123 next", "x-api-key: <redacted> next"},
        {"upper", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI next", "AWS_SECRET_ACCESS_KEY=<redacted> next"},
        {"passwd", "DB_PASSWD=pw1 next", "DB_PASSWD=<redacted>"},
        {"passphrase", "gpgPassphrase=two words", "gpgPassphrase=<redacted>"},
        {"token as a part", "MY_TOKEN_VALUE=tok-1 next", "MY_TOKEN_VALUE=<redacted> next"},
        {"acronym before a word", "APIKey=abc next", "APIKey=<redacted> next"},
        {"one lower-case word", "apikey=abc idtoken=def", "apikey=<redacted> idtoken=<redacted>"},
        {"JSON members of tokens", R"({"refresh_token": "r-1", "ID_TOKEN": "i-1"})",
         R"({"refresh_token": "<redacted>", "ID_TOKEN": "<redacted>"})"},
        {"single-quoted key", "{'api_secret': 'x y'}", "{'api_secret': '<redacted>'}"},
        {"the system's own keys stay",
         R"({"validationToken": "Diagnostics and crash reporting validated", "containsTokens": false, )"
         R"("tokensRedacted": true, "containsSigningKeys": false, "containsPasswords": false})",
         R"({"validationToken": "Diagnostics and crash reporting validated", "containsTokens": false, )"
         R"("tokensRedacted": true, "containsSigningKeys": false, "containsPasswords": false})"},
        {"keys that name no secret stay", "publicKey=abc keyCount=3 tokenizer=x",
         "publicKey=abc keyCount=3 tokenizer=x"},

        // Authorization headers and cookies: a value of several words.
        {"authorization header line", "GET /x Authorization: Bearer eyJhbGciOi.abc-def_ghi\nnext",
         "GET /x Authorization: <redacted>\nnext"},
        {"basic credentials", "authorization=Basic dXNlcjpwYXNz trailing", "authorization=<redacted>"},
        {"authorization JSON member", R"({"Authorization": "Bearer abc.def", "n": 1})",
         R"({"Authorization": "<redacted>", "n": 1})"},
        {"proxy header in a nested object", R"({"headers":{"Proxy-Authorization":"Basic Zm9vOmJhcg=="}})",
         R"({"headers":{"Proxy-Authorization":"<redacted>"}})"},
        {"URL-encoded header in a query", "GET /p?h=Authorization%3A%20Bearer%20abc.def&x=1",
         "GET /p?h=Authorization%3A%20<redacted>&x=1"},
        {"URL-encoded basic scheme", "h=authorization%3a+Basic+dXNlcjpwYXNz", "h=authorization%3a+<redacted>"},
        {"cookie request header", "GET /x Cookie: sid=abc123; theme=dark\nnext", "GET /x Cookie: <redacted>\nnext"},
        {"cookie response header with attributes",
         "Set-Cookie: session=xyz; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly", "Set-Cookie: <redacted>"},
        {"cookie JSON member", R"({"Cookie": "a=b; c=d", "n": 1})", R"({"Cookie": "<redacted>", "n": 1})"},
        {"cookie header object", R"({"headers":{"set-cookie":"sid=abc; Secure"},"n":1})",
         R"({"headers":{"set-cookie":"<redacted>"},"n":1})"},

        // Values with blanks, quotes and structure.
        {"password with blanks", "login password=correct horse battery staple\nnext",
         "login password=<redacted>\nnext"},
        {"password in single quotes", "password='correct horse' user=x", "password='<redacted>' user=x"},
        {"token in single quotes", "token='abc def' next", "token='<redacted>' next"},
        {"array", R"("password": ["a b", "c"], "x": 1)", R"("password": "<redacted>", "x": 1)"},
        {"nested object", R"("secret": {"old": "a}", "new": {"v": "b"}}, "y": 2)", R"("secret": "<redacted>", "y": 2)"},
        {"plural key with an array", R"({"refreshTokens": ["r1", "r2"]})", R"({"refreshTokens": "<redacted>"})"},
        {"indented array over lines", "{\n  \"apiKeys\": [\n    \"k1\",\n    \"k2\"\n  ],\n  \"n\": 1\n}",
         "{\n  \"apiKeys\": \"<redacted>\",\n  \"n\": 1\n}"},
        {"a structure with a string that does not close ends with its line",
         "{\"secret\": {\"a\": \" \"S18\"} y}\n{\"password\":null,\"n\":1}\n",
         "{\"secret\": \"<redacted>\"\n{\"password\":null,\"n\":1}\n"},
        {"unclosed array takes the rest", "secret: [\"a\", \"b\"", "secret: <redacted>"},

        // JSON inside a JSON line, and keys written with escapes.
        {"password member of escaped JSON",
         R"({"message":"body {\"password\":\"correct horse battery\",\"n\":\"x\"}","level":"Info"})",
         R"({"message":"body {\"password\":\"<redacted>\",\"n\":\"x\"}","level":"Info"})"},
        {"escaped quote inside an escaped value", R"({"message":"{\"accessToken\":\"a\\\"b c\"}"})",
         R"({"message":"{\"accessToken\":\"<redacted>\"}"})"},
        {"escaped value that does not close before the message ends", R"({"message":"token: \"abc def","x":1})",
         R"({"message":"token: <redacted>","x":1})"},
        {"escaped letter in a key", R"({"\u0070assword": "hunter2", "n": 1})",
         R"({"\u0070assword": "<redacted>", "n": 1})"},
        {"key escaped twice in a JSON line",
         R"({"message":"body \"{\\\"password\\\":\\\"hunter2 x\\\",\\\"n\\\":1}\"","level":"Info"})",
         R"({"message":"body \"{\\\"password\\\":\\\"<redacted>\\\",\\\"n\\\":1}\"","level":"Info"})"},
        {"letters of a key in Python's and JavaScript's escapes",
         R"(key \U00000070assword=S23 and \u{74}oken=S24 next)",
         R"(key \U00000070assword=<redacted> \u{74}oken=<redacted> next)"},
        {"escaped letter in a key of JSON escaped twice", R"({"message":"{\"\\u0074oken\":\"abc\"}"})",
         R"({"message":"{\"\\u0074oken\":\"<redacted>\"}"})"},
        {"key after a JSON line break", R"({"message":"a\nsession_id=s-9 b"})",
         R"({"message":"a\nsession_id=<redacted> b"})"},
        // A quote written with backslashes is none where JSON inside JSON is
        // not decoded: text glued to it belongs to the value, and it opens
        // the value where it would close the string the key stands in.
        {"text glued to a quote of JSON inside JSON", "secret=\\\"\"p\npassword=\\\"S1\\\"x next",
         "secret=\\\"\"<redacted>\npassword=\\\"<redacted>\\\"<redacted> next"},
        {"bytes glued to a quote of a Digest field",
         "password=\\\"S2\\\"\\\xCE\xCE"
         "9\\r\\nCookie",
         "password=\\\"<redacted>\\\"<redacted>"},
        {"a quote of JSON inside JSON that would close the key's string",
         "Authorizat\rion: Digest username=\\p\"bob\\\", password=\\\"S3\\\"\\r\\n",
         "Authorizat\rion: Digest username=\\p\"bob\\\", password=\\\"<redacted>\\\"<redacted>"},
        {"a quote of JSON inside JSON inside an unquoted value", R"("b\", password==\"S4\"O x)",
         R"("b\", password=<redacted> x)"},
        {"an escaped line end after a quote of JSON inside JSON", R"(password=\"\nS5"1\r\nCookie)",
         "password=<redacted>\"<redacted>"},
        {"quotes after escaped line ends are none", R"(password=\n"S6"x y
{"password":\r'\nS7, "n": 1})",
         "password=<redacted>\"<redacted>\"<redacted> y\n{\"password\":<redacted>, \"n\": 1}"},
        {"a header line that ends before the value of a key it holds",
         "Authorization: Bearer abc token: S8))S9 x\nProxy-Authorization: AWS--token :\n  S10\nnext",
         "Authorization: <redacted> x\nProxy-Authorization: <redacted>\nnext"},
        // A secret's key right after a key block's begin line is no key data.
        {"a key glued to a private-key marker",
         "{\"-----begin private key-----password\": n\aCul}\n-----BEGIN PRIVATE KEY-----password:l\n",
         "{\"-----begin private key-----password\": \"<redacted>\"}\n-----BEGIN PRIVATE KEY-----password:<redacted>\n"},

        // Command lines.
        {"separate arguments", "argv: GloamvaleClient --password hunter2 --token abc.def --session-id s-1 --ship 3",
         "argv: GloamvaleClient --password <redacted> --token <redacted> --session-id <redacted> --ship 3"},
        {"quoted argument", "run --password 'two words' --quiet", "run --password '<redacted>' --quiet"},
        {"an option after a key option stays", "run --token --verbose x", "run --token --verbose x"},
        {"other options stay", "run --session-handoff-file /tmp/h.json", "run --session-handoff-file /tmp/h.json"},

        // Lines as the programs write them: a secret-named key whose value is
        // a flag, a count or a status word keeps it, and a redacted value ends
        // where the value ends, so the fields after it stay.
        {"sign-in result line", FormatLauncherAuthUiResult(auth), FormatLauncherAuthUiResult(auth)},
        {"handoff result line", Handoff::FormatLauncherSessionHandoffResult(handoff),
         FormatLauncherSessionHandoffResult(handoff)},
        {"JSON flags and counts",
         R"({"hasPassword": true, "passwordMinLength": 12, "tokenCount": 3, "accessTokenPresent": false, )"
         R"("refreshToken": null, "containsAccessToken": false, "build": 172})",
         R"({"hasPassword": true, "passwordMinLength": 12, "tokenCount": 3, "accessTokenPresent": false, )"
         R"("refreshToken": null, "containsAccessToken": false, "build": 172})"},
        {"key=value flags and counts",
         "hasPassword=true passwordMinLength=8 tokenCount=0 accessTokenPresent=yes token_ttl=-1.5e3 build=172 "
         "channel=dev",
         "hasPassword=true passwordMinLength=8 tokenCount=0 accessTokenPresent=yes token_ttl=-1.5e3 build=172 "
         "channel=dev"},
        {"status words",
         "session-id=yes, token-received-discarded=no, access-token=absent, refresh-token=present, "
         "session_id=blocked]",
         "session-id=yes, token-received-discarded=no, access-token=absent, refresh-token=present, "
         "session_id=blocked]"},
        {"a password ends before the next field", "password=correct horse, build=172 channel=dev]",
         "password=<redacted>, build=172 channel=dev]"},
        {"a password ends at its bracket", "[password=hunter2] build=172", "[password=<redacted>] build=172"},
        {"a password ends at the message's quote", R"({"message":"sign-in password=hunter2","level":"Info"})",
         R"({"message":"sign-in password=<redacted>","level":"Info"})"},
        {"a flag in JSON inside a JSON string ends at its comma",
         R"({"event":"{\"passwordSet\": false, \"channel\": \"dev\"}"})",
         R"({"event":"{\"passwordSet\": false, \"channel\": \"dev\"}"})"},
        {"a flag in JSON inside it twice, last before its brace",
         R"({"e":"{\"m\":\"{\\\"channel\\\": \\\"dev\\\", \\\"hasToken\\\": true}\"}"})",
         R"({"e":"{\"m\":\"{\\\"channel\\\": \\\"dev\\\", \\\"hasToken\\\": true}\"}"})"},
        {"a password in JSON inside a JSON string ends at its quote",
         R"({"event":"{\"password\": \"a b\", \"channel\": \"dev\"}"})",
         R"({"event":"{\"password\": \"<redacted>\", \"channel\": \"dev\"}"})"},
        {"an unquoted password there ends before the next key",
         R"({"event":"{\"password\": hunter2 x, \"channel\": \"dev\"}"})",
         R"({"event":"{\"password\": \"<redacted>\", \"channel\": \"dev\"}"})"},
        {"an authorization ends before the next field", "Authorization: Basic dXNlcjpwYXNz | Build 172 | Channel dev",
         "Authorization: <redacted> | Build 172 | Channel dev"},
        {"a token ends at its bracket", "Result[token=abc123]", "Result[token=<redacted>]"},
        {"a number that is the secret itself goes", "session_id=7 password=12345678",
         "session_id=<redacted> password=<redacted>"},
        {"status words inside longer values go", "token=yes123 password=no way",
         "token=<redacted> password=<redacted>"},

        // Line ends written as JSON escapes end a header's value.
        {"escaped line ends between headers",
         R"({"message": "GET /x HTTP/1.1\r\nAuthorization: Bearer S1\r\nCookie: sid=S2\r\n"})",
         R"({"message": "GET /x HTTP/1.1\r\nAuthorization: <redacted>\r\nCookie: <redacted>\r\n"})"},
        {"escaped line ends after other headers",
         R"({"m":"Set-Cookie: a=S3\r\nCookie: b=S4\r\nProxy-Authorization: Basic S5\npassword: S6\nCookie: c=S7"})",
         R"({"m":"Set-Cookie: <redacted>\r\nCookie: <redacted>\r\nProxy-Authorization: <redacted>\npassword: )"
         R"(<redacted>\nCookie: <redacted>"})"},
        {"escaped line ends of JSON inside JSON", R"({"m":"{\"h\":\"x\\r\\nCookie: sid=S8\\r\\nHost: h\"}"})",
         R"({"m":"{\"h\":\"x\\r\\nCookie: <redacted>\\r\\nHost: h\"}"})"},

        // An authorization header runs to the end of its line.
        {"Digest fields",
         "Authorization: Digest username=\"bob\", realm=\"gv\", nonce=\"n1\", uri=\"/x\", "
         "response=\"6629fae49393a05397\"\nnext",
         "Authorization: <redacted>\nnext"},
        {"Digest fields in a JSON line",
         R"({"m":"Authorization: Digest username=\"bob\", response=\"6629fae4\"","n":1})",
         R"({"m":"Authorization: <redacted>","n":1})"},
        {"AWS signature fields",
         "Proxy-Authorization: AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7/20261213/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca\nnext",
         "Proxy-Authorization: <redacted>\nnext"},

        // A value stands on its key's line, and a quoted one closes there.
        {"a quoted value cut off at its line end",
         "{\"api_key\":\"abc\nAuthorization: Digest username=\"a\", response=\"S\"\n",
         "{\"api_key\":<redacted>\n<redacted>: <redacted>\n"},
        {"a key at its line end takes nothing from the next line",
         "token:\nAuthorization: Digest username=\"a\", response=\"S\"\n--token\nnext",
         "token:\nAuthorization: <redacted>\n--token\nnext"},

        // Escapes of escapes and encoded keys.
        {"a token key encoded twice in a query", "GET /login?next=%252Fcb%253Faccess_token%253DtokS9%2526x%253D1 200",
         "GET /login?next=%252Fcb%253Faccess_token%253D<redacted>%2526x%253D1 200"},
        {"a percent-encoded key", "%74%6F%6B%65%6E=S10 next", "%74%6F%6B%65%6E=<redacted> next"},

        // A digit after a secret word numbers it.
        {"numbered secret words", "token2=S11 apiKey2=S12 password_2=12345678 PASSWORD3=S13\n",
         "token2=<redacted> apiKey2=<redacted> password_2=<redacted> PASSWORD3=<redacted>\n"},
        {"a sign-up form", "POST /register password1=S14&password2=S14\nnext",
         "POST /register password1=<redacted>&password2=<redacted>\nnext"},

        // Short key names of secrets, as the key's last word.
        {"short key names",
         "pass=S15 db_pass=S16 sid=S17 session=S18 gv_session=S19 credentials=S20 auth=S21 otp=123456 pin=1234",
         "pass=<redacted> db_pass=<redacted> sid=<redacted> session=<redacted> gv_session=<redacted> "
         "credentials=<redacted> auth=<redacted> otp=<redacted> pin=<redacted>"},
        {"the system's keys that begin with them stay",
         "run --session-handoff-file /tmp/h.json SessionDirectory=/srv/logs GLOAMVALE_AUTH_CHANNEL=dev "
         "session-issued=yes [pass] url-policy release=pass",
         "run --session-handoff-file /tmp/h.json SessionDirectory=/srv/logs GLOAMVALE_AUTH_CHANNEL=dev "
         "session-issued=yes [pass] url-policy release=pass"},

        // In prose (a blank after the colon) the value is one word, and a
        // path, a status word or an HTTP status is what happened.
        {"a path in prose goes",
         "Could not write the game session token: /srv/gv/share is writable by another account.",
         "Could not write the game session token: <redacted> is writable by another account."},
        {"status words in prose stay",
         "token: expired (http 401); authorization: denied (http 403); password: missing. auth: HTTP/1.1 401",
         "token: expired (http 401); authorization: denied (http 403); password: missing. auth: HTTP/1.1 401"},
        {"a token in prose is one word, a password the rest of its field",
         "sign-in password: hunter2 was rejected, token: abc123.", "sign-in password: <redacted>, token: <redacted>"},

        // A token key's value runs as far as a query's would: to the next
        // parameter, quote or blank, past commas and braces.
        {"a value that only begins with a status word", "GET /cb?token=yes,1f2e&x=1 200",
         "GET /cb?token=<redacted>&x=1 200"},
        {"a joined key, up to the quote", R"(url="/cb?access_token=null}9b" ok)",
         R"(url="/cb?access_token=<redacted>" ok)"},
        {"a comma inside a token value", "GET /cb?token=S1a,S1b&x=1 200", "GET /cb?token=<redacted>&x=1 200"},

        // A value never runs past the end of the string it stands in, and a
        // quoted value keeps its quotes, so a JSON document still loads.
        {"an authorization header in a JSON string, base64 padding at its end",
         R"({"request": "Authorization: Bearer YmVhcmVyLXRva2VuLTQy==", "build": "172"})",
         R"({"request": "Authorization: <redacted>", "build": "172"})"},
        {"an AWS signature in a JSON string",
         R"({"request": "Authorization: AWS4-HMAC-SHA256 Credential=AKIA/x, Signature=Yabc=", "build": "172"})",
         R"({"request": "Authorization: <redacted>", "build": "172"})"},
        {"a proxy header in a record of the logging layout",
         R"({"message":"proxy-authorization: basic Ym9iOmh1bnRlcjI==","product":"GloamvaleLauncher","level":"Info"})",
         R"({"message":"proxy-authorization: <redacted>","product":"GloamvaleLauncher","level":"Info"})"},
        {"a flag after an authorization key keeps the next key",
         R"({"authorizationHeaderSent": true, "status": "request-invalid"})",
         R"({"authorizationHeaderSent": true, "status": "request-invalid"})"},
        {"numbers and structures of JSON members become strings",
         R"({"pin": 1234, "secret": {"a": [1, "}"]}, "apiKeys": ["k1"], "n": 1})",
         R"({"pin": "<redacted>", "secret": "<redacted>", "apiKeys": "<redacted>", "n": 1})"},
        {"an escaped backslash ends a quoted value", R"({"password": "S2\\", "n": 1})",
         R"({"password": "<redacted>", "n": 1})"},
        {"a command line in a JSON string", R"({"argv": "run --password S3", "n": 1})",
         R"({"argv": "run --password <redacted>", "n": 1})"},
        {"an empty quoted value stays", R"({"password": "", "n": 1})", R"({"password": "", "n": 1})"},

        // What the key-value expression hides: keys with inner capitals,
        // values on the next line, a YAML value with a doubled quote.
        {"keys with inner capitals", R"({"passWord": "S4", "PassWord": "S5", "PASSword": "S6", "SeCreT": "S7"})",
         R"({"passWord": "<redacted>", "PassWord": "<redacted>", "PASSword": "<redacted>", "SeCreT": "<redacted>"})"},
        {"a key with inner capitals after a separator", "2-passWord:S16, x_SeCreT=S17, password-changedAt: 10:00",
         "2-passWord:<redacted>, x_SeCreT=<redacted>, password-changedAt: 10:00"},
        {"a JSON member laid out over lines", "{\"password\"\n   :\n   \"S8\"}",
         "{\"password\"\n   :\n   \"<redacted>\"}"},
        {"a YAML value on the next line", "password:\n  S9 and more\nuser: bob\n",
         "password:\n  <redacted>\nuser: bob\n"},
        {"a value on the next line after CR LF", "refresh_token:\r\n  S10\r\nnext: 1",
         "refresh_token:\r\n  <redacted>\r\nnext: 1"},
        {"a value after an escaped line end", R"({"m":"password:\nS11 x"})", R"({"m":"password:<redacted>"})"},
        {"a YAML value with a doubled quote", "password: 'ab''S12'\n", "password: '<redacted>'\n"},
        {"quotes glued after a single-quoted value", "password:''''S13 x\npassword: 'ab''''S14 y\n",
         "password:''''<redacted> x\npassword: '<redacted>''''<redacted> y\n"},
        {"a double quote glued after a single-quoted value", "password:''\"S15\n{\"m\":\"password:'S16'\"}\n",
         "password:''\"<redacted>\n{\"m\":\"password:'<redacted>'\"}\n"},
        {"a bracket and a letter glued after a single-quoted value", "password:'']S17\npassword='S18';\n",
         "password:'']<redacted>\npassword='<redacted>'<redacted>\n"},
        {"an escaped line end glued after empty single quotes", "password:''\\rS24 next", "password:''<redacted> next"},
        {"an escaped line end glued after single quotes that hold only escaped line ends",
         "password:'\\n'\\rS25 next\npassword:'\\n' next\npassword:'x'\\r=",
         "password:'<redacted>'<redacted> next\npassword:'<redacted>' next\npassword:'<redacted>'<redacted>"},
        {"a key in a match given a quoted value that holds another key", "Cookie=token=\"token= S23\" next",
         "Cookie=<redacted>\" next"},
        {"a percent-escaped blank glued after empty single quotes", "password:''%20S26", "password:''<redacted>"},
        {"a later key in a match given a quoted value",
         "=\"pass\":token=\"5\":token=\"S27; toke\":", "=\"pass\":\"<redacted>\"\":"},
        {"a line end written with an escaped backslash ends no line", "password:\\\\rS19:\npassword:\\rkey: 1\n",
         "password:\\\\<redacted>:\npassword:<redacted>: 1\n"},
        {"on a later line, after escapes one of which is written with an escaped backslash",
         "password:\n\\\\rS20:\npassword:\n  \\t\\\\tS21: 1\npassword:\n\\\\r key: 1\npassword:\n\\rkey: 1\n"
         "password:\n\\\\r{S22}\npassword:\n{\"n\": 1}\n",
         "password:\n\\\\rS20:\npassword:\n  \\t\\\\tS21: 1\npassword:\n\\\\r key: 1\npassword:\n\\rkey: 1\npassword:\n\\\\r{S22}\npassword:\n{\"n\": 1}\n"},
        {"a value that opens an array and never closes it ends with its line", "pwd\":[S30\n{\"n\": 1}\n\"",
         "pwd\":\"<redacted>\"\n{\"n\": 1}\n\""},
        {"a value whose brackets do not match over lines ends with its line", "pwd\":[S31\n{}\n}",
         "pwd\":\"<redacted>\"\n{}\n}"},
        {"a bracket written with a backslash closes no array over lines", "pwd\":[S42\n{}\n\\]",
         "pwd\":\"<redacted>\"\n{}\n\\]"},
        {"brackets that do not match on an array's first line end it there", "pwd\":[[S50}\n{}\n]",
         "pwd\":\"<redacted>\"\n{}\n]"},
        {"a string written with backslashes on an array's first line ends it there", "pwd\":[\\\"S51}\\\"\n{}\n]",
         "pwd\":\"<redacted>\"\n{}\n]"},
        {"a string written with backslashes on an array's later line ends it with its first",
         "pwd\":[\n\\\"a}\\\"\n{}\n]\npwd\":[\n[}\n{}\n]",
         "pwd\":\"<redacted>\"\n\\\"a}\\\"\n{}\n]\npwd\":\"<redacted>\"\n[}\n{}\n]"},
        {"a string that runs to its line's end in an array over lines ends the array there", "pwd\":[\\\"S43{\n{}\n]",
         "pwd\":\"<redacted>\"\n{}\n]"},
        {"an escaped line end glued after single quotes that hold only a quote",
         "password:'\"'\\rS44 next\npassword:'\"S45' next", "password:'<redacted>'<redacted> next\npassword:'<redacted>' next"},
        {"text glued after empty quotes past a quote written with a backslash", "\"\\\"token=''\\\"S48",
         "\"\\\"token=''\\\"<redacted>"},
        {"a key's quoted value ending in an escaped backslash where the match ends", "pass:token=\"S52\\\\\" x",
         "pass:<redacted>\" x"},
        {"a query value past a quote written with a backslash", "\"\\\"token=,token=\\\"}S49 next",
         "\"\\\"token=<redacted>\\\"}<redacted> next"},
        {"a record on the next line is no value", "token:\n{\"n\": 1}\n", "token:\n{\"n\": 1}\n"},
        {"a value that opens with an escaped quote and holds percent escapes", "password=\\\"%0A\"S32%0A next",
         "password=<redacted>\"<redacted> next"},
        {"a value that runs over a member's key after it", "\"pass\":,\xBAPassword=S33\"pass\":e next",
         "\"pass\":\"<redacted>\"\":\"<redacted>\""},
        {"an earlier key's value that runs past a later key's", "\"pass\":token: =\"token=\":S34 next",
         "\"pass\":\"<redacted>\"\":<redacted> next"},
        {"a key's word over later keys in a match, as the key-value expression reads it",
         "\"pass\":,\xBAPassword=S36\"a\xFFpass:t\":to next\n\"pass\":Cookie:,h\xBAPassword=S37\"pass\":p next",
         "\"pass\":\"<redacted>\"\":<redacted> next\n\"pass\":\"<redacted>\"\":\"<redacted>\""},
        {"a word after an escaped line end whose quote closes the key's string", "{\"token=\\nS38\": 1}",
         "{\"token=<redacted>\": 1}"},
        {"a key's word read where the expression's key begins inside a longer key",
         std::string("\"pass\":\0\v-token=S39\"pass\":? next", 32), "\"pass\":\"<redacted>\"\":\"<redacted>\""},
        {"a word on the next line written with an escape is no key", "token:\nPtBe%52S40: next",
         "token:\n<redacted> next"},
        {"a bracket after a line end written with an escaped backslash", "apikey:\\\\r{S35} next",
         "apikey:\\\\<redacted>{<redacted>} next"},

        // After a password key a prose value runs to the end of its field.
        {"a passphrase in prose", "password: correct S13 battery staple\nnext", "password: <redacted>\nnext"},
        {"a prose value up to the next key",
         "passphrase: two words here; user: bob, pwd: a b c, host: h; secret: x y, mode: 1",
         "passphrase: <redacted>; user: bob, pwd: <redacted>, host: h; secret: <redacted>, mode: 1"},
        {"a status word after a password key in prose stays, a path goes",
         "password: missing, since 10:00; password: /srv/gv/pw.txt is not readable",
         "password: missing, since 10:00; password: <redacted>"},

        // Keys whose last word tells about the secret, and counts and status
        // words after short key words, are facts.
        {"keys that describe a secret",
         R"({"sessionTokenPath": "/run/gv/s.tok", "tokenFile": "/run/gv/t", "tokenEndpoint": "https://a.example.com/t", )"
         R"("passwordPolicy": "min12", "secretStore": "keyring", "signingKeyFingerprint": "SHA256:ab12", )"
         R"("signingKeyId": "k-2026", "token_type": "Bearer", "passwordHint": "pet", "tokenExpires": "2026-12-14"})",
         R"({"sessionTokenPath": "/run/gv/s.tok", "tokenFile": "/run/gv/t", "tokenEndpoint": "https://a.example.com/t", )"
         R"("passwordPolicy": "min12", "secretStore": "keyring", "signingKeyFingerprint": "SHA256:ab12", )"
         R"("signingKeyId": "k-2026", "token_type": "Bearer", "passwordHint": "pet", "tokenExpires": "2026-12-14"})"},
        {"keys that say when",
         R"({"tokenExpiresAt": "2026-12-14T10:00:00Z", "passwordChangedAt": "2026-11-01T08:00:00Z", )"
         R"("session_created_on": "2026-12-01", "tokenIssueTime": "10:00", "PASSWORD_DATE": "2026-11-01"})",
         R"({"tokenExpiresAt": "2026-12-14T10:00:00Z", "passwordChangedAt": "2026-11-01T08:00:00Z", )"
         R"("session_created_on": "2026-12-01", "tokenIssueTime": "10:00", "PASSWORD_DATE": "2026-11-01"})"},
        {"states of a secret", "auth: ok; token: present; password: not stored\npassword: not stored, since 10:00",
         "auth: ok; token: present; password: not stored\npassword: not stored, since 10:00"},
        // A state word stays only when it is the whole value: the value's end
        // follows it, an HTTP status in brackets or the next field.
        {"a state word that is the whole value stays",
         "password: set\nauth: ok\ntoken: present; expires_in=3600\nhasToken=true build=172\n[api_token=present] x\n"
         "{\"m\":\"token: ok\",\"n\":1}\ntoken: revoked. token: expired (HTTP/1.1 401) | build 172\n"
         "authToken=absent&x=1\n{\"token\": true }",
         "password: set\nauth: ok\ntoken: present; expires_in=3600\nhasToken=true build=172\n[api_token=present] x\n"
         "{\"m\":\"token: ok\",\"n\":1}\ntoken: revoked. token: expired (HTTP/1.1 401) | build 172\n"
         "authToken=absent&x=1\n{\"token\": true }"},
        {"a state word that begins a longer value is the secret's",
         "password: set to S1\ntoken: ok S2\nrefresh_token=present S3 expires_in=3600\npassword: not stored (was S4)\n"
         "password: not stored since 10:00\npassword: missing since 10:00\n"
         "authorization: denied for channel dev (http 403)\ntoken: expired S5 (http 401)\ntoken: ok.S6\n"
         "{\"token\": null S7, \"n\": 1}",
         "password: <redacted>\ntoken: <redacted>\nrefresh_token=<redacted> expires_in=3600\npassword: <redacted>\n"
         "password: <redacted>\npassword: <redacted>\n"
         "authorization: <redacted> (http 403)\ntoken: <redacted> (http 401)\ntoken: <redacted>\n"
         "{\"token\": \"<redacted>\", \"n\": 1}"},
        {"an HTTP status after a state or a secret",
         "password: not stored (http 404)\npassword: too short (400)\npassword: S15 x (HTTP/1.1 401)",
         "password: not stored (http 404)\npassword: <redacted> (400)\npassword: <redacted> (HTTP/1.1 401)"},
        {"a fragment's parameters after a token", "#access_token=S16&token_type=Bearer&expires_in=3600&state=st1",
         "#access_token=<redacted>&token_type=Bearer&expires_in=3600&state=st1"},
        {"a form body's parameters after a token", "refresh_token=S17&client_id=gv-launcher",
         "refresh_token=<redacted>&client_id=gv-launcher"},
        {"a parameter after a bracket key", "token[]=S18&x=1&pwd=S19&user[name]=bob",
         "token[]=<redacted>&x=1&pwd=<redacted>&user[name]=bob"},
        // As written a percent escape is part of a value ("%2C" is no comma
        // there), and a key assigned by an escape in a value ends no value
        // of a key before it.
        {"escapes are part of a token's value as written",
         "token=a%2C next\ntoken=,%2526\ntoken=,token=token%253D\"d\ntoken=S3\\u0020S4\\nnext",
         "token=<redacted> next\ntoken=<redacted>\ntoken=<redacted>\"<redacted>\ntoken=<redacted>"},
        {"an escaped quote at a value's end is part of it as written", "password=S1\"\\u0027 next",
         "password=<redacted> next"},
        {"a member's key that ends a value in its string keeps its quote and colon",
         R"({"passwordC=hangedAtpassword1": "2026-11-01T08:00:00Z"})", R"({"passwordC=<redacted>": "<redacted>"})"},
        {"an ampersand that begins no parameter belongs to the value", "password=S20&S21 next; token=S22&amp;x=1",
         "password=<redacted>; token=<redacted>"},
        // The working folder of a shell or sudo, and a file name with a line
        // number in a trace or a panic, are no secrets.
        {"the working folder and source locations stay",
         "PWD=/srv/gloamvale/build\nOLDPWD=/home/pilot\n"
         "sudo: pilot : TTY=pts/0 ; PWD=/home/pilot ; USER=root ; COMMAND=/usr/bin/id\n"
         "panicked at src/token.rs:17:5:\n  at auth/password.go:42 +0x1d\ntoken.cpp:42: error\nsecret.h:7",
         "PWD=/srv/gloamvale/build\nOLDPWD=/home/pilot\n"
         "sudo: pilot : TTY=pts/0 ; PWD=/home/pilot ; USER=root ; COMMAND=/usr/bin/id\n"
         "panicked at src/token.rs:17:5:\n  at auth/password.go:42 +0x1d\ntoken.cpp:42: error\nsecret.h:7"},
        {"a working folder that is no absolute path, and secrets that look like source locations, go",
         "PWD=S1 x\nPWD=./S2\nkeys/api.token:42\nsession.id:42:\ntoken.rs:S3\ntoken.cpp:42x",
         "PWD=<redacted>\nPWD=<redacted>\nkeys/api.token:<redacted>\nsession.id:<redacted>\ntoken.rs:<redacted>\n"
         "token.cpp:<redacted>"},
        {"a key file option", "run --signing-key-file /etc/gv/signing.key --token-url https://a.example.com/t",
         "run --signing-key-file /etc/gv/signing.key --token-url https://a.example.com/t"},
        {"a bearer challenge's parameters", R"(WWW-Authenticate: Bearer realm="gv", error="invalid_token")",
         R"(WWW-Authenticate: Bearer realm="gv", error="invalid_token")"},
        {"a fact hides behind no escape", "token: /srv/%2Fshare is writable\n{\"Password\": null%0A, \"n\": 1}",
         "token: <redacted> is writable\n{\"Password\": \"<redacted>\", \"n\": 1}"},
        {"a state hides behind no escape", "token:%53et\npassword: n%6ft stored\n--password %53et next\ntoken: set",
         "token:<redacted>\npassword: <redacted>\n--password <redacted> next\ntoken: set"},
        // As written, a value that begins with a blank or line end written
        // as a percent escape begins there: no literal or status word.
        {"a percent-escaped blank or line end begins the value",
         "{\"password\": %20null}\n{\"password\":%0A null, \"n\": 1}\nPassword:%0A,\npassword:%0A  S9 x\n"
         "password:%20expired\n{\"password\": %20\"S1\"}\npassword: %20",
         "{\"password\": \"<redacted>\"}\n{\"password\":<redacted> null, \"n\": 1}\nPassword:<redacted>,\npassword:<redacted>  <redacted>\npassword:<redacted>\n{\"password\": <redacted>\"<redacted>\"}\npassword: <redacted>"},
        // So does one written as a character code; a JSON line end or tab
        // ends a value as what it stands for does.
        {"a blank written as a character code begins the value",
         "password:\\u0020\n{\"password\": \\u0020null}\npassword:\\u0020,a=1\n{\"password\":3\\u0020, \"n\": 1}\n"
         "{\"password\":3\\n, \"n\": 1}\npassword:\\n\npassword:''\\u0020\npassword: set\\u0020\n"
         "password: set\\u0020(404)\npassword: set\\t(404)",
         "password:<redacted>\n{\"password\": \"<redacted>\"}\npassword:<redacted>,a=1\n{\"password\":\"<redacted>\", \"n\": 1}\n{\"password\":\"<redacted>\", \"n\": 1}\npassword:<redacted>\npassword:''<redacted>\npassword: <redacted>\npassword: <redacted>\npassword: <redacted>"},
        {"a literal ends at a comma as written, before a key that holds an escape",
         "{\"pass\":null,\"o\\r\": \"\"}", "{\"pass\":null,\"o\\r\": \"\"}"},
        {"text glued after a structure value", "password:[]=S3&x=1\n{\"secret\": [1]S4, \"n\": 1}",
         "password:<redacted>\n{\"secret\": \"<redacted>\", \"n\": 1}"},
        {"status words and counts after short key words", "otp: required; pin: 3 attempts left; sid: none",
         "otp: required; pin: 3 attempts left; sid: none"},
        {"the parameters after a password in a query go, its HTTP status stays",
         "GET /login?user=bob&Password=S14&b=2 200", "GET /login?user=bob&Password=<redacted> 200"},
        {"a code after a short key word goes", "pin: 1234 entered", "pin: <redacted> entered"},

        // A scheme word takes its credential; a key's bracket suffix is
        // part of the key; a folded cookie list goes on.
        {"a scheme after a secret key", "auth=Basic dXNlcjpwYXNz next; token: Bearer S15.x next",
         "auth=<redacted> next; token: <redacted> next"},
        {"bracket suffixes", "token[]=S16\ntoken[0]=S17\nauth[token]=S18\nuser[password]=S19\napi_key[]=S20\n",
         "token[]=<redacted>\ntoken[0]=<redacted>\nauth[token]=<redacted>\nuser[password]=<redacted>\n"
         "api_key[]=<redacted>\n"},
        {"a folded cookie list", "Set-Cookie: a=S21; Path=/, b=S22; Path=/\nnext", "Set-Cookie: <redacted>\nnext"},
        // A key inside a token's query value read before is checked too: the
        // value of a key before it runs to the end of its word, and an "&"
        // its own value takes ends the query value no more.
        {"a key inside a query value before an empty quoted value", "token=token=,token=token=\"\"S1 next",
         "token=<redacted>\"\"<redacted> next"},
        {"a key inside a query value whose value takes the ampersand", "token=,token=S1&,S2 next",
         "token=<redacted>,<redacted> next"},
        {"a key inside a query value given a parameter", "token=,token=&t=,S2 next", "token=<redacted>,<redacted> next"},
        {"a key inside a query value whose value takes the unclosed quote", "token=,token=\",S2 next",
         "token=<redacted>\",<redacted> next"},
        {"a key inside a query value whose quoted value closes", "token=,token=\"a,b\",S2 next",
         "token=<redacted>\",<redacted> next"},
        {"a key inside a query value whose value is an escape and an ampersand", "token=,token=\\t&, ",
         "token=<redacted>, "},
        {"a key inside a query value whose quoted value takes the quote that ends its string",
         "{\"u\":\"token=,token=\",\"b\":\"x\"}", "{\"u\":\"token=<redacted>\",\"<redacted>\":\"x\"}"},
        {"a token key right after another key's quoted value", "\"password\": \"\"token=token=\",S28 next",
         "\"password\": \"\"token=<redacted>\",<redacted> next"},
        {"a token's query value inside another key's value",
         "Cookie:token=,token=\",S20 next\n"
         "token=Cookie: token=,token=\",S21 next\n",
         "Cookie:<redacted>\",<redacted>\n<redacted>\",<redacted> next\n"},
        {"a quoted value of an escaped backslash", "token=\"\\\\\" next", "token=\"<redacted>\" next"},
        {"a key inside a query value whose quoted value closes before a parameter", "token=,token=\"a\"S2&x=1 next",
         "token=<redacted>\"<redacted>&x=1 next"},
    };
}

std::vector<Row> SignedUrlRows() {
    return {
        {"presigned download",
         "GET https://cdn.example.com/c.vdp?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F2026%2Fus"
         "&X-Amz-Signature=9f8e7d&X-Amz-Expires=300 200",
         "GET https://cdn.example.com/c.vdp?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=<redacted>"
         "&X-Amz-Signature=<redacted>&X-Amz-Expires=300 200"},
        {"OAuth callback", "/cb?code=4/0AX4Xf&state=st1&sid=s-12&auth=a1&jwt=j1&sig=s1&signature=s2#f",
         "/cb?code=<redacted>&state=st1&sid=<redacted>&auth=<redacted>&jwt=<redacted>&sig=<redacted>"
         "&signature=<redacted>#f"},
        {"escaped in JSON", R"({"m":"GET \"https:\/\/h\/p?sig=abc\" ok"})",
         R"({"m":"GET \"https:\/\/h\/p?sig=<redacted>\" ok"})"},
        {"the same words outside a query stay", "exit code=3 sig=7 jwt=ok", "exit code=3 sig=7 jwt=ok"},
    };
}

std::vector<Row> BearerRows() {
    return {
        {"bearer token in prose", "sent bearer abc123/+== to host", "sent bearer <redacted> to host"},
        {"after a tab, quoted", "\"Bearer\tAbC~1.2\"", "\"Bearer\t<redacted>\""},
        {"URL-encoded", "h=Bearer%20abc.def%2B1&x=1", "h=Bearer%20<redacted>&x=1"},
        {"words that only begin alike stay", "bearers of Bearer", "bearers of Bearer"},
    };
}

std::vector<Row> JsonWebTokenRows() {
    return {
        {"in prose", "issued eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.sflKxwRJSMeKKF2QT4fw_pMeJf36-POk6yJV to client",
         "issued <redacted> to client"},
        {"in a JSON string under a plain key", R"({"hint":"eyJhbGciOiJub25lIn0.eyJzdWIiOiJwIn0.","n":1})",
         R"({"hint":"<redacted>","n":1})"},
        {"after a JSON line break", R"({"message":"got\neyJhbGci.eyJzdWIi.c2ln"})", R"({"message":"got\n<redacted>"})"},
        {"two segments stay", "eyJhbGci.eyJzdWIi done", "eyJhbGci.eyJzdWIi done"},
    };
}

std::vector<Row> UrlCredentialsRows() {
    return {
        {"IP address host", "https://pilot:hunter2@10.0.0.5:8443/api", "https://<redacted>@10.0.0.5:8443/api"},
        {"encoded at sign in the password", "postgres://admin:p%40ss@db.internal/x",
         "postgres://<redacted><redacted-email>/x"},
        {"IPv6 host, user only", "ftp://user@[::1]/f", "ftp://<redacted>@[::1]/f"},
        {"host name", R"({"url":"https://u:p@host.example.com/a?b"})",
         R"({"url":"https://<redacted><redacted-email>/a?b"})"},
        {"slash, hash and question mark in the password", "https://pilot:pa/ss#w?rd@db.example.com/x",
         "https://<redacted><redacted-email>/x"},
        {"JSON-escaped", R"({"url":"https:\/\/pilot:pw@host.example.com\/a"})",
         R"({"url":"https:\/\/<redacted><redacted-email>\/a"})"},
        {"JSON-escaped slash in the password", R"({"url":"https:\/\/u:p\/w@h.example.com\/a"})",
         R"({"url":"https:\/\/<redacted><redacted-email>\/a"})"},
        {"at sign in the path stays", "https://example.com/a@b", "https://example.com/a@b"},
        {"ports and paths stay", "https://example.com:8443/a@b and [::1]:80",
         "https://example.com:8443/a@b and [::1]:80"},
    };
}

std::vector<Row> BareCredentialsRows() {
    return {
        {"without a scheme", "dsn pilot:hunter2@db.internal:5432/game", "dsn <redacted><redacted-email>:5432/game"},
    };
}

std::vector<Row> EmailRows() {
    return {
        {"e-mail only", "mail Player.One+tag@Mail-Host.example.COM now", "mail <redacted-email> now"},
        {"the longest domain before a letter TLD", "x@a.b.cd9ef and y@host.c", "<redacted-email>9ef and y@host.c"},
        {"URL-encoded", "user=pilot%40example.com&x", "user=<redacted-email>&x"},
        {"JSON-escaped", R"({"owner":"pilot\u0040example.com"})", R"({"owner":"<redacted-email>"})"},
        {"URL-encoded twice", "to=pilot%2540example.com&x", "to=<redacted-email>&x"},
        {"Python's and JavaScript's escapes", R"(pilot\U00000040example.com and pilot\u{40}example.org)",
         "<redacted-email> and <redacted-email>"},
        {"HTML character reference", "<a>pilot&#64;example.com</a>", "<a><redacted-email></a>"},
        {"fullwidth at sign",
         "mail pilot\xEF\xBC\xA0"
         "example.com now",
         "mail <redacted-email> now"},
        {"a percent escape is, as written, part of the local part",
         "GET https://%2F@h.example.co@m/a\nPRIVATE KEY--%3A@h.example.com x",
         "GET https://<redacted-email>@m/a\nPRIVATE <redacted-email> x"},
        {"percent numbers stay", "100%40 done", "100%40 done"},
        {"an escaped at sign before the at sign is, as written, part of the local part",
         "contact maplantedt%40@example.net now; support+team%40x@corp.example.com; id=%40@example.net; "
         "x \\u0040@example.org; pilot\\u0020@example.org",
         "contact <redacted-email> now; <redacted-email>; id=<redacted-email>; x <redacted-email>; "
         "pilot<redacted-email>"},
        // The expression takes a file name with an "@" for an address.
        {"file names with an at sign go", "loaded assets/ship_icon@2x.png and hud@3x.JPG",
         "loaded assets/<redacted-email> and <redacted-email>"},
    };
}

std::vector<Row> UserFolderRows() {
    return {
        {"Linux folders",
         "a /home/ann/x b /srv/data/ann/Gloamvale c /srv/config/ann/y d /var/cache/ann/z",
         "a <redacted-user-path>/x b <redacted-user-path>/Gloamvale c <redacted-user-path>/y d <redacted-user-path>/z",
         {{"HOME", "/home/ann"},
          {"XDG_DATA_HOME", "/srv/data/ann"},
          {"XDG_CONFIG_HOME", "/srv/config/ann"},
          {"XDG_CACHE_HOME", "/var/cache/ann"}}},
        // A HOME that ends in a slash still names the folder itself.
        {"the home folder as JSON and URLs write it",
         R"({"p":"\/home\/ann\/x"} u=%2Fhome%2Fann%2Fy v=%2fhome%2fann%2fz w="/home/ann")",
         R"({"p":"<redacted-user-path>\/x"} u=<redacted-user-path>%2Fy v=<redacted-user-path>%2fz )"
         R"(w="<redacted-user-path>")",
         {{"HOME", "/home/ann/"}}},
        // The profile runs first, so the longer folders find nothing left;
        // doubled backslashes and another letter case stay.
        {"Windows folders",
         "a C:\\Users\\Ann\\AppData\\Local\\Gloamvale b C:/Users/Ann/x c C:\\\\Users\\\\Ann d c:\\users\\ann e "
         "/home/ann/.local/share f",
         "a <redacted-user-path>\\AppData\\Local\\Gloamvale b <redacted-user-path>/x c C:\\\\Users\\\\Ann d "
         "c:\\users\\ann e <redacted-user-path>/.local/share f",
         {{"USERPROFILE", "C:\\Users\\Ann"},
          {"LOCALAPPDATA", "C:\\Users\\Ann\\AppData\\Local"},
          {"HOME", "/home/ann"}}},
        // A folder that is a file-system root would turn every separator into
        // the marker.
        {"a root folder is not replaced", "/var/log/a C:\\x", "/var/log/a C:\\x", {{"HOME", "/"}}},
        {"a root folder written twice is not replaced", "/var/log/a C:\\x", "/var/log/a C:\\x", {{"HOME", "//"}}},
        {"a drive's root is not replaced", "/var/log/a C:\\x", "/var/log/a C:\\x", {{"HOME", "C:\\"}}},
        {"a drive is not replaced", "/var/log/a C:\\x", "/var/log/a C:\\x", {{"HOME", "C:"}}},
        // A folder ends at a separator or where its name ends.
        {"a longer name is another folder",
         "a /home/ann2/x b /home/anndata/x c /home/ann.bak d /home/ann. e \"/home/ann\" f /home/ann",
         "a /home/ann2/x b /home/anndata/x c /home/ann.bak d <redacted-user-path>. e \"<redacted-user-path>\" f "
         "<redacted-user-path>",
         {{"HOME", "/home/ann"}}},
    };
}

// In the order the redaction tries the rules.
const std::vector<RuleRows>& RuleTables() {
    static const std::vector<RuleRows> tables = {
        {"PrivateKey", "private key", &RedactionFlags::tokensRedacted, PrivateKeyRows},
        {"KeyValue", "key-value", &RedactionFlags::tokensRedacted, KeyValueRows},
        {"SignedUrl", "signed URL", &RedactionFlags::tokensRedacted, SignedUrlRows},
        {"Bearer", "bearer", &RedactionFlags::tokensRedacted, BearerRows},
        {"JsonWebToken", "JWT", &RedactionFlags::tokensRedacted, JsonWebTokenRows},
        {"UrlCredentials", "URL", &RedactionFlags::tokensRedacted, UrlCredentialsRows},
        {"BareCredentials", "bare URL", &RedactionFlags::tokensRedacted, BareCredentialsRows},
        {"Email", "e-mail", &RedactionFlags::emailsRedacted, EmailRows},
        {"UserFolder", "user folder", &RedactionFlags::userPathsRedacted, UserFolderRows},
    };
    return tables;
}

// The names of the rules in the order they are tried, as the work of one
// redaction lists them.
std::vector<std::string_view> RuleNames() {
    RedactionStats stats;
    RedactionFlags flags;
    DiagnosticsRequest request;
    request.redactTokens = true;
    RedactDiagnosticsText("", request, flags, stats);
    std::vector<std::string_view> names;
    for (const RedactionRuleWork& work : stats.rules) {
        if (work.rule != "decode" && work.rule != "driver" && work.rule != "floor") {
            names.push_back(work.rule);
        }
    }
    return names;
}

// The rules that replaced something, in the order they are tried. The floor
// is no rule: it hides what the rules left of what the expressions hide.
std::vector<std::string_view> RulesThatMatched(const RedactionStats& stats) {
    std::vector<std::string_view> matched;
    for (const RedactionRuleWork& work : stats.rules) {
        if (work.matches > 0 && work.rule != "floor") {
            matched.push_back(work.rule);
        }
    }
    return matched;
}

// Redacts `input` with every switch on: the output, the rules that matched
// and the pass flags they set are as expected.
void ExpectRedaction(std::string_view input, std::string_view output, const std::vector<std::string_view>& rules) {
    RedactionStats stats;
    RedactionFlags flags;
    DiagnosticsRequest request;
    request.redactTokens = request.redactEmails = request.redactUserPaths = true;
    EXPECT_EQ(RedactDiagnosticsText(input, request, flags, stats), output);
    // Where the floor hid what the expressions hide, the row's rule may have
    // left all of it to the floor.
    const std::vector<std::string_view> matched = RulesThatMatched(stats);
    if (stats.Of("floor").matches == 0 || !matched.empty()) {
        EXPECT_EQ(matched, rules);
    }
    // The floor hides what the rules left: the markers it wrote tell its flags.
    RedactionFlags expected;
    if (stats.Of("floor").matches > 0) {
        expected.tokensRedacted = output.find("<redacted>") != std::string_view::npos;
        expected.emailsRedacted = output.find("<redacted-email>") != std::string_view::npos;
        expected.redactionApplied = true;
    }
    for (const RuleRows& table : RuleTables()) {
        if (std::find(rules.begin(), rules.end(), table.rule) != rules.end()) {
            expected.*table.passFlag = true;
            expected.redactionApplied = true;
        }
    }
    ExpectFlags(flags, {expected.redactionApplied, expected.tokensRedacted, expected.emailsRedacted,
                        expected.userPathsRedacted});
}

TEST(RedactionRuleTablesTest, EveryRuleHasItsTableOfRows) {
    std::vector<std::string_view> covered;
    for (const RuleRows& table : RuleTables()) {
        covered.push_back(table.rule);
    }
    EXPECT_EQ(covered, RuleNames());
}

class RedactionRuleTest : public RedactionTest, public ::testing::WithParamInterface<RuleRows> {};

TEST_P(RedactionRuleTest, EachRowIsTheRulesOwn) {
    const RuleRows& table = GetParam();
    for (const Row& row : table.rows()) {
        SCOPED_TRACE(std::string(table.rule) + ": " + row.name);
        UseFolders(row.folders);
        const std::vector<std::string_view> rules =
            row.input == row.output ? std::vector<std::string_view>{} : std::vector<std::string_view>{table.rule};
        ExpectRedaction(row.input, row.output, rules);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RedactionRuleTest, ::testing::ValuesIn(RuleTables()),
                         [](const ::testing::TestParamInfo<RuleRows>& info) { return info.param.testName; });

// Rows that no single rule owns: where the passes meet, and a text where
// nothing matches.
TEST_F(RedactionTest, RowsOfSeveralRulesOrNone) {
    struct MixedRow {
        const char* name;
        std::string input;
        std::string output;
        std::vector<std::string_view> rules;
    };
    UseFolders({{"HOME", "/home/ann"}});
    const std::vector<MixedRow> rows = {
        {"no match at all", "plain text, nothing secret.", "plain text, nothing secret.", {}},
        {"an e-mail inside a token value goes with the token",
         R"({"password": "me@example.com"})",
         R"({"password": "<redacted>"})",
         {"key-value"}},
        {"a key block, then a token",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----\ntoken=abc",
         "-----BEGIN PRIVATE KEY-----<redacted>-----END PRIVATE KEY-----\ntoken=<redacted>",
         {"private key", "key-value"}},
        {"key data, then a secret's key on the begin line",
         "-----BEGIN PRIVATE KEY-----MIIEvQ password: S1\n-----BEGIN PRIVATE KEY-----on \\token: /srv?gv/S2 x",
         "-----BEGIN PRIVATE KEY-----<redacted> password: <redacted>\n"
         "-----BEGIN PRIVATE KEY-----<redacted>: <redacted> x",
         {"private key", "key-value"}},
        {"a secret's key glued to key data after a plus",
         "{\"-----begin private key-----++++password\": nCul}",
         "{\"-----begin private key-----<redacted>password\": \"<redacted>\"}",
         {"private key", "key-value"}},
        {"a secret's key on the line after key data",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQ\npassword=\"1\nnext",
         "-----BEGIN PRIVATE KEY-----<redacted>\npassword=<redacted>\nnext",
         {"private key", "key-value"}},
        // Without an end line the block stops before a key whose value is
        // on the next line when that line is no key data.
        {"a key on a block's last line given its value on the next line",
         "-----BEGIN PRIVATE KEY-----\nQUJD\ntoken=\nS46}\n\"-----BEGIN PRIVATE KEY-----\nm\\\"password=\rS47\"x",
         "-----BEGIN PRIVATE KEY-----<redacted>\ntoken=\n<redacted>}\n\"-----BEGIN PRIVATE "
         "KEY-----\nm\\\"password=\r<redacted>",
         {"private key", "key-value"}},
        // ...or whose "=" itself is on the next line.
        {"a key on a block's last line whose assignment is on the next line",
         "\"-----BEGIN PRIVATE KEY-----QUJD\nm\\\"password\r=S60\n-----BEGIN PRIVATE KEY-----QUJD\nm\\\"token\n=S61",
         "\"-----BEGIN PRIVATE KEY-----<redacted>\nm\\\"password\r=<redacted>\n-----BEGIN PRIVATE "
         "KEY-----<redacted>\nm\\\"token\n=<redacted>",
         {"private key", "key-value"}},
        // The line end after the key data stays, and with it the end of the
        // string its line left open: the later quote opens a value's string.
        {"a secret's key on the line after key data in a string left open",
         "{\"m\": \"GET -----BEGIN PRIVATE KEY-----9 x\nsession=S9 u=\\\"bob\\\", password=T\"S1\\\"\n",
         "{\"m\": \"GET -----BEGIN PRIVATE KEY-----<redacted>\nsession=<redacted> u=\\\"bob\\\", "
         "password=<redacted>\\\"\n",
         {"private key", "key-value"}},
        // A string open on the begin line closes at its end: a block over
        // lines keeps the last line end it crosses, so that the text after
        // it is not read inside that string.
        {"a block over lines in a string left open keeps its last line end",
         "\"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----,password=\"S1\n"
         "\"-----BEGIN PRIVATE KEY-----a\nb%0A,password=\"S2\n\"-----BEGIN PRIVATE KEY-----\nMIIE%0A,password=\"S3",
         "\"-----BEGIN PRIVATE KEY-----<redacted>\n-----END PRIVATE KEY-----,password=<redacted>\n"
         "\"-----BEGIN PRIVATE KEY-----<redacted>\nb%0A,password=<redacted>\n\"-----BEGIN PRIVATE "
         "KEY-----\n<redacted>%0A,password=<redacted>",
         {"private key", "key-value"}},
        {"one secret of each pass on a line",
         "token=abc mail me@example.com at /home/ann/x",
         "token=<redacted> mail <redacted-email> at <redacted-user-path>/x",
         {"key-value", "e-mail", "user folder"}},
    };
    for (const MixedRow& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectRedaction(row.input, row.output, row.rules);
    }
}

// Without HOME the account's home directory is the user's folder; a relative
// XDG value is no folder.
TEST_F(RedactionTest, WithoutHomeTheAccountsHomeIsTheUsersFolder) {
    env_.Set("XDG_DATA_HOME", "share");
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
        {"one long quoted value", "\"secret\": \"" + filler + "\" tail", "\"secret\": \"<redacted>\" tail"},
        {"unclosed quote", "secret: \"" + filler, "secret: <redacted>"},
        {"long local part", filler + "@example.com", "<redacted-email>"},
        {"long domain without a dot", "x@" + filler, "x@" + filler},
        {"no match anywhere", std::string(kSize, ' '), std::string(kSize, ' ')},
        {"many keys", manyKeys, manyKeysOut},
        {"an array that never closes", "secret: " + std::string(kSize, '['), "secret: <redacted>"},
        {"many encoded at signs without an address", repeat("x%40y ", kSize / 6), repeat("x%40y ", kSize / 6)},
        {"many bearers", repeat("bearer ", kSize / 7 * 2), repeat("bearer <redacted> ", kSize / 7)},
        {"many schemes without credentials", repeat("a://b ", kSize / 6), repeat("a://b ", kSize / 6)},
        {"many passwords whose slash is no credential", "https://u:x/" + repeat("a://u:x/", kSize / 8),
         "https://u:x/" + repeat("a://u:x/", kSize / 8)},
        {"a password running over blanks", "password=" + repeat("a ", kSize / 2), "password=<redacted> "},
        {"many kept values", repeat("hasPassword=true ", kSize / 17), repeat("hasPassword=true ", kSize / 17)},
        {"many unclosed single quotes", repeat("token='a ", kSize / 9), repeat("token=<redacted> ", kSize / 9)},
        {"one run of backslashes", "token: " + std::string(kSize, '\\'), "token: <redacted>"},
        {"a run of backslashes before an escape", std::string(kSize, '\\') + "u0070",
         std::string(kSize, '\\') + "u0070"},
        {"many escaped keys without a value", repeat("\\u0070", kSize / 6), repeat("\\u0070", kSize / 6)},
        {"many private-key blocks without an end", repeat("-----BEGIN PRIVATE KEY-----\"", kSize / 28),
         repeat("-----BEGIN PRIVATE KEY-----\"", kSize / 28)},
        {"many token headers without a payload", repeat("eyJa.eyJb ", kSize / 10), repeat("eyJa.eyJb ", kSize / 10)},
        {"many options without a value", repeat("--token ", kSize / 8), repeat("--token ", kSize / 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = RedactDiagnosticsText(c.input, Passes(true, true, false));
        EXPECT_TRUE(out == c.output) << out.size() << " bytes, begins: " << out.substr(0, 80);
    }
}

// The e-mail scanner against the standard library's engine on short texts,
// where it is safe, with the pattern written beside the rule in redaction_email.cpp.
TEST_F(RedactionTest, EmailScannerAgreesWithTheRegularExpressionOnShortTexts) {
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    const std::regex email(R"(([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}))", flags);

    const std::vector<std::string> pieces = {
        "token",  "Token", "access", "refresh", "session",    "Id",     "_",  "-",    "password", "confirm",
        "secret", "api",   "key",    "private", "connection", "String", "\"", "\\",   ":",        "=",
        " ",      "\n",    "\r",     "\t",      ",",          "}",      "{",  "&",    "?",        "@",
        ".",      "com",   "a",      "Z",       "1",          "%",      "+",  "x.yz", "mail",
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

// Every byte percent-encoded, as a query encodes a text it carries.
std::string PercentEncoded(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

// A planted secret: a value of plain characters, one of any character, and
// that one as a JSON string.
struct PlantedValue {
    std::string simple;
    std::string any;
    std::string json;
};

using PlantedForm = std::string (*)(const std::string& key, const PlantedValue& value);

// The ways a key and its value are written.
const std::vector<PlantedForm> kWrittenForms = {
    [](const std::string& key, const PlantedValue& v) { return "info " + key + "=" + v.simple + " tail\n"; },
    [](const std::string& key, const PlantedValue& v) { return "info " + key + ": '" + v.simple + "' tail\n"; },
    [](const std::string& key, const PlantedValue& v) { return "{\"" + key + "\": " + v.json + ", \"n\": 1}\n"; },
    [](const std::string& key, const PlantedValue& v) {
        return "{\"" + key + "\": [" + v.json + ", \"x\"], \"n\": 1}\n";
    },
    [](const std::string& key, const PlantedValue& v) {
        return nlohmann::json{{"message", "body " + nlohmann::json{{key, v.any}}.dump()}, {"level", "Info"}}.dump() +
               "\n";
    },
};

// Header lines with JSON-escaped line ends, and keys and queries
// percent-encoded once or twice.
const std::vector<PlantedForm> kHeaderAndEncodedForms = {
    [](const std::string& key, const PlantedValue& v) {
        return nlohmann::json{{"message", "GET /x HTTP/1.1\r\n" + key + ": " + v.simple + "\r\nHost: h\r\n"}}.dump();
    },
    [](const std::string& key, const PlantedValue& v) {
        return "GET /p?" + PercentEncoded(key) + "=" + v.simple + "&n=1\n";
    },
    [](const std::string& key, const PlantedValue& v) {
        return "GET /login?next=" + PercentEncoded(PercentEncoded("/cb?" + key + "=" + v.simple + "&n=1")) + " 200\n";
    },
};

// Each key in each form, with `rounds` values of random characters: no
// value survives, neither its first nor its last 8 characters.
void ExpectPlantedSecretsRedacted(const std::vector<std::string>& keys, const std::vector<PlantedForm>& forms,
                                  int rounds, std::uint32_t seed) {
    const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+/-";
    const std::string rich = plain + " \"'\\,:;{}[]#=&?!";
    std::mt19937 random(seed);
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
    DiagnosticsRequest request;
    request.redactTokens = request.redactEmails = request.redactUserPaths = true;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& key : keys) {
            PlantedValue planted;
            planted.simple = value(plain);
            planted.any = value(rich);
            planted.json = nlohmann::json(planted.any).dump();
            for (const PlantedForm form : forms) {
                const std::string text = form(key, planted);
                const std::string out = RedactDiagnosticsText(text, request);
                const std::string& secret =
                    text.find(planted.simple) != std::string::npos ? planted.simple : planted.any;
                ASSERT_EQ(out.find(secret.substr(0, 8)), std::string::npos) << "input: " << text << "output: " << out;
                ASSERT_EQ(out.find(secret.substr(secret.size() - 8)), std::string::npos)
                    << "input: " << text << "output: " << out;
            }
        }
    }
}

const std::vector<std::string> kKeysOfEveryStyle = {
    "password",   "db_passwd", "gpgPassphrase", "accessToken",       "REFRESH_TOKEN", "client-secret", "x-api-key",
    "privateKey", "sessionId", "Authorization", "connection_string", "apikey",        "Session-Token", "AUTH_TOKEN",
};

// Secrets planted under keys of every style, in every way they are written
// (key=value, JSON members and arrays, JSON escaped inside a JSON line,
// single quotes), with values of random characters: none survives.
TEST_F(RedactionTest, PlantedSecretsNeverSurvive) {
    ExpectPlantedSecretsRedacted(kKeysOfEveryStyle, kWrittenForms, 300, 20261213);
}

// The same for numbered secret words and short key names, and for every key
// in a header line whose line ends are JSON escapes and in queries
// percent-encoded once and twice.
TEST_F(RedactionTest, PlantedSecretsInHeadersEncodingsAndShortKeysNeverSurvive) {
    const std::vector<std::string> shortKeys = {
        "password1",
        "token2",
        "apiKey2",
        "pass",
        "pwd",
        "session",
        "sid",
        "Cookie",
        "credentials",
        "auth",
        "otp",
        "pin",
        "Proxy-Authorization",
    };
    std::vector<PlantedForm> everyForm = kWrittenForms;
    everyForm.insert(everyForm.end(), kHeaderAndEncodedForms.begin(), kHeaderAndEncodedForms.end());
    ExpectPlantedSecretsRedacted(shortKeys, everyForm, 100, 20261214);
    ExpectPlantedSecretsRedacted(kKeysOfEveryStyle, kHeaderAndEncodedForms, 100, 20261215);
}

// ==================================================== shape and floor
//
// Texts built at random from the pieces secrets, keys and documents are
// made of, and JSON documents and records holding them
// (tests/support/redaction_documents.h).

RedactionStats SpanStats() {
    RedactionStats stats;
    stats.recordSpans = true;
    return stats;
}

// After a secret key of any kind an unquoted JSON value ends at its
// delimiter whatever the next key looks like, in JSON text inside a log
// message too: each document still loads with its keys.
TEST_F(RedactionTest, UnquotedJsonValuesEndWhateverTheNextKey) {
    for (const Testing::RedactionRow& row : Testing::UnquotedJsonValueRows()) {
        SCOPED_TRACE(row.name);
        ExpectRedaction(
            row.input, row.output,
            row.input == row.output ? std::vector<std::string_view>{} : std::vector<std::string_view>{"key-value"});
        ASSERT_NE(Testing::JsonEvents(row.input), std::nullopt);
        EXPECT_EQ(Testing::JsonShapeProblem(row.input, row.output), "");
    }
}

// Every JSON document, and every JSONL record among lines that are not JSON,
// still loads after redaction with its keys in their order: keys of any
// shape, unquoted values under every kind of secret key, every layout.
TEST_F(RedactionTest, JsonDocumentsAndRecordsKeepTheirShape) {
    env_.Set("HOME", "/home/ann");
    std::mt19937 random(20261214);
    const Testing::Draw draw = Testing::DrawFrom(random);
    for (int round = 0; round < 1500; ++round) {
        const std::string document = Testing::RandomRedactionDocument(draw);
        RedactionStats stats = SpanStats();
        RedactionFlags flags;
        const std::string out = RedactDiagnosticsText(document, Passes(true, true, true), flags, stats);
        ASSERT_NE(Testing::JsonEvents(document), std::nullopt) << document;
        ASSERT_EQ(Testing::JsonShapeProblem(document, out), "") << "input: " << document << "\noutput: " << out;

        const std::string lines = Testing::RandomRedactionRecords(draw);
        RedactionStats lineStats = SpanStats();
        const std::string linesOut = RedactDiagnosticsText(lines, Passes(true, true, true), flags, lineStats);
        ASSERT_EQ(Testing::JsonLinesShapeProblem(lines, linesOut, lineStats.spans), "")
            << "input: " << lines << "\noutput: " << linesOut;
    }
}

// A line of fields as logs, headers, queries and settings write them: keys
// of every style, each written with one of the ways of assigning a value and
// a value of random pieces, and words between them.
std::string RandomFields(std::mt19937& random) {
    // The expressions' keys in every case and spelling, and keys that name
    // no secret.
    static const std::vector<std::string> keys = {
        "password",      "PassWord",          "PASSword",     "SeCreT",      "token",      "accessToken",
        "refresh_token", "REFRESHTOKEN",      "sessiontoken", "private-key", "privateKey", "api_key",
        "APIKEY",        "connection_string", "x-api-key",    "tokenFile",   "user",       "build",
    };
    // How a value is assigned, and what closes it: a quote opened closes.
    static const std::vector<std::pair<std::string, std::string>> assignments = {
        {":", ""},   {"=", ""},     {": ", ""},    {" = ", ""},     {"\":\"", "\""},         {"\": \"", "\""},
        {"\":", ""}, {":\n  ", ""}, {"=\"", "\""}, {":\r\n\t", ""}, {"\"\n  :\n  \"", "\""}, {"\\\":\\\"", "\\\""},
        {"%3D", ""},
    };
    static const std::vector<std::string> separators = {" ", "\n", ", ", "; ", "&", "?", "\r\n", "\t", " | "};
    std::uniform_int_distribution<std::size_t> key(0, keys.size() - 1);
    std::uniform_int_distribution<std::size_t> assignment(0, assignments.size() - 1);
    std::uniform_int_distribution<std::size_t> separator(0, separators.size() - 1);
    // What values are made of: no key and no quote of their own.
    static const std::vector<std::string> valuePieces = {
        "S3cr3t",
        "a",
        "Z",
        "1",
        "=",
        "==",
        "/",
        "+",
        ".",
        "-",
        "_",
        "@",
        "%",
        ":",
        ";",
        ",",
        "}",
        "]",
        " ",
        "\t",
        "Bearer ",
        "Basic ",
        "expired",
        "/srv/gv",
        "401",
        "x.yz",
        "mail",
        "com",
        "eyJhbGci.eyJzdWIi.c2ln",
        "://u:p@h",
    };
    std::uniform_int_distribution<std::size_t> piece(0, valuePieces.size() - 1);
    std::uniform_int_distribution<int> items(1, 6);
    std::uniform_int_distribution<int> pieces(1, 5);
    const auto value = [&] {
        std::string text;
        for (int i = pieces(random); i > 0; --i) {
            text += valuePieces[piece(random)];
        }
        return text;
    };
    std::string text;
    for (int i = items(random); i > 0; --i) {
        const auto& [assign, close] = assignments[assignment(random)];
        text += random() % 4 == 0 ? value() : keys[key(random)] + assign + value() + close;
        text += separators[separator(random)];
    }
    return text;
}

// The key-value, query token and e-mail expressions the bundle's redaction
// began with are a floor: every byte of a secret's value or an address they
// would replace, the redaction replaces too, in lines of fields and in JSON
// documents.
TEST_F(RedactionTest, NoByteTheFirstExpressionsHideIsLeft) {
    std::mt19937 random(20261215);
    const Testing::Draw draw = Testing::DrawFrom(random);
    for (int round = 0; round < 6000; ++round) {
        const std::string text = round % 4 == 3 ? Testing::RandomRedactionDocument(draw) : RandomFields(random);
        RedactionStats stats = SpanStats();
        RedactionFlags flags;
        const std::string out = RedactDiagnosticsText(text, Passes(true, true, false), flags, stats);
        const std::vector<Testing::FloorByte> left = Testing::BytesBelowTheFloor(text, stats.spans, true, true);
        ASSERT_TRUE(left.empty()) << left.front().expression << " hides byte " << left.front().at << " ('"
                                  << text[left.front().at] << "')\ninput: " << text << "\noutput: " << out;
    }
}

// What the three expressions hide is hidden whatever the rules decided: a
// path, a quoted value after an odd count of quotes on its line, an escape
// in a value, a state word that does not end its value. Each row holds a
// fresh secret, S1 and on; what no expression hides stays.
TEST_F(RedactionTest, WhatTheExpressionsHideIsHiddenWhateverTheRules) {
    const std::vector<Row> rows = {
        {"values that look like paths",
         "token: /S1\ntoken: /9j4AAQSkZJRgABAQ\napi_key: ~/S2\nPassword: C:/S3\nsecret: ./S4\npassword:\t/S5",
         "token: <redacted>\ntoken: <redacted>\napi_key: <redacted>\nPassword: <redacted>\nsecret: <redacted>\n"
         "password:\t<redacted>"},
        {"a quoted value after an odd count of plain quotes on its line",
         "{\"msg\": \"user said \"hi\", \"password\": \"S1\"}\n{\"a\": \"x, \"secret\": \"S2\", \"n\": 1}\n"
         "title=\"27\" monitor\" password: \"S3\"\nuser=\"bob\" msg=\"bad \"quote\" password=\"S4\"",
         "{\"msg\": \"user said \"hi\", \"password\": \"<redacted>\"}\n{\"a\": \"x, \"secret\": \"<redacted>\", \"n\": 1}\n"
         "title=\"27\" monitor\" password: \"<redacted>\"\nuser=\"bob\" msg=\"bad \"quote\" password=\"<redacted>\""},
        {"escapes in a value", "{\"password\": null%2CS1, \"n\": 1}\n\"\\\"token='\\\"\\rS2\npassword: set\\nS3",
         "{\"password\": \"<redacted>\", \"n\": 1}\n\"\\\"token='\\\"<redacted>\npassword: <redacted>"},
        {"a state word that the value's end does not follow",
         "[token=present] x\ntoken=absent&x=1\naccess-token=blocked]\ntoken: HTTP/1.1 401",
         "[token=<redacted>] x\ntoken=<redacted>\naccess-token=<redacted>]\ntoken: <redacted> 401"},
        {"no match of the expressions stays",
         "secret_file: /run/x\nPWD=/srv/x\npanicked at src/token.rs:17:5:\ntokenExpiresAt: 2026-12-14T10:00:00Z\n"
         "token:\n{\"n\": 1}\ntoken: expired.",
         "secret_file: /run/x\nPWD=/srv/x\npanicked at src/token.rs:17:5:\ntokenExpiresAt: 2026-12-14T10:00:00Z\n"
         "token:\n{\"n\": 1}\ntoken: expired."},
        // Beyond the expressions' keys, an HTTP status in brackets at a
        // value's end is what the host answered.
        {"an HTTP status after a longer value of another key",
         "authorization: denied for channel dev (http 403)\nauthorization: Bearer S1 (HTTP/1.1 401)",
         "authorization: <redacted> (http 403)\nauthorization: <redacted> (HTTP/1.1 401)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RedactionStats stats = SpanStats();
        RedactionFlags flags;
        EXPECT_EQ(RedactDiagnosticsText(row.input, Passes(true, true, false), flags, stats), row.output);
        EXPECT_TRUE(Testing::BytesBelowTheFloor(row.input, stats.spans, true, true).empty());
    }
}

// The floor applies the expressions one after the other: the query
// expression reads the text the key-value expression left, markers and
// all. Only three things it hides may stay: a character that gives the
// text its shape, a value that is as a whole one state word, and a value
// that begins on a later line than its key.
TEST_F(RedactionTest, TheFloorReadsEachExpressionAfterTheOneBefore) {
    struct FloorRow {
        const char* name;
        std::string input;
        std::string held;  // the bytes the floor holds, in their order
    };
    const std::vector<FloorRow> rows = {
        {"a replaced value lets a query value run on", "token=,token=\"a,b\",S2 next", "token=abS2"},
        {"a quoted value runs over a line end", "token=,token=\"a\nb\",S2", "token=abS2"},
        {"a replaced quote ends no string", "{\"u\":\"token=,token=\",\"b\":\"x\"}", "token=b"},
        {"a value on the line after its key stays", "token:\n\"e\": 1\npassword:\r\nS", ""},
        {"a state word stays only as the whole value",
         "token: set\ntoken: 'expired';\npassword: not stored (x)\ntoken: set\\nS\ntoken=blocked]", "setnSblocked"},
        {"a path, a quoted value after odd quotes, an escape",
         "token: /S1\n\"a\": \"x, \"secret\": \"S2\"\n{\"password\": null%2CS3}", "/S1S2null%2CS3"},
        {"addresses, file names among them", "mail ship_icon@2x.png a.b@c.de", "ship_icon@2x.pnga.b@c.de"},
    };
    for (const FloorRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Testing::FloorByte> held = Testing::BytesBelowTheFloor(row.input, {}, true, true);
        std::sort(held.begin(), held.end(),
                  [](const Testing::FloorByte& a, const Testing::FloorByte& b) { return a.at < b.at; });
        std::string bytes;
        for (const Testing::FloorByte& byte : held) {
            bytes += row.input[byte.at];
        }
        EXPECT_EQ(bytes, row.held);
    }
}

// A secret member's array or object laid out over lines, its brackets
// pairing up, is hidden whole: its lines are no records of their own, though
// one may load alone. Records among lines that hold no such value stay, and
// a NUL ends no JSON text.
TEST_F(RedactionTest, TheLineCheckReadsAValueLaidOutOverLinesAsOneValue) {
    struct LinesRow {
        const char* name;
        std::string input;
        bool keepsShape;
    };
    const std::vector<LinesRow> rows = {
        {"a document's array of records", "{\"password\": [\n{\"a\": 1}\n]}", true},
        {"an array between lines of text", "pwd\":[\n{}\n]n=\",", true},
        {"brackets that pair though no JSON loads", "auth\":{[\n{\"a\": 2}\n]}\npass\":[\xC1\n{}\n]", true},
        {"a record after a value that ends its line", "token=token=\n{}", true},
        {"an escaped quote in an array over lines", "pass\":[\\\"\n{}\n]", true},
        {"an array over lines inside one that never closes", "{\"pwd\": [{\"password\": [\n{\"a\": 2}\n]}", true},
        {"records after an array that never closes", "pwd\":[\n{\"n\": 1}\n{}", true},
    };
    for (const LinesRow& row : rows) {
        SCOPED_TRACE(row.name);
        RedactionStats stats = SpanStats();
        RedactionFlags flags;
        const std::string out = RedactDiagnosticsText(row.input, Passes(true, true, true), flags, stats);
        EXPECT_EQ(Testing::JsonLinesShapeProblem(row.input, out, stats.spans).empty(), row.keepsShape) << out;
    }
    // A replacement that joins a record with text that is no JSON value.
    const std::string joined = "x=[\n{\"a\": 1}\nb";
    EXPECT_NE(Testing::JsonLinesShapeProblem(joined, "x=<redacted>", {{2, 13}}), "");
    EXPECT_EQ(Testing::JsonEvents(std::string("{}\0]", 4)), std::nullopt);
}

std::string RepeatTo(std::string_view piece, std::size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) {
        text += piece;
    }
    return text;
}

// Each rule's worst shape of line, a quarter mebibyte long (a bundle source
// may be one such line): the driver, the decoder and every rule read each
// byte a few times at most, however many keys, schemes or at signs the line
// holds. A rule that scanned the rest of the line again for each key would
// read it tens of thousands of times.
TEST_F(RedactionTest, EveryRuleReadsEachByteAFewTimesAtMost) {
    constexpr std::size_t kSize = 262'144;
    constexpr std::size_t kMostReadsPerByte = 8;
    env_.Set("HOME", "/home/ann");
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"form-encoded keys", RepeatTo("token=a,", kSize)},
        {"home folders", RepeatTo("/home/ann/x ", kSize)},
        {"near misses of the home folder", RepeatTo("/home/an/home/anne", kSize)},
        {"kept flags", RepeatTo("hasPassword=true ", kSize)},
        {"kept status words in a query", RepeatTo("access-token=absent,", kSize)},
        {"unclosed single quotes", RepeatTo("token='a ", kSize)},
        {"unclosed double quotes", RepeatTo("secret: \"a ", kSize)},
        {"unclosed quotes of JSON inside JSON", RepeatTo("\\\"token\\\": \\\"a ", kSize)},
        {"a password running over blanks", "password=" + RepeatTo("a ", kSize)},
        {"keys without a value", RepeatTo("tokenX ", kSize)},
        {"options without a value", RepeatTo("--token ", kSize)},
        {"unclosed arrays", "secret: " + std::string(kSize, '[')},
        {"one run of backslashes", "token: " + std::string(kSize, '\\')},
        {"escaped keys without a value", RepeatTo("\\u0070", kSize)},
        {"empty signed query values", RepeatTo("?sig=&code=", kSize)},
        {"bearers", RepeatTo("bearer ", kSize)},
        {"bearer before blanks", "Bearer" + std::string(kSize, ' ') + "\""},
        {"token headers without a payload", RepeatTo("eyJa.eyJb ", kSize)},
        {"schemes without credentials", RepeatTo("a://b ", kSize)},
        {"passwords whose slash is no credential", "https://u:x/" + RepeatTo("a://u:x/", kSize)},
        {"colons without an at sign", RepeatTo("x:y:", kSize)},
        {"escaped at signs before an at sign without a host", RepeatTo("a%40", kSize) + "@"},
        {"an unclosed quoted value of high bytes", "{\"passwd\":\"" + std::string(kSize, '\xff')},
        {"state words before more words", RepeatTo("token: ok x ", kSize)},
        {"source locations", RepeatTo("token.rs:17:5: ", kSize)},
        {"at signs without a host", RepeatTo("a:b@-", kSize)},
        {"encoded at signs without an address", RepeatTo("x%40y ", kSize)},
        {"at signs in a row", RepeatTo("a@", kSize)},
        {"a long domain without a dot", "x@" + std::string(kSize, 'a')},
        {"domains ending in a file extension", RepeatTo("a@b.png.", kSize)},
        {"private-key blocks without an end", RepeatTo("-----BEGIN PRIVATE KEY-----\"", kSize)},
        {"key block labels", RepeatTo("-----BEGIN ", kSize)},
        {"escaped slashes", RepeatTo("\\/%2F", kSize)},
        {"escapes of escapes", RepeatTo("%252F%2525%25", kSize)},
        {"percent-encoded keys", RepeatTo("%74%6F%6B%65%6E=a&", kSize)},
        {"escaped line ends between headers", RepeatTo("\\r\\nCookie: a=b", kSize)},
        {"header fields with quoted values", "Authorization: Digest " + RepeatTo("a=\"b\", ", kSize)},
        {"headers with unclosed quoted values", RepeatTo("Authorization: a=\"", kSize)},
        {"status words in prose", RepeatTo("token: expired ", kSize)},
        {"paths in prose", RepeatTo("token: /srv/x ", kSize)},
        {"numbered secret words", RepeatTo("password1=a&", kSize)},
        {"a query value holding keys after a JSON member's key",
         "{\"password\": \"token=a,token=a," + std::string(kSize, 'x') + "&q"},
        {"private-key blocks with data and no end", RepeatTo("-----BEGIN PRIVATE KEY-----\nQUJD\n", kSize)},
        {"private-key blocks cut off by a line", RepeatTo("-----BEGIN PRIVATE KEY-----\nQUJD\nQUJD.\n", kSize)},
        {"key data lines", "-----BEGIN PRIVATE KEY-----\n" + RepeatTo("QUJDRA==\n", kSize)},
        {"near misses of the home folder by a longer name", RepeatTo("/home/ann2/home/ann.x", kSize)},
        {"keys packed in a member's value", RepeatTo("pass:token=pwd=' ", kSize)},
        {"keys packed in a member's value, the last without one", RepeatTo("\"pass\":token: =\"token=\":t ", kSize)},
        {"keys before a quoted value that never closes",
         "\"pass\":token=token=\"token:" + std::string(kSize, '\0') + " "},
        {"keys before a quoted value that never closes, in a cookie value",
         "token=Cookie: token=,token=\"a\atoken=" + std::string(kSize, '\0') + ",x=&t=,"},
        {"a long quoted key after a single quote that never closes", "pass=pwd=' \"" + std::string(kSize, 'o') + "=p"},
        {"keys given their values on the next line", RepeatTo("pwd=\r", kSize)},
        {"keys of no secret given their values on the next line", RepeatTo("S=\r", kSize)},
        {"keys whose words end in a closing bracket, read in strings and out of them",
         RepeatTo("\"pass\":pwd=\"token:']", kSize)},
        {"a run of single quotes in a quoted value inside a member's value",
         std::string("\"pass\":pwd=\"token:\0", 19) + std::string(kSize, '\'') + "\""},
        {"a run of separators after an opening bracket in the values of keys inside one another",
         "\"pass\":token=\"apikey=;(" + std::string(kSize, ';')},
    };
    for (const auto& [name, text] : shapes) {
        SCOPED_TRACE(name);
        RedactionStats stats;
        RedactionFlags flags;
        RedactDiagnosticsText(text, Passes(true, true, true), flags, stats);
        ASSERT_FALSE(stats.rules.empty());
        for (const RedactionRuleWork& work : stats.rules) {
            // Four passes each decode and walk the text once.
            const std::size_t bound = (work.rule == "decode" || work.rule == "driver" ? 4 : 1) * kMostReadsPerByte;
            EXPECT_LE(work.bytesVisited, bound * text.size()) << work.rule;
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
