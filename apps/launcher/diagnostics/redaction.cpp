#include "apps/launcher/diagnostics/redaction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "apps/launcher/diagnostics/diagnostics_text.h"
#include "core/ascii.h"
#include "core/os/user_folders.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

using Core::Ascii::IsHexDigit;
bool IsWordChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '_'; }
// The C locale's white space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlankOnLine(char c) { return IsSpace(c) && !IsLineEnd(c); }
int HexValue(char c) { return Core::Ascii::HexDigitValue(c); }

// ================================================================ the view
//
// The text with its escapes decoded: one unit per character as a rule should
// see it, each mapped back to where it begins in the text. A quote written
// behind backslashes (JSON inside a JSON string, at any depth) is one '"'
// unit that remembers its depth. Percent escapes and character references
// are decoded again in a few rounds ("%2540" is "%40" is "@"), and each unit
// remembers in which round it was decoded.

struct View {
    std::string chars;
    std::vector<std::uint8_t> depth;   // of a '"' unit: 0 plain, 1 for \", 2 for \\\", ...
    std::vector<std::uint8_t> level;   // 0 as written, n when decoded from a percent escape in round n
    std::vector<std::size_t> origin;   // where each unit begins; one more entry for the end

    void Add(char c, std::size_t from, std::uint8_t quoteDepth, std::uint8_t encoding) {
        chars += c;
        depth.push_back(quoteDepth);
        level.push_back(encoding);
        origin.push_back(from);
    }
};

// An escape of an escape is decoded again, a few times at most.
constexpr int kMaxEscapeRounds = 4;

// Escapes written without a backslash or percent sign, and the character
// each stands for.
struct LiteralEscape {
    std::string_view form;
    char c;
};

