#include "apps/launcher/diagnostics/redaction_values.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

// A value may end before the unit at `pos`: the end of the text, white
// space, or punctuation that closes or separates.
bool IsValueBoundary(const Scan& s, std::size_t pos) {
    if (pos >= s.size()) {
        return true;
    }
    const char c = s[pos];
    return IsSpace(c) || c == ',' || c == ';' || c == ':' || c == ']' || c == '}' || c == ')' || c == '"' ||
           c == '\'' || c == '\\';
}

// A line end written as such, not as an escape.
bool IsLiteralLineEnd(const Scan& s, std::size_t pos) { return IsLineEnd(s[pos]) && s.Literal(pos); }

// The string that opens with the quote at `open`, of depth d: one past its
// closing quote of the same depth, or the position of a shallower quote
// when the string it stands in ends first. A string closes on its line (a
// line end written as \n belongs to it): none for a plain string that does
// not; a deeper one runs to the end of its line.
std::optional<std::size_t> StringEnd(const Scan& s, PassMemory& memory, std::size_t open) {
    const std::uint8_t depth = s.Depth(open);
    const auto unclosed = [depth](std::size_t lineEnd) {
        return depth == 0 ? std::nullopt : std::optional<std::size_t>(lineEnd);
    };
    if (open >= memory.unclosedFrom[depth] && open < memory.unclosedTo[depth]) {
        return unclosed(memory.unclosedTo[depth]);
    }
    std::size_t i = open + 1;
    std::optional<std::size_t> firstQuote;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsLineEnd(c) && s.Literal(i)) {
            break;
        }
        if (c != '"') {
            continue;
        }
        if (s.Depth(i) == depth) {
            return i + 1;
        }
        if (s.Depth(i) < depth) {
            return i;
        }
        firstQuote = firstQuote.value_or(i);
    }
    memory.unclosedFrom[depth] = open;
    memory.unclosedTo[depth] = i;
    // The line was read to its end: the next quote on it from here is known.
    memory.quoteSearchFrom = open;
    memory.quoteSearchTo = firstQuote.value_or(i);
    memory.quoteFound = firstQuote.has_value();
    return unclosed(i);
}

// The next quote of any depth after `open` on its line.
std::optional<std::size_t> NextQuoteOnLine(const Scan& s, PassMemory& memory, std::size_t open) {
    if (open >= memory.quoteSearchFrom && open < memory.quoteSearchTo) {
        return memory.quoteFound ? std::optional<std::size_t>(memory.quoteSearchTo) : std::nullopt;
    }
    std::size_t i = open + 1;
    bool found = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        found = c == '"';
        if (found || (IsLineEnd(c) && s.Literal(i))) {
            break;
        }
    }
    memory.quoteSearchFrom = open;
    memory.quoteSearchTo = i;
    memory.quoteFound = found;
    return memory.quoteFound ? std::optional<std::size_t>(i) : std::nullopt;
}

// Where a single-quoted value opening at `open` closes on its line: one past
// a quote that a boundary follows. Two quotes in a row stand for one quote
// inside the value, as YAML writes it ('ab''c').
std::optional<std::size_t> SingleQuoteEnd(const Scan& s, PassMemory& memory, std::size_t open) {
    if (open >= memory.unclosedSingleFrom && open < memory.unclosedSingleTo) {
        return std::nullopt;
    }
    std::size_t i = open + 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsLineEnd(c) && s.Literal(i)) {
            break;
        }
        if (c != '\'') {
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '\'' && i + 2 < s.size() && !IsValueBoundary(s, i + 2)) {
            ++i;
            continue;
        }
        if (IsValueBoundary(s, i + 1)) {
            return i + 1;
        }
    }
    memory.unclosedSingleFrom = open;
    memory.unclosedSingleTo = i;
    return std::nullopt;
}

// The first literal line end from `pos`, or the end of the text.
std::size_t LineEndFrom(const Scan& s, std::size_t pos) {
    while (pos < s.size() && !IsLiteralLineEnd(s, pos)) {
        ++pos;
    }
    return pos;
}

