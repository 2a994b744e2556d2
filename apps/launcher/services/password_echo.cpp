#include "apps/launcher/services/password_echo.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// An escape of an escape ("&amp;lt;", "%2541") is decoded again, a few times at most.
constexpr int kMaxDecodeRounds = 4;
// "&" and up to ten more bytes to its ";".
constexpr std::size_t kMaxReferenceBytes = 11;

struct NamedReference {
    std::string_view name;
    char c;
};

constexpr std::array<NamedReference, 6> kNamedReferences = {{
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
}};

using Core::Ascii::HexDigitValue;

// One byte of a decoded text and the bytes [begin, end) of the text as it came
// that it stands for.
struct EchoUnit {
    char c;
    std::size_t begin;
    std::size_t end;
};

using EchoUnits = std::vector<EchoUnit>;

// The units may hold the password.
void WipeUnits(EchoUnits& units) {
    sodium_memzero(units.data(), units.capacity() * sizeof(EchoUnit));
    units.clear();
}

void AppendUtf8(EchoUnits& out, std::uint32_t code, std::size_t begin, std::size_t end) {
    const auto add = [&](std::uint32_t byte) { out.push_back({static_cast<char>(byte), begin, end}); };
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

// The code of a numeric reference's body ("#64", "#x40"), or nothing.
std::optional<std::uint32_t> NumericReferenceCode(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') {
        return std::nullopt;
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    for (const char c : digits) {
        const int value = hex ? HexDigitValue(c) : (Core::Ascii::IsDigit(c) ? c - '0' : -1);
        if (value < 0) {
            return std::nullopt;
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    }
    if (digits.empty() || code > 0x10FFFF) {
        return std::nullopt;
    }
    return code;
}

// The character reference at `pos` ("&lt;", "&#64;", "&#x40;"): its length in
// units, 0 when none stands there, and what it stands for appended to `out`.
std::size_t CharacterReferenceAt(std::span<const EchoUnit> units, std::size_t pos, EchoUnits& out) {
    std::string body;
    std::size_t semicolon = pos + 1;
    for (; semicolon < units.size() && semicolon - pos < kMaxReferenceBytes && units[semicolon].c != ';';
         ++semicolon) {
        body += units[semicolon].c;
    }
    if (semicolon >= units.size() || units[semicolon].c != ';') {
        return 0;
    }
    const std::size_t begin = units[pos].begin;
    const std::size_t end = units[semicolon].end;
    if (const std::optional<std::uint32_t> code = NumericReferenceCode(body)) {
        AppendUtf8(out, *code, begin, end);
        return semicolon - pos + 1;
    }
    for (const NamedReference& reference : kNamedReferences) {
        if (body.size() == reference.name.size() &&
            std::equal(body.begin(), body.end(), reference.name.begin(),
                       [](char a, char b) { return Core::Ascii::ToLower(a) == b; })) {
            out.push_back({reference.c, begin, end});
            return semicolon - pos + 1;
        }
    }
    return 0;
}

// One round of decoding; true when anything was decoded.
bool DecodeOnce(std::span<const EchoUnit> units, EchoUnits& out) {
    bool decoded = false;
    for (std::size_t pos = 0; pos < units.size();) {
        if (units[pos].c == '&') {
            if (const std::size_t length = CharacterReferenceAt(units, pos, out)) {
                pos += length;
                decoded = true;
                continue;
            }
        } else if (units[pos].c == '%' && units.size() - pos >= 3 && HexDigitValue(units[pos + 1].c) >= 0 &&
                   HexDigitValue(units[pos + 2].c) >= 0) {
            const int value = HexDigitValue(units[pos + 1].c) * 16 + HexDigitValue(units[pos + 2].c);
            out.push_back({static_cast<char>(value), units[pos].begin, units[pos + 2].end});
            pos += 3;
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
        units.push_back({text[i], i, i + 1});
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

bool IsLetterOrDigit(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c); }

// Which bytes take part in the comparison, besides letters and digits.
enum class EchoAlphabet { LettersAndDigits, WithPunctuation };

// What of a decoded text is compared: the bytes the window draws, letters
// folded, blanks dropped, and punctuation only when the alphabet keeps it.
// The mark's own byte never counts, so hiding a stretch adds nothing.
EchoUnits Compared(EchoUnits units, EchoAlphabet alphabet) {
    std::size_t kept = 0;
    for (const EchoUnit& unit : units) {
        const char c = unit.c;
        const bool drawn = Platform::IsDrawnTextByte(c) && c != ' ' && c != '\x7f' && c != kPasswordEchoMark[0];
        if (drawn && (IsLetterOrDigit(c) || alphabet == EchoAlphabet::WithPunctuation)) {
            units[kept++] = {Core::Ascii::ToLower(c), unit.begin, unit.end};
        }
    }
    sodium_memzero(units.data() + kept, (units.size() - kept) * sizeof(EchoUnit));
    units.resize(kept);
    return units;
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

// The password as the comparison sees it.
struct ComparedPassword {
    EchoUnits units;
    EchoAlphabet alphabet = EchoAlphabet::LettersAndDigits;
    std::size_t echoBytes = 0;    // the shortest stretch that counts
    std::vector<std::string> words;  // its runs of letters, lower case, short enough to be ordinary words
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

ComparedPassword ComparePassword(std::string_view password) {
    ComparedPassword compared;
    EchoUnits decoded = Decode(password);
    const auto lettersAndDigits = static_cast<std::size_t>(std::count_if(
        decoded.begin(), decoded.end(), [](const EchoUnit& unit) { return IsLetterOrDigit(unit.c); }));
    compared.alphabet =
        lettersAndDigits < kShortStretchBytes ? EchoAlphabet::WithPunctuation : EchoAlphabet::LettersAndDigits;
    compared.units = Compared(std::move(decoded), compared.alphabet);
    const std::size_t length = compared.units.size();
    const std::size_t half = std::clamp((length + 1) / 2, kShortStretchBytes, kLongStretchBytes);
    compared.echoBytes = std::min(length, half);
    compared.words = OrdinaryWords(password);
    return compared;
}

// One pass over the compared text. `kept` is what stays on screen, each byte
// with the automaton's match of the kept text up to it; a run of kept bytes
// that matches a long enough stretch is taken off `kept` once it ends, and
// its span joins `hidden`. The bytes after it then meet what stays before
// it, as they will on screen.
struct EchoScan {
    const StretchAutomaton& automaton;
    const ComparedPassword& password;
    std::string_view text;
    struct Kept {
        EchoUnit unit;
        StretchMatch match;
    };
    std::vector<Kept> kept;
    std::optional<std::size_t> echoStart;  // the first kept byte of the echo running now
    std::vector<std::pair<std::size_t, std::size_t>> hidden;
};

// The run is one word of the password, written plainly: the service's own
// word. The whole password never is.
bool IsOrdinaryWord(const EchoScan& scan, std::size_t first) {
    const std::size_t begin = scan.kept[first].unit.begin;
    const std::size_t end = scan.kept.back().unit.end;
    if (scan.kept.size() - first >= scan.password.units.size() || end - begin > kLongStretchBytes) {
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

void FinishEcho(EchoScan& scan) {
    const std::size_t first = *scan.echoStart;
    scan.echoStart.reset();
    if (IsOrdinaryWord(scan, first)) {
        return;
    }
    scan.hidden.emplace_back(scan.kept[first].unit.begin, scan.kept.back().unit.end);
    for (std::size_t i = first; i < scan.kept.size(); ++i) {
        sodium_memzero(&scan.kept[i], sizeof(EchoScan::Kept));
    }
    scan.kept.resize(first);
}

void Push(EchoScan& scan, const EchoUnit& unit) {
    const StretchMatch before = scan.kept.empty() ? StretchMatch{} : scan.kept.back().match;
    const StretchMatch match = Advance(scan.automaton, before, static_cast<unsigned char>(unit.c));
    scan.kept.push_back({unit, match});
    if (match.length >= scan.password.echoBytes) {
        const std::size_t start = scan.kept.size() - match.length;
        scan.echoStart = std::min(scan.echoStart.value_or(start), start);
    } else if (scan.echoStart) {
        // This byte ends the echo: take the echo off, then meet what stays before it.
        scan.kept.pop_back();
        FinishEcho(scan);
        Push(scan, unit);
    }
}

// The spans of `text` to hide, in no particular order and possibly nested.
std::vector<std::pair<std::size_t, std::size_t>> EchoSpans(std::string_view text, std::string_view password) {
    ComparedPassword compared = ComparePassword(password);
    if (compared.units.empty()) {
        return {};
    }
    const StretchAutomaton automaton = BuildAutomaton(compared.units);
    EchoUnits units = Compared(Decode(text), compared.alphabet);
    EchoScan scan{.automaton = automaton, .password = compared, .text = text};
    scan.kept.reserve(units.size());
    for (const EchoUnit& unit : units) {
        Push(scan, unit);
    }
    if (scan.echoStart) {
        FinishEcho(scan);
    }
    WipeUnits(units);
    WipeUnits(compared.units);
    for (std::string& word : compared.words) {
        Core::WipeSecret(word);
    }
    sodium_memzero(scan.kept.data(), scan.kept.capacity() * sizeof(EchoScan::Kept));
    return std::move(scan.hidden);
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

std::string NormaliseForEchoCheck(std::string_view text) {
    EchoUnits units = Compared(Decode(text), EchoAlphabet::LettersAndDigits);
    std::string normalised;
    normalised.reserve(units.size());
    for (const EchoUnit& unit : units) {
        normalised += unit.c;
    }
    WipeUnits(units);
    return normalised;
}

}  // namespace Gloamvale::Launcher