constexpr std::array<LiteralEscape, 4> kLiteralEscapes = {{
    {"&#64;", '@'},
    {"&#x40;", '@'},
    {"&#X40;", '@'},
    {"\xEF\xBC\xA0", '@'},  // fullwidth at sign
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
    // \u00XX for a printable character that is no quote or backslash.
    if (text.size() - q >= 5 && text[q] == 'u' && text[q + 1] == '0' && text[q + 2] == '0' &&
        IsHexDigit(text[q + 3]) && IsHexDigit(text[q + 4])) {
        visits += 4;
        const char c = static_cast<char>(HexValue(text[q + 3]) * 16 + HexValue(text[q + 4]));
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            view.Add(c, p, 0, 0);
            return q + 5;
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

// `lineEnds`: the JSON escapes \n, \r and \t become the characters they
// stand for.
View DecodeView(std::string_view text, bool lineEnds, std::size_t& visits) {
    View view = DecodeFirstRound(text, lineEnds, visits);
    for (int round = 2; round <= kMaxEscapeRounds && DecodeAgain(view, static_cast<std::uint8_t>(round), visits);
         ++round) {
    }
    return view;
}

// What a rule reads the view through: every read is counted for the rule.
struct Scan {
    const View& view;
    std::size_t* visits;

    std::size_t size() const { return view.chars.size(); }
    char operator[](std::size_t i) const {
        ++*visits;
        return view.chars[i];
    }
    std::uint8_t Depth(std::size_t i) const { return view.depth[i]; }
    // In which round of percent decoding the unit was decoded; 0 as written.
    std::uint8_t Level(std::size_t i) const { return view.level[i]; }
    // The unit is its character as written, no escape.
    bool Literal(std::size_t i) const { return view.origin[i + 1] - view.origin[i] == 1; }
    // Units a rule has read already.
    std::string_view Slice(std::size_t begin, std::size_t end) const {
        return std::string_view(view.chars).substr(begin, end - begin);
    }
};

// True when `word` (lowercase) stands at `pos` in any letter case.
bool HasWordAt(const Scan& s, std::size_t pos, std::string_view word) {
    if (pos > s.size() || s.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Core::Ascii::ToLower(s[pos + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The exact bytes of `word` at `pos`.
bool HasTextAt(const Scan& s, std::size_t pos, std::string_view word) {
    if (pos > s.size() || s.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (s[pos + i] != word[i]) {
            return false;
        }
    }
    return true;
}

bool HasWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Core::Ascii::ToLower(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The letter of a JSON escape such as \n or \t stands at `pos`.
bool IsEscapeLetterAt(const Scan& s, std::size_t pos) {
    if (pos == 0 || pos >= s.size() || s[pos - 1] != '\\') {
        return false;
    }
    const char c = s[pos];
    return c == 'n' || c == 't' || c == 'r' || c == 'b' || c == 'f';
}

// ====================================================== rules and matches

// A match replaces the units [begin, end) with its pass's marker; the units
// from where the rule began up to `begin` are kept.
struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// What a rule found at a position: a match, or else the first position at
// which it could find one (it has looked at the units before it).
struct Look {
    std::optional<Match> match;
    std::size_t resumeAt = 0;
};

Look Found(std::size_t begin, std::size_t end) { return {Match{begin, end}, end}; }
Look NoneBefore(std::size_t resumeAt) { return {std::nullopt, resumeAt}; }

// What the rules of one pass remember about the view, so that a search that
// failed once is not repeated from a later start.
struct PassMemory {
    // No quote of depth at most d stands in [unclosedFrom[d], unclosedTo[d]),
    // up to the end of a line.
    std::array<std::size_t, 256> unclosedFrom{};
    std::array<std::size_t, 256> unclosedTo{};
    // A single-quoted value that opened in [from, to) does not close on its line.
    std::size_t unclosedSingleFrom = 0;
    std::size_t unclosedSingleTo = 0;
    // No "@" from an URL authority's end up to here.
    std::size_t noAtBefore = 0;
    // The user's folders, each as written natively and with "/".
    const std::vector<std::string>* folders = nullptr;

};

// ======================================================== secret words
//
// A key is split into words at "_", "-", "." and at case changes (snake,
// kebab, camel and upper case alike), and digits after a letter are a word
// of their own ("password2", "apiKey2"); it names a secret when one of its
// words does. Each word below also has its plural (the word and "s"), which
// names a collection of secrets: only an array or object value of it is
// taken, so that flags such as "containsTokens": false stay.

enum class SecretKey { None, Plural, Token, Authorization, Cookie, Password };

// Last: the word must end the key. The system's own keys begin with some of
// these words ("--session-handoff-file", "SessionDirectory",
// "GLOAMVALE_AUTH_CHANNEL"); a key that ends in one names the secret itself.
enum class WordMatch { EndsWith, Whole, Last };

struct SecretWord {
    std::string_view word;
    WordMatch how;
    std::string_view after;  // the word before it, when it must be this one
    SecretKey kind;
};

constexpr std::array<SecretWord, 26> kSecretWords = {{
    {"password", WordMatch::EndsWith, "", SecretKey::Password},
    {"passwd", WordMatch::EndsWith, "", SecretKey::Password},
    {"passphrase", WordMatch::EndsWith, "", SecretKey::Password},
    {"pwd", WordMatch::Whole, "", SecretKey::Password},
    {"pass", WordMatch::Last, "", SecretKey::Password},
    {"authorization", WordMatch::EndsWith, "", SecretKey::Authorization},
    {"cookie", WordMatch::EndsWith, "", SecretKey::Cookie},
    {"token", WordMatch::EndsWith, "", SecretKey::Token},
    {"secret", WordMatch::EndsWith, "", SecretKey::Token},
    {"apikey", WordMatch::EndsWith, "", SecretKey::Token},
    {"privatekey", WordMatch::EndsWith, "", SecretKey::Token},
    {"sessionid", WordMatch::EndsWith, "", SecretKey::Token},
    {"connectionstring", WordMatch::EndsWith, "", SecretKey::Token},
    {"key", WordMatch::Whole, "private", SecretKey::Token},
    {"key", WordMatch::Whole, "api", SecretKey::Token},
    {"key", WordMatch::Whole, "access", SecretKey::Token},
    {"key", WordMatch::Whole, "signing", SecretKey::Token},
    {"key", WordMatch::Whole, "encryption", SecretKey::Token},
    {"id", WordMatch::Whole, "session", SecretKey::Token},
    {"string", WordMatch::Whole, "connection", SecretKey::Token},
    {"session", WordMatch::Last, "", SecretKey::Token},
    {"sid", WordMatch::Last, "", SecretKey::Token},
    {"credentials", WordMatch::Last, "", SecretKey::Token},
    {"auth", WordMatch::Last, "", SecretKey::Token},
    {"otp", WordMatch::Last, "", SecretKey::Token},
    {"pin", WordMatch::Last, "", SecretKey::Token},
}};

// Whole keys that end in a secret word but name none: "validationToken"
// carries the fixed validation text of this system's own documents.
constexpr std::array<std::string_view, 1> kKeptKeys = {"validationtoken"};

// The values the programs write for secret-named keys, and the states of a
// credential that hosts report ("token: expired").
constexpr std::array<std::string_view, 15> kKeptValueWords = {
    "true",    "false",  "null",    "yes",     "no",       "present", "absent",  "allowed",
    "blocked", "expired", "denied", "missing", "invalid", "revoked", "rejected",
};

bool IsKeyChar(char c) { return IsWordChar(c) || c == '-' || c == '.'; }

bool WordIs(std::string_view word, std::string_view table, WordMatch how, bool plural) {
    if (plural) {
        if (word.empty() || word.back() != 's') {
            return false;
        }
        word.remove_suffix(1);
    }
    if (how != WordMatch::EndsWith) {
        return word == table;
    }
    return word.size() >= table.size() && word.substr(word.size() - table.size()) == table;
}

SecretKey ClassifyWord(std::string_view word, std::string_view previous, bool last) {
    SecretKey found = SecretKey::None;
    for (const SecretWord& entry : kSecretWords) {
        if ((!entry.after.empty() && previous != entry.after) || (entry.how == WordMatch::Last && !last)) {
            continue;
        }
        if (WordIs(word, entry.word, entry.how, false)) {
            found = std::max(found, entry.kind);
        } else if (WordIs(word, entry.word, entry.how, true)) {
            found = std::max(found, SecretKey::Plural);
        }
    }
    return found;
}

bool IsDigits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), Core::Ascii::IsDigit);
}

// The key's words, lower-cased.
std::vector<std::string> KeyWords(std::string_view key) {
    std::vector<std::string> words;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '_' || c == '-' || c == '.') {
            flush();
            continue;
        }
        if (Core::Ascii::IsDigit(c) && i > 0 && Core::Ascii::IsLetter(key[i - 1])) {
            flush();
        }
        if (Core::Ascii::IsUpper(c) && i > 0) {
            const char previous = key[i - 1];
            const bool nextLower = i + 1 < key.size() && Core::Ascii::IsLower(key[i + 1]);
            // "accessToken" and "APIKey" alike.
            if (Core::Ascii::IsLower(previous) || Core::Ascii::IsDigit(previous) || (Core::Ascii::IsUpper(previous) && nextLower)) {
                flush();
            }
        }
        current += Core::Ascii::ToLower(c);
    }
    flush();
    return words;
}

struct KeyClass {
    SecretKey kind = SecretKey::None;
    bool describesSecret = false;  // further words follow the one naming the secret
};

KeyClass ClassifyKey(std::string_view key) {
    for (const std::string_view kept : kKeptKeys) {
        if (HasWord(key, kept)) {
            return {};
        }
    }
    std::vector<std::string> words = KeyWords(key);
    // Digits at the end number the secret ("password2"); they describe nothing.
    while (!words.empty() && IsDigits(words.back())) {
        words.pop_back();
    }
    KeyClass result;
    std::size_t lastSecretWord = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view previous = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        const SecretKey found = ClassifyWord(words[i], previous, i + 1 == words.size());
        if (found != SecretKey::None) {
            lastSecretWord = i;
            result.kind = std::max(result.kind, found);
        }
    }
    result.describesSecret = result.kind != SecretKey::None && lastSecretWord + 1 < words.size();
    return result;
}

KeyClass Stronger(KeyClass a, KeyClass b) { return b.kind > a.kind ? b : a; }

// A JSON number: -?digits(.digits)?([eE][+-]?digits)?
bool IsNumber(std::string_view value) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < value.size() && Core::Ascii::IsDigit(value[i])) {
            ++i;
        }
        return i > from;
    };
    if (i < value.size() && value[i] == '-') {
        ++i;
    }
    if (!digits()) {
        return false;
    }
    if (i < value.size() && value[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == value.size();
}

// Booleans, null and the programs' status words stay; so do numbers when the
// key goes on past the word that names the secret ("passwordMinLength",
// "tokenCount"), while a number that is the secret itself ("session_id": 7)
// goes.
bool IsKeptValue(std::string_view value, const KeyClass& key) {
    for (const std::string_view word : kKeptValueWords) {
        if (HasWord(value, word)) {
            return true;
        }
    }
    return key.describesSecret && IsNumber(value);
}

// ====================================================== where values end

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

bool EndsUnquotedValue(char c) { return c == ',' || c == '}' || IsSpace(c); }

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
    for (; i < s.size() && !IsLiteralLineEnd(s, i); ++i) {
        if (s[i] != '"') {
            continue;
        }
        if (s.Depth(i) == depth) {
            return i + 1;
        }
        if (s.Depth(i) < depth) {
            return i;
        }
    }
    memory.unclosedFrom[depth] = open;
    memory.unclosedTo[depth] = i;
    return unclosed(i);
}

