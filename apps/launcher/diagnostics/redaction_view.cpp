#include "apps/launcher/diagnostics/redaction_view.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

using Core::Ascii::IsHexDigit;

int HexValue(char c) { return Core::Ascii::HexDigitValue(c); }

// An escape of an escape is decoded again, a few times at most.
constexpr int kMaxEscapeRounds = 4;

// Escapes written without a backslash or percent sign, and the character
// each stands for.
struct LiteralEscape {
    std::string_view form;
    char c;
};

constexpr std::array<LiteralEscape, 4> kLiteralEscapes = {{
    {"&#64;", '@'}, {"&#x40;", '@'}, {"&#X40;", '@'}, {"\xEF\xBC\xA0", '@'},  // fullwidth at sign
}};

// A percent escape is decoded when it stands for a printable character or a
// line end or tab; quotes and backslashes stay escaped, so that decoding
// never opens or closes a string.
std::optional<char> PercentEscapeAt(std::string_view text, std::size_t pos) {
    if (text[pos] != '%' || text.size() - pos < 3 || !IsHexDigit(text[pos + 1]) || !IsHexDigit(text[pos + 2])) {
        return std::nullopt;
    }
    const char c = static_cast<char>(HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]));
    const bool printable = c >= 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\';
    if (printable || c == '\n' || c == '\r' || c == '\t') {
        return c;
    }
    return std::nullopt;
}

// The escape without a backslash at `pos`: the character and the escape's
// length; a length of 0 when none stands there.
std::pair<char, std::size_t> EscapeAt(std::string_view text, std::size_t pos) {
    if (const std::optional<char> c = PercentEscapeAt(text, pos)) {
        return {*c, 3};
    }
    if (text[pos] == '&' || text[pos] == '\xEF') {
        for (const LiteralEscape& escape : kLiteralEscapes) {
            if (text.compare(pos, escape.form.size(), escape.form) == 0) {
                return {escape.c, escape.form.size()};
            }
        }
    }
    return {'\0', 0};
}

// How deep in JSON written inside JSON a quote behind `backslashes`
// backslashes stands: 0 a plain quote, 1 for \", 2 for \\\", and so on; a
// quote behind an even run closes the plain string it stands in.
std::uint8_t QuoteDepth(std::size_t backslashes) {
    std::uint8_t depth = 0;
    while (backslashes % 2 == 1) {
        ++depth;
        backslashes = (backslashes - 1) / 2;
    }
    return depth;
}

// The line end or tab a JSON escape letter stands for.
std::optional<char> LineEscape(char letter) {
    switch (letter) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return std::nullopt;
    }
}

// The hexadecimal digits [begin, end) of `text` as a number; none when one is
// no digit or there are none.
std::optional<std::uint32_t> HexNumber(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin >= end || end > text.size()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsHexDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(HexValue(text[i]));
    }
    return value;
}

// The character escape whose letter stands at `q`, after a backslash: "u" and four
// digits (JSON), "U" and eight (Python), "u{" and one to six digits and "}"
// (JavaScript). The code and the escape's length after the backslash; a
// length of 0 when none stands there.
std::pair<std::uint32_t, std::size_t> CodeEscapeAt(std::string_view text, std::size_t q) {
    if (q >= text.size() || (text[q] != 'u' && text[q] != 'U')) {
        return {0, 0};
    }
    if (text[q] == 'u' && q + 1 < text.size() && text[q + 1] == '{') {
        // At most six digits: the search for "}" stops there.
        const std::size_t close = text.substr(0, std::min(text.size(), q + 9)).find('}', q + 2);
        const std::optional<std::uint32_t> code =
            close == std::string_view::npos ? std::nullopt : HexNumber(text, q + 2, close);
        return code ? std::pair{*code, close + 1 - q} : std::pair{std::uint32_t{0}, std::size_t{0}};
    }
    const std::size_t digits = text[q] == 'u' ? 4 : 8;
    const std::optional<std::uint32_t> code = HexNumber(text, q + 1, q + 1 + digits);
    return code ? std::pair{*code, 1 + digits} : std::pair{std::uint32_t{0}, std::size_t{0}};
}