// One past the bracket that closes the array or object opening at `open`;
// where the string it stands in ends (a quote shallower than `strings`) when
// that comes first; the end of its line when `oneLine` (a structure outside
// a JSON document). A structure over lines holds no records on the lines
// after its first, and so ends with its first line, when it never closes or
// when any of its lines breaks it: a bracket of the other kind, a string
// written with backslashes (JSON inside JSON, which never crosses a line end
// as written) or a string that does not close on its line.
std::size_t StructureEnd(const Scan& s, PassMemory& memory, std::size_t open, std::uint8_t strings, bool oneLine) {
    std::string brackets;  // the ones open, innermost last
    std::size_t i = open;
    std::optional<std::size_t> firstLineEnd;
    bool escaped = false;  // the unit follows a backslash that escapes it
    bool broken = false;
    while (i < s.size()) {
        if (broken && firstLineEnd) {
            return *firstLineEnd;
        }
        const char c = s[i];
        const bool written = !escaped;
        escaped = c == '\\' && written && s.Literal(i);
        if (c == '"' && s.Depth(i) < strings) {
            return i;
        }
        if (IsLineEnd(c) && s.Literal(i)) {
            if (oneLine || broken) {
                return i;
            }
            // No string runs on past a line end as written.
            firstLineEnd = firstLineEnd ? firstLineEnd : i;
            strings = 0;
        }
        if (c == '"') {
            const std::optional<std::size_t> end = StringEnd(s, memory, i);
            if (!end || *end <= i) {
                broken = true;
                i = LineEndFrom(s, i);
                continue;
            }
            // A string of any depth that runs to its line's end closes not.
            const bool closed = *end > i + 1 && s[*end - 1] == '"' && s.Depth(*end - 1) == s.Depth(i);
            const bool toLineEnd = !closed && (*end >= s.size() || IsLiteralLineEnd(s, *end));
            broken = broken || toLineEnd || s.Depth(i) > 0;
            i = *end;
            continue;
        }
        if (!written) {
            // "\]" is text: a bracket written with a backslash is none.
        } else if (c == '[' || c == '{') {
            brackets += c;
        } else if (c == ']' || c == '}') {
            broken = broken || brackets.back() != (c == ']' ? '[' : '{');
            brackets.pop_back();
            if (brackets.empty()) {
                return broken && firstLineEnd ? *firstLineEnd : i + 1;
            }
        }
        ++i;
    }
    return firstLineEnd.value_or(s.size());
}

// How far an unquoted value runs. A word ends at a comma, "}" or white
// space. A phrase (a password) may hold blanks, so it runs on over its line
// up to the next field; so does a cookie header, whose pairs "; " joins. An
// authorization header runs to the end of its line, over the fields of its
// scheme (Digest, AWS4-HMAC-SHA256) and their quoted values.
enum class ValueShape { Word, Phrase, Cookie, Line };

// A JSON key of any characters ("@type", "$schema", "2fa", "a,b", "we\"ird")
// opens with the quote at `open`: the next quote on the line closes it at the
// same depth, and ":" (or, unless `colonOnly`, "=") follows.
bool QuotedKeyFollows(const Scan& s, std::size_t open, bool colonOnly) {
    const std::uint8_t depth = s.Depth(open);
    std::size_t close = open + 1;
    for (; close < s.size(); ++close) {
        const char c = s[close];
        if ((c == '"' && s.Depth(close) <= depth) || IsLineEnd(c)) {
            break;
        }
    }
    if (close >= s.size() || s[close] != '"' || s.Depth(close) != s.Depth(open)) {
        return false;
    }
    std::size_t i = close + 1;
    while (i < s.size() && IsBlankOnLine(s[i])) {
        ++i;
    }
    return i < s.size() && (s[i] == ':' || (!colonOnly && s[i] == '=' && i + 1 < s.size() && s[i + 1] != '='));
}

// Another field begins after the separators at `pos`: a " | " column, or
// (but in a header line) a key and ":" or "=".
bool FieldFollows(const Scan& s, std::size_t pos, ValueShape shape, std::size_t& separatorsEnd) {
    std::size_t i = pos;
    bool blank = false;
    bool bar = false;
    bool semicolon = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c != ' ' && c != '\t' && c != ',' && c != ';' && c != '|') {
            break;
        }
        blank = blank || c == ' ' || c == '\t';
        bar = bar || c == '|';
        semicolon = semicolon || c == ';';
    }
    separatorsEnd = i;
    if (bar && blank) {
        return true;
    }
    if (shape == ValueShape::Line || (shape == ValueShape::Cookie && semicolon)) {
        return false;
    }
    // A cookie list folded with ", " goes on over its next "name=value"; a
    // field written "key:" ends it.
    const bool colonOnly = shape == ValueShape::Cookie;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        if (s[i] == '"' && QuotedKeyFollows(s, i, colonOnly)) {
            return true;
        }
        ++i;
    }
    if (i >= s.size() || !(Core::Ascii::IsLetter(s[i]) || s[i] == '_')) {
        return false;
    }
    while (i < s.size() && IsKeyChar(s[i])) {
        ++i;
    }
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        ++i;
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c != ' ' && c != '\t') {
            break;
        }
    }
    // "=" then a value; "==" ends base64 ("Basic dXNlcg==").
    return i < s.size() && (s[i] == ':' || (!colonOnly && s[i] == '=' && i + 1 < s.size() && s[i + 1] != '='));
}

// One past the quote that closes the quoted field value opening at `open`
// on its line; the line end when it does not close there, or the quote of
// the string it stands in when that ends first.
std::size_t FieldQuoteEnd(const Scan& s, std::size_t open) {
    const std::uint8_t depth = s.Depth(open);
    std::size_t i = open + 1;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (IsLineEnd(c)) {
            break;
        }
        if (c == '"' && s.Depth(i) <= depth) {
            return s.Depth(i) == depth ? i + 1 : i;
        }
    }
    return i;
}

