#pragma once

// JSON documents and JSONL records for the diagnostics redaction's property
// test and fuzz target, drawn from the pieces secrets, keys and documents are
// made of: secret keys of every kind with quoted, unquoted (null, true,
// false, numbers) and structured values, beside keys of any shape ("@type",
// "$schema", "2fa", "a,b", "we\"ird", a key beginning with an escape), laid
// out compact, spaced or indented, and JSON written inside a log message's
// string. The choices come from a Draw, so the test draws them at random and
// the fuzz target from its input's bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace Gloamvale::Testing {

// A choice: a number below `count` (which is at least 1).
using Draw = std::function<std::size_t(std::size_t count)>;

inline Draw DrawFrom(std::mt19937& random) {
    return [&random](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
}

// Choices read from bytes, one byte each; 0 once they run out.
inline Draw DrawFrom(const std::uint8_t* data, std::size_t size) {
    return [data, size, next = std::size_t{0}](std::size_t count) mutable {
        return next < size ? data[next++] % count : 0;
    };
}

inline const std::vector<std::string>& RedactionTextPieces() {
    // clang-format off
    static const std::vector<std::string> pieces = {
        "password", "PassWord", "SECRET", "token", "Token", "access", "refresh", "Session", "_", "-", "private",
        "Key", "api", "connection", "String", "passphrase", "pwd", "auth", "Authorization", "Cookie", "Bearer ",
        "Basic ", "\"", "'", "\\", ":", "=", "==", " ", "  ", "\n", "\r\n", "\t", ",", ";", "}", "{", "[", "]",
        "&", "?", "@", ".", "com", "a", "Z", "1", "%", "+", "/", "x.yz", "mail", "S3cr3t", "expired", "true",
        "/srv/gv", "401", "user", "--password ", "\\n", "\\\"", "realm=", "Path", "eyJhbGci.eyJzdWIi.c2ln",
        "://u:p@h",
    };
    // clang-format on
    return pieces;
}

inline std::string RandomRedactionText(const Draw& draw, int pieces) {
    const std::vector<std::string>& all = RedactionTextPieces();
    std::string text;
    for (int i = 0; i < pieces; ++i) {
        text += all[draw(all.size())];
    }
    return text;
}

// Secret keys of every kind, keys that describe a secret, plain keys, and
// keys of any shape: beginning with "@", "$", a digit or a backslash, holding
// ",", "}", ":" or a quote.
inline const std::vector<std::string>& RedactionDocumentKeys() {
    // clang-format off
    static const std::vector<std::string> keys = {
        "password", "passWord", "Password", "pwd", "passwd", "newPassword", "passphrase", "accessToken",
        "refresh_token", "session_id", "apiKeys", "secret", "Authorization", "authorization",
        "proxy-authorization", "Cookie", "cookie", "pin", "tokenFile", "passwordPolicy", "token_type",
        "tokenExpiresAt", "hasPassword", "tokenCount", "message", "request", "build", "level", "owner", "notes",
        "headers", "@type", "$type", "$schema", "@odata.type", "3", "2fa", "\\ey", "k\\ey", "we\"ird", "x}y",
        "a,b", "k:v",
    };
    // clang-format on
    return keys;
}

inline nlohmann::ordered_json RandomRedactionValue(const Draw& draw, int depth);

inline nlohmann::ordered_json RandomRedactionObject(const Draw& draw, int depth) {
    const std::vector<std::string>& keys = RedactionDocumentKeys();
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 1 + draw(4); i > 0; --i) {
        // A number keeps keys apart; RandomRedactionDocument takes it out
        // again half of the time.
        object[keys[draw(keys.size())] + std::to_string(object.size() % 2 == 0 ? 0 : i)] =
            RandomRedactionValue(draw, depth + 1);
    }
    return object;
}

// One line, ", " between members and ": " after keys, as hosts often log.
inline std::string SpacedJson(const nlohmann::ordered_json& value) {
    if (!value.is_object() && !value.is_array()) {
        return value.dump();
    }
    std::string text = value.is_object() ? "{" : "[";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
        text += first ? "" : ", ";
        first = false;
        text += value.is_object() ? nlohmann::ordered_json(key).dump() + ": " : "";
        text += SpacedJson(member);
    }
    return text + (value.is_object() ? "}" : "]");
}

// Compact, spaced on one line, or indented by 0 to 4.
inline std::string RandomLayout(const Draw& draw, const nlohmann::ordered_json& value) {
    const std::size_t layout = draw(7);
    if (layout == 0) {
        return value.dump();
    }
    return layout == 1 ? SpacedJson(value) : value.dump(static_cast<int>(layout) - 2);
}

inline nlohmann::ordered_json RandomRedactionValue(const Draw& draw, int depth) {
    switch (draw(depth >= 3 ? 7 : 11)) {
        case 0:
            return RandomRedactionText(draw, 1 + static_cast<int>(draw(10)));
        case 1:
            return 1234;
        case 2:
            return true;
        case 3:
            return nullptr;
        case 4:
            return false;
        case 5:
            return -12.5;
        case 6:
            return "Authorization: Bearer YmVh" + RandomRedactionText(draw, 2) + "==";
        case 7:
            return RandomRedactionObject(draw, depth);
        case 8:
            return nlohmann::ordered_json::array(
                {RandomRedactionValue(draw, depth + 1), RandomRedactionValue(draw, depth + 1)});
        case 9:
            // JSON written inside a JSON string, as a log message quotes it.
            return "answer " + RandomLayout(draw, RandomRedactionObject(draw, depth));
        default:
            return RandomRedactionObject(draw, depth).dump();
    }
}

