#include "apps/launcher/diagnostics/redaction_floor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/diagnostics/redaction_scan.h"
#include "apps/launcher/diagnostics/redaction_secret_keys.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

using Core::Ascii::IsDigit;
using Core::Ascii::IsLetter;
using Core::Ascii::ToLower;

constexpr std::size_t kMarkerByte = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kMarker = "<redacted>";

// A text between two expressions: each byte's place in the input, or
// kMarkerByte for a byte of a marker an earlier expression wrote.
struct Traced {
    std::string text;
    std::vector<std::size_t> from;
};

// One match: the text before `value` is the kept group, [value, end) is
// replaced.
struct FloorMatch {
    std::size_t begin = 0;
    std::size_t value = 0;
    std::size_t end = 0;
    std::size_t assignment = 0;  // just after the ":" or "=" of a key-value
};

struct Reader {
    std::string_view text;
    std::size_t* visits;

    std::size_t size() const { return text.size(); }
    char operator[](std::size_t i) const {
        ++*visits;
        return text[i];
    }
};

// `word` (lowercase) at `pos` in any letter case. The expressions' words
// are short, so comparing one reads a few bytes at most, and is not counted.
bool WordAt(const Reader& r, std::size_t pos, std::string_view word) {
    if (pos + word.size() > r.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (ToLower(r.text[pos + k]) != word[k]) {
            return false;
        }
    }
    return true;
}

// The letters the expressions' words begin with.
bool MayBeginWord(const Reader& r, std::size_t pos, std::string_view letters) {
    return pos < r.size() && letters.find(ToLower(r.text[pos])) != std::string_view::npos;
}

// The length of "(?:access|refresh|session)?token" at `pos`, 0 if none.
std::size_t TokenWordAt(const Reader& r, std::size_t pos) {
    if (!MayBeginWord(r, pos, "arst")) {
        return 0;
    }
    for (const std::string_view prefix : {"access", "refresh", "session"}) {
        if (WordAt(r, pos, prefix) && WordAt(r, pos + prefix.size(), "token")) {
            return prefix.size() + 5;
        }
    }
    return WordAt(r, pos, "token") ? 5 : 0;
}

// The length of "<head>[_-]?<tail>" at `pos`, 0 if none.
std::size_t JoinedSecretWordAt(const Reader& r, std::size_t pos, std::string_view head, std::string_view tail) {
    if (!WordAt(r, pos, head)) {
        return 0;
    }
    std::size_t at = pos + head.size();
    if (at < r.size() && (r.text[at] == '_' || r.text[at] == '-') && WordAt(r, at + 1, tail)) {
        return head.size() + 1 + tail.size();
    }
    return WordAt(r, at, tail) ? head.size() + tail.size() : 0;
}

// The length of the key-value expression's secret word at `pos`, 0 if none.
std::size_t SecretWordAt(const Reader& r, std::size_t pos) {
    if (!MayBeginWord(r, pos, "arstpc")) {
        return 0;
    }
    if (const std::size_t token = TokenWordAt(r, pos)) {
        return token;
    }
    for (const std::string_view word : {"password", "secret"}) {
        if (WordAt(r, pos, word)) {
            return word.size();
        }
    }
    constexpr std::array<std::array<std::string_view, 2>, 3> kJoined = {
        {{"private", "key"}, {"api", "key"}, {"connection", "string"}}};
    for (const auto& [head, tail] : kJoined) {
        if (const std::size_t length = JoinedSecretWordAt(r, pos, head, tail)) {
            return length;
        }
    }
    return 0;
}

// Where the characters a match may begin with stand: the text's start
// (nothing taken), then one that is no letter, digit or underscore.
template <typename KeyFrom>
std::optional<FloorMatch> MatchFromStart(const Reader& r, std::size_t start, KeyFrom keyFrom) {
    if (start == 0) {
        if (std::optional<FloorMatch> match = keyFrom(std::size_t{0})) {
            return match;
        }
    }
    if (start < r.size() && !IsWordChar(r[start])) {
        return keyFrom(start + 1);
    }
    return std::nullopt;
}

std::size_t SkipSpace(const Reader& r, std::size_t at) {
    while (at < r.size() && IsSpace(r[at])) {
        ++at;
    }
    return at;
}