// A parameter of a query, fragment or form body ("name=" or "name[]=")
// begins after the "&" at `pos`: the value before it ends there.
bool ParameterFollows(const Scan& s, std::size_t pos) {
    std::size_t i = pos + 1;
    if (i >= s.size() || !IsKeyChar(s[i])) {
        return false;
    }
    // As written: "&%74oken%3D" is no parameter of this query.
    while (i < s.size() && (IsKeyChar(s[i]) || s[i] == '[' || s[i] == ']') && s.Literal(i)) {
        ++i;
    }
    return i < s.size() && s[i] == '=' && s.Literal(i);
}

// The unit `c` at `pos` is an "&" that ends a value of a query, fragment or
// form body: the next parameter is a neighbour, not the secret.
bool EndsAtParameter(const Scan& s, std::size_t pos, char c, bool parameters) {
    return parameters && c == '&' && s.Literal(pos) && ParameterFollows(s, pos);
}

// An unquoted value of the given shape. It ends before a bracket it did not
// open and before the quote that ends the string it stands in (one shallower
// than `strings`, the strings open at its start); in a header line a deeper
// quote after "=" opens a quoted value of the header. With `parameters` it
// ends before the next parameter of a query, fragment or form body.
std::size_t UnquotedEnd(const Scan& s, std::size_t begin, ValueShape shape, std::uint8_t strings, bool parameters) {
    std::size_t depth = 0;
    std::size_t i = begin;
    while (i < s.size()) {
        const char c = s[i];
        if ((shape == ValueShape::Word ? EndsUnquotedValue(c) : IsLineEnd(c)) || EndsAtParameter(s, i, c, parameters)) {
            break;
        }
        if (c == '"' && s.Depth(i) < strings) {
            break;
        }
        if (shape == ValueShape::Line && c == '"' && i > begin && s[i - 1] == '=') {
            i = FieldQuoteEnd(s, i);
            continue;
        }
        if (c == '[' || c == '(' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
            --depth;
        } else if ((c == ']' || c == ')' || c == '}' || c == '"') && i > begin && IsValueBoundary(s, i + 1)) {
            break;
        } else if (shape != ValueShape::Word && (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|')) {
            std::size_t separatorsEnd = 0;
            if (FieldFollows(s, i, shape, separatorsEnd)) {
                break;
            }
            i = separatorsEnd;
            continue;
        }
        ++i;
    }
    // Separators after the last word belong to what follows ("true," before
    // a line end).
    while (i > begin &&
           std::string_view(shape != ValueShape::Word ? " \t,;" : " \t").find(s[i - 1]) != std::string_view::npos) {
        --i;
    }
    return i;
}

ValueShape ShapeOf(const KeyClass& key, const ValueContext& where) {
    // A JSON value without quotes is one word, or a phrase for the keys
    // whose values hold blanks; a URL query's value is one word.
    if (where.jsonMember) {
        return key.kind >= SecretKey::Authorization ? ValueShape::Phrase : ValueShape::Word;
    }
    if (where.prose && key.phraseInProse) {
        return ValueShape::Phrase;
    }
    switch (key.kind) {
        case SecretKey::Authorization:
            return ValueShape::Line;
        case SecretKey::Cookie:
            return ValueShape::Cookie;
        case SecretKey::Password:
            return where.queryParameter ? ValueShape::Word : ValueShape::Phrase;
        default:
            return ValueShape::Word;
    }
}

// A sentence may end right after a word ("expired.", "/srv/gv/share,").
std::string_view WithoutSentenceEnd(std::string_view word) {
    while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';' || word.back() == ')')) {
        word.remove_suffix(1);
    }
    return word;
}

bool IsPathChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '/' || c == '.' || c == '_' || c == '-';
}

// An absolute folder or file, the working folder a shell or sudo writes;
// base64 ("/x+y=") is none.
bool IsAbsolutePath(std::string_view word) {
    return word.starts_with("/") && std::all_of(word.begin(), word.end(), IsPathChar);
}

// "401", "HTTP" or "HTTP/1.1" (before its status).
bool IsHttpStatus(std::string_view word) {
    if (word.size() == 3 && word[0] >= '1' && word[0] <= '5' && IsDigits(word)) {
        return true;
    }
    if (word.size() < 4 || !HasWord(word.substr(0, 4), "http")) {
        return false;
    }
    const std::string_view version = word.substr(4);
    return version.empty() ||
           (version.size() >= 2 && version[0] == '/' && std::all_of(version.begin() + 1, version.end(), [](char c) {
                return Core::Ascii::IsDigit(c) || c == '.';
            }));
}