// Where a single-quoted value opening at `open` closes on its line: one past
// a quote that a boundary follows.
std::optional<std::size_t> SingleQuoteEnd(const Scan& s, PassMemory& memory, std::size_t open) {
    if (open >= memory.unclosedSingleFrom && open < memory.unclosedSingleTo) {
        return std::nullopt;
    }
    std::size_t i = open + 1;
    for (; i < s.size() && !IsLiteralLineEnd(s, i); ++i) {
        if (s[i] == '\'' && IsValueBoundary(s, i + 1)) {
            return i + 1;
        }
    }
    memory.unclosedSingleFrom = open;
    memory.unclosedSingleTo = i;
    return std::nullopt;
}

// One past the bracket that closes the array or object opening at `open`;
// the end of the text when it never closes.
std::size_t StructureEnd(const Scan& s, PassMemory& memory, std::size_t open) {
    std::size_t depth = 0;
    std::size_t i = open;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            const std::optional<std::size_t> end = StringEnd(s, memory, i);
            if (!end || *end <= i) {
                return s.size();
            }
            i = *end;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// How far an unquoted value runs. A word ends at a comma, "}" or white
// space. A phrase (a password) may hold blanks, so it runs on over its line
// up to the next field; so does a cookie header, whose pairs "; " joins. An
// authorization header runs to the end of its line, over the fields of its
// scheme (Digest, AWS4-HMAC-SHA256) and their quoted values.
enum class ValueShape { Word, Phrase, Cookie, Line };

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
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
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
    // "=" then a value; "==" ends base64 ("Basic dXNlcg==").
    return i < s.size() &&
           (s[i] == ':' || (s[i] == '=' && i + 1 < s.size() && s[i + 1] != '=' && !IsSpace(s[i + 1])));
}

// One past the quote that closes the quoted field value opening at `open`
// on its line; the line end when it does not close there, or the quote of
// the string it stands in when that ends first.
std::size_t FieldQuoteEnd(const Scan& s, std::size_t open) {
    const std::uint8_t depth = s.Depth(open);
    std::size_t i = open + 1;
    for (; i < s.size() && !IsLineEnd(s[i]); ++i) {
        if (s[i] == '"' && s.Depth(i) <= depth) {
            return s.Depth(i) == depth ? i + 1 : i;
        }
    }
    return i;
}

