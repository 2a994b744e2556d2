#pragma once

// Two properties of the diagnostics redaction that its property test and its
// fuzz target check on any text:
// - shape: a text that loads as JSON, and every line of JSON records (JSONL)
//   that loads, still loads after redaction with the same keys in the same
//   order; a value may become a string holding a marker;
// - floor: the three regular expressions the bundle's redaction began with
//   (key-value, query token, e-mail; ECMAScript, case-insensitive, applied
//   one after the other) hide no byte of a secret's value that the redaction
//   leaves. The expressions run a key=value's value on over the "&" that
//   begins the next parameter of a query, fragment or form body: that
//   parameter is a neighbour, not the secret, so here a value ends there.
// Both take the spans the redaction replaced (RedactionStats::spans).

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Gloamvale::Testing {

using RedactedSpans = std::vector<std::pair<std::size_t, std::size_t>>;

// ================================================================== shape

// What a walk of a JSON text meets, in order: '{' or '[' opening, '}' or ']'
// closing, 'k' a key, 's' a string, 'v' another scalar.
struct JsonEvent {
    char kind;
    std::string text;
};

class JsonEventRecorder : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<JsonEvent> events;

    bool null() override { return Add('v', "null"); }
    bool boolean(bool value) override { return Add('v', value ? "true" : "false"); }
    bool number_integer(number_integer_t) override { return Add('v', "number"); }
    bool number_unsigned(number_unsigned_t) override { return Add('v', "number"); }
    bool number_float(number_float_t, const string_t&) override { return Add('v', "number"); }
    bool string(string_t& value) override { return Add('s', value); }
    bool binary(binary_t&) override { return Add('v', "binary"); }
    bool start_object(std::size_t) override { return Add('{', ""); }
    bool key(string_t& value) override { return Add('k', value); }
    bool end_object() override { return Add('}', ""); }
    bool start_array(std::size_t) override { return Add('[', ""); }
    bool end_array() override { return Add(']', ""); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool Add(char kind, std::string text) {
        events.push_back(JsonEvent{kind, std::move(text)});
        return true;
    }
};

inline std::optional<std::vector<JsonEvent>> JsonEvents(std::string_view text) {
    // No JSON text holds a NUL; the parser would stop reading at one and
    // take "{}\0]" for a document.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    JsonEventRecorder recorder;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &recorder, nlohmann::json::input_format_t::json,
                                   true)) {
        return std::nullopt;
    }
    return std::move(recorder.events);
}

inline bool HoldsMarker(std::string_view text) { return text.find("<redacted") != std::string_view::npos; }

// Empty when `after` walks as `before` does: the same keys in the same order
// (a key may hold a marker), a value in its place, where a string holding a
// marker may stand for any value, an object or array included.
inline std::string JsonShapeProblem(std::string_view before, std::string_view after) {
    const std::optional<std::vector<JsonEvent>> b = JsonEvents(before);
    if (!b) {
        return {};
    }
    const std::optional<std::vector<JsonEvent>> a = JsonEvents(after);
    if (!a) {
        return "no longer loads as JSON";
    }
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < b->size() && j < a->size(); ++i, ++j) {
        const JsonEvent& was = (*b)[i];
        const JsonEvent& is = (*a)[j];
        if (is.kind == 's' && HoldsMarker(is.text) && was.kind != 'k' && was.kind != '}' && was.kind != ']') {
            // The whole value, an object or array included, became the string.
            for (int depth = 0; i < b->size(); ++i) {
                const char kind = (*b)[i].kind;
                depth += kind == '{' || kind == '[' ? 1 : kind == '}' || kind == ']' ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            continue;
        }
        if (was.kind != is.kind) {
            return "a " + std::string(1, was.kind) + " became a " + std::string(1, is.kind) + " (" + is.text + ")";
        }
        if (was.kind == 'k' && was.text != is.text && !HoldsMarker(is.text)) {
            return "the key " + was.text + " became " + is.text;
        }
        if (was.kind == 'v' && was.text != is.text) {
            return "the value " + was.text + " became " + is.text;
        }
    }
    return i == b->size() && j == a->size() ? std::string() : "the documents end at different places";
}