// The next quote at or after `at`, remembered so that no byte is searched
// twice.
struct QuoteSearch {
    std::size_t searchedFrom = kMarkerByte;
    std::size_t found = kMarkerByte;

    std::size_t NextFrom(const Reader& r, std::size_t at) {
        if (searchedFrom != kMarkerByte && at >= searchedFrom && (found == kMarkerByte || found >= at)) {
            return found;
        }
        searchedFrom = at;
        found = kMarkerByte;
        for (std::size_t i = at; i < r.size(); ++i) {
            if (r[i] == '"') {
                found = i;
                break;
            }
        }
        return found;
    }
};

// ("[^"]*"|[^,\r\n}\s]+) at `at`: where the value ends, none when empty.
std::optional<std::size_t> KeyValueValueEnd(const Reader& r, std::size_t at, QuoteSearch& quotes) {
    if (at >= r.size()) {
        return std::nullopt;
    }
    if (r[at] == '"') {
        if (const std::size_t close = quotes.NextFrom(r, at + 1); close != kMarkerByte) {
            return close + 1;
        }
    }
    std::size_t end = at;
    while (end < r.size() && !(r[end] == ',' || r[end] == '}' || IsSpace(r[end]))) {
        ++end;
    }
    return end > at ? std::optional<std::size_t>(end) : std::nullopt;
}

std::optional<FloorMatch> KeyValueMatchAt(const Reader& r, std::size_t start, QuoteSearch& quotes) {
    return MatchFromStart(r, start, [&](std::size_t at) -> std::optional<FloorMatch> {
        if (at < r.size() && r[at] == '"') {
            ++at;
        }
        const std::size_t word = SecretWordAt(r, at);
        if (word == 0) {
            return std::nullopt;
        }
        at += word;
        if (at < r.size() && r[at] == '"') {
            ++at;
        }
        at = SkipSpace(r, at);
        if (at >= r.size() || (r[at] != ':' && r[at] != '=')) {
            return std::nullopt;
        }
        const std::size_t assignment = at + 1;
        const std::size_t value = SkipSpace(r, assignment);
        const std::optional<std::size_t> end = KeyValueValueEnd(r, value, quotes);
        if (!end) {
            return std::nullopt;
        }
        return FloorMatch{start, value, *end, assignment};
    });
}

std::optional<FloorMatch> QueryTokenMatchAt(const Reader& r, std::size_t start, QuoteSearch&) {
    return MatchFromStart(r, start, [&](std::size_t at) -> std::optional<FloorMatch> {
        const std::size_t word = TokenWordAt(r, at);
        if (word == 0 || at + word >= r.size() || r[at + word] != '=') {
            return std::nullopt;
        }
        const std::size_t value = at + word + 1;
        std::size_t end = value;
        while (end < r.size() && !(r[end] == '&' || r[end] == '"' || IsSpace(r[end]))) {
            ++end;
        }
        return end > value ? std::optional<FloorMatch>(FloorMatch{start, value, end, value}) : std::nullopt;
    });
}

bool IsLocalPartChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool IsDomainChar(char c) { return IsLetter(c) || IsDigit(c) || c == '.' || c == '-'; }

// The address whose "@" is at `at`, its local part beginning no earlier
// than `from`: the longest domain that ends in "." and two letters or more.
std::optional<FloorMatch> AddressAround(const Reader& r, std::size_t from, std::size_t at) {
    std::size_t begin = at;
    while (begin > from && IsLocalPartChar(r[begin - 1])) {
        --begin;
    }
    if (begin == at) {
        return std::nullopt;
    }
    std::size_t domainEnd = at + 1;
    while (domainEnd < r.size() && IsDomainChar(r[domainEnd])) {
        ++domainEnd;
    }
    for (std::size_t dot = domainEnd; dot > at + 2;) {
        --dot;
        if (r[dot] != '.') {
            continue;
        }
        std::size_t end = dot + 1;
        while (end < domainEnd && IsLetter(r[end])) {
            ++end;
        }
        if (end - dot > 2) {
            return FloorMatch{begin, begin, end, begin};
        }
    }
    return std::nullopt;
}