// An unquoted value of the given shape. It ends before a bracket it did not
// open and the quote of a string it stands in; in a header line a quote
// after "=" opens a quoted value of the header.
std::size_t UnquotedEnd(const Scan& s, std::size_t begin, ValueShape shape) {
    std::size_t depth = 0;
    std::size_t i = begin;
    while (i < s.size()) {
        const char c = s[i];
        if (shape == ValueShape::Word ? EndsUnquotedValue(c) : IsLineEnd(c)) {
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
        } else if ((c == ']' || c == ')' || c == '}' || c == '"') && IsValueBoundary(s, i + 1)) {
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
    while (i > begin && (s[i - 1] == ' ' || s[i - 1] == '\t')) {
        --i;
    }
    return i;
}

ValueShape ShapeOf(const KeyClass& key, bool prose) {
    switch (key.kind) {
        case SecretKey::Authorization:
            return ValueShape::Line;
        case SecretKey::Cookie:
            return ValueShape::Cookie;
        case SecretKey::Password:
            return prose ? ValueShape::Word : ValueShape::Phrase;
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
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '/' || c == '\\' || c == '.' || c == '_' ||
           c == '-' || c == '~';
}

// A folder or file: absolute, below the home or current folder, or on a
// drive; base64 ("/x+y=") is none.
bool IsPath(std::string_view word) {
    std::size_t from = 0;
    const bool relative = word.starts_with("~/") || word.starts_with("./") || word.starts_with("../");
    if (word.size() >= 3 && Core::Ascii::IsLetter(word[0]) && word[1] == ':' && (word[2] == '\\' || word[2] == '/')) {
        from = 2;
    } else if (!word.starts_with("/") && !relative) {
        return false;
    }
    return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(from), word.end(), IsPathChar);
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
    return version.empty() || (version.size() >= 2 && version[0] == '/' &&
                               std::all_of(version.begin() + 1, version.end(),
                                           [](char c) { return Core::Ascii::IsDigit(c) || c == '.'; }));
}

// In prose ("token: expired (http 401)") a value whose first word is a path,
// a status word or an HTTP status tells what happened, not the secret.
bool IsProseFact(std::string_view value) {
    const std::size_t blank = value.find_first_of(" \t");
    const std::string_view word = WithoutSentenceEnd(value.substr(0, blank));
    return IsPath(word) || IsHttpStatus(word) ||
           std::any_of(kKeptValueWords.begin(), kKeptValueWords.end(),
                       [word](std::string_view kept) { return HasWord(word, kept); });
}

// Where the value of a key of class `key` at `begin` ends: none when there
// is no value to take. `prose`: the key stands in prose, a blank after its
// colon.
std::optional<std::size_t> ValueEnd(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                                    bool prose) {
    const char c = s[begin];
    if (c == '[' || c == '{') {
        return StructureEnd(s, memory, begin);
    }
    if (key.kind == SecretKey::Plural) {
        return std::nullopt;
    }
    if (c == '"') {
        if (const std::optional<std::size_t> end = StringEnd(s, memory, begin)) {
            return std::max(*end, begin + 1);
        }
    } else if (c == '\'') {
        if (const std::optional<std::size_t> end = SingleQuoteEnd(s, memory, begin)) {
            return end;
        }
    }
    const std::size_t end = UnquotedEnd(s, begin, ShapeOf(key, prose));
    const std::string_view value = s.Slice(begin, end);
    if (end == begin || IsKeptValue(value, key) || (prose && IsProseFact(value))) {
        return std::nullopt;
    }
    return end;
}

// The value of a URL-encoded key (after %3A or %3D, decoded in round
// `level`): up to the next query parameter of that encoding or an outer
// one, or a quote; blanks and line ends encoded as the key was belong to it.
std::optional<std::size_t> EncodedValueEnd(const Scan& s, std::size_t begin, const KeyClass& key,
                                           std::uint8_t level) {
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

// The argument after an option: a quoted text, or up to white space.
std::optional<std::size_t> ArgumentEnd(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key) {
    if (key.kind == SecretKey::Plural) {
        return std::nullopt;
    }
    if (s[begin] == '"') {
        if (const std::optional<std::size_t> end = StringEnd(s, memory, begin)) {
            return std::max(*end, begin + 1);
        }
    } else if (s[begin] == '\'') {
        if (const std::optional<std::size_t> end = SingleQuoteEnd(s, memory, begin)) {
            return end;
        }
    }
    std::size_t end = begin;
    while (end < s.size() && !IsSpace(s[end])) {
        ++end;
    }
    if (end == begin || IsKeptValue(s.Slice(begin, end), key)) {
        return std::nullopt;
    }
    return end;
}

// ======================================================== the rules

// key-value: a key naming a secret, an optional closing quote, blanks, ":"
// or "=" (also %3A, %3D), blanks and its value; "--key value" on a command
// line alike.
Look KeyValueAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (pos > 0 && IsKeyChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    std::size_t keyEnd = pos;
    while (keyEnd < s.size() && IsKeyChar(s[keyEnd])) {
        ++keyEnd;
    }
    const std::string_view key = s.Slice(pos, keyEnd);
    std::size_t i = keyEnd;
    bool closingQuote = false;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        ++i;
        closingQuote = true;
    }
    // The value stands on the key's line.
    const std::size_t blanksBegin = i;
    while (i < s.size() && IsBlankOnLine(s[i])) {
        ++i;
    }
    const bool assignment = i < s.size() && (s[i] == ':' || s[i] == '=');
    const std::uint8_t level = assignment ? s.Level(i) : 0;
    const bool encoded = level > 0;
    // "token: expired": a key in prose, not written as JSON or key=value.
    const bool prose = assignment && !encoded && !closingQuote && s[i] == ':' && i + 1 < s.size() &&
                       (s[i + 1] == ' ' || s[i + 1] == '\t');
    // "--password hunter2": an option and its argument.
    const bool option = !assignment && !closingQuote && i > blanksBegin && key.size() > 2 && key[0] == '-' &&
                        key[1] == '-' && i < s.size() && s[i] != '-' && !IsLineEnd(s[i]);
    if (!assignment && !option) {
        return NoneBefore(keyEnd);
    }
    if (assignment) {
        ++i;
    }
    while (i < s.size() && (IsBlankOnLine(s[i]) || (encoded && s[i] == '+' && s.Level(i) == 0))) {
        ++i;
    }
    if (i >= s.size()) {
        return NoneBefore(keyEnd);
    }
    KeyClass kind = ClassifyKey(key);
    // After a JSON escape such as \n the key may begin one letter later.
    if (IsEscapeLetterAt(s, pos)) {
        kind = Stronger(kind, ClassifyKey(key.substr(1)));
    }
    if (kind.kind == SecretKey::None) {
        return NoneBefore(keyEnd);
    }
    const std::optional<std::size_t> end = option    ? ArgumentEnd(s, memory, i, kind)
                                           : encoded ? EncodedValueEnd(s, i, kind, level)
                                                     : ValueEnd(s, memory, i, kind, prose);
    if (!end) {
        return NoneBefore(keyEnd);
    }
    return Found(i, *end);
}

// Length of `first`, an optional "_" or "-", and `second` at `pos`; 0 when absent.
std::size_t JoinedWordAt(const Scan& s, std::size_t pos, std::string_view first, std::string_view second) {
    if (!HasWordAt(s, pos, first)) {
        return 0;
    }
    const std::size_t next = pos + first.size();
    if (next < s.size() && (s[next] == '_' || s[next] == '-') && HasWordAt(s, next + 1, second)) {
        return next + 1 + second.size() - pos;
    }
    return HasWordAt(s, next, second) ? next + second.size() - pos : 0;
}

// (?:access|refresh|session)[_-]?token or token; 0 when absent.
std::size_t TokenKeyAt(const Scan& s, std::size_t pos) {
    for (const std::string_view prefix : {"access", "refresh", "session"}) {
        if (const std::size_t length = JoinedWordAt(s, pos, prefix, "token")) {
            return length;
        }
    }
    return HasWordAt(s, pos, "token") ? 5 : 0;
}

// query: ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+
// where the key-value rule did not take the value.
Look QueryTokenAt(const Scan& s, std::size_t pos, PassMemory&) {
    if (pos > 0 && IsWordChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    const std::size_t key = TokenKeyAt(s, pos);
    if (key == 0 || pos + key >= s.size() || s[pos + key] != '=') {
        return NoneBefore(pos + 1);
    }
    const std::size_t begin = pos + key + 1;
    std::size_t end = begin;
    while (end < s.size() && s[end] != '&' && s[end] != '"' && !IsSpace(s[end])) {
        ++end;
    }
    // A status word before the separator that ends its field
    // ("access-token=absent,") stays.
    std::size_t valueEnd = end;
    while (valueEnd > begin && (s[valueEnd - 1] == ',' || s[valueEnd - 1] == ';' || s[valueEnd - 1] == ']' ||
                                s[valueEnd - 1] == ')' || s[valueEnd - 1] == '}')) {
        --valueEnd;
    }
    if (end == begin || IsKeptValue(s.Slice(begin, valueEnd), KeyClass{SecretKey::Token, false})) {
        // Such a value holds no other key of this rule.
        return NoneBefore(std::max(end, pos + 1));
    }
    return Found(begin, end);
}

// Query parameters that carry a credential in signed and OAuth URLs. These
// words mean other things outside a query, so the key must follow "?" or "&".
constexpr std::array<std::string_view, 8> kSignedQueryKeys = {
    "x-amz-signature", "x-amz-credential", "signature", "code", "sig", "jwt", "sid", "auth",
};

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || IsSpace(c);
}

// signed URL: "?" or "&", a key of the table, "=" and the value up to the
// next parameter, fragment, quote or white space.
Look SignedQueryAt(const Scan& s, std::size_t pos, PassMemory&) {
    for (const std::string_view key : kSignedQueryKeys) {
        const std::size_t equals = pos + 1 + key.size();
        if (equals < s.size() && s[equals] == '=' && HasWordAt(s, pos + 1, key)) {
            std::size_t end = equals + 1;
            while (end < s.size() && !EndsQueryValue(s[end])) {
                ++end;
            }
            return end > equals + 1 ? Found(equals + 1, end) : NoneBefore(end);
        }
    }
    return NoneBefore(pos + 1);
}

// The characters of an RFC 6750 bearer credential (token68).
bool IsBearerChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/' || c == '=';
}

// bearer: "Bearer", blanks (or URL-encoded ones: %20, +) and a token68
// credential.
Look BearerAt(const Scan& s, std::size_t pos, PassMemory&) {
    if ((pos > 0 && IsWordChar(s[pos - 1])) || !HasWordAt(s, pos, "bearer")) {
        return NoneBefore(pos + 1);
    }
    std::size_t begin = pos + 6;
    bool encoded = false;
    while (begin < s.size()) {
        if (s[begin] == ' ' || s[begin] == '\t') {
            encoded = encoded || s.Level(begin) > 0;
            ++begin;
        } else if (s[begin] == '+' && s.Level(begin) == 0) {
            encoded = true;
            ++begin;
        } else {
            break;
        }
    }
    std::size_t end = begin;
    while (end < s.size() && (IsBearerChar(s[end]) || (encoded && s[end] == '%'))) {
        ++end;
    }
    if (begin == pos + 6 || end == begin) {
        return NoneBefore(std::max(begin, pos + 1));
    }
    return Found(begin, end);
}

bool IsBase64UrlChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '-' || c == '_'; }