inline std::vector<std::pair<std::size_t, std::size_t>> LinesOf(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        lines.emplace_back(begin, end);
        begin = end + 1;
    }
    return lines;
}

// One past the bracket that closes the array or object opening at `open` of
// `text`, as its layout shows it: its brackets pair up, each with one of its
// kind, outside strings that close on their lines and escaped characters.
// None when they do not.
inline std::optional<std::size_t> BracketedValueEnd(std::string_view text, std::size_t open) {
    std::string brackets;
    for (std::size_t p = open; p < text.size(); ++p) {
        const char c = text[p];
        if (c == '\\' && p + 1 < text.size() && text[p + 1] != '\n') {
            ++p;  // a quote written with a backslash opens no string
        } else if (c == '"') {
            ++p;
            while (p < text.size() && text[p] != '"' && text[p] != '\n') {
                p += text[p] == '\\' && p + 1 < text.size() && text[p + 1] != '\n' ? 2 : 1;
            }
            if (p >= text.size() || text[p] != '"') {
                return std::nullopt;
            }
        } else if (c == '[' || c == '{') {
            brackets += c;
        } else if (c == ']' || c == '}') {
            if (brackets.empty() || brackets.back() != (c == ']' ? '[' : '{')) {
                return std::nullopt;
            }
            brackets.pop_back();
            if (brackets.empty()) {
                return p + 1;
            }
        } else if (brackets.empty()) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Empty when every line of `before` that holds a JSON record (an object or
// array that loads) has kept its shape in `after`. A replacement that took a
// line end with it joins lines: then no record may be among them, unless it
// took a whole array or object laid out over lines (a member's value in a
// document written over lines), of which the record is one line.
inline std::string JsonLinesShapeProblem(std::string_view before, std::string_view after,
                                         const RedactedSpans& spans) {
    const auto removedLineEnd = [&spans, before](std::size_t p) {
        return before[p] == '\n' && std::any_of(spans.begin(), spans.end(), [p](const auto& span) {
                   return span.first <= p && p < span.second;
               });
    };
    const auto inHiddenValue = [&spans, before](std::size_t begin, std::size_t end) {
        return std::any_of(spans.begin(), spans.end(), [before, begin, end](const auto& span) {
            for (std::size_t open = span.first; open < begin && end < span.second; ++open) {
                const std::optional<std::size_t> close =
                    before[open] == '[' || before[open] == '{' ? BracketedValueEnd(before, open) : std::nullopt;
                if (close && *close > end && *close <= span.second) {
                    return true;
                }
            }
            return false;
        });
    };
    std::vector<std::size_t> removedBefore(before.size() + 1, 0);
    for (std::size_t p = 0; p < before.size(); ++p) {
        removedBefore[p + 1] = removedBefore[p] + (removedLineEnd(p) ? 1 : 0);
    }
    const auto afterLines = LinesOf(after);
    const auto beforeLines = LinesOf(before);
    for (std::size_t k = 0; k < beforeLines.size(); ++k) {
        const auto [begin, end] = beforeLines[k];
        const std::string_view line = before.substr(begin, end - begin);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || (line[first] != '{' && line[first] != '[') || !JsonEvents(line)) {
            continue;
        }
        const bool joined = (begin > 0 && removedLineEnd(begin - 1)) || (end < before.size() && removedLineEnd(end));
        if (joined && inHiddenValue(begin, end)) {
            continue;
        }
        if (joined) {
            return "line " + std::to_string(k + 1) + " was joined with another: " + std::string(line);
        }
        const std::size_t index = k - removedBefore[begin];
        if (index >= afterLines.size()) {
            return "line " + std::to_string(k + 1) + " is gone";
        }
        const auto [afterBegin, afterEnd] = afterLines[index];
        const std::string problem = JsonShapeProblem(line, after.substr(afterBegin, afterEnd - afterBegin));
        if (!problem.empty()) {
            return "line " + std::to_string(k + 1) + ": " + problem;
        }
    }
    return {};
}

// ================================================================== floor

inline constexpr std::string_view kKeyValueExpression =
    R"re(((?:^|[^A-Za-z0-9_])"?((?:access|refresh|session)?token|password|secret|private[_-]?key|api[_-]?key|connection[_-]?string)"?\s*[:=]\s*)("[^"]*"|[^,\r\n}\s]+))re";