// The backslash escapes from `p` (a run of backslashes ending before `q`):
// the units they stand for, and where the text goes on.
std::size_t DecodeBackslashes(std::string_view text, std::size_t p, std::size_t q, bool lineEnds, View& view,
                              std::size_t& visits) {
    if (q < text.size() && text[q] == '"') {
        view.Add('"', p, QuoteDepth(q - p), 0);
        return q + 1;
    }
    if (q < text.size() && text[q] == '/') {
        view.Add('/', p, 0, 0);
        return q + 1;
    }
    // \n, \r and \t at any depth of JSON inside JSON: a line end or blank
    // ends a value as the line end it stands for does.
    if (q < text.size() && lineEnds) {
        if (const std::optional<char> c = LineEscape(text[q])) {
            view.Add(*c, p, 0, 0);
            return q + 1;
        }
    }
    // \u0070, \U00000070 or \u{70} for a printable character that is no
    // quote or backslash.
    if (const auto [code, length] = CodeEscapeAt(text, q); length > 0) {
        visits += length;
        if (code >= 0x20 && code < 0x7F && code != '"' && code != '\\') {
            view.Add(static_cast<char>(code), p, 0, 0);
            return q + length;
        }
    }
    for (; p < q; ++p) {
        view.Add('\\', p, 0, 0);
    }
    return q;
}

// The first round: backslash escapes, percent escapes and the literal ones.
View DecodeFirstRound(std::string_view text, bool lineEnds, std::size_t& visits) {
    View view;
    view.chars.reserve(text.size());
    view.depth.reserve(text.size());
    view.level.reserve(text.size());
    view.origin.reserve(text.size() + 1);
    std::size_t p = 0;
    while (p < text.size()) {
        ++visits;
        if (text[p] == '\\') {
            std::size_t q = p;
            while (q < text.size() && text[q] == '\\') {
                ++q;
                ++visits;
            }
            p = DecodeBackslashes(text, p, q, lineEnds, view, visits);
            continue;
        }
        const auto [c, length] = EscapeAt(text, p);
        if (length > 0) {
            visits += length;
            view.Add(c, p, 0, 1);
            p += length;
            continue;
        }
        view.Add(text[p], p, 0, 0);
        ++p;
    }
    view.origin.push_back(text.size());
    return view;
}

// A later round over the units of the one before: only percent escapes and
// the literal ones. False when nothing was left to decode.
bool DecodeAgain(View& view, std::uint8_t round, std::size_t& visits) {
    visits += view.chars.size();
    if (view.chars.find_first_of("%&\xEF") == std::string::npos) {
        return false;
    }
    View next;
    next.chars.reserve(view.chars.size());
    bool decoded = false;
    std::size_t p = 0;
    while (p < view.chars.size()) {
        ++visits;
        const auto [c, length] = EscapeAt(view.chars, p);
        if (length > 0) {
            visits += length;
            next.Add(c, view.origin[p], 0, round);
            p += length;
            decoded = true;
            continue;
        }
        next.Add(view.chars[p], view.origin[p], view.depth[p], view.level[p]);
        ++p;
    }
    next.origin.push_back(view.origin.back());
    if (decoded) {
        view = std::move(next);
    }
    return decoded;
}

}  // namespace

View DecodeView(std::string_view text, bool lineEnds, std::size_t& visits) {
    View view = DecodeFirstRound(text, lineEnds, visits);
    for (int round = 2; round <= kMaxEscapeRounds && DecodeAgain(view, static_cast<std::uint8_t>(round), visits);
         ++round) {
    }
    view.text = text;
    return view;
}

}  // namespace Gloamvale::Launcher::Redaction
