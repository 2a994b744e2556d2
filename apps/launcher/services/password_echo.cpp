#include "apps/launcher/services/password_echo.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "apps/launcher/services/password_echo_text.h"
#include "core/ascii.h"
#include "core/secret_wipe.h"

namespace Gloamvale::Launcher {
namespace {

// A stretch this long gives the password away whatever its length...
constexpr std::size_t kLongStretchBytes = 8;
// ...and one shorter than this never does; a password no longer than this counts only whole.
constexpr std::size_t kShortStretchBytes = 4;
// No stretch of a password that is not there.
constexpr std::size_t kNeverEcho = static_cast<std::size_t>(-1);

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
        if (IsComparedPunctuation(unit.c)) {
            compared.punctuation[static_cast<unsigned char>(unit.c)] = true;
            compared.longestPunctuation = std::max(compared.longestPunctuation, ++run);
        } else {
            run = 0;
        }
    }
}

ComparedPassword ComparePassword(std::string_view password) {
    ComparedPassword compared;
    EchoUnits decoded = DecodeForEchoCheck(password);
    EchoUnits letters = ComparedForEchoCheck(decoded, EchoAlphabet::LettersAndDigits);
    compared.alphabet =
        letters.size() < kShortStretchBytes ? EchoAlphabet::WithPunctuation : EchoAlphabet::LettersAndDigits;
    EchoUnits units = ComparedForEchoCheck(decoded, compared.alphabet);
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
    EchoUnits decoded = DecodeForEchoCheck(text);
    EchoUnits units = ComparedForEchoCheck(decoded, compared.alphabet);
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

}  // namespace Gloamvale::Launcher