inline constexpr std::string_view kQueryTokenExpression =
    R"re(((?:^|[^A-Za-z0-9_])(?:access|refresh|session)?token=)[^&\s"]+)re";
inline constexpr std::string_view kEmailExpression = R"(([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}))";

// Values that say what became of a secret, not the secret ("token:
// expired", "password: not stored"), which the redaction keeps by design.
inline constexpr std::array<std::string_view, 26> kStatusWords = {
    "true",     "false",  "null",    "yes",     "no",      "present",  "absent",   "allowed",  "blocked",
    "expired",  "denied", "missing", "invalid", "revoked", "rejected", "required", "optional", "enabled",
    "disabled", "none",   "set",     "unset",   "empty",   "locked",   "pending",  "ok",
};
inline constexpr std::array<std::string_view, 1> kStatusPhrases = {"not stored"};

// Extensions of file names with an "@" (ship_icon@2x.png), which are no address.
inline constexpr std::array<std::string_view, 38> kFileExtensions = {
    "png", "jpg", "jpeg", "gif",  "bmp", "webp", "svg", "ico",  "tga", "dds", "ktx", "json", "jsonl",
    "log", "txt", "xml",  "ini",  "cfg", "toml", "yaml", "yml", "csv", "tgz", "gz",  "xz",   "tar",
    "vdp", "pak", "dat",  "bin",  "dll", "exe",  "ogg", "wav",  "ttf", "otf", "pdf", "dmp",
};

inline std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

template <std::size_t N>
bool OneOf(std::string_view word, const std::array<std::string_view, N>& table) {
    const std::string lower = Lower(word);
    return std::find(table.begin(), table.end(), lower) != table.end();
}