// The first address at or after `from`. `nextAt` remembers where the
// search for an "@" stands.
std::optional<FloorMatch> NextAddress(const Reader& r, std::size_t from, std::size_t& nextAt) {
    for (nextAt = std::max(nextAt, from); nextAt < r.size(); ++nextAt) {
        if (r[nextAt] != '@') {
            continue;
        }
        if (std::optional<FloorMatch> match = AddressAround(r, from, nextAt)) {
            return match;
        }
    }
    return std::nullopt;
}

// The value without its quotes (as written: a quote of JSON inside JSON
// has its backslashes) and the marks that close a field after it.
std::string_view BareValue(std::string_view value) {
    constexpr std::string_view kQuotes = "\"'\\";
    constexpr std::string_view kClosing = "\"'\\.,;)";
    while (!value.empty() && kQuotes.find(value.front()) != std::string_view::npos) {
        value.remove_prefix(1);
    }
    while (!value.empty() && kClosing.find(value.back()) != std::string_view::npos) {
        value.remove_suffix(1);
    }
    return value;
}

// A value that is, as a whole, one state word. A state of two words is
// one value where the expression's word ends after its first: "not" (its
// quotes before it aside) and " stored" after it, the word ending there.
bool IsWholeState(std::string_view text, std::size_t value, std::size_t end) {
    const std::string_view whole = text.substr(value, end - value);
    if (IsStateWord(BareValue(whole))) {
        return true;
    }
    constexpr std::string_view kSecondWord = " stored";
    const std::size_t quotes = whole.find_first_not_of("\"'\\");
    const std::size_t after = end + kSecondWord.size();
    return quotes != std::string_view::npos && HasWord(whole.substr(quotes), "not") && after <= text.size() &&
           HasWord(text.substr(end, kSecondWord.size()), kSecondWord) &&
           (after == text.size() || text[after] == ',' || text[after] == '}' || IsSpace(text[after]));
}

// A raw line end stands between the ":" or "=" and the value.
bool BeginsOnALaterLine(std::string_view text, const FloorMatch& match) {
    return text.substr(match.assignment, match.value - match.assignment).find_first_of("\r\n") !=
           std::string_view::npos;
}

// Hands each match, as the standard replace-all finds them, to `mark` with
// the text it was found in.
template <typename Next, typename Mark>
void ForEachMatch(const Traced& in, Next next, Mark mark) {
    std::size_t from = 0;
    while (std::optional<FloorMatch> match = next(from)) {
        mark(in, *match);
        from = match->end;
    }
}

// Replaces every match as the standard replace-all does, handing each one to
// `mark`; none when nothing matched.
template <typename Next, typename Mark>
std::optional<Traced> ReplaceEvery(const Traced& in, std::string_view marker, Next next, Mark mark) {
    Traced out;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (std::optional<FloorMatch> match = next(from)) {
        mark(in, *match);
        out.text.append(in.text, copied, match->value - copied);
        out.from.insert(out.from.end(), in.from.begin() + static_cast<std::ptrdiff_t>(copied),
                        in.from.begin() + static_cast<std::ptrdiff_t>(match->value));
        out.text += marker;
        out.from.insert(out.from.end(), marker.size(), kMarkerByte);
        copied = match->end;
        from = match->end;
    }
    if (copied == 0 && from == 0) {
        return std::nullopt;
    }
    out.text.append(in.text, copied, std::string::npos);
    out.from.insert(out.from.end(), in.from.begin() + static_cast<std::ptrdiff_t>(copied), in.from.end());
    return out;
}

// The leftmost match of `at` from `from` on.
template <typename At>
std::optional<FloorMatch> Leftmost(const Reader& r, std::size_t from, At at) {
    for (std::size_t start = from; start < r.size(); ++start) {
        if (std::optional<FloorMatch> match = at(start)) {
            return match;
        }
    }
    return std::nullopt;
}

void MarkBytes(const Traced& in, std::size_t begin, std::size_t end, FloorKind kind, std::vector<FloorKind>& floor) {
    for (std::size_t k = begin; k < end; ++k) {
        if (in.from[k] != kMarkerByte && !IsShapeCharacter(in.text[k])) {
            floor[in.from[k]] = kind;
        }
    }
}