std::size_t Base64UrlRunEnd(const Scan& s, std::size_t pos) {
    while (pos < s.size() && IsBase64UrlChar(s[pos])) {
        ++pos;
    }
    return pos;
}

// JWT: three or more base64url segments joined by ".", the first beginning
// with "eyJ" (an encoded JSON object).
Look JsonWebTokenAt(const Scan& s, std::size_t pos, PassMemory&) {
    const bool boundary = pos == 0 || !IsBase64UrlChar(s[pos - 1]) || IsEscapeLetterAt(s, pos - 1);
    if (!boundary || !HasTextAt(s, pos, "eyJ")) {
        return NoneBefore(pos + 1);
    }
    const std::size_t header = Base64UrlRunEnd(s, pos);
    if (header >= s.size() || s[header] != '.') {
        return NoneBefore(header);
    }
    // The payload may begin a token of its own.
    const std::size_t payload = Base64UrlRunEnd(s, header + 1);
    if (payload == header + 1 || payload >= s.size() || s[payload] != '.') {
        return NoneBefore(header + 1);
    }
    std::size_t end = Base64UrlRunEnd(s, payload + 1);
    while (end + 1 < s.size() && s[end] == '.' && IsBase64UrlChar(s[end + 1])) {
        end = Base64UrlRunEnd(s, end + 1);
    }
    return Found(pos, end);
}

bool IsBase64Char(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '+' || c == '/' || c == '=';
}

bool IsPemLabelChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == ' '; }

// The end line of the block labelled `label`, in any letter case, at `pos`.
bool IsKeyEndAt(const Scan& s, std::size_t pos, std::string_view label) {
    const std::size_t labelAt = pos + 9;
    return HasWordAt(s, pos, "-----end ") && s.size() - labelAt >= label.size() + 5 &&
           std::equal(label.begin(), label.end(), s.Slice(labelAt, labelAt + label.size()).begin(),
                      [](char a, char b) { return Core::Ascii::ToLower(a) == Core::Ascii::ToLower(b); }) &&
           HasTextAt(s, labelAt + label.size(), "-----");
}

// The headers of an encrypted PEM block (RFC 1421), which stand among its data.
bool IsKeyHeaderAt(const Scan& s, std::size_t pos) {
    return HasWordAt(s, pos, "proc-type:") || HasWordAt(s, pos, "dek-info:");
}

// The end of the key data that begins at `pos`: lines of base64 and
// headers, or base64 words on the begin line itself (a block written on one
// line). Stops at the block's own end line (`end` set), at a quote that
// closes the string the block stands in, or before the first line that is
// not key data.
std::size_t KeyDataEnd(const Scan& s, std::size_t pos, std::string_view label, std::optional<std::size_t>& end) {
    std::size_t dataEnd = pos;  // the key data taken
    std::size_t lineEnd = pos;  // the key data of the current line
    bool firstLine = true;
    bool lineStart = false;
    std::size_t i = pos;
    while (i < s.size()) {
        const char c = s[i];
        if (IsLineEnd(c)) {
            dataEnd = lineEnd;
            firstLine = false;
            lineStart = true;
            ++i;
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '-' && IsKeyEndAt(s, i, label)) {
            end = i;
            break;
        } else if (c == '"') {
            dataEnd = lineEnd;
            break;
        } else if (lineStart && IsKeyHeaderAt(s, i)) {
            while (i < s.size() && !IsLineEnd(s[i]) && s[i] != '"') {
                ++i;
            }
            lineEnd = i;
            lineStart = false;
        } else if (IsBase64Char(c)) {
            while (i < s.size() && IsBase64Char(s[i])) {
                ++i;
            }
            lineEnd = i;
            dataEnd = firstLine ? lineEnd : dataEnd;
            lineStart = false;
        } else {
            break;
        }
    }
    return i >= s.size() ? lineEnd : dataEnd;
}