// A status of several words begins at `pos` of `text`.
inline bool StatusPhraseAt(std::string_view text, std::size_t pos) {
    return std::any_of(kStatusPhrases.begin(), kStatusPhrases.end(), [text, pos](std::string_view phrase) {
        const std::size_t end = pos + phrase.size();
        return end <= text.size() && Lower(text.substr(pos, phrase.size())) == phrase &&
               (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'));
    });
}

// The "&" at `pos` begins a parameter: a name (with bracket suffixes) and "=".
inline bool ParameterAt(std::string_view text, std::size_t pos) {
    const auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    std::size_t i = pos + 1;
    if (i >= text.size() || !nameChar(text[i])) {
        return false;
    }
    while (i < text.size() && (nameChar(text[i]) || text[i] == '[' || text[i] == ']')) {
        ++i;
    }
    return i < text.size() && text[i] == '=';
}

// A folder or file ("/srv/gv/share", "~/x", "C:\x"), or an HTTP status.
inline bool IsPathOrStatus(std::string_view word) {
    static const std::regex path(R"(^(/|~/|\./|\.\./|[A-Za-z]:[\\/])[A-Za-z0-9/\\._~-]*$|^[1-5][0-9][0-9]$|^http(/[0-9.]+)?$)",
                                 std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(word.begin(), word.end(), path);
}

// The text after a replacement, and where each of its bytes came from: an
// index into the input, or none for the bytes of a marker.
struct Replaced {
    std::string text;
    std::vector<std::optional<std::size_t>> from;
};

// A byte of the input a secret's value holds, and what found it.
struct FloorByte {
    std::size_t at;
    std::string_view expression;
};

// Applies `expression` as std::regex_replace would ("$1" and the marker, or
// the marker alone), noting for each match the bytes of the input it
// replaced that `required` says belong to a secret. `extent` gives where a
// match ends, and the next search begins.
template <typename Required, typename Extent>
Replaced ApplyExpression(const Replaced& input, std::string_view expression, std::string_view marker,
                         bool keepGroup1, std::string_view name, Required required, Extent extent,
                         std::vector<FloorByte>& bytes) {
    const std::regex pattern(expression.begin(), expression.end(), std::regex::ECMAScript | std::regex::icase);
    Replaced out;
    std::size_t copied = 0;
    std::smatch m;
    for (auto from = input.text.cbegin();
         from != input.text.cend() &&
         std::regex_search(from, input.text.cend(), m, pattern,
                           from == input.text.cbegin() ? std::regex_constants::match_default
                                                       : std::regex_constants::match_prev_avail);) {
        const std::size_t begin = static_cast<std::size_t>(m[0].first - input.text.cbegin());
        const std::size_t valueBegin = keepGroup1 ? begin + static_cast<std::size_t>(m.length(1)) : begin;
        const std::size_t end = extent(m, valueBegin, begin + static_cast<std::size_t>(m.length(0)));
        for (const auto& [a, b] : required(m, valueBegin, end)) {
            for (std::size_t k = a; k < b; ++k) {
                if (input.from[k]) {
                    bytes.push_back(FloorByte{*input.from[k], name});
                }
            }
        }
        out.text.append(input.text, copied, valueBegin - copied);
        out.from.insert(out.from.end(), input.from.begin() + static_cast<std::ptrdiff_t>(copied),
                        input.from.begin() + static_cast<std::ptrdiff_t>(valueBegin));
        out.text += marker;
        out.from.insert(out.from.end(), marker.size(), std::nullopt);
        copied = end;
        from = input.text.cbegin() + static_cast<std::ptrdiff_t>(end);
    }
    out.text.append(input.text, copied, std::string::npos);
    out.from.insert(out.from.end(), input.from.begin() + static_cast<std::ptrdiff_t>(copied), input.from.end());
    return out;
}

// Where a match ends as the expression wrote it.
inline std::size_t AsMatched(const std::smatch&, std::size_t, std::size_t end) { return end; }

// The secret's bytes of the value [begin, end) of `text`: without the quotes
// around it, the brackets, separators and colons that close what it stands
// in (a JSON key's "\":"), and
// the rest of a quoted value after a line end (a string of the formats the
// bundle reads never holds one); none when the value is a status word, a path
// or HTTP status in prose, or a key of its own or a record on a later line.
// A quote at `pos` that no odd run of backslashes escapes.
inline bool IsPlainQuote(std::string_view text, std::size_t pos) {
    std::size_t backslashes = 0;
    while (backslashes < pos && text[pos - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    return text[pos] == '"' && backslashes % 2 == 0;
}

// Where the string that a key at `pos` of `text` stands in closes: the
// first plain quote on its line after an odd number of them; none when the
// key stands in no string or the string runs to the line's end.
inline std::optional<std::size_t> ClosingQuoteOfString(std::string_view text, std::size_t pos) {
    const std::size_t lineEnd = text.find_last_of("\r\n", pos == 0 ? 0 : pos - 1);
    std::size_t quotes = 0;
    for (std::size_t p = lineEnd == std::string_view::npos || pos == 0 ? 0 : lineEnd + 1; p < pos; ++p) {
        quotes += IsPlainQuote(text, p) ? 1 : 0;
    }
    if (quotes % 2 == 0) {
        return std::nullopt;
    }
    for (std::size_t p = pos; p < text.size() && text[p] != '\r' && text[p] != '\n'; ++p) {
        if (IsPlainQuote(text, p)) {
            return p;
        }
    }
    return std::nullopt;
}

inline std::vector<std::pair<std::size_t, std::size_t>> SecretPart(std::string_view text, std::size_t begin,
                                                                   std::size_t end, std::string_view before) {
    // A key inside a string (an odd number of quotes before its value on
    // its line): the quote that closes the string ends the value.
    const std::size_t lineStart = text.find_last_of("\r\n", begin == 0 ? 0 : begin - 1);
    std::size_t quotes = 0;
    for (std::size_t p = lineStart == std::string_view::npos || begin == 0 ? 0 : lineStart + 1; p < begin; ++p) {
        quotes += IsPlainQuote(text, p) ? 1 : 0;
    }
    if (quotes % 2 == 1 && text[begin] == '"') {
        return {};  // the quote ends the string: the value is empty
    }
    if (quotes % 2 == 1) {
        for (std::size_t p = begin; p < end; ++p) {
            if (IsPlainQuote(text, p)) {
                end = p;
                break;
            }
        }
    }
    const std::string_view value = text.substr(begin, end - begin);
    static const std::regex key(R"(^(\\*["'])?[A-Za-z_][A-Za-z0-9_.\-]*(\\*["'])?[ \t]*[:=])");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        if (value.find_first_of("\r\n") == std::string_view::npos) {
            // On a later line, a member's key with its colon after the
            // quotes ("token:\n\"e\": 1") is a key of its own.
            const std::string_view line = text.substr(begin, text.find_first_of("\r\n", begin) - begin);
            if (before.find_first_of("\r\n") != std::string_view::npos &&
                std::regex_search(line.begin(), line.end(), key)) {
                return {};
            }
            return {{begin + 1, end - 1}};
        }
        // A string never crosses a line end: a quote that closes only on a
        // later line opens none, and the value is what the expression's
        // other alternative takes.
        end = begin + 1;
        while (end < text.size() && std::string_view(",}\r\n \t\v\f").find(text[end]) == std::string_view::npos) {
            ++end;
        }
    }
    // A line end or tab written as a JSON escape ends a value as the line
    // end it stands for does (the bundle's texts are JSON); one before the
    // value puts it on a later line.
    const auto escapeAt = [text](std::size_t p) {
        return text[p] == '\\' && p + 1 < text.size() && std::string_view("nrt").find(text[p + 1]) != std::string_view::npos;
    };
    std::size_t a = begin;
    while (a < end) {
        if (escapeAt(a)) {
            a += 2;
        } else if (text[a] == '"' || text[a] == '\'' ||
                   (text[a] == '\\' && a + 1 < end && (text[a + 1] == '"' || text[a + 1] == '\\'))) {
            ++a;
        } else {
            break;
        }
    }
    a = std::min(a, end);
    // A key=value's value ends before the next parameter.
    const std::size_t assignment = before.find_last_of(":=");
    const bool equals = assignment != std::string_view::npos && before[assignment] == '=';
    std::size_t b = a;
    while (b < end && !escapeAt(b) && !(equals && text[b] == '&' && ParameterAt(text, b))) {
        ++b;
    }
    while (b > a && std::string_view("\"')]};,:\\").find(text[b - 1]) != std::string_view::npos) {
        --b;
    }
    std::string_view secret = text.substr(a, b - a);
    const std::size_t colon = before.rfind(':');
    const bool prose = colon != std::string_view::npos && colon + 1 < before.size() &&
                       (before[colon + 1] == ' ' || before[colon + 1] == '\t');
    std::string_view word = secret;
    while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';' || word.back() == ')')) {
        word.remove_suffix(1);
    }
    const bool laterLine =
        before.find_first_of("\r\n") != std::string_view::npos || value.starts_with("\\n") || value.starts_with("\\r");
    std::string_view rest = value;
    while (rest.starts_with("\\n") || rest.starts_with("\\r") || rest.starts_with("\\t")) {
        rest.remove_prefix(2);
    }
    if (secret.empty() || OneOf(word, kStatusWords) || StatusPhraseAt(text, a) || (prose && IsPathOrStatus(word)) ||
        (laterLine &&
         (std::regex_search(rest.begin(), rest.end(), key) || rest.starts_with("{") || rest.starts_with("[")))) {
        return {};
    }
    return {{a, b}};
}

