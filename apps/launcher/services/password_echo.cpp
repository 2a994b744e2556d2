#include "apps/launcher/services/password_echo.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/secret_wipe.h"
#include "platform/drawn_text.h"

namespace Gloamvale::Launcher {
namespace {

// A stretch this long gives the password away whatever its length...
constexpr std::size_t kLongStretchBytes = 8;
// ...and one shorter than this never does; a password no longer than this counts only whole.
constexpr std::size_t kShortStretchBytes = 4;
// No stretch of a password that is not there.
constexpr std::size_t kNeverEcho = static_cast<std::size_t>(-1);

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
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", 0xA0},     {"agrave", 0xE0},   {"aacute", 0xE1},   {"acirc", 0xE2},    {"atilde", 0xE3},
    {"auml", 0xE4},     {"aring", 0xE5},    {"aelig", 0xE6},    {"ccedil", 0xE7},   {"egrave", 0xE8},
    {"eacute", 0xE9},   {"ecirc", 0xEA},    {"euml", 0xEB},     {"igrave", 0xEC},   {"iacute", 0xED},
    {"icirc", 0xEE},    {"iuml", 0xEF},     {"eth", 0xF0},      {"ntilde", 0xF1},   {"ograve", 0xF2},
    {"oacute", 0xF3},   {"ocirc", 0xF4},    {"otilde", 0xF5},   {"ouml", 0xF6},     {"oslash", 0xF8},
    {"ugrave", 0xF9},   {"uacute", 0xFA},   {"ucirc", 0xFB},    {"uuml", 0xFC},     {"yacute", 0xFD},
    {"thorn", 0xFE},    {"yuml", 0xFF},     {"szlig", 0xDF},    {"oelig", 0x153},   {"scaron", 0x161},
    {"zcaron", 0x17E},  {"times", 0xD7},    {"divide", 0xF7},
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
    {0xC0, 0xC5, "a"},   {0xC6, 0xC6, "ae"},  {0xC7, 0xC7, "c"},   {0xC8, 0xCB, "e"},   {0xCC, 0xCF, "i"},
    {0xD0, 0xD0, "d"},   {0xD1, 0xD1, "n"},   {0xD2, 0xD6, "o"},   {0xD8, 0xD8, "o"},   {0xD9, 0xDC, "u"},
    {0xDD, 0xDD, "y"},   {0xDE, 0xDE, "th"},  {0xDF, 0xDF, "ss"},  {0xE0, 0xE5, "a"},   {0xE6, 0xE6, "ae"},
    {0xE7, 0xE7, "c"},   {0xE8, 0xEB, "e"},   {0xEC, 0xEF, "i"},   {0xF0, 0xF0, "d"},   {0xF1, 0xF1, "n"},
    {0xF2, 0xF6, "o"},   {0xF8, 0xF8, "o"},   {0xF9, 0xFC, "u"},   {0xFD, 0xFD, "y"},   {0xFE, 0xFE, "th"},
    {0xFF, 0xFF, "y"},   {0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"}, {0x112, 0x11B, "e"},
    {0x11C, 0x123, "g"}, {0x124, 0x127, "h"}, {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"},
    {0x136, 0x138, "k"}, {0x139, 0x142, "l"}, {0x143, 0x14B, "n"}, {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"},
    {0x154, 0x159, "r"}, {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"}, {0x174, 0x175, "w"},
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

// One byte of a decoded text and the bytes [begin, end) of the text as it came
// that it stands for. A folded byte is a plain letter standing for an
// accented one, which the window does not draw.
struct EchoUnit {
    char c;
    bool folded;
    std::size_t begin;
    std::size_t end;
};

using EchoUnits = std::vector<EchoUnit>;

// The units may hold the password.
void WipeUnits(EchoUnits& units) {
    sodium_memzero(units.data(), units.capacity() * sizeof(EchoUnit));
    units.clear();
}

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

EchoUnits Decode(std::string_view text) {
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

// Which bytes take part in the comparison, besides letters and digits.
enum class EchoAlphabet { LettersAndDigits, WithPunctuation };

// What of a decoded text is compared: the bytes the window draws, letters
// folded to lower case, blanks dropped, and punctuation only when the
// alphabet keeps it; each accented Latin letter as the folded plain letters
// a reader takes it for, other characters the window does not draw dropped.
// The mark's own byte never counts, so hiding a stretch adds nothing.
EchoUnits Compared(const EchoUnits& decoded, EchoAlphabet alphabet) {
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

// The stretches of the password, as a suffix automaton: state 0 is the
// empty stretch, and every path from it spells a stretch.
struct StretchAutomaton {
    struct State {
        int link = -1;
        std::size_t length = 0;
        std::array<int, 128> next{};  // 0: no such stretch (state 0 is never a target)
    };
    std::vector<State> states;
};

void ExtendAutomaton(StretchAutomaton& automaton, int& last, unsigned char c) {
    std::vector<StretchAutomaton::State>& s = automaton.states;
    const int current = static_cast<int>(s.size());
    s.push_back({.link = 0, .length = s[last].length + 1});
    int p = last;
    while (p != -1 && s[p].next[c] == 0) {
        s[p].next[c] = current;
        p = s[p].link;
    }
    if (p != -1) {
        const int q = s[p].next[c];
        if (s[p].length + 1 == s[q].length) {
            s[current].link = q;
        } else {
            const int clone = static_cast<int>(s.size());
            StretchAutomaton::State copy = s[q];
            copy.length = s[p].length + 1;
            s.push_back(copy);
            while (p != -1 && s[p].next[c] == q) {
                s[p].next[c] = clone;
                p = s[p].link;
            }
            s[q].link = clone;
            s[current].link = clone;
        }
    }
    last = current;
}

StretchAutomaton BuildAutomaton(const EchoUnits& password) {
    StretchAutomaton automaton;
    automaton.states.reserve(2 * password.size() + 1);
    automaton.states.push_back({});
    int last = 0;
    for (const EchoUnit& unit : password) {
        ExtendAutomaton(automaton, last, static_cast<unsigned char>(unit.c));
    }
    return automaton;
}

// Where a text's suffix stands in the password: the state of its longest
// ending that is a stretch of the password, and that ending's length.
struct StretchMatch {
    int state = 0;
    std::size_t length = 0;
};

StretchMatch Advance(const StretchAutomaton& automaton, StretchMatch match, unsigned char c) {
    const std::vector<StretchAutomaton::State>& s = automaton.states;
    while (match.state != 0 && s[match.state].next[c] == 0) {
        match.state = s[match.state].link;
        match.length = s[match.state].length;
    }
    if (const int next = s[match.state].next[c]; next != 0) {
        return StretchMatch{next, match.length + 1};
    }
    return StretchMatch{};
}

// The units of one of the two forms the comparison reads a text in: as
// the window draws it (accented letters left out) or as a reader takes it
// (accented letters as plain ones).
enum class EchoForm { Drawn, Folded };

EchoUnits FormOf(const EchoUnits& compared, EchoForm form) {
    EchoUnits units;
    for (const EchoUnit& unit : compared) {
        if (form == EchoForm::Folded || !unit.folded) {
            units.push_back(unit);
        }
    }
    return units;
}

// The shortest stretch of a password of `length` compared bytes that counts.
std::size_t EchoBytes(std::size_t length) {
    if (length == 0) {
        return kNeverEcho;
    }
    return std::min(length, std::clamp((length + 1) / 2, kShortStretchBytes, kLongStretchBytes));
}

// The password as the comparison sees it, in both forms.
struct ComparedPassword {
    EchoAlphabet alphabet = EchoAlphabet::LettersAndDigits;
    std::size_t drawnLength = 0;
    std::size_t foldedLength = 0;
    std::size_t drawnEchoBytes = kNeverEcho;
    std::size_t foldedEchoBytes = kNeverEcho;
    StretchAutomaton drawn;
    StretchAutomaton folded;
    std::vector<std::string> words;  // its runs of letters, lower case, short enough to be ordinary words
    // Its punctuation, which an echo found by its letters and digits takes
    // along at either end, and the longest run of it.
    std::array<bool, 128> punctuation{};
    std::size_t longestPunctuation = 0;
};

std::vector<std::string> OrdinaryWords(std::string_view password) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i <= password.size(); ++i) {
        if (i < password.size() && Core::Ascii::IsLetter(password[i])) {
            word += Core::Ascii::ToLower(password[i]);
            continue;
        }
        if (!word.empty() && word.size() <= kLongStretchBytes) {
            words.push_back(word);
        }
        Core::WipeSecret(word);
    }
    return words;
}

void NotePunctuation(ComparedPassword& compared, const EchoUnits& decoded) {
    std::size_t run = 0;
    for (const EchoUnit& unit : decoded) {
        if (unit.c == ' ') {
            continue;
        }
        if (IsDrawnMark(unit.c) && !IsLetterOrDigit(unit.c)) {
            compared.punctuation[static_cast<unsigned char>(unit.c)] = true;
            compared.longestPunctuation = std::max(compared.longestPunctuation, ++run);
        } else {
            run = 0;
        }
    }
}

ComparedPassword ComparePassword(std::string_view password) {
    ComparedPassword compared;
    EchoUnits decoded = Decode(password);
    EchoUnits letters = Compared(decoded, EchoAlphabet::LettersAndDigits);
    compared.alphabet =
        letters.size() < kShortStretchBytes ? EchoAlphabet::WithPunctuation : EchoAlphabet::LettersAndDigits;
    EchoUnits units = Compared(decoded, compared.alphabet);
    EchoUnits drawn = FormOf(units, EchoForm::Drawn);
    compared.drawnLength = drawn.size();
    compared.foldedLength = units.size();
    compared.drawnEchoBytes = EchoBytes(drawn.size());
    compared.foldedEchoBytes = EchoBytes(units.size());
    compared.drawn = BuildAutomaton(drawn);
    compared.folded = BuildAutomaton(units);
    compared.words = OrdinaryWords(password);
    if (compared.alphabet == EchoAlphabet::LettersAndDigits) {
        NotePunctuation(compared, decoded);
    }
    for (EchoUnits* wiped : {&decoded, &letters, &units, &drawn}) {
        WipeUnits(*wiped);
    }
    return compared;
}

void WipePassword(ComparedPassword& compared) {
    for (StretchAutomaton* automaton : {&compared.drawn, &compared.folded}) {
        sodium_memzero(automaton->states.data(), automaton->states.capacity() * sizeof(StretchAutomaton::State));
    }
    for (std::string& word : compared.words) {
        Core::WipeSecret(word);
    }
    sodium_memzero(compared.punctuation.data(), compared.punctuation.size());
}

// One pass over the compared text. `kept` is what stays on screen, each byte
// with the automata's matches of the kept text up to it, in both forms; a
// run of kept bytes that matches a long enough stretch in either form is
// taken off `kept` once it ends, and its span joins `hidden`. The bytes after
// it then meet what stays before it, as they will on screen.
struct EchoScan {
    const ComparedPassword& password;
    std::string_view text;
    std::span<const EchoUnit> units;
    std::vector<std::size_t> nextDrawn;  // for each unit, the next one the window draws
    struct Kept {
        EchoUnit unit;
        StretchMatch drawn;
        StretchMatch folded;
        std::size_t drawnCount;  // kept units the window draws, up to this one
    };
    std::vector<Kept> kept;
    std::vector<std::size_t> drawnKept;     // where in `kept` those lie
    std::optional<std::size_t> echoStart;  // the first kept byte of the echo running now
    std::vector<std::pair<std::size_t, std::size_t>> hidden;
    // The last look past accented letters: the drawn unit looked at, the
    // match before it and the answer, as a run of them asks the same.
    struct LookPast {
        std::size_t next;
        StretchMatch drawn;
        bool inside;
    };
    std::optional<LookPast> lookedPast;
};

// The run is one word of the password, written plainly: the service's own
// word. The whole password never is.
bool IsOrdinaryWord(const EchoScan& scan, std::size_t first) {
    const std::size_t begin = scan.kept[first].unit.begin;
    const std::size_t end = scan.kept.back().unit.end;
    const std::size_t drawnBefore = first == 0 ? 0 : scan.kept[first - 1].drawnCount;
    const bool whole = scan.kept.size() - first >= scan.password.foldedLength ||
                       scan.kept.back().drawnCount - drawnBefore >= scan.password.drawnLength;
    if (whole || end - begin > kLongStretchBytes) {
        return false;
    }
    const std::string_view written = scan.text.substr(begin, end - begin);
    if (!std::all_of(written.begin(), written.end(), Core::Ascii::IsLetter)) {
        return false;
    }
    return std::any_of(scan.password.words.begin(), scan.password.words.end(), [&](const std::string& word) {
        return word.size() == written.size() &&
               std::equal(word.begin(), word.end(), written.begin(),
                          [](char a, char b) { return a == Core::Ascii::ToLower(b); });
    });
}

void PopKept(EchoScan& scan) {
    if (!scan.kept.back().unit.folded) {
        scan.drawnKept.pop_back();
    }
    sodium_memzero(&scan.kept.back(), sizeof(EchoScan::Kept));
    scan.kept.pop_back();
}

void FinishEcho(EchoScan& scan) {
    const std::size_t first = *scan.echoStart;
    scan.echoStart.reset();
    if (IsOrdinaryWord(scan, first)) {
        return;
    }
    scan.hidden.emplace_back(scan.kept[first].unit.begin, scan.kept.back().unit.end);
    while (scan.kept.size() > first) {
        PopKept(scan);
    }
}

// Where the echo that the last kept byte ends begins, in either form, when
// that byte ends one.
std::optional<std::size_t> EchoEndingHere(const EchoScan& scan) {
    const EchoScan::Kept& last = scan.kept.back();
    std::optional<std::size_t> start;
    if (last.folded.length >= scan.password.foldedEchoBytes) {
        start = scan.kept.size() - last.folded.length;
    }
    if (!last.unit.folded && last.drawn.length >= scan.password.drawnEchoBytes) {
        const std::size_t drawnStart = scan.drawnKept[scan.drawnKept.size() - last.drawn.length];
        start = std::min(start.value_or(drawnStart), drawnStart);
    }
    return start;
}

// An accented letter, which the window does not draw, stands inside the
// echo it draws when the next byte it draws carries the drawn stretch on
// past it (a stretch of two bytes at least, so that it reaches back).
bool InsideDrawnEcho(EchoScan& scan, std::size_t index, StretchMatch drawn) {
    const std::size_t next = scan.nextDrawn[index];
    if (next >= scan.units.size() || drawn.length == 0) {
        return false;
    }
    if (const auto& last = scan.lookedPast;
        last && last->next == next && last->drawn.state == drawn.state && last->drawn.length == drawn.length) {
        return last->inside;
    }
    const StretchMatch after = Advance(scan.password.drawn, drawn, static_cast<unsigned char>(scan.units[next].c));
    const bool inside = after.length >= std::max<std::size_t>(scan.password.drawnEchoBytes, 2);
    scan.lookedPast = EchoScan::LookPast{next, drawn, inside};
    return inside;
}

void Push(EchoScan& scan, std::size_t index) {
    const EchoUnit& unit = scan.units[index];
    const auto c = static_cast<unsigned char>(unit.c);
    EchoScan::Kept entry{.unit = unit, .drawn = {}, .folded = {}, .drawnCount = 0};
    if (!scan.kept.empty()) {
        entry.drawn = scan.kept.back().drawn;
        entry.folded = scan.kept.back().folded;
        entry.drawnCount = scan.kept.back().drawnCount;
    }
    entry.folded = Advance(scan.password.folded, entry.folded, c);
    if (!unit.folded) {
        entry.drawn = Advance(scan.password.drawn, entry.drawn, c);
        ++entry.drawnCount;
        scan.drawnKept.push_back(scan.kept.size());
    }
    scan.kept.push_back(entry);
    if (const std::optional<std::size_t> start = EchoEndingHere(scan)) {
        scan.echoStart = std::min(scan.echoStart.value_or(*start), *start);
        return;
    }
    if (!scan.echoStart || (unit.folded && InsideDrawnEcho(scan, index, entry.drawn))) {
        return;
    }
    // This byte ends the echo: take the echo off, then meet what stays before it.
    PopKept(scan);
    FinishEcho(scan);
    Push(scan, index);
}

std::vector<std::size_t> NextDrawn(std::span<const EchoUnit> units) {
    std::vector<std::size_t> next(units.size());
    std::size_t following = units.size();
    for (std::size_t i = units.size(); i-- > 0;) {
        next[i] = following;
        if (!units[i].folded) {
            following = i;
        }
    }
    return next;
}

// An echo found by the password's letters and digits takes along the
// password's punctuation next to it (blanks between do not count), so that
// no "<" or "&" of the password is left standing at its ends.
void TakePunctuationAlong(std::vector<std::pair<std::size_t, std::size_t>>& spans, const EchoUnits& decoded,
                          const ComparedPassword& password) {
    if (password.longestPunctuation == 0) {
        return;
    }
    const auto isPasswordPunctuation = [&](const EchoUnit& unit) {
        const auto c = static_cast<unsigned char>(unit.c);
        return c < password.punctuation.size() && password.punctuation[c];
    };
    const auto firstFrom = [&](std::size_t offset) {
        return static_cast<std::size_t>(
            std::partition_point(decoded.begin(), decoded.end(),
                                 [&](const EchoUnit& unit) { return unit.begin < offset; }) -
            decoded.begin());
    };
    for (auto& [begin, end] : spans) {
        std::size_t taken = 0;
        for (std::size_t i = firstFrom(end); i < decoded.size() && taken < password.longestPunctuation; ++i) {
            if (isPasswordPunctuation(decoded[i])) {
                end = decoded[i].end;
                ++taken;
            } else if (decoded[i].c != ' ') {
                break;
            }
        }
        taken = 0;
        for (std::size_t i = firstFrom(begin); i-- > 0 && taken < password.longestPunctuation;) {
            if (isPasswordPunctuation(decoded[i])) {
                begin = decoded[i].begin;
                ++taken;
            } else if (decoded[i].c != ' ') {
                break;
            }
        }
    }
}

// The spans of `text` to hide, in no particular order and possibly nested.
std::vector<std::pair<std::size_t, std::size_t>> EchoSpans(std::string_view text, std::string_view password) {
    ComparedPassword compared = ComparePassword(password);
    if (compared.foldedLength == 0) {
        WipePassword(compared);
        return {};
    }
    EchoUnits decoded = Decode(text);
    EchoUnits units = Compared(decoded, compared.alphabet);
    EchoScan scan{.password = compared, .text = text, .units = units, .nextDrawn = NextDrawn(units)};
    scan.kept.reserve(units.size());
    for (std::size_t index = 0; index < units.size(); ++index) {
        Push(scan, index);
    }
    if (scan.echoStart) {
        FinishEcho(scan);
    }
    TakePunctuationAlong(scan.hidden, decoded, compared);
    WipeUnits(decoded);
    WipeUnits(units);
    WipePassword(compared);
    sodium_memzero(scan.kept.data(), scan.kept.capacity() * sizeof(EchoScan::Kept));
    return std::move(scan.hidden);
}

// The text as it compares in one form: letters and digits only, lower case.
std::string FormText(std::string_view text, EchoForm form) {
    EchoUnits compared = Compared(Decode(text), EchoAlphabet::LettersAndDigits);
    std::string normalised;
    normalised.reserve(compared.size());
    for (const EchoUnit& unit : compared) {
        if (form == EchoForm::Folded || !unit.folded) {
            normalised += unit.c;
        }
    }
    WipeUnits(compared);
    return normalised;
}

}  // namespace

std::string HidePasswordEchoes(std::string_view text, std::string_view password) {
    const std::vector<std::pair<std::size_t, std::size_t>> spans = EchoSpans(text, password);
    if (spans.empty()) {
        return std::string(text);
    }
    // How many spans cover each byte, by the differences at their ends.
    std::vector<int> coverChange(text.size() + 1, 0);
    for (const auto& [begin, end] : spans) {
        ++coverChange[begin];
        --coverChange[end];
    }
    std::string shown;
    shown.reserve(text.size());
    int cover = 0;
    bool inMark = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        cover += coverChange[i];
        if (cover > 0) {
            if (!inMark) {
                shown += kPasswordEchoMark;
            }
            inMark = true;
        } else {
            shown += text[i];
            inMark = false;
        }
    }
    return shown;
}

bool EchoesPassword(std::string_view text, std::string_view password) { return !EchoSpans(text, password).empty(); }

std::string NormaliseForEchoCheck(std::string_view text) { return FormText(text, EchoForm::Drawn); }

std::string FoldedForEchoCheck(std::string_view text) { return FormText(text, EchoForm::Folded); }

}  // namespace Gloamvale::Launcher