Traced ApplyTokenExpressions(Traced text, std::vector<FloorKind>& floor, FloorReads& reads) {
    const auto markValue = [&floor](bool laterLineKept) {
        return [&floor, laterLineKept](const Traced& in, const FloorMatch& match) {
            if (IsWholeState(in.text, match.value, match.end) || (laterLineKept && BeginsOnALaterLine(in.text, match))) {
                return;
            }
            MarkBytes(in, match.value, match.end, FloorKind::Token, floor);
        };
    };
    for (const bool keyValue : {true, false}) {
        const Reader r{text.text, &reads.visits};
        reads.bytes += text.text.size();
        QuoteSearch quotes;
        const auto at = [&](std::size_t start) {
            return keyValue ? KeyValueMatchAt(r, start, quotes) : QueryTokenMatchAt(r, start, quotes);
        };
        if (std::optional<Traced> replaced = ReplaceEvery(
                text, kMarker, [&](std::size_t from) { return Leftmost(r, from, at); }, markValue(keyValue))) {
            text = std::move(*replaced);
        }
    }
    return text;
}

// The kind of the floor byte that `at` of the text was copied from.
FloorKind LeftAt(const std::vector<Origin>& origin, const std::vector<FloorKind>& floor, std::size_t at) {
    return origin[at].copied ? floor[origin[at].at] : FloorKind::None;
}

// The backslash at `at` escapes the byte after it: an odd run of them ends there.
bool EscapingBackslash(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (run <= at && text[at - run] == '\\') {
        ++run;
    }
    return run % 2 == 1;
}

// The escape that the byte at `at` is part of: a backslash and the byte it
// escapes, or "\uXXXX" whole; none when the byte stands in no escape.
std::optional<std::pair<std::size_t, std::size_t>> EscapeAround(std::string_view text, std::size_t at) {
    for (std::size_t back = 1; back <= 5 && back <= at; ++back) {
        const std::size_t slash = at - back;
        if (text[slash] != '\\' || !EscapingBackslash(text, slash)) {
            continue;
        }
        const bool unicode = slash + 6 <= text.size() && text[slash + 1] == 'u' &&
                             std::all_of(text.begin() + static_cast<std::ptrdiff_t>(slash + 2),
                                         text.begin() + static_cast<std::ptrdiff_t>(slash + 6), Core::Ascii::IsHexDigit);
        if (back == 1 || unicode) {
            return std::make_pair(slash, unicode ? slash + 6 : slash + 2);
        }
    }
    return std::nullopt;
}

}  // namespace

bool IsShapeCharacter(char c) {
    return IsSpace(c) || std::string_view("\"'\\{}[]:,").find(c) != std::string_view::npos;
}

std::vector<FloorKind> FloorOf(std::string_view input, bool tokens, bool emails, FloorReads& reads) {
    std::size_t& visits = reads.visits;
    std::vector<FloorKind> floor(input.size(), FloorKind::None);
    if (!tokens && !emails) {
        return floor;
    }
    Traced text{std::string(input), std::vector<std::size_t>(input.size())};
    for (std::size_t i = 0; i < input.size(); ++i) {
        text.from[i] = i;
    }
    if (tokens) {
        text = ApplyTokenExpressions(std::move(text), floor, reads);
    }
    if (emails) {
        const Reader r{text.text, &visits};
        reads.bytes += text.text.size();
        std::size_t nextAt = 0;
        ForEachMatch(
            text, [&](std::size_t from) { return NextAddress(r, from, nextAt); },
            [&floor](const Traced& in, const FloorMatch& match) {
                MarkBytes(in, match.value, match.end, FloorKind::Email, floor);
            });
    }
    return floor;
}

}  // namespace Gloamvale::Launcher::Redaction

namespace Gloamvale::Launcher::Redaction {
namespace {

// Whether a string of the line is open before a byte, reading the text
// forward once: a plain quote opens or closes one, a line end closes it.
struct OpenString {
    std::string_view text;
    std::size_t at = 0;
    bool open = false;
    std::size_t backslashes = 0;