// Every unit of [begin, end) is its character as written: a fact hides
// behind no escape ("token: /srv/%2Fshare" is no folder as written).
bool WrittenAsIs(const Scan& s, std::size_t begin, std::size_t end) {
    for (; begin < end; ++begin) {
        if (!s.Literal(begin)) {
            return false;
        }
    }
    return true;
}

// In prose ("token: expired (http 401)") a value whose first word is a
// status word or an HTTP status tells what happened, not the secret; after
// a short key word so does a small count ("pin: 3 attempts left"): a PIN or
// one-time code has at least four digits.
bool IsProseFact(std::string_view firstWord, const KeyClass& key) {
    const std::string_view word = WithoutSentenceEnd(firstWord);
    return IsHttpStatus(word) || (key.shortWord && IsDigits(word) && word.size() < 4);
}

// "http 401", "HTTP/1.1 401" or "401": what the host answered, written in
// brackets after a value.
bool IsBracketedHttpStatus(std::string_view inside) {
    const std::size_t blank = inside.rfind(' ');
    const std::string_view status = blank == std::string_view::npos ? inside : inside.substr(blank + 1);
    const bool httpWord = blank == std::string_view::npos || IsHttpStatus(inside.substr(0, blank));
    return httpWord && status.size() == 3 && IsHttpStatus(status);
}

// The first word of the value [begin, end), which ends at a blank written
// as such ("%20" and "\u0020" are part of it).
std::size_t FirstWordEnd(const Scan& s, std::size_t begin, std::size_t end) {
    std::size_t i = begin;
    while (i < end && !BlankAsWritten(s, i)) {
        ++i;
    }
    return i;
}

// In prose the value whose first word is [begin, wordEnd) begins with a
// fact about its secret.
bool IsLeadingProseFact(const Scan& s, std::size_t begin, std::size_t wordEnd, const KeyClass& key) {
    return WrittenAsIs(s, begin, wordEnd) && IsProseFact(s.Slice(begin, wordEnd), key);
}

// Where the state word or phrase that the value [begin, end) begins with
// ends: the whole value, or in prose its first word [begin, wordEnd)
// (without a sentence's end) or a state of several words; none when it
// begins with no state.
std::optional<std::size_t> LeadingStateEnd(const Scan& s, std::size_t begin, std::size_t end, std::size_t wordEnd,
                                           const ValueContext& where) {
    // A state hides behind no escape ("token:%53et" is no "Set" as written).
    if (IsStateWord(s.Slice(begin, end)) && WrittenAsIs(s, begin, end)) {
        return end;
    }
    if (!where.prose) {
        return std::nullopt;
    }
    const std::string_view word = WithoutSentenceEnd(s.Slice(begin, wordEnd));
    if (WrittenAsIs(s, begin, wordEnd) && IsStateWord(word)) {
        return begin + word.size();
    }
    if (const std::size_t phrase = LeadingStatePhrase(s.Slice(begin, end));
        phrase > 0 && WrittenAsIs(s, begin, begin + phrase)) {
        return begin + phrase;
    }
    return std::nullopt;
}

// Where an HTTP status at the end of [begin, end) begins ("too short (400)",
// "not stored (http 404)"): the blanks before it; `end` when none stands there.
std::size_t BeforeHttpStatus(const Scan& s, std::size_t begin, std::size_t end) {
    if (end - begin < 6 || s[end - 1] != ')') {
        return end;
    }
    std::size_t open = end - 1;
    while (open > begin && s[open] != '(') {
        --open;
    }
    if (s[open] != '(' || !IsBracketedHttpStatus(s.Slice(open + 1, end - 1))) {
        return end;
    }
    std::size_t blanks = open;
    while (blanks > begin && BlankAsWritten(s, blanks - 1)) {
        --blanks;
    }
    return blanks > begin && blanks < open ? blanks : end;
}

// The longest HTTP status in brackets: "(HTTP/1.1 401)".
constexpr std::size_t kLongestBracketedStatus = 16;

// Nothing but the end of the value follows a state word that ends at `pos`
// ("token: present; expires_in=3600"): the end of the line or the text, a
// sentence's end, a comma, semicolon, "&", column or closing bracket, the
// quote that closes it or the string it stands in, an HTTP status in
// brackets ("expired (http 401)"), or the next field. Anything else makes
// the state word the first word of a longer value ("set to S1"), a secret.
bool OnlyValueEndAfter(const Scan& s, std::size_t pos, std::uint8_t strings, bool statusAllowed = true) {
    std::size_t i = pos;
    while (i < s.size() && s[i] == '.') {
        ++i;
    }
    const std::size_t glued = i;
    while (i < s.size() && BlankAsWritten(s, i)) {
        ++i;
    }
    if (i >= s.size() || IsLineEnd(s[i])) {
        return true;
    }
    const char c = s[i];
    if (std::string_view(",;&|)]}").find(c) != std::string_view::npos) {
        return true;
    }
    if (c == '"' || c == '\'') {
        return i == glued || (c == '"' && s.Depth(i) < strings);
    }
    if (i == glued) {
        return false;
    }
    if (c == '(' && statusAllowed) {
        std::size_t close = i + 1;
        while (close < s.size() && close - i <= kLongestBracketedStatus && s[close] != ')' && !IsLineEnd(s[close])) {
            ++close;
        }
        return close < s.size() && s[close] == ')' && IsBracketedHttpStatus(s.Slice(i + 1, close)) &&
               OnlyValueEndAfter(s, close + 1, strings, false);
    }
    std::size_t separatorsEnd = 0;
    return FieldFollows(s, glued, ValueShape::Phrase, separatorsEnd);
}

