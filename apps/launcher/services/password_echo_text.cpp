#include "apps/launcher/services/password_echo_text.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/ascii.h"
#include "platform/drawn_text.h"

namespace Gloamvale::Launcher {
namespace {

// An escape of an escape ("&amp;lt;", "%2541") is decoded again, a few times at most.
constexpr int kMaxDecodeRounds = 4;

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

struct NamedReference {
    std::string_view name;
    std::uint32_t code;
};

// HTML's core names and those of the accented letters of Latin-1 and of the
// Latin Extended-A letters HTML names, matched without regard to letter case
// (the comparison folds it anyway).
constexpr auto kNamedReferences = std::to_array<NamedReference>({
    {"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},     {"apos", '\''},    {"nbsp", 0xA0},
    {"agrave", 0xE0}, {"aacute", 0xE1}, {"acirc", 0xE2},  {"atilde", 0xE3},  {"auml", 0xE4},    {"aring", 0xE5},
    {"aelig", 0xE6},  {"ccedil", 0xE7}, {"egrave", 0xE8}, {"eacute", 0xE9},  {"ecirc", 0xEA},   {"euml", 0xEB},
    {"igrave", 0xEC}, {"iacute", 0xED}, {"icirc", 0xEE},  {"iuml", 0xEF},    {"eth", 0xF0},     {"ntilde", 0xF1},
    {"ograve", 0xF2}, {"oacute", 0xF3}, {"ocirc", 0xF4},  {"otilde", 0xF5},  {"ouml", 0xF6},    {"oslash", 0xF8},
    {"ugrave", 0xF9}, {"uacute", 0xFA}, {"ucirc", 0xFB},  {"uuml", 0xFC},    {"yacute", 0xFD},  {"thorn", 0xFE},
    {"yuml", 0xFF},   {"szlig", 0xDF},  {"oelig", 0x153}, {"scaron", 0x161}, {"zcaron", 0x17E}, {"times", 0xD7},
    {"divide", 0xF7},
});
constexpr std::size_t kLongestReferenceName = [] {
    std::size_t longest = 0;
    for (const NamedReference& reference : kNamedReferences) {
        longest = std::max(longest, reference.name.size());
    }
    return longest;
}();

// The plain letters a reader takes an accented Latin letter for: Latin-1 and
// Latin Extended-A, by ranges of code points.
struct LetterFold {
    std::uint32_t first;
    std::uint32_t last;
    std::string_view letters;
};

constexpr auto kLetterFolds = std::to_array<LetterFold>({
    {0xC0, 0xC5, "a"},   {0xC6, 0xC6, "ae"},  {0xC7, 0xC7, "c"},   {0xC8, 0xCB, "e"},      {0xCC, 0xCF, "i"},
    {0xD0, 0xD0, "d"},   {0xD1, 0xD1, "n"},   {0xD2, 0xD6, "o"},   {0xD8, 0xD8, "o"},      {0xD9, 0xDC, "u"},
    {0xDD, 0xDD, "y"},   {0xDE, 0xDE, "th"},  {0xDF, 0xDF, "ss"},  {0xE0, 0xE5, "a"},      {0xE6, 0xE6, "ae"},
    {0xE7, 0xE7, "c"},   {0xE8, 0xEB, "e"},   {0xEC, 0xEF, "i"},   {0xF0, 0xF0, "d"},      {0xF1, 0xF1, "n"},
    {0xF2, 0xF6, "o"},   {0xF8, 0xF8, "o"},   {0xF9, 0xFC, "u"},   {0xFD, 0xFD, "y"},      {0xFE, 0xFE, "th"},
    {0xFF, 0xFF, "y"},   {0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"},    {0x112, 0x11B, "e"},
    {0x11C, 0x123, "g"}, {0x124, 0x127, "h"}, {0x128, 0x131, "i"}, {0x132, 0x133, "ij"},   {0x134, 0x135, "j"},
    {0x136, 0x138, "k"}, {0x139, 0x142, "l"}, {0x143, 0x14B, "n"}, {0x14C, 0x151, "o"},    {0x152, 0x153, "oe"},
    {0x154, 0x159, "r"}, {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"},    {0x174, 0x175, "w"},
    {0x176, 0x178, "y"}, {0x179, 0x17E, "z"}, {0x17F, 0x17F, "s"}, {0x1E9E, 0x1E9E, "ss"},
});

std::string_view FoldedLetters(std::uint32_t code) {
    for (const LetterFold& fold : kLetterFolds) {
        if (code >= fold.first && code <= fold.last) {
            return fold.letters;
        }
    }
    return {};
}

using Core::Ascii::HexDigitValue;

// A code that names no character stands for the replacement character, which
// the window does not draw either.
void AppendUtf8(EchoUnits& out, std::uint32_t code, std::size_t begin, std::size_t end) {
    if (code == 0 || code > kLastCodePoint || (code >= 0xD800 && code <= 0xDFFF)) {
        code = kReplacementCharacter;
    }
    const auto add = [&](std::uint32_t byte) { out.push_back({static_cast<char>(byte), false, begin, end}); };
    if (code < 0x80) {
        add(code);
    } else if (code < 0x800) {
        add(0xC0 | (code >> 6));
        add(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        add(0xE0 | (code >> 12));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    } else {
        add(0xF0 | (code >> 18));
        add(0x80 | ((code >> 12) & 0x3F));
        add(0x80 | ((code >> 6) & 0x3F));
        add(0x80 | (code & 0x3F));
    }
}

char EchoByteAt(std::span<const EchoUnit> units, std::size_t pos) { return pos < units.size() ? units[pos].c : '\0'; }

// The value of the `count` hexadecimal digits at `pos`, or nothing.
std::optional<std::uint32_t> EchoHexAt(std::span<const EchoUnit> units, std::size_t pos, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigitValue(EchoByteAt(units, pos + i));
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A numeric reference at `pos` ("&#84;", "&#x54", "&#0000000084;"): digits
// of any number, the ";" optional, as HTML reads them. Its length, 0 when
// none stands there.
std::size_t EchoNumericReferenceAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    if (EchoByteAt(units, pos + 1) != '#') {
        return 0;
    }
    const bool hex = EchoByteAt(units, pos + 2) == 'x' || EchoByteAt(units, pos + 2) == 'X';
    const std::uint32_t base = hex ? 16 : 10;
    const std::size_t digits = pos + (hex ? 3 : 2);
    std::size_t at = digits;
    std::uint32_t code = 0;
    for (;; ++at) {
        const char c = EchoByteAt(units, at);
        const int value = hex ? HexDigitValue(c) : (Core::Ascii::IsDigit(c) ? c - '0' : -1);
        if (value < 0) {
            break;
        }
        // Past the last code point the value stays there: it names nothing however long it runs.
        code = std::min(code * base + static_cast<std::uint32_t>(value), kLastCodePoint + 1);
    }
    if (at == digits) {
        return 0;
    }
    if (EchoByteAt(units, at) == ';') {
        ++at;
    }
    AppendUtf8(out, code, units[pos].begin, units[at - 1].end);
    return at - pos;
}

// A named reference at `pos` ("&lt;", "&eacute;", "&lt" without its ";"):
// the longest name that the letters after "&" begin with. Its length, 0
// when none stands there.
std::size_t EchoNamedReferenceAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    std::size_t letters = 0;
    while (letters < kLongestReferenceName && Core::Ascii::IsLetter(EchoByteAt(units, pos + 1 + letters))) {
        ++letters;
    }
    const NamedReference* found = nullptr;
    for (const NamedReference& reference : kNamedReferences) {
        const std::size_t size = reference.name.size();
        const auto after = units.begin() + static_cast<std::ptrdiff_t>(pos + 1);
        if (size <= letters && (found == nullptr || size > found->name.size()) &&
            std::equal(reference.name.begin(), reference.name.end(), after,
                       [](char name, const EchoUnit& unit) { return name == Core::Ascii::ToLower(unit.c); })) {
            found = &reference;
        }
    }
    if (found == nullptr) {
        return 0;
    }
    std::size_t end = pos + 1 + found->name.size();
    if (EchoByteAt(units, end) == ';') {
        ++end;
    }
    AppendUtf8(out, found->code, units[pos].begin, units[end - 1].end);
    return end - pos;
}

// A Python "\U00000054" (eight digits) or a JavaScript "\u{54}" (one to six
// digits in braces) at `pos`. Its length, 0 when none stands there.
std::size_t EchoLongCodeEscapeAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    if (EchoByteAt(units, pos + 1) == 'U') {
        const std::optional<std::uint32_t> code = EchoHexAt(units, pos + 2, 8);
        if (!code) {
            return 0;
        }
        AppendUtf8(out, *code, units[pos].begin, units[pos + 9].end);
        return 10;
    }
    std::size_t digits = 0;
    while (digits < 6 && HexDigitValue(EchoByteAt(units, pos + 3 + digits)) >= 0) {
        ++digits;
    }
    if (EchoByteAt(units, pos + 2) != '{' || digits == 0 || EchoByteAt(units, pos + 3 + digits) != '}') {
        return 0;
    }
    const std::size_t end = pos + 3 + digits;
    AppendUtf8(out, *EchoHexAt(units, pos + 3, digits), units[pos].begin, units[end].end);
    return end + 1 - pos;
}

// A JSON or C escape at `pos`: "\u0054" (a surrogate pair as one
// character), "\x54", a byte, or the longer forms of Python and JavaScript.
// Its length, 0 when none stands there.
std::size_t EchoBackslashEscapeAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    const char kind = EchoByteAt(units, pos + 1);
    if (kind == 'U' || (kind == 'u' && EchoByteAt(units, pos + 2) == '{')) {
        return EchoLongCodeEscapeAt(units, pos, out);
    }
    if (kind == 'x') {
        const std::optional<std::uint32_t> byte = EchoHexAt(units, pos + 2, 2);
        if (!byte) {
            return 0;
        }
        out.push_back({static_cast<char>(*byte), false, units[pos].begin, units[pos + 3].end});
        return 4;
    }
    if (kind != 'u') {
        return 0;
    }
    const std::optional<std::uint32_t> code = EchoHexAt(units, pos + 2, 4);
    if (!code) {
        return 0;
    }
    const bool highSurrogate = *code >= 0xD800 && *code <= 0xDBFF;
    if (highSurrogate && EchoByteAt(units, pos + 6) == '\\' && EchoByteAt(units, pos + 7) == 'u') {
        const std::optional<std::uint32_t> low = EchoHexAt(units, pos + 8, 4);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00), units[pos].begin,
                       units[pos + 11].end);
            return 12;
        }
    }
    AppendUtf8(out, *code, units[pos].begin, units[pos + 5].end);
    return 6;
}

