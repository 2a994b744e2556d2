#pragma once

// Two properties of the diagnostics redaction that its property test and its
// fuzz target check on any text:
// - shape: a text that loads as JSON, and every line of JSON records (JSONL)
//   that loads, still loads after redaction with the same keys in the same
//   order; a value may become a string holding a marker;
// - floor: the three regular expressions the bundle's redaction is defined
//   by (key-value, query token, e-mail; ECMAScript, case-insensitive,
//   applied one after the other) hide no byte that the redaction leaves,
//   but for three exceptions: a character that gives the text its shape, a
//   value that is as a whole one state word, and a key-value's value that
//   begins on a later line than its key.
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

// The one list of values that say what became of a secret ("token:
// expired", "password: not stored"), which may stay as whole values.
inline constexpr std::array<std::string_view, 27> kStateWords = {
    "true",     "false",  "null",    "yes",     "no",      "present",  "absent",   "allowed",  "blocked",
    "expired",  "denied", "missing", "invalid", "revoked", "rejected", "required", "optional", "enabled",
    "disabled", "none",   "set",     "unset",   "empty",   "locked",   "pending",  "ok",       "not stored",
};

inline std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// A byte of the input the expressions hide and the redaction left, and the
// expression that hid it.
struct FloorByte {
    std::size_t at;
    std::string_view expression;
};

// The three exceptions, and nothing else.
// 1. Characters that give a text its shape may stay.
inline bool ShapeCharacter(char c) {
    static const std::regex shape(R"([\s"'\\{}\[\]:,])");
    const char text[2] = {c, '\0'};
    return std::regex_match(text, text + 1, shape);
}

// 2. A value that is, as a whole, one state word: without its quotes (with
// the backslashes of a quote of JSON inside JSON) and the marks that close
// a field (. , ; )). The expressions' word ends at a blank, so "not" is the
// whole of "not stored" when " stored" and the word's end follow it.
inline bool WholeStateWord(std::string_view value, std::string_view after) {
    static const std::regex bare(R"(^["'\\]*([\s\S]*?)["'\\.,;)]*$)");
    static const std::regex firstWord(R"(^["'\\]*not$)", std::regex::icase);
    static const std::regex secondWord(R"(^ stored($|[,}\s]))", std::regex::icase);
    if (std::regex_match(value.begin(), value.end(), firstWord) &&
        std::regex_search(after.begin(), after.end(), secondWord)) {
        return true;
    }
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(value.begin(), value.end(), m, bare)) {
        return false;
    }
    const std::string word = Lower(m[1].str());
    return std::find(kStateWords.begin(), kStateWords.end(), word) != kStateWords.end();
}

// 3. A key-value's value that begins on a later line than its key: a line
// end as written in the blanks after its ":" or "=".
inline bool BeginsOnALaterLine(std::string_view keptGroup) {
    const std::size_t assignment = keptGroup.find_last_of(":=");
    return keptGroup.find_first_of("\r\n", assignment) != std::string_view::npos;
}

// The text between two expressions, and where each of its bytes came from:
// an index into the input, or none for the bytes of a marker.
struct Replaced {
    std::string text;
    std::vector<std::optional<std::size_t>> from;
};

// Applies `expression` as std::regex_replace does ("$1" and the marker, or
// the marker alone), noting the input's bytes of each match's replaced part
// that `hides` says must go.
template <typename Hides>
Replaced ApplyExpression(const Replaced& input, std::string_view expression, bool keepGroup1, std::string_view name,
                         Hides hides, std::vector<FloorByte>& bytes) {
    const std::regex pattern(expression.begin(), expression.end(), std::regex::ECMAScript | std::regex::icase);
    constexpr std::string_view kMarker = "<redacted>";
    Replaced out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(input.text.begin(), input.text.end(), pattern); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        const auto begin = static_cast<std::size_t>(m.position(0));
        const std::size_t valueBegin = keepGroup1 ? begin + static_cast<std::size_t>(m.length(1)) : begin;
        const std::size_t end = begin + static_cast<std::size_t>(m.length(0));
        const std::string_view kept = std::string_view(input.text).substr(begin, valueBegin - begin);
        const std::string_view value = std::string_view(input.text).substr(valueBegin, end - valueBegin);
        if (hides(kept, value, std::string_view(input.text).substr(end))) {
            for (std::size_t k = valueBegin; k < end; ++k) {
                if (input.from[k] && !ShapeCharacter(input.text[k])) {
                    bytes.push_back(FloorByte{*input.from[k], name});
                }
            }
        }
        out.text.append(input.text, copied, valueBegin - copied);
        out.from.insert(out.from.end(), input.from.begin() + static_cast<std::ptrdiff_t>(copied),
                        input.from.begin() + static_cast<std::ptrdiff_t>(valueBegin));
        out.text += kMarker;
        out.from.insert(out.from.end(), kMarker.size(), std::nullopt);
        copied = end;
    }
    out.text.append(input.text, copied, std::string::npos);
    out.from.insert(out.from.end(), input.from.begin() + static_cast<std::ptrdiff_t>(copied), input.from.end());
    return out;
}

// The bytes of the input that the three expressions, applied one after the
// other as the bundle's redaction is defined (key-value with `tokens`, then
// the query token expression on its output, then the e-mail expression on
// that output with `emails`), hide and that no span of the redaction
// covers, but for the three exceptions above; empty when there are none.
inline std::vector<FloorByte> BytesBelowTheFloor(std::string_view input, const RedactedSpans& spans, bool tokens,
                                                 bool emails) {
    Replaced text{std::string(input), {}};
    for (std::size_t i = 0; i < input.size(); ++i) {
        text.from.emplace_back(i);
    }
    std::vector<FloorByte> bytes;
    if (tokens) {
        text = ApplyExpression(text, kKeyValueExpression, true, "key-value",
                               [](std::string_view kept, std::string_view value, std::string_view after) {
                                   return !WholeStateWord(value, after) && !BeginsOnALaterLine(kept);
                               },
                               bytes);
        text = ApplyExpression(text, kQueryTokenExpression, true, "query token",
                               [](std::string_view, std::string_view value, std::string_view after) {
                                   return !WholeStateWord(value, after);
                               },
                               bytes);
    }
    if (emails) {
        ApplyExpression(text, kEmailExpression, false, "e-mail",
                        [](std::string_view, std::string_view, std::string_view) { return true; }, bytes);
    }
    std::vector<bool> covered(input.size(), false);
    for (const auto& [a, b] : spans) {
        for (std::size_t k = a; k < b && k < input.size(); ++k) {
            covered[k] = true;
        }
    }
    std::erase_if(bytes, [&covered](const FloorByte& byte) { return covered[byte.at]; });
    return bytes;
}

}  // namespace Gloamvale::Testing