// The schemes of an authorization header: after any secret key the
// credential that follows the scheme word is taken with it.
constexpr std::array<std::string_view, 4> kSchemeWords = {"basic", "bearer", "digest", "negotiate"};

// The end of the credential after a scheme word that ends at `end`, or `end`.
std::size_t AfterSchemeWord(const Scan& s, std::size_t begin, std::size_t end, std::uint8_t strings) {
    const std::string_view word = s.Slice(begin, end);
    if (std::none_of(kSchemeWords.begin(), kSchemeWords.end(),
                     [word](std::string_view scheme) { return HasWord(word, scheme); })) {
        return end;
    }
    std::size_t credential = end;
    while (credential < s.size() && (s[credential] == ' ' || s[credential] == '\t')) {
        ++credential;
    }
    if (credential == end || credential >= s.size()) {
        return end;
    }
    // Digest writes its fields, with quoted values, up to the line end.
    const ValueShape shape = HasWord(word, "digest") ? ValueShape::Line : ValueShape::Word;
    const std::size_t credentialEnd = UnquotedEnd(s, credential, shape, strings, false);
    return credentialEnd > credential ? credentialEnd : end;
}

// The unit is written as an escape of one letter ("\n", "\\t").
bool EndsAsLetterEscape(const Scan& s, std::size_t pos) {
    return std::string_view("bfnrtv").find(s.WrittenLast(pos)) != std::string_view::npos;
}

// The least an unquoted value takes, whatever its shape: up to a comma,
// "}", white space or the plain quote that ends the string it stands in,
// without the brackets, quotes and separators that close what it stands in
// ("[token=abc]"); with `parameters` up to the next parameter. A quote
// written with backslashes ends no word: where JSON inside JSON is not
// decoded, text glued to it ("abc\"x") is the value's.
// Which of PassMemory::words a word read in a string or not, up to the next
// parameter or not, is kept in.
std::size_t WordReading(std::uint8_t strings, bool parameters) { return (strings > 0 ? 1 : 0) + (parameters ? 2 : 0); }

// A word read before whose units a word read the way `reading` says, which
// has opened a bracket or not (`opens`), runs over from `at`: where a word
// stops depends on the unit alone, and on how it is read only at a quote or
// "&"; a word that has opened no bracket still has none open past them.
const WordRead* WordReadBefore(const PassMemory& memory, std::size_t at, std::size_t reading, bool opens) {
    const auto over = [&](std::size_t r) {
        const WordRead& word = memory.words[r];
        return at >= word.from && at < word.stop && (r == reading || word.plain) && (!opens || !word.closes);
    };
    if (over(reading)) {
        return &memory.words[reading];
    }
    for (std::size_t r = 0; r < memory.words.size(); ++r) {
        if (over(r)) {
            return &memory.words[r];
        }
    }
    return nullptr;
}

// Where the marks that close a field, read back from `end`, end as a word
// read before was trimmed of them, when `end` stands among them.
std::optional<std::size_t> TrimmedBefore(const PassMemory& memory, std::size_t end, bool opens) {
    for (const WordRead& word : memory.words) {
        if (end > word.trimmed && end <= word.stop && (!opens || !word.closes)) {
            return word.trimmed;
        }
    }
    return std::nullopt;
}