    bool Before(std::size_t pos) {
        for (; at < pos; ++at) {
            const char c = text[at];
            if (c == '"' && backslashes % 2 == 0) {
                open = !open;
            } else if (IsLineEnd(c)) {
                open = false;
            }
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        return open;
    }
};

// The run [begin, end) outside a string stands where a JSON value does:
// after a member's key ("\"key\":") or after "[" or ",", and before ",",
// "]", "}" or its line's end.
bool StandsForAValue(std::string_view text, std::size_t begin, std::size_t end) {
    const auto blankBefore = [text](std::size_t at) {
        while (at > 0 && IsBlankOnLine(text[at - 1])) {
            --at;
        }
        return at;
    };
    const std::size_t before = blankBefore(begin);
    std::size_t after = end;
    while (after < text.size() && IsBlankOnLine(text[after])) {
        ++after;
    }
    const bool opens = before > 0 && (text[before - 1] == '[' || text[before - 1] == ',' ||
                                      (text[before - 1] == ':' && blankBefore(before - 1) > 0 &&
                                       text[blankBefore(before - 1) - 1] == '"'));
    return opens && (after == text.size() || std::string_view(",]}\r\n").find(text[after]) != std::string_view::npos);
}

// The marker, written bare or in quotes of any depth, ends `text`.
bool EndsWithMarker(std::string_view text, std::string_view marker) {
    while (!text.empty() && (text.back() == '"' || text.back() == '\\')) {
        text.remove_suffix(1);
    }
    return text.ends_with(marker);
}

bool BeginsWithMarker(std::string_view text, std::string_view marker) {
    while (!text.empty() && (text.front() == '"' || text.front() == '\\')) {
        text.remove_prefix(1);
    }
    return text.starts_with(marker);
}

// The run of floor bytes of one kind that begins at `begin`: it goes on
// over blanks and colons between bytes of its kind ("C:/S") and over the
// backslash of an escape whose letter is one, and takes the whole of a
// JSON escape it begins or ends inside.
std::pair<std::size_t, std::size_t> RunAt(std::string_view text, const std::vector<Origin>& origin,
                                          const std::vector<FloorKind>& floor, std::size_t begin) {
    const FloorKind kind = LeftAt(origin, floor, begin);
    std::size_t end = begin + 1;
    for (std::size_t next = end; next < text.size(); ++next) {
        const bool escapeOfKind = text[next] == '\\' && next + 1 < text.size() && EscapingBackslash(text, next) &&
                                  LeftAt(origin, floor, next + 1) == kind;
        if (LeftAt(origin, floor, next) == kind) {
            end = next + 1;
        } else if (text[next] != ' ' && text[next] != '\t' && text[next] != ':' && !escapeOfKind) {
            break;
        }
    }
    if (const auto escape = EscapeAround(text, begin); escape && origin[escape->first].copied) {
        begin = escape->first;
    }
    if (const auto escape = EscapeAround(text, end - 1)) {
        end = std::max(end, escape->second);
    }
    return {begin, end};
}

}  // namespace

std::string HideFloorLeft(std::string_view text, const std::vector<Origin>& origin,
                          const std::vector<FloorKind>& floor, const FloorMarkers& markers, FloorHidden& hidden) {
    std::string out;
    std::size_t copied = 0;
    OpenString strings{text};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const FloorKind kind = LeftAt(origin, floor, i);
        if (kind == FloorKind::None) {
            continue;
        }
        auto [begin, end] = RunAt(text, origin, floor, i);
        begin = std::max(begin, copied);
        const std::string_view marker = kind == FloorKind::Email ? markers.email : markers.token;
        out.append(text, copied, begin - copied);
        // A marker of the same kind beside the run, in quotes or not, stands
        // for it too.
        const bool besideMarker = (begin > 0 && !origin[begin - 1].copied && EndsWithMarker(out, marker)) ||
                                  (!origin[end].copied && BeginsWithMarker(text.substr(end), marker));
        if (!besideMarker) {
            // A JSON value stays a value: the marker is written as a string.
            const bool value = !strings.Before(begin) && StandsForAValue(text, begin, end);
            out.append(value ? "\"" : "").append(marker).append(value ? "\"" : "");
        }
        hidden.spans.emplace_back(origin[begin].at, origin[end - 1].at + 1);
        (kind == FloorKind::Email ? hidden.emails : hidden.tokens) = true;
        copied = end;
        i = end - 1;
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace Gloamvale::Launcher::Redaction