// The bytes of the input that the three expressions take as a secret's
// value (with `tokens`) or an address (with `emails`) and that no span of
// the redaction covers; empty when there are none.
inline std::vector<FloorByte> BytesBelowTheFloor(std::string_view input, const RedactedSpans& spans, bool tokens,
                                                 bool emails) {
    std::vector<bool> covered(input.size(), false);
    for (const auto& [a, b] : spans) {
        for (std::size_t k = a; k < b && k < input.size(); ++k) {
            covered[k] = true;
        }
    }
    Replaced text{std::string(input), {}};
    for (std::size_t i = 0; i < input.size(); ++i) {
        text.from.emplace_back(i);
    }
    std::vector<FloorByte> bytes;
    if (tokens) {
        text = ApplyExpression(
            text, kKeyValueExpression, "<redacted>", true, "key-value", [&text](const std::smatch& m, std::size_t b,
                                                                                 std::size_t e) {
                // What stands between the key and its value.
                const auto keyEnd = static_cast<std::size_t>(m.position(2) + m.length(2));
                return SecretPart(text.text, b, e, std::string_view(text.text).substr(keyEnd, b - keyEnd));
            },
            // A quoted value that closes only on a later line is no string
            // (as SecretPart reads it): the match takes what the other
            // alternative takes, and the text after it stays for the query
            // expression.
            [&text](const std::smatch&, std::size_t b, std::size_t e) {
                const std::string_view value = std::string_view(text.text).substr(b, e - b);
                if (!value.starts_with('"') || value.find_first_of("\r\n") == std::string_view::npos) {
                    return e;
                }
                std::size_t end = b + 1;
                while (end < e && std::string_view(",}\r\n \t\v\f").find(text.text[end]) == std::string_view::npos) {
                    ++end;
                }
                return end;
            },
            bytes);
        text = ApplyExpression(
            text, kQueryTokenExpression, "<redacted>", true, "query token",
            // A value that begins with a marker only runs on past what the
            // key-value expression replaced. A quote that closes the string
            // the key stands in ends the value (as SecretPart reads it) also
            // where a replacement took that quote.
            [&text, input](const std::smatch&, std::size_t b, std::size_t e) {
                if (!text.from[b]) {
                    return std::vector<std::pair<std::size_t, std::size_t>>{};
                }
                std::vector<std::pair<std::size_t, std::size_t>> part = SecretPart(text.text, b, e, "=");
                if (const std::optional<std::size_t> close = ClosingQuoteOfString(input, *text.from[b]);
                    close && !part.empty()) {
                    std::size_t& partEnd = part.front().second;
                    while (partEnd > part.front().first && !(text.from[partEnd - 1] && *text.from[partEnd - 1] < *close)) {
                        --partEnd;
                    }
                }
                return part;
            },
            AsMatched, bytes);
    }
    if (emails) {
        // An address that a credential rule cut into (the user before a
        // URL's "@", a token in its domain) is no address for the e-mail
        // pass that comes after it: the floor holds for addresses left whole.
        ApplyExpression(
            text, kEmailExpression, "<redacted-email>", false, "e-mail",
            [&text, &covered](const std::smatch&, std::size_t b, std::size_t e) {
                const std::string_view address = std::string_view(text.text).substr(b, e - b);
                const std::string_view top = address.substr(address.rfind('.') + 1);
                std::size_t taken = 0;
                for (std::size_t k = b; k < e; ++k) {
                    taken += !text.from[k] || covered[*text.from[k]] ? 1 : 0;
                }
                if (OneOf(top, kFileExtensions) || (taken > 0 && taken < e - b)) {
                    return std::vector<std::pair<std::size_t, std::size_t>>{};
                }
                return std::vector<std::pair<std::size_t, std::size_t>>{{b, e}};
            },
            AsMatched, bytes);
    }
    std::erase_if(bytes, [&covered](const FloorByte& byte) { return covered[byte.at]; });
    return bytes;
}

}  // namespace Gloamvale::Testing