// A percent escape at `pos` ("%41"), a byte. Its length, 0 when none stands there.
std::size_t EchoPercentEscapeAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    const std::optional<std::uint32_t> byte = EchoHexAt(units, pos + 1, 2);
    if (!byte) {
        return 0;
    }
    out.push_back({static_cast<char>(*byte), false, units[pos].begin, units[pos + 2].end});
    return 3;
}

std::size_t EchoEscapeAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    switch (units[pos].c) {
        case '&':
            if (const std::size_t length = EchoNumericReferenceAt(units, pos, out)) {
                return length;
            }
            return EchoNamedReferenceAt(units, pos, out);
        case '%':
            return EchoPercentEscapeAt(units, pos, out);
        case '\\':
            return EchoBackslashEscapeAt(units, pos, out);
        default:
            return 0;
    }
}

// One round of decoding; true when anything was decoded.
bool DecodeOnce(std::span<const EchoUnit> units, EchoUnits& out) {
    bool decoded = false;
    for (std::size_t pos = 0; pos < units.size();) {
        if (const std::size_t length = EchoEscapeAt(units, pos, out)) {
            pos += length;
            decoded = true;
            continue;
        }
        out.push_back(units[pos]);
        ++pos;
    }
    return decoded;
}

// The character whose UTF-8 bytes start at `pos` and their count; a byte
// that starts no well-formed character stands alone for the Latin-1
// character of its value (as "%E9" or "\xE9" often mean).
std::pair<std::uint32_t, std::size_t> EchoCharacterAt(std::span<const EchoUnit> units, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(units[pos].c);
    const std::size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (count == 1 || pos + count > units.size()) {
        return {lead, 1};
    }
    std::uint32_t code = lead & (0x7F >> count);
    for (std::size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(units[pos + i].c);
        if ((next & 0xC0) != 0x80) {
            return {lead, 1};
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < kSmallest[count] || code > kLastCodePoint || (code >= 0xD800 && code <= 0xDFFF)) {
        return {lead, 1};
    }
    return {code, count};
}

bool IsLetterOrDigit(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c); }