std::size_t WordEnd(const Scan& s, PassMemory& memory, std::size_t begin, std::uint8_t strings, bool parameters) {
    const std::size_t reading = WordReading(strings, parameters);
    std::size_t end = begin;
    std::size_t unclosed = 0;  // brackets the word opened and has not closed
    bool opens = false;        // the word holds an opening bracket
    bool closes = false;       // and a closing one
    bool plain = true;         // and no quote or "&"
    // The stretch after the word's last opening bracket: where it begins,
    // and whether a closing bracket, a quote or "&" stands in it.
    std::size_t tail = begin;
    bool tailCloses = false;
    bool tailPlain = true;
    for (; end < s.size(); ++end) {
        if (const WordRead* before = WordReadBefore(memory, end, reading, opens)) {
            plain = plain && before->plain;
            closes = closes || before->closes;
            tailPlain = tailPlain && before->plain;
            tailCloses = tailCloses || before->closes;
            const bool sameReading = before == &memory.words[reading];
            end = before->stop;
            if (sameReading || end >= s.size()) {
                break;
            }
        }
        // A unit decoded from a percent or unicode escape is part of the
        // value as written ("abc%20def", "abc%2C", "abc\u0020def"); a line
        // end or tab written "\n" or "\t" ends it.
        const char c = s[end];
        if ((EndsUnquotedValue(c) && s.Level(end) == 0 && (s.Literal(end) || EndsAsLetterEscape(s, end))) ||
            (c == '"' && s.Depth(end) == 0 && strings > 0) || EndsAtParameter(s, end, c, parameters)) {
            break;
        }
        plain = plain && c != '"' && c != '&';
        tailPlain = tailPlain && c != '"' && c != '&';
        if (c == '(' || c == '[') {
            ++unclosed;
            opens = true;
            tail = end + 1;
            tailCloses = false;
            tailPlain = true;
        } else if (c == ')' || c == ']') {
            unclosed -= unclosed > 0 ? 1 : 0;
            closes = true;
            tailCloses = true;
        }
    }
    // A closing bracket the word opened stays with it ("(a)"). What ends a
    // field is so as written: "\u0027" is part of the word. The marks a
    // word read before was trimmed of are not read again.
    const std::size_t stop = end;
    while (end > begin && s.Level(end - 1) == 0) {
        if (const std::optional<std::size_t> trimmed = TrimmedBefore(memory, end, opens)) {
            end = std::max(*trimmed, begin);
            continue;
        }
        const char c = s[end - 1];
        if (!s.Literal(end - 1) && s.WrittenLast(end - 1) != c) {
            break;
        }
        const bool closesItsOwn = (c == ')' || c == ']') && opens && unclosed == 0 && end - 1 > begin &&
                                  s.Slice(begin, end - 1).find(c == ')' ? '(' : '[') != std::string_view::npos;
        if (closesItsOwn || std::string_view("\"')]};,").find(c) == std::string_view::npos) {
            break;
        }
        --end;
    }
    // Past a word's last opening bracket, with no closing one after it, a
    // word ends and is trimmed there as one that opened none ("(;;;").
    if (!opens) {
        memory.words[reading] = WordRead{begin, stop, end, plain, closes};
    } else if (!tailCloses && end >= tail) {
        memory.words[reading] = WordRead{tail, stop, end, tailPlain, false};
    }
    return end;
}

}  // namespace

// How far a token key's value runs in a query ("token=a,b&x=1"): up to the
// next parameter (an "&" as written: "%26" is part of the value), a quote
// or white space not written as a percent escape, without the separators and
// brackets that end a field after it. A key inside a value read before
// ("token=a,token=b&x=1") takes the end found then: its value is not read
// again.
std::size_t QueryValueEnd(const Scan& s, PassMemory& memory, std::size_t begin) {
    if (begin >= memory.queryValueFrom && begin <= memory.queryValueStop) {
        return std::max(begin, memory.queryValueEnd);
    }
    std::size_t end = begin;
    for (; end < s.size(); ++end) {
        const char c = s[end];
        if ((c == '&' && s.Literal(end)) || ((c == '"' || IsSpace(c)) && s.Level(end) == 0)) {
            break;
        }
    }
    memory.queryValueFrom = begin;
    memory.queryValueStop = end;
    // Each unit read once: a run of separators may be long.
    while (end > begin && s.Level(end - 1) == 0 &&
           std::string_view(",;])}'").find(s[end - 1]) != std::string_view::npos) {
        --end;
    }
    memory.queryValueEnd = end;
    return end;
}