// A JSON document, its keys' numbers taken out half of the time (so that
// keys repeat and end as drawn), an "@" written as the escape \u0040 half of
// the time, in one of the layouts.
inline std::string RandomRedactionDocument(const Draw& draw) {
    std::string text = RandomLayout(draw, RandomRedactionObject(draw, 0));
    if (draw(2) == 0) {
        text = std::regex_replace(text, std::regex(R"(([a-zA-Z_])[0-9]":)"), "$1\":");
    }
    if (draw(2) == 0) {
        text = std::regex_replace(text, std::regex("\"@"), "\"\\u0040");
    }
    return text;
}

// JSONL records among lines of other text, each record in one line's layout.
inline std::string RandomRedactionRecords(const Draw& draw) {
    std::string lines;
    for (int i = 0; i < 6; ++i) {
        switch (draw(3)) {
            case 0:
                lines += RandomRedactionText(draw, 6);
                break;
            case 1: {
                const std::string message = "answer " + SpacedJson(RandomRedactionObject(draw, 1));
                lines += nlohmann::ordered_json{{"message", message}, {"level", "Info"}}.dump();
                break;
            }
            default:
                lines +=
                    draw(2) == 0 ? RandomRedactionObject(draw, 1).dump() : SpacedJson(RandomRedactionObject(draw, 1));
        }
        lines += draw(4) == 0 ? "\r\n" : "\n";
    }
    return lines;
}

// A row of the redaction: a text and what it becomes with every switch on.
struct RedactionRow {
    const char* name;
    std::string input;
    std::string output;
};

// After a secret key of any kind, an unquoted JSON value (null, true, false,
// a number) ends at ",", "}", "]" or white space whatever the next key looks
// like: every document still loads with its keys.
inline std::vector<RedactionRow> UnquotedJsonValueRows() {
    return {
        {"next key beginning with @", R"({"password": null, "@type": "x"})", R"({"password": null, "@type": "x"})"},
        {"next key beginning with $", R"({"Password": null, "$type": "Gv.Account, Gv"})",
         R"({"Password": null, "$type": "Gv.Account, Gv"})"},
        {"a schema key", R"({"password": null, "$schema": "x"})", R"({"password": null, "$schema": "x"})"},
        {"an OData key", R"({"password": null, "@odata.type": "#x"})", R"({"password": null, "@odata.type": "#x"})"},
        {"next key a digit", R"({"password": 1234, "3": "x"})", R"({"password": "<redacted>", "3": "x"})"},
        {"false before a digit key", R"({"passphrase": false, "3": "x"})", R"({"passphrase": false, "3": "x"})"},
        {"next key beginning with a digit", R"({"password": null, "2fa": true})", R"({"password": null, "2fa": true})"},
        {"next key holding an escaped backslash", R"({"password": 1234, "k\\ey2": 1})",
         R"({"password": "<redacted>", "k\\ey2": 1})"},
        {"next key holding an escaped quote", R"({"password": 1234, "we\"ird4": 1})",
         R"({"password": "<redacted>", "we\"ird4": 1})"},
        {"next key holding a brace", R"({"password": 1234, "x}y2": 1})", R"({"password": "<redacted>", "x}y2": 1})"},
        {"next key holding a comma", R"({"password": 1234, "a,b1": 1})", R"({"password": "<redacted>", "a,b1": 1})"},
        {"next key holding a colon", R"({"password": 1234, "k:v": 1})", R"({"password": "<redacted>", "k:v": 1})"},
        {"next key beginning with an escape", R"({"password": 1234, "\u0040type": "x"})",
         R"({"password": "<redacted>", "\u0040type": "x"})"},
        {"pwd", R"({"pwd": 1234, "@type": "x"})", R"({"pwd": "<redacted>", "@type": "x"})"},
        {"passwd", R"({"passwd": null, "$type": "x"})", R"({"passwd": null, "$type": "x"})"},
        {"newPassword", R"({"newPassword": 98765, "2fa": true})", R"({"newPassword": "<redacted>", "2fa": true})"},
        {"authorization", R"({"authorization": null, "@type": "x"})", R"({"authorization": null, "@type": "x"})"},
        {"proxy-authorization", R"({"proxy-authorization": 1234, "$type": "x"})",
         R"({"proxy-authorization": "<redacted>", "$type": "x"})"},
        {"cookie", R"({"cookie": -1.5e3, "@type": "x"})", R"({"cookie": "<redacted>", "@type": "x"})"},
        {"compact", R"({"password":null,"@type":"x"})", R"({"password":null,"@type":"x"})"},
        {"compact number", R"({"Authorization":1234,"3":"x"})", R"({"Authorization":"<redacted>","3":"x"})"},
        {"last member, then an array", R"([{"pwd": 1234}, {"$type": "x"}])",
         R"([{"pwd": "<redacted>"}, {"$type": "x"}])"},
        {"in JSON inside a log message", R"({"message":"answer {\"password\": null, \"@type\": \"x\"}"})",
         R"({"message":"answer {\"password\": null, \"@type\": \"x\"}"})"},
        {"a number in JSON inside a log message", R"({"message":"answer {\"cookie\": 1234, \"$type\": \"x\"}"})",
         R"({"message":"answer {\"cookie\": \"<redacted>\", \"$type\": \"x\"}"})"},
        {"an unquoted phrase there ends before a key of any shape",
         R"({"message":"answer {\"password\": hunter2 x, \"@type\": \"x\"}"})",
         R"({"message":"answer {\"password\": \"<redacted>\", \"@type\": \"x\"}"})"},
    };
}

}  // namespace Gloamvale::Testing