// private key: "-----BEGIN ... PRIVATE KEY-----" (in any letter case), then
// its key data up to the end line of its own label; a block cut off before
// its end line ends where its key data ends.
Look PrivateKeyAt(const Scan& s, std::size_t pos, PassMemory&) {
    if (!HasWordAt(s, pos, "-----begin ")) {
        return NoneBefore(pos + 1);
    }
    const std::size_t labelBegin = pos + 11;
    std::size_t labelEnd = labelBegin;
    while (labelEnd < s.size() && IsPemLabelChar(s[labelEnd])) {
        ++labelEnd;
    }
    const std::string_view label = s.Slice(labelBegin, labelEnd);
    std::string lowered(label);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), Core::Ascii::ToLower);
    if (!HasTextAt(s, labelEnd, "-----") || lowered.find("private key") == std::string::npos) {
        return NoneBefore(labelBegin);
    }
    const std::size_t bodyBegin = labelEnd + 5;
    std::optional<std::size_t> end;
    const std::size_t dataEnd = KeyDataEnd(s, bodyBegin, label, end);
    if (end && *end > bodyBegin) {
        return Found(bodyBegin, *end);
    }
    // A block without key data: its body may still hold the next block.
    return dataEnd > bodyBegin ? Found(bodyBegin, dataEnd) : NoneBefore(bodyBegin);
}

bool EndsUrlRegion(char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || IsSpace(c); }
bool EndsUrlAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\' || EndsUrlRegion(c); }

// "user:password" whose password ran on past a "/", "?" or "#": not a host
// with a port ("host:8443") nor an IPv6 address.
bool LooksLikeUserAndPassword(std::string_view authority) {
    const std::size_t colon = authority.find(':');
    if (authority.empty() || authority[0] == '[' || colon == std::string_view::npos || colon + 1 == authority.size()) {
        return false;
    }
    for (std::size_t i = colon + 1; i < authority.size(); ++i) {
        if (!Core::Ascii::IsDigit(authority[i])) {
            return true;
        }
    }
    return false;
}

// URL: "scheme://" and everything before the authority's last "@", or
// before the first "@" of the URL when the password holds "/", "?" or "#".
Look UrlCredentialsAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (!HasTextAt(s, pos, "://")) {
        return NoneBefore(pos + 1);
    }
    const std::size_t begin = pos + 3;
    std::size_t end = begin;
    std::size_t at = std::string_view::npos;
    for (; end < s.size() && !EndsUrlAuthority(s[end]); ++end) {
        if (s[end] == '@') {
            at = end;
        }
    }
    std::size_t next = end;
    if (at == std::string_view::npos && end < s.size() && !EndsUrlRegion(s[end]) && end >= memory.noAtBefore &&
        LooksLikeUserAndPassword(s.Slice(begin, end))) {
        std::size_t i = end;
        while (i < s.size() && !EndsUrlRegion(s[i]) && s[i] != '@') {
            ++i;
        }
        if (i < s.size() && s[i] == '@') {
            at = i;
            for (++i; i < s.size() && !EndsUrlAuthority(s[i]); ++i) {
                if (s[i] == '@') {
                    at = i;
                }
            }
        } else {
            memory.noAtBefore = i;
        }
        next = i;
    }
    if (at != std::string_view::npos && at > begin) {
        return Found(begin, at);
    }
    return NoneBefore(std::max(next, pos + 1));
}

bool EndsCredentialRun(char c) {
    return IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == ',' || c == ';' || c == '=' || c == '`' || c == '/' ||
           c == '\\' || c == '|';
}

bool CanStartCredentialRun(char c) { return !EndsCredentialRun(c); }