namespace {

// In a query, a fragment or a form body a value ends before the next parameter.
bool EndsAtParameters(const ValueContext& where) { return where.equals && !where.jsonMember; }

// What a value that opens with a double quote holds: `read` false when it
// is read as a word instead (a string that does not close on its line);
// else `match`, none when the quotes hold nothing to take.
struct QuotedValue {
    bool read = false;
    std::optional<Match> match;
};

QuotedValue InDoubleQuotes(const Scan& s, PassMemory& memory, std::size_t begin) {
    if (const std::optional<std::size_t> end = StringEnd(s, memory, begin)) {
        const bool closed = *end > begin + 1 && s[*end - 1] == '"' && s.Depth(*end - 1) == s.Depth(begin);
        if (closed) {
            if (*end - 1 == begin + 1) {
                // "": nothing to hide, unless the closing quote is written
                // after backslashes of the value ("\\"), which go.
                const std::uint8_t depth = s.Depth(*end - 1);
                const std::size_t written = s.view.origin[*end] - s.view.origin[*end - 1];
                if (depth < 16 && written > (std::size_t{1} << depth)) {
                    return {true, Match{*end - 1, *end - 1, std::nullopt, true}};
                }
                return {true, std::nullopt};
            }
            return {true, Match{begin + 1, *end - 1, std::nullopt, true}};
        }
        return {true, *end > begin + 1 ? std::optional<Match>(Match{begin, *end}) : std::nullopt};
    }
    // A string that does not close on its line: up to a quote written
    // behind backslashes there, which a reader that does not know JSON
    // takes for its end.
    if (const std::optional<std::size_t> quote = NextQuoteOnLine(s, memory, begin)) {
        return {true, Match{begin, *quote + 1}};
    }
    return {};
}

// Where the value that begins at `begin` ends to a reader that does not
// decode JSON inside JSON, for which a quote written with backslashes is
// none: after the quotes (double ones of the strings open there, `strings`)
// and the blanks and line ends written as JSON escapes it begins with, the
// word up to the next comma, "}" or white space; `begin` when no word
// follows. A percent escape ("%0A") is text to that reader, part of the word.
std::size_t UndecodedWordEnd(const Scan& s, PassMemory& memory, std::size_t begin, std::uint8_t strings,
                             bool parameters) {
    std::size_t from = begin;
    while (from < s.size() && ((s[from] == '"' && s.Depth(from) >= strings) || s[from] == '\'' ||
                               (IsSpace(s[from]) && !s.Literal(from) && s.Level(from) == 0))) {
        ++from;
    }
    const std::size_t end = WordEnd(s, memory, from, strings, parameters);
    return end > from ? end : begin;
}

// Where a JSON literal or number (null, true, false, 12, -1.5e3) that begins
// at `begin` ends: at ",", "}" or white space, whatever the key and whatever
// the next key looks like ("@type", "$schema", "2fa", "a,b"); a "]" can only
// close an array value. None when the word there is no such value as
// written ("null%0A" and "3\u0020" are none).
std::optional<std::size_t> JsonScalarEnd(const Scan& s, std::size_t begin) {
    std::size_t end = begin;
    for (; end < s.size(); ++end) {
        const char c = s[end];
        // A percent-escaped comma or brace is text of the value ("null%2CS").
        if ((IsSpace(c) && (s.Literal(end) || !WrittenAsText(s, end))) ||
            ((c == ',' || c == '}') && (s.Literal(end) || !WrittenAsText(s, end)))) {
            break;
        }
    }
    const std::string_view word = s.Slice(begin, end);
    if (WrittenAsIs(s, begin, end) && (word == "null" || word == "true" || word == "false" || IsNumber(word))) {
        return end;
    }
    return std::nullopt;
}

// A marker that stands where a JSON member's value stood is written as a
// string, in quotes of its key's depth.
std::optional<std::uint8_t> MemberMarker(const ValueContext& where) {
    if (!where.jsonMember) {
        return std::nullopt;
    }
    return where.keyQuote;
}

}  // namespace

std::optional<Match> ValueAt(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                             const ValueContext& where) {
    const char c = s[begin];
    const bool parameters = EndsAtParameters(where);
    std::uint8_t strings = where.strings;
    if (c == '"' && s.Depth(begin) < strings) {
        // The quote ends the string the key stands in. One written with
        // backslashes that text is glued to ("password=\"S1\"") opens the
        // value to a reader that does not decode JSON inside JSON.
        if (s.Depth(begin) == 0 || UndecodedWordEnd(s, memory, begin, s.Depth(begin), parameters) == begin) {
            return std::nullopt;
        }
        strings = s.Depth(begin);
    }
    if (c == '[' || c == '{') {
        if (where.nextLine && (!where.jsonMember || where.acrossLines)) {
            return std::nullopt;  // a record of its own, not this key's value
        }
        // Text glued after the closing bracket belongs to the value ("[]=S").
        const std::size_t end = StructureEnd(s, memory, begin, where.strings, !where.jsonMember);
        return Match{begin, std::max(end, WordEnd(s, memory, begin, where.strings, parameters)), MemberMarker(where)};
    }
    if (key.kind == SecretKey::Plural) {
        return std::nullopt;
    }
    if (c == '"') {
        if (const QuotedValue value = InDoubleQuotes(s, memory, begin); value.read) {
            return value.match;
        }
    } else if (c == '\'') {
        if (const std::optional<std::size_t> end = SingleQuoteEnd(s, memory, begin)) {
            return *end - 1 > begin + 1 ? std::optional<Match>(Match{begin + 1, *end - 1}) : std::nullopt;
        }
    }
    if (where.jsonMember) {
        const std::optional<std::size_t> scalarEnd = JsonScalarEnd(s, begin);
        // "null x": a literal that begins a longer value is read as a word.
        if (scalarEnd && (!IsStateWord(s.Slice(begin, *scalarEnd)) || OnlyValueEndAfter(s, *scalarEnd, strings))) {
            if (IsKeptValue(s.Slice(begin, *scalarEnd), key)) {
                return std::nullopt;
            }
            return Match{begin, *scalarEnd, MemberMarker(where)};
        }
    }
    const ValueShape shape = ShapeOf(key, where);
    std::size_t end = WordEnd(s, memory, begin, where.strings, parameters);
    if (shape != ValueShape::Word) {
        end = std::max(end, UnquotedEnd(s, begin, shape, where.strings, parameters));
    }
    if (key.kind == SecretKey::Token && parameters) {
        end = std::max(end, QueryValueEnd(s, memory, begin));
    }
    // "password: too short (400)", "authorization: denied for dev (http
    // 403)": the status is what the host answered.
    if (shape != ValueShape::Word && where.prose) {
        end = BeforeHttpStatus(s, begin, end);
    }
    bool kept = false;
    // In prose the first word is read once, for the state and the fact it
    // may tell; when the value grows below, its read goes on from there.
    std::size_t firstWordEnd = where.prose ? FirstWordEnd(s, begin, end) : begin;
    if (const std::optional<std::size_t> stateEnd = LeadingStateEnd(s, begin, end, firstWordEnd, where)) {
        kept = where.queryParameter || OnlyValueEndAfter(s, *stateEnd, where.strings);
        if (!kept && shape == ValueShape::Word) {
            // The value goes on past its first word: all of it is the secret's.
            end = std::max(end, UnquotedEnd(s, begin, ValueShape::Phrase, where.strings, parameters));
            end = where.prose ? BeforeHttpStatus(s, begin, end) : end;
        }
    }
    firstWordEnd = where.prose ? FirstWordEnd(s, std::min(firstWordEnd, end), end) : begin;
    const std::string_view value = s.Slice(begin, end);
    kept = kept || (key.describesSecret && IsNumber(value)) ||
           (where.prose && IsLeadingProseFact(s, begin, firstWordEnd, key)) ||
           (key.workingFolder && IsAbsolutePath(value) && WrittenAsIs(s, begin, end));
    if (end == begin || kept) {
        return std::nullopt;
    }
    // "auth=Basic dXNlcjpw": the scheme and its credential.
    if (const std::size_t blank = value.find_first_of(" \t"); blank == std::string_view::npos) {
        end = AfterSchemeWord(s, begin, end, where.strings);
    }
    return Match{begin, end, c == '"' || c == '\'' ? std::nullopt : MemberMarker(where)};
}