// The window draws the byte, and it is neither a blank nor the mark's own byte.
bool IsDrawnMark(char c) {
    return Platform::IsDrawnTextByte(c) && c != ' ' && c != '\x7f' && c != kPasswordEchoMark[0];
}

}  // namespace

void WipeUnits(EchoUnits& units) {
    sodium_memzero(units.data(), units.capacity() * sizeof(EchoUnit));
    units.clear();
}

EchoUnits DecodeForEchoCheck(std::string_view text) {
    EchoUnits units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        units.push_back({text[i], false, i, i + 1});
    }
    for (int round = 0; round < kMaxDecodeRounds; ++round) {
        EchoUnits next;
        next.reserve(units.size());
        const bool changed = DecodeOnce(units, next);
        WipeUnits(units);
        units = std::move(next);
        if (!changed) {
            break;
        }
    }
    return units;
}

bool IsComparedPunctuation(char c) { return IsDrawnMark(c) && !IsLetterOrDigit(c); }

EchoUnits ComparedForEchoCheck(const EchoUnits& decoded, EchoAlphabet alphabet) {
    EchoUnits compared;
    compared.reserve(decoded.size());
    for (std::size_t pos = 0; pos < decoded.size();) {
        const char c = decoded[pos].c;
        if (static_cast<unsigned char>(c) < 0x80) {
            if (IsDrawnMark(c) && (IsLetterOrDigit(c) || alphabet == EchoAlphabet::WithPunctuation)) {
                compared.push_back({Core::Ascii::ToLower(c), false, decoded[pos].begin, decoded[pos].end});
            }
            ++pos;
            continue;
        }
        const auto [code, count] = EchoCharacterAt(decoded, pos);
        for (const char letter : FoldedLetters(code)) {
            compared.push_back({letter, true, decoded[pos].begin, decoded[pos + count - 1].end});
        }
        pos += count;
    }
    return compared;
}

}  // namespace Gloamvale::Launcher