// bare URL: "user:password@host" without a scheme, as connection strings
// write it: "user:password" up to the run's last "@".
Look BareCredentialsAt(const Scan& s, std::size_t pos, PassMemory&) {
    if (pos > 0 && !EndsCredentialRun(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    std::size_t colon = std::string_view::npos;
    std::size_t i = pos;
    for (; i < s.size() && !EndsCredentialRun(s[i]); ++i) {
        const char c = s[i];
        if (c == ':' && colon == std::string_view::npos) {
            colon = i;
        } else if (c == '@' && colon != std::string_view::npos && colon > pos && i > colon + 1 && i + 1 < s.size() &&
                   (Core::Ascii::IsLetter(s[i + 1]) || Core::Ascii::IsDigit(s[i + 1])) &&
                   !(colon == pos + 6 && HasWordAt(s, pos, "mailto"))) {
            std::size_t at = i;
            for (++i; i < s.size() && !EndsCredentialRun(s[i]); ++i) {
                if (s[i] == '@') {
                    at = i;
                }
            }
            return Found(pos, at);
        }
    }
    return NoneBefore(std::max(i, pos + 1));
}

bool IsEmailLocalChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool IsEmailDomainChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '-'; }

// Extensions of files the programs and their players name with an "@" in
// them (ship_icon@2x.png): such a name is no address. None of them is a
// top-level domain.
constexpr std::array<std::string_view, 38> kFileExtensions = {
    "png", "jpg", "jpeg", "gif",  "bmp", "webp", "svg", "ico",  "tga", "dds", "ktx", "json", "jsonl",
    "log", "txt", "xml",  "ini",  "cfg", "toml", "yaml", "yml", "csv", "tgz", "gz",  "xz",   "tar",
    "vdp", "pak", "dat",  "bin",  "dll", "exe",  "ogg", "wav",  "ttf", "otf", "pdf", "dmp",
};

bool IsFileExtension(std::string_view word) {
    return std::any_of(kFileExtensions.begin(), kFileExtensions.end(),
                       [word](std::string_view extension) { return HasWord(word, extension); });
}

// The end of the address whose "@" stands at `at`, as the greedy pattern
// [A-Z0-9.\-]+\.[A-Z]{2,} finds it: the longest domain before a "." and at
// least two letters, then every letter that follows, where those letters
// are no file name's extension. None when there is no address.
std::optional<std::size_t> EmailEndAfterAt(const Scan& s, std::size_t at) {
    const std::size_t domainBegin = at + 1;
    std::size_t domainEnd = domainBegin;
    while (domainEnd < s.size() && IsEmailDomainChar(s[domainEnd])) {
        ++domainEnd;
    }
    // The dot needs at least one domain character before it and two letters after it.
    for (std::size_t dot = domainEnd; dot >= domainBegin + 4; --dot) {
        const std::size_t k = dot - 3;
        if (s[k] == '.' && Core::Ascii::IsLetter(s[k + 1]) && Core::Ascii::IsLetter(s[k + 2])) {
            std::size_t end = k + 3;
            while (end < domainEnd && Core::Ascii::IsLetter(s[end])) {
                ++end;
            }
            // A file name's extension: an address may still end at an
            // earlier dot ("pilot@example.org.log").
            if (!IsFileExtension(s.Slice(k + 1, end))) {
                return end;
            }
        }
    }
    return std::nullopt;
}

// e-mail: [A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}, the "@" also written
// %40, %2540, \u0040, &#64; or fullwidth.
Look EmailAt(const Scan& s, std::size_t pos, PassMemory&) {
    if (pos > 0 && IsEmailLocalChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    std::size_t at = pos;
    while (at < s.size() && IsEmailLocalChar(s[at])) {
        ++at;
    }
    if (at >= s.size() || s[at] != '@') {
        return NoneBefore(at);
    }
    if (const std::optional<std::size_t> end = EmailEndAfterAt(s, at)) {
        return Found(pos, *end);
    }
    // The domain may be the local part of the next address.
    return NoneBefore(at + 1);
}

bool IsFileNameChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '~' ||
           c == '+' || static_cast<unsigned char>(c) >= 0x80;
}

// The folder's name ends before `pos`: a separator, the end of the text, or
// what no file name holds ("/home/ann2" and "/home/anndata" are not ann's;
// a full stop that ends a sentence is no part of the name).
bool FolderEndsAt(const Scan& s, std::size_t pos) {
    if (pos >= s.size() || !IsFileNameChar(s[pos])) {
        return true;
    }
    return s[pos] == '.' && (pos + 1 >= s.size() || !IsFileNameChar(s[pos + 1]));
}

// user folder: each of the user's folders, without its trailing separators,
// with "/" also written "\/" or "%2F", up to where its name ends; the first
// of the table that stands here.
Look UserFolderAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    const char first = s[pos];
    for (const std::string& folder : *memory.folders) {
        if (folder.front() != first || s.size() - pos < folder.size()) {
            continue;
        }
        std::size_t i = 1;
        while (i < folder.size() && s[pos + i] == folder[i]) {
            ++i;
        }
        if (i == folder.size() && FolderEndsAt(s, pos + i)) {
            return Found(pos, pos + i);
        }
    }
    return NoneBefore(pos + 1);
}

bool AnyByte(char) { return true; }
bool IsDash(char c) { return c == '-'; }
bool IsColon(char c) { return c == ':'; }
bool IsQueryMark(char c) { return c == '?' || c == '&'; }
bool IsLowerE(char c) { return c == 'e'; }
bool StartsBearer(char c) { return c == 'b' || c == 'B'; }
bool StartsTokenKey(char c) {
    const char lower = Core::Ascii::ToLower(c);
    return lower == 't' || lower == 'a' || lower == 'r' || lower == 's';
}

enum class Pass { KeyBlocks, Tokens, Emails, UserPaths };

struct Rule {
    std::string_view name;
    Pass pass;
    bool (*canStart)(char);  // the bytes a match can start at
    Look (*matchAt)(const Scan&, std::size_t, PassMemory&);
};

// In the order they are tried at each byte; the first match wins.
constexpr std::array<Rule, 10> kRules = {{
    {"private key", Pass::KeyBlocks, IsDash, PrivateKeyAt},
    {"key-value", Pass::Tokens, IsKeyChar, KeyValueAt},
    {"query", Pass::Tokens, StartsTokenKey, QueryTokenAt},
    {"signed URL", Pass::Tokens, IsQueryMark, SignedQueryAt},
    {"bearer", Pass::Tokens, StartsBearer, BearerAt},
    {"JWT", Pass::Tokens, IsLowerE, JsonWebTokenAt},
    {"URL", Pass::Tokens, IsColon, UrlCredentialsAt},
    {"bare URL", Pass::Tokens, CanStartCredentialRun, BareCredentialsAt},
    {"e-mail", Pass::Emails, IsEmailLocalChar, EmailAt},
    {"user folder", Pass::UserPaths, AnyByte, UserFolderAt},
}};

constexpr std::string_view kDecodeWork = "decode";
constexpr std::string_view kDriverWork = "driver";

struct PassEntry {
    Pass pass;
    bool DiagnosticsRequest::*enabled;
    bool RedactionFlags::*changed;
    std::string_view marker;
    // The view decodes the JSON escapes \n, \r and \t: a key block's lines
    // and a header's value end there. A folder ("C:\Users\nina") or an
    // address keeps its backslashes.
    bool lineEnds;
};

// The passes in their order; private-key blocks go before the token rules,
// whose key-value rule would otherwise take only the block's first line.
constexpr std::array<PassEntry, 4> kPasses = {{
    {Pass::KeyBlocks, &DiagnosticsRequest::redactTokens, &RedactionFlags::tokensRedacted, kRedactedValue, true},
    {Pass::Tokens, &DiagnosticsRequest::redactTokens, &RedactionFlags::tokensRedacted, kRedactedValue, true},
    {Pass::Emails, &DiagnosticsRequest::redactEmails, &RedactionFlags::emailsRedacted, kRedactedEmail, false},
    {Pass::UserPaths, &DiagnosticsRequest::redactUserPaths, &RedactionFlags::userPathsRedacted, kRedactedUserPath,
     false},
}};

RedactionRuleWork& WorkOf(RedactionStats& stats, std::string_view name) {
    for (RedactionRuleWork& work : stats.rules) {
        if (work.rule == name) {
            return work;
        }
    }
    stats.rules.push_back(RedactionRuleWork{name, 0, 0});
    return stats.rules.back();
}