std::size_t WrittenWordEnd(const Scan& s, PassMemory& memory, std::size_t begin, const ValueContext& where) {
    return WordEnd(s, memory, begin, where.strings, EndsAtParameters(where));
}

std::optional<std::size_t> EncodedValueEnd(const Scan& s, std::size_t begin, const KeyClass& key, std::uint8_t level) {
    if (key.kind == SecretKey::Plural) {
        return std::nullopt;
    }
    std::size_t end = begin;
    for (; end < s.size(); ++end) {
        const char c = s[end];
        if (c == '"' || c == '\'' || c == '\\' || (c == '&' && s.Level(end) <= level) ||
            ((c == '<' || c == '>' || IsSpace(c)) && s.Level(end) < level)) {
            break;
        }
    }
    if (end == begin || IsKeptValue(s.Slice(begin, end), key)) {
        return std::nullopt;
    }
    return end;
}

bool StartsKeyAndAssignment(const Scan& s, std::size_t pos) {
    const auto at = [&s](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    char c = at(pos);
    const bool quoted = c == '"' || c == '\'';
    if (quoted) {
        c = at(++pos);
    }
    if (pos >= s.size() || !(Core::Ascii::IsLetter(c) || c == '_')) {
        return false;
    }
    while (pos < s.size() && IsKeyChar(c)) {
        c = at(++pos);
    }
    // A quote that opens a key closes after it; otherwise it opens a value.
    if (c == '"' || c == '\'') {
        c = at(++pos);
    } else if (quoted) {
        return false;
    }
    return c == ':' || c == '=';
}

std::optional<Match> ArgumentAt(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                                std::uint8_t strings) {
    // "--verbose token=x": a key and its value, which the key's own rule takes.
    if (key.kind == SecretKey::Plural || (s[begin] == '"' && s.Depth(begin) < strings) ||
        StartsKeyAndAssignment(s, begin)) {
        return std::nullopt;
    }
    if (s[begin] == '"' || s[begin] == '\'') {
        ValueContext where;
        where.strings = strings;
        const std::optional<Match> quoted = ValueAt(s, memory, begin, key, where);
        if (!quoted || quoted->begin > begin) {
            return quoted;
        }
    }
    // It ends at white space, the end of its string, or an option glued to it.
    std::size_t end = begin;
    for (; end < s.size(); ++end) {
        const char c = s[end];
        if (IsSpace(c) || (c == '"' && s.Depth(end) < strings) ||
            (end > begin && c == '-' && end + 1 < s.size() && s[end + 1] == '-')) {
            break;
        }
    }
    if (end == begin || (IsKeptValue(s.Slice(begin, end), key) && WrittenAsIs(s, begin, end))) {
        return std::nullopt;
    }
    return Match{begin, end};
}

}  // namespace Gloamvale::Launcher::Redaction