// The driver: decodes the view once, then walks it once, trying at each unit
// the pass's rules that can start there and have not looked past it; a match
// is replaced in the text by the pass's marker and the walk goes on after it.
std::string RunPass(std::string_view text, const PassEntry& pass, PassMemory memory, RedactionStats& stats) {
    // Every entry first: the pointers below stay valid.
    WorkOf(stats, kDecodeWork);
    WorkOf(stats, kDriverWork);
    for (const Rule& rule : kRules) {
        WorkOf(stats, rule.name);
    }
    const View view = DecodeView(text, pass.lineEnds, WorkOf(stats, kDecodeWork).bytesVisited);
    std::size_t& driverVisits = WorkOf(stats, kDriverWork).bytesVisited;
    std::array<std::size_t, kRules.size()> resumeAt{};
    std::array<RedactionRuleWork*, kRules.size()> work{};
    for (std::size_t r = 0; r < kRules.size(); ++r) {
        if (kRules[r].pass == pass.pass) {
            work[r] = &WorkOf(stats, kRules[r].name);
        }
    }
    Scan scan{view, nullptr};
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < view.chars.size()) {
        ++driverVisits;
        const char c = view.chars[pos];
        std::optional<Match> match;
        for (std::size_t r = 0; r < kRules.size() && !match; ++r) {
            if (work[r] == nullptr || pos < resumeAt[r] || !kRules[r].canStart(c)) {
                continue;
            }
            scan.visits = &work[r]->bytesVisited;
            const Look look = kRules[r].matchAt(scan, pos, memory);
            if (look.match && look.match->end > pos && look.match->begin >= pos) {
                match = look.match;
                ++work[r]->matches;
            } else {
                resumeAt[r] = std::max(look.resumeAt, pos + 1);
            }
        }
        if (!match) {
            ++pos;
            continue;
        }
        if (out.empty()) {
            out.reserve(text.size());
        }
        out.append(text, copied, view.origin[match->begin] - copied);
        out += pass.marker;
        copied = view.origin[match->end];
        pos = match->end;
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// An XDG variable counts only when absolute, as the XDG rules say; a
// relative value would turn every occurrence of a plain word into the marker.
std::string AbsoluteEnvPath(const char* name) {
    std::string value = Update::ReadEnvString(name);
    return !value.empty() && value.front() == '/' ? value : std::string();
}

// A folder that is a file-system root ("/", "C:\") would turn every separator
// of the text into the marker, so it is not replaced.
bool IsFileSystemRoot(std::string_view value) {
    std::size_t end = value.size();
    while (end > 0 && (value[end - 1] == '/' || value[end - 1] == '\\')) {
        --end;
    }
    return end == 0 || (end == 2 && Core::Ascii::IsLetter(value[0]) && value[1] == ':');
}

// The folder without the separators it may end in ("/home/ann/" from a HOME
// written so), so that the folder itself matches wherever the text names it.
std::string_view WithoutTrailingSeparators(std::string_view value) {
    while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) {
        value.remove_suffix(1);
    }
    return value;
}

// The four variables first, then the XDG folders and the per-user folders as
// this program resolves them (a home directory from the account database, an
// XDG default below it); each as written and with "/" for "\", once.
std::vector<std::string> UserFolderForms() {
    const std::array<std::string, 13> folders = {
        Update::ReadEnvString("USERPROFILE"),
        Update::ReadEnvString("LOCALAPPDATA"),
        Update::ReadEnvString("APPDATA"),
        Update::ReadEnvString("HOME"),
        AbsoluteEnvPath("XDG_DATA_HOME"),
        AbsoluteEnvPath("XDG_CONFIG_HOME"),
        AbsoluteEnvPath("XDG_CACHE_HOME"),
        Core::Os::UserProfileFolder().string(),
        Core::Os::HomeFolder().string(),
        Core::Os::LocalAppDataFolder().string(),
        Core::Os::RoamingAppDataFolder().string(),
        Core::Os::CacheHomeFolder().string(),
        Core::Os::DesktopFolder().string(),
    };
    std::vector<std::string> forms;
    const auto add = [&forms](std::string form) {
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(std::move(form));
        }
    };
    for (const std::string& folder : folders) {
        if (folder.empty() || IsFileSystemRoot(folder)) {
            continue;
        }
        const std::string_view trimmed = WithoutTrailingSeparators(folder);
        add(std::string(trimmed));
        add(PathToGenericString(std::string(trimmed)));
    }
    return forms;
}

}  // namespace

RedactionRuleWork RedactionStats::Of(std::string_view rule) const {
    for (const RedactionRuleWork& work : rules) {
        if (work.rule == rule) {
            return work;
        }
    }
    return RedactionRuleWork{rule, 0, 0};
}

std::vector<std::string_view> RedactionRuleNames() {
    std::vector<std::string_view> names;
    for (const Rule& rule : kRules) {
        names.push_back(rule.name);
    }
    return names;
}

void MarkIfTextChanged(std::string_view before, std::string_view after, bool& passFlag, bool& appliedFlag) {
    if (before != after) {
        passFlag = true;
        appliedFlag = true;
    }
}

std::string RedactDiagnosticsText(std::string_view input, const DiagnosticsRequest& request, RedactionFlags& flags,
                                  RedactionStats& stats) {
    std::string text(input);
    std::vector<std::string> folders;
    if (request.redactUserPaths) {
        folders = UserFolderForms();
    }
    for (const PassEntry& pass : kPasses) {
        if (!(request.*pass.enabled)) {
            continue;
        }
        PassMemory memory;
        memory.folders = &folders;
        std::string redacted = RunPass(text, pass, memory, stats);
        MarkIfTextChanged(text, redacted, flags.*pass.changed, flags.redactionApplied);
        text = std::move(redacted);
    }
    return text;
}

std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request, RedactionFlags& flags) {
    RedactionStats discarded;
    return RedactDiagnosticsText(text, request, flags, discarded);
}

std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request) {
    RedactionFlags discarded;
    return RedactDiagnosticsText(text, request, discarded);
}

}  // namespace Gloamvale::Launcher
