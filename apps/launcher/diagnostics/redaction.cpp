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
    std::vector<std::uint8_t> depth;  // of a '"' unit: 0 plain, 1 for \", 2 for \\\", ...
    std::vector<std::uint8_t> level;  // 0 as written, n when decoded from a percent escape in round n
    std::vector<std::size_t> origin;  // where each unit begins; one more entry for the end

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
    // The marker stands where a JSON member's value stood: it is written as
    // a string, in quotes of this depth, so that the document still loads.
    std::optional<std::uint8_t> quotedMarker;
    // The unit at `end` is the quote that closes the value: the backslashes
    // it was written with before its own escape belong to the value.
    bool closedByQuote = false;
};

// What a rule found at a position: a match, or else the first position at
// which it could find one (it has looked at the units before it).
struct Look {
    std::optional<Match> match;
    std::size_t resumeAt = 0;
};

Look Found(std::size_t begin, std::size_t end) { return {Match{begin, end}, end}; }
Look Found(const Match& match) { return {match, match.end}; }
Look NoneBefore(std::size_t resumeAt) { return {std::nullopt, resumeAt}; }

// The strings open after a quote of depth `depth` where `open` were open: a
// quote at the depth of the innermost open string, or shallower, closes it
// (and every string inside it); one just deeper opens a string; a deeper one
// stands in no string of this text and changes nothing.
std::uint8_t AfterQuote(std::uint8_t open, std::uint8_t depth) {
    if (depth < open) {
        return depth;
    }
    if (depth == open && open < 255) {
        return static_cast<std::uint8_t>(open + 1);
    }
    return open;
}

// The quote of depth `depth` as JSON writes it: 2^depth - 1 backslashes and
// the quote.
std::string QuoteForm(std::uint8_t depth) {
    const std::size_t backslashes = depth < 20 ? (std::size_t{1} << depth) - 1 : 0;
    return std::string(backslashes, '\\') + '"';
}

// What the rules of one pass remember about the view, so that a search that
// failed once is not repeated from a later start.
struct PassMemory {
    // How many strings, one inside the other (JSON written inside a JSON
    // string), are open where the rule begins; 0 outside any string.
    std::uint8_t openStrings = 0;
    // Where the text after the last match begins: a key may begin there
    // whatever the replaced text ended with.
    std::size_t afterMatch = 0;
    // From a position in [quoteSearchFrom, quoteSearchTo) the next quote of
    // any depth on the line is at quoteSearchTo, when quoteFound.
    std::size_t quoteSearchFrom = 0;
    std::size_t quoteSearchTo = 0;
    bool quoteFound = false;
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
constexpr std::array<std::string_view, 27> kKeptValueWords = {
    "true",     "false",  "null",    "yes",     "no",      "present",  "absent",   "allowed",  "blocked",
    "expired",  "denied", "missing", "invalid", "revoked", "rejected", "required", "optional", "enabled",
    "disabled", "none",   "set",     "unset",   "empty",   "locked",   "pending",  "ok",       "not stored",
};

// Last words of a key that name something about a secret, not the secret:
// where it is kept, which kind it is, how it is checked ("sessionTokenPath",
// "passwordPolicy", "signingKeyId", "token_type"), and when something
// happened to it ("tokenExpiresAt", "passwordChangedAt").
constexpr std::array<std::string_view, 40> kDescribingWords = {
    "path", "file",    "filename", "dir",     "directory", "folder",     "endpoint", "url",
    "uri",  "host",    "policy",   "store",   "type",      "id",         "ids",      "fingerprint",
    "hint", "length",  "count",    "expires", "expiry",    "expiration", "realm",    "error",
    "name", "format",  "kind",     "scope",   "size",      "ttl",        "lifetime", "algorithm",
    "alg",  "version", "issuer",   "status",  "at",        "time",       "date",     "on",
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
            if (Core::Ascii::IsLower(previous) || Core::Ascii::IsDigit(previous) ||
                (Core::Ascii::IsUpper(previous) && nextLower)) {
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
    bool shortWord = false;        // named by a short word ("pin", "otp", "sid")
    // A password or secret, whose value in prose runs to the end of its
    // field ("password: correct horse battery staple").
    bool phraseInProse = false;
};

// The secret word of a short key name, which must end the key.
bool IsShortWord(std::string_view word) {
    return std::any_of(kSecretWords.begin(), kSecretWords.end(), [word](const SecretWord& entry) {
        return entry.how == WordMatch::Last && entry.kind == SecretKey::Token && entry.word == word;
    });
}

KeyClass ClassifyWords(std::vector<std::string> words) {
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
    if (result.describesSecret && std::any_of(kDescribingWords.begin(), kDescribingWords.end(),
                                              [&words](std::string_view word) { return words.back() == word; })) {
        return {};
    }
    result.shortWord = result.kind != SecretKey::None && !result.describesSecret && IsShortWord(words.back());
    result.phraseInProse = result.kind == SecretKey::Password ||
                           (result.kind == SecretKey::Token && words[lastSecretWord].ends_with("secret"));
    return result;
}

KeyClass ClassifyKey(std::string_view key) {
    for (const std::string_view kept : kKeptKeys) {
        if (HasWord(key, kept)) {
            return {};
        }
    }
    std::vector<std::string> words = KeyWords(key);
    KeyClass result = ClassifyWords(words);
    // A key without separators whose letter case changes inside a word
    // ("passWord", "SeCreT") is also read as one word.
    if (result.kind == SecretKey::None && words.size() > 1 && key.find_first_of("_-.") == std::string_view::npos) {
        std::string joined;
        for (const std::string& word : words) {
            joined += word;
        }
        result = ClassifyWords({joined});
    }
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

// The next quote of any depth after `open` on its line.
std::optional<std::size_t> NextQuoteOnLine(const Scan& s, PassMemory& memory, std::size_t open) {
    if (open >= memory.quoteSearchFrom && open < memory.quoteSearchTo) {
        return memory.quoteFound ? std::optional<std::size_t>(memory.quoteSearchTo) : std::nullopt;
    }
    std::size_t i = open + 1;
    while (i < s.size() && s[i] != '"' && !IsLiteralLineEnd(s, i)) {
        ++i;
    }
    memory.quoteSearchFrom = open;
    memory.quoteSearchTo = i;
    memory.quoteFound = i < s.size() && s[i] == '"';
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
    for (; i < s.size() && !IsLiteralLineEnd(s, i); ++i) {
        if (s[i] != '\'') {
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
// that comes first; the end of the text when it never closes, or the end of
// its line when `oneLine` (a structure outside a JSON document).
std::size_t StructureEnd(const Scan& s, PassMemory& memory, std::size_t open, std::uint8_t strings, bool oneLine) {
    std::size_t depth = 0;
    std::size_t i = open;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' && s.Depth(i) < strings) {
            return i;
        }
        if (oneLine && IsLiteralLineEnd(s, i)) {
            return i;
        }
        if (c == '"') {
            const std::optional<std::size_t> end = StringEnd(s, memory, i);
            if (!end || *end <= i) {
                return oneLine ? LineEndFrom(s, i) : s.size();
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

// A JSON key of any characters ("@type", "$schema", "2fa", "a,b", "we\"ird")
// opens with the quote at `open`: the next quote on the line closes it at the
// same depth, and ":" (or, unless `colonOnly`, "=") follows.
bool QuotedKeyFollows(const Scan& s, std::size_t open, bool colonOnly) {
    const std::uint8_t depth = s.Depth(open);
    std::size_t close = open + 1;
    while (close < s.size() && !(s[close] == '"' && s.Depth(close) <= depth) && !IsLineEnd(s[close])) {
        ++close;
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
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
        ++i;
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
    for (; i < s.size() && !IsLineEnd(s[i]); ++i) {
        if (s[i] == '"' && s.Depth(i) <= depth) {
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
    while (i > begin && (s[i - 1] == ' ' || s[i - 1] == '\t' ||
                         (shape != ValueShape::Word && (s[i - 1] == ',' || s[i - 1] == ';')))) {
        --i;
    }
    return i;
}

// Where a key's value stands.
struct ValueContext {
    std::uint8_t strings = 0;  // strings open where the value begins
    bool prose = false;        // "key: value" in a sentence, a blank after the colon
    bool jsonMember = false;   // "key": value, the key's closing quote of depth `keyQuote`
    std::uint8_t keyQuote = 0;
    bool queryParameter = false;  // ?key=value or &key=value
    bool equals = false;          // key=value
    bool nextLine = false;        // the value stands on a line after its key's
    bool acrossLines = false;     // ...and a line end written as such stands between them
};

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
    return version.empty() ||
           (version.size() >= 2 && version[0] == '/' && std::all_of(version.begin() + 1, version.end(), [](char c) {
                return Core::Ascii::IsDigit(c) || c == '.';
            }));
}

// In prose ("token: expired (http 401)") a value whose first word is a path,
// a status word or an HTTP status tells what happened, not the secret; after
// a short key word so does a small count ("pin: 3 attempts left"): a PIN or
// one-time code has at least four digits.
bool IsProseFact(std::string_view firstWord, const KeyClass& key) {
    const std::string_view word = WithoutSentenceEnd(firstWord);
    return IsPath(word) || IsHttpStatus(word) || (key.shortWord && IsDigits(word) && word.size() < 4) ||
           std::any_of(kKeptValueWords.begin(), kKeptValueWords.end(),
                       [word](std::string_view kept) { return HasWord(word, kept); });
}

// The value begins with a state of more than one word ("not stored").
bool BeginsWithStatePhrase(std::string_view value) {
    return std::any_of(kKeptValueWords.begin(), kKeptValueWords.end(), [value](std::string_view kept) {
        return kept.find(' ') != std::string_view::npos && value.size() >= kept.size() &&
               HasWord(value.substr(0, kept.size()), kept) &&
               (value.size() == kept.size() || !IsWordChar(value[kept.size()]));
    });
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
    const std::string_view inside = s.Slice(open + 1, end - 1);
    const std::size_t blank = inside.rfind(' ');
    const std::string_view status = blank == std::string_view::npos ? inside : inside.substr(blank + 1);
    const bool httpWord = blank == std::string_view::npos || IsHttpStatus(inside.substr(0, blank));
    if (s[open] != '(' || !httpWord || status.size() != 3 || !IsHttpStatus(status)) {
        return end;
    }
    std::size_t blanks = open;
    while (blanks > begin && IsBlankOnLine(s[blanks - 1])) {
        --blanks;
    }
    return blanks > begin && blanks < open ? blanks : end;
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

// The least an unquoted value takes, whatever its shape: up to a comma,
// "}", white space or the quote that ends the string it stands in, without
// the brackets, quotes and separators that close what it stands in
// ("[token=abc]"); with `parameters` up to the next parameter.
std::size_t WordEnd(const Scan& s, std::size_t begin, std::uint8_t strings, bool parameters) {
    std::size_t end = begin;
    std::size_t unclosed = 0;  // brackets the word opened and has not closed
    for (; end < s.size(); ++end) {
        // A blank or line end decoded from a percent escape is part of the
        // value ("abc%20def").
        const char c = s[end];
        if ((EndsUnquotedValue(c) && !(IsSpace(c) && s.Level(end) > 0)) || (c == '"' && s.Depth(end) < strings) ||
            EndsAtParameter(s, end, c, parameters)) {
            break;
        }
        if (c == '(' || c == '[') {
            ++unclosed;
        } else if ((c == ')' || c == ']') && unclosed > 0) {
            --unclosed;
        }
    }
    // A closing bracket the word opened stays with it ("(a)").
    while (end > begin) {
        const char c = s[end - 1];
        const bool closesItsOwn = (c == ')' || c == ']') && unclosed == 0 && end - 1 > begin &&
                                  s.Slice(begin, end - 1).find(c == ')' ? '(' : '[') != std::string_view::npos;
        if (closesItsOwn || std::string_view("\"')]};,").find(c) == std::string_view::npos) {
            break;
        }
        --end;
    }
    return end;
}

// How far a token key's value runs in a query ("token=a,b&x=1"): up to the
// next parameter, a quote or white space, without the separators and
// brackets that end a field after it.
std::size_t QueryValueEnd(const Scan& s, std::size_t begin) {
    std::size_t end = begin;
    while (end < s.size() && s[end] != '&' && s[end] != '"' && !(IsSpace(s[end]) && s.Level(end) == 0)) {
        ++end;
    }
    while (end > begin && (s[end - 1] == ',' || s[end - 1] == ';' || s[end - 1] == ']' || s[end - 1] == ')' ||
                           s[end - 1] == '}' || s[end - 1] == '\'')) {
        --end;
    }
    return end;
}

// Where a JSON literal or number (null, true, false, 12, -1.5e3) that begins
// at `begin` ends: at ",", "}" or white space, whatever the key and whatever
// the next key looks like ("@type", "$schema", "2fa", "a,b"); a "]" can only
// close an array value. None when the word there is no such value.
std::optional<std::size_t> JsonScalarEnd(const Scan& s, std::size_t begin) {
    std::size_t end = begin;
    while (end < s.size() && !IsSpace(s[end]) && s[end] != ',' && s[end] != '}') {
        ++end;
    }
    const std::string_view word = s.Slice(begin, end);
    if (word == "null" || word == "true" || word == "false" || IsNumber(word)) {
        return end;
    }
    return std::nullopt;
}

// The value of a key of class `key` at `begin`: none when there is no value
// to take. A quoted value keeps its quotes; a value without quotes of a JSON
// member becomes a string.
std::optional<Match> ValueAt(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                             const ValueContext& where) {
    const char c = s[begin];
    const std::optional<std::uint8_t> quoted =
        where.jsonMember ? std::optional<std::uint8_t>(where.keyQuote) : std::nullopt;
    if (c == '"' && s.Depth(begin) < where.strings) {
        return std::nullopt;  // the string the key stands in ends here
    }
    if (c == '[' || c == '{') {
        if (where.nextLine && (!where.jsonMember || where.acrossLines)) {
            return std::nullopt;  // a record of its own, not this key's value
        }
        return Match{begin, StructureEnd(s, memory, begin, where.strings, !where.jsonMember), quoted};
    }
    if (key.kind == SecretKey::Plural) {
        return std::nullopt;
    }
    if (c == '"') {
        if (const std::optional<std::size_t> end = StringEnd(s, memory, begin)) {
            const bool closed = *end > begin + 1 && s[*end - 1] == '"' && s.Depth(*end - 1) == s.Depth(begin);
            if (closed) {
                if (*end - 1 == begin + 1) {
                    return std::nullopt;  // "": nothing to hide
                }
                return Match{begin + 1, *end - 1, std::nullopt, true};
            }
            return *end > begin + 1 ? std::optional<Match>(Match{begin, *end}) : std::nullopt;
        }
        // A string that does not close on its line: up to a quote written
        // behind backslashes there, which a reader that does not know JSON
        // takes for its end.
        if (const std::optional<std::size_t> quote = NextQuoteOnLine(s, memory, begin)) {
            return Match{begin, *quote + 1};
        }
    } else if (c == '\'') {
        if (const std::optional<std::size_t> end = SingleQuoteEnd(s, memory, begin)) {
            return *end - 1 > begin + 1 ? std::optional<Match>(Match{begin + 1, *end - 1}) : std::nullopt;
        }
    }
    if (where.jsonMember) {
        if (const std::optional<std::size_t> scalarEnd = JsonScalarEnd(s, begin)) {
            if (IsKeptValue(s.Slice(begin, *scalarEnd), key)) {
                return std::nullopt;
            }
            return Match{begin, *scalarEnd, quoted};
        }
    }
    const ValueShape shape = ShapeOf(key, where);
    // In a query, a fragment or a form body a value ends before the next parameter.
    const bool parameters = where.equals && !where.jsonMember;
    std::size_t end = WordEnd(s, begin, where.strings, parameters);
    if (shape != ValueShape::Word) {
        end = std::max(end, UnquotedEnd(s, begin, shape, where.strings, parameters));
    }
    if (key.kind == SecretKey::Token && parameters) {
        end = std::max(end, QueryValueEnd(s, begin));
    }
    // "password: too short (400)": the status is what the host answered.
    if (shape == ValueShape::Phrase && where.prose) {
        end = BeforeHttpStatus(s, begin, end);
    }
    const std::string_view value = s.Slice(begin, end);
    // The first word ends at a blank written as such; "%20" is part of it.
    std::size_t firstWordEnd = begin;
    while (where.prose && firstWordEnd < end && !(IsBlankOnLine(s[firstWordEnd]) && s.Level(firstWordEnd) == 0)) {
        ++firstWordEnd;
    }
    if (end == begin || IsKeptValue(value, key) ||
        (where.prose && (IsProseFact(s.Slice(begin, firstWordEnd), key) || BeginsWithStatePhrase(value)))) {
        return std::nullopt;
    }
    // "auth=Basic dXNlcjpw": the scheme and its credential.
    if (const std::size_t blank = value.find_first_of(" \t"); blank == std::string_view::npos) {
        end = AfterSchemeWord(s, begin, end, where.strings);
    }
    return Match{begin, end, c == '"' || c == '\'' ? std::nullopt : quoted};
}

// The value of a URL-encoded key (after %3A or %3D, decoded in round
// `level`): up to the next query parameter of that encoding or an outer
// one, or a quote; blanks and line ends encoded as the key was belong to it.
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

// A key and its ":" or "=" stand at `pos`: an optional quote, key
// characters, an optional quote.
bool StartsKeyAndAssignment(const Scan& s, std::size_t pos) {
    const bool quoted = pos < s.size() && (s[pos] == '"' || s[pos] == '\'');
    if (quoted) {
        ++pos;
    }
    if (pos >= s.size() || !(Core::Ascii::IsLetter(s[pos]) || s[pos] == '_')) {
        return false;
    }
    while (pos < s.size() && IsKeyChar(s[pos])) {
        ++pos;
    }
    // A quote that opens a key closes after it; otherwise it opens a value.
    if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        ++pos;
    } else if (quoted) {
        return false;
    }
    return pos < s.size() && (s[pos] == ':' || s[pos] == '=');
}

// The argument after an option: a quoted text (its quotes kept), or up to
// white space or the end of the string the command line stands in.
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
    while (end < s.size() && !IsSpace(s[end]) && !(s[end] == '"' && s.Depth(end) < strings) &&
           !(end > begin && s[end] == '-' && end + 1 < s.size() && s[end + 1] == '-')) {
        ++end;
    }
    if (end == begin || IsKeptValue(s.Slice(begin, end), key)) {
        return std::nullopt;
    }
    return Match{begin, end};
}

// ======================================================== the rules

// White space from `pos`, line ends included: where it ends, whether a line
// end written as such was crossed, and the first blank or line end written
// as an escape (\n, \t), which belongs to what a value replaces.
struct Gap {
    std::size_t end = 0;
    bool literalLineEnd = false;
    std::optional<std::size_t> firstEscape;
};

Gap SkipWhiteSpace(const Scan& s, std::size_t pos) {
    Gap gap;
    for (; pos < s.size() && IsSpace(s[pos]); ++pos) {
        if (!s.Literal(pos)) {
            gap.firstEscape = gap.firstEscape.value_or(pos);
        } else if (IsLineEnd(s[pos])) {
            gap.literalLineEnd = true;
        }
    }
    gap.end = pos;
    return gap;
}

// key-value: a key naming a secret (with the bracket suffixes of a form
// field, "user[password]"), an optional closing quote, white space, ":" or
// "=" (also %3A, %3D), white space and its value; "--key value" on a
// command line alike. A value stands on its key's line, or on a later line
// when nothing follows the ":" or "=" on the key's.
Look KeyValueAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (pos > 0 && pos != memory.afterMatch && IsKeyChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    std::size_t keyEnd = pos;
    while (keyEnd < s.size() && IsKeyChar(s[keyEnd])) {
        ++keyEnd;
    }
    std::string key(s.Slice(pos, keyEnd));
    std::size_t i = keyEnd;
    while (i < s.size() && s[i] == '[') {
        std::size_t close = i + 1;
        while (close < s.size() && IsKeyChar(s[close])) {
            ++close;
        }
        if (close >= s.size() || s[close] != ']') {
            break;
        }
        key += '.';
        key += s.Slice(i + 1, close);
        i = close + 1;
    }
    ValueContext where;
    where.strings = memory.openStrings;
    bool closingQuote = false;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        if (s[i] == '"') {
            where.strings = AfterQuote(where.strings, s.Depth(i));
            where.keyQuote = s.Depth(i);
            where.jsonMember = true;
        }
        ++i;
        closingQuote = true;
    }
    const std::size_t blanksBegin = i;
    while (i < s.size() && IsBlankOnLine(s[i])) {
        ++i;
    }
    // "key" then ":" on a line of its own, as JSON may be laid out.
    if (i < s.size() && IsLineEnd(s[i])) {
        const Gap gap = SkipWhiteSpace(s, i);
        if (gap.end < s.size() && (s[gap.end] == ':' || s[gap.end] == '=')) {
            where.strings = gap.literalLineEnd ? 0 : where.strings;
            i = gap.end;
        }
    }
    const bool assignment = i < s.size() && (s[i] == ':' || s[i] == '=');
    const std::uint8_t level = assignment ? s.Level(i) : 0;
    const bool encoded = level > 0;
    where.jsonMember = where.jsonMember && assignment && s[i] == ':';
    where.equals = assignment && s[i] == '=';
    where.queryParameter = where.equals && pos > 0 && (s[pos - 1] == '?' || s[pos - 1] == '&');
    // "token: expired": a key in prose, not written as JSON or key=value.
    where.prose = assignment && !encoded && !closingQuote && s[i] == ':' && i + 1 < s.size() &&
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
    std::optional<std::size_t> escapedBlank;
    while (i < s.size() && (IsBlankOnLine(s[i]) || (encoded && s[i] == '+' && s.Level(i) == 0))) {
        if (!encoded && !s.Literal(i) && IsSpace(s[i])) {
            escapedBlank = escapedBlank.value_or(i);
        }
        ++i;
    }
    if (assignment && !encoded && i < s.size() && IsLineEnd(s[i])) {
        const Gap gap = SkipWhiteSpace(s, i);
        if (gap.end < s.size() && !StartsKeyAndAssignment(s, gap.end)) {
            where.strings = gap.literalLineEnd ? 0 : where.strings;
            where.nextLine = true;
            where.acrossLines = gap.literalLineEnd;
            where.prose = false;
            escapedBlank = escapedBlank ? escapedBlank : gap.firstEscape;
            i = gap.end;
        }
    }
    if (i >= s.size()) {
        return NoneBefore(keyEnd);
    }
    KeyClass kind = ClassifyKey(key);
    // After a JSON escape such as \n the key may begin one letter later; a
    // reader that does not decode "\token" reads the key "token".
    if (IsEscapeLetterAt(s, pos)) {
        kind = Stronger(kind, ClassifyKey(std::string_view(key).substr(1)));
    } else if (pos > 0 && !s.Literal(pos - 1) && IsSpace(s[pos - 1])) {
        const char letter = s[pos - 1] == '\n' ? 'n' : s[pos - 1] == '\r' ? 'r' : 't';
        kind = Stronger(kind, ClassifyKey(letter + key));
    }
    if (kind.kind == SecretKey::None) {
        return NoneBefore(keyEnd);
    }
    std::optional<Match> match;
    if (option) {
        match = ArgumentAt(s, memory, i, kind, where.strings);
    } else if (encoded) {
        if (const std::optional<std::size_t> end = EncodedValueEnd(s, i, kind, level)) {
            match = Match{i, *end};
        }
    } else {
        match = ValueAt(s, memory, i, kind, where);
    }
    if (!match) {
        return NoneBefore(keyEnd);
    }
    // Escaped blanks and line ends before an unquoted value go with it, as
    // the value of "password:\nS" is read where they are not decoded.
    if (escapedBlank && match->begin == i && !match->quotedMarker) {
        match->begin = *escapedBlank;
    }
    return Found(*match);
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
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '+' || c == '/' || c == '=';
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
    // "bearer pilot@example.com": the address goes whole, not its local part.
    if (end < s.size() && s[end] == '@') {
        ++end;
        while (end < s.size() &&
               (Core::Ascii::IsLetter(s[end]) || Core::Ascii::IsDigit(s[end]) || s[end] == '.' || s[end] == '-')) {
            ++end;
        }
    }
    if (begin == pos + 6 || end == begin) {
        return NoneBefore(std::max(begin, pos + 1));
    }
    // A challenge's parameters (realm="gv", error=invalid_token) are no
    // credential: a token68 holds "=" only at its end.
    // So is a key before its ":" or " =" ("Bearer token: x").
    const std::string_view run = s.Slice(begin, end);
    const std::size_t equals = run.find('=');
    if (equals != std::string_view::npos &&
        (run.find_first_not_of('=', equals) != std::string_view::npos || (end < s.size() && s[end] == '"'))) {
        return NoneBefore(begin);
    }
    std::size_t after = end;
    while (after < s.size() && IsBlankOnLine(s[after])) {
        ++after;
    }
    if (after < s.size() && (s[after] == ':' || (after > end && s[after] == '='))) {
        return NoneBefore(begin);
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
           c == ']' || c == '{' || c == '}' || c == ',' || c == ';' || c == '=' || c == '`' || c == '/' || c == '\\' ||
           c == '|';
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
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
           c == '-';
}
bool IsEmailDomainChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '-'; }

// Extensions of files the programs and their players name with an "@" in
// them (ship_icon@2x.png): such a name is no address. None of them is a
// top-level domain.
constexpr std::array<std::string_view, 38> kFileExtensions = {
    "png", "jpg", "jpeg", "gif", "bmp", "webp", "svg",  "ico", "tga", "dds", "ktx", "json", "jsonl",
    "log", "txt", "xml",  "ini", "cfg", "toml", "yaml", "yml", "csv", "tgz", "gz",  "xz",   "tar",
    "vdp", "pak", "dat",  "bin", "dll", "exe",  "ogg",  "wav", "ttf", "otf", "pdf", "dmp",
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
Look EmailAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (pos > 0 && pos != memory.afterMatch && IsEmailLocalChar(s[pos - 1])) {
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

// The text a pass replaced, and how many bytes it wrote in its place.
struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::size_t written;
};

// The quotes and line ends of the unit at `i` as they change the strings
// open there.
void TrackStrings(const View& view, std::size_t i, std::uint8_t& open) {
    const char c = view.chars[i];
    if (c == '"') {
        open = AfterQuote(open, view.depth[i]);
    } else if (IsLineEnd(c) && view.origin[i + 1] - view.origin[i] == 1) {
        open = 0;
    }
}

// How many backslash units, each one written backslash, stand right before `i`.
std::size_t BackslashesBefore(const View& view, std::size_t i, std::size_t floor) {
    std::size_t count = 0;
    while (i > floor && view.chars[i - 1] == '\\') {
        --i;
        ++count;
    }
    return count;
}

// A match in a JSON string never splits an escape: a marker after a lone
// backslash would escape the marker's first character ("\t" before an
// address), and one inside a run of backslashes would change how many of
// them escape what follows. `floor` is where the kept text may begin.
Match WholeEscapes(const View& view, Match match, std::size_t floor, std::uint8_t strings) {
    if (strings == 0) {
        return match;
    }
    const bool escapeLetter = std::string_view("bfnrtu/").find(view.chars[match.begin]) != std::string_view::npos;
    if (!match.quotedMarker && escapeLetter && BackslashesBefore(view, match.begin, floor) % 2 == 1) {
        --match.begin;
    }
    if (!match.closedByQuote && match.end > match.begin && match.end < view.chars.size() &&
        view.chars[match.end - 1] == '\\') {
        while (match.end < view.chars.size() && view.chars[match.end] == '\\') {
            ++match.end;
        }
    }
    return match;
}

// Where in the text the replaced units of `match` end.
std::size_t TextEnd(const View& view, const Match& match) {
    if (!match.closedByQuote) {
        return view.origin[match.end];
    }
    const std::size_t quoteBytes = QuoteForm(view.depth[match.end]).size();
    const std::size_t unitEnd = view.origin[match.end + 1];
    return std::max(view.origin[match.end], unitEnd - std::min(quoteBytes, unitEnd));
}

// Where the last word of [begin, end) begins: after its last comma, "}" or
// white space.
std::size_t LastWordStart(const View& view, std::size_t begin, std::size_t end) {
    while (end > begin && !EndsUnquotedValue(view.chars[end - 1])) {
        --end;
    }
    return end;
}

// A secret's key at `pos`, an optional quote, white space (line ends too)
// and ":" or "=".
bool KeyThenAssignment(const View& view, std::size_t pos) {
    const std::string& c = view.chars;
    const std::size_t keyBegin = pos;
    while (pos < c.size() && IsKeyChar(c[pos])) {
        ++pos;
    }
    if (ClassifyKey(std::string_view(c).substr(keyBegin, pos - keyBegin)).kind == SecretKey::None) {
        return false;
    }
    if (pos < c.size() && (c[pos] == '"' || c[pos] == '\'')) {
        ++pos;
    }
    while (pos < c.size() && IsSpace(c[pos])) {
        ++pos;
    }
    return pos < c.size() && (c[pos] == ':' || c[pos] == '=');
}

// Walks the driver from `pos` over a match. In the token pass a match may
// take a key that begins another secret's value ("--password a--token b"),
// and a value without blanks runs on past the match: a key in the match's
// last word whose value ends after the match stretches the match over it,
// so that a secret's value never stays because the key before it was
// replaced.
void WalkOverMatch(Scan scan, Match& match, std::size_t& pos, PassMemory& memory, bool stretch,
                   std::size_t& keyValueVisits, std::size_t& driverVisits) {
    const View& view = scan.view;
    scan.visits = &keyValueVisits;
    // Nothing is left to take after a match at the end of the text.
    const auto endsEveryWord = [&view](std::size_t end) { return end >= view.chars.size(); };
    stretch = stretch && !endsEveryWord(match.end);
    std::size_t lastWord = LastWordStart(view, match.begin, match.end);
    while (true) {
        // The last key of the last word, and the strings open before it.
        std::optional<std::size_t> key;
        std::uint8_t stringsAtKey = 0;
        for (; pos < match.end; ++pos) {
            ++driverVisits;
            if (stretch && pos >= lastWord && IsKeyChar(view.chars[pos]) &&
                (pos == 0 || !IsKeyChar(view.chars[pos - 1])) && KeyThenAssignment(view, pos)) {
                key = pos;
                stringsAtKey = memory.openStrings;
            }
            TrackStrings(view, pos, memory.openStrings);
        }
        if (!key) {
            return;
        }
        const std::uint8_t stringsAtEnd = memory.openStrings;
        memory.openStrings = stringsAtKey;
        const Look look = KeyValueAt(scan, *key, memory);
        memory.openStrings = stringsAtEnd;
        if (!look.match || look.match->end <= match.end) {
            return;
        }
        const std::size_t oldEnd = match.end;
        match.end = look.match->end;
        match.closedByQuote = look.match->closedByQuote;
        lastWord = LastWordStart(view, std::max(lastWord, oldEnd), match.end);
        if (lastWord == oldEnd && oldEnd > match.begin && !EndsUnquotedValue(view.chars[oldEnd - 1])) {
            lastWord = *key;  // the word went on past the old end
        }
    }
}

// The driver: decodes the view once, then walks it once, trying at each unit
// the pass's rules that can start there and have not looked past it; a match
// is replaced in the text by the pass's marker and the walk goes on after it.
// It follows the strings open at each unit for the rules.
std::string RunPass(std::string_view text, const PassEntry& pass, PassMemory memory, RedactionStats& stats,
                    std::vector<Replacement>* replaced) {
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
    std::size_t keptFrom = 0;  // the first unit after the last match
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
                match = WholeEscapes(view, *look.match, keptFrom, memory.openStrings);
                ++work[r]->matches;
            } else {
                resumeAt[r] = std::max(look.resumeAt, pos + 1);
            }
        }
        if (!match) {
            TrackStrings(view, pos, memory.openStrings);
            ++pos;
            continue;
        }
        WalkOverMatch(scan, *match, pos, memory, pass.pass == Pass::Tokens, WorkOf(stats, "key-value").bytesVisited,
                      driverVisits);
        if (out.empty()) {
            out.reserve(text.size());
        }
        const std::size_t textBegin = view.origin[match->begin];
        const std::size_t textEnd = TextEnd(view, *match);
        out.append(text, copied, textBegin - copied);
        const std::string quote = match->quotedMarker ? QuoteForm(*match->quotedMarker) : std::string();
        out += quote;
        out += pass.marker;
        out += quote;
        if (replaced != nullptr) {
            replaced->push_back(Replacement{textBegin, textEnd, 2 * quote.size() + pass.marker.size()});
        }
        copied = textEnd;
        keptFrom = match->end;
        memory.afterMatch = match->end;
    }
    if (copied == 0 && out.empty()) {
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
        Update::ReadEnvString("USERPROFILE"),      Update::ReadEnvString("LOCALAPPDATA"),
        Update::ReadEnvString("APPDATA"),          Update::ReadEnvString("HOME"),
        AbsoluteEnvPath("XDG_DATA_HOME"),          AbsoluteEnvPath("XDG_CONFIG_HOME"),
        AbsoluteEnvPath("XDG_CACHE_HOME"),         Core::Os::UserProfileFolder().string(),
        Core::Os::HomeFolder().string(),           Core::Os::LocalAppDataFolder().string(),
        Core::Os::RoamingAppDataFolder().string(), Core::Os::CacheHomeFolder().string(),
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

// Maps the spans one pass replaced to the input, adds them to `spans`, and
// returns where each byte of the pass's output came from: a marker's bytes
// from the start of what it replaced, the byte after it from the end.
std::vector<std::size_t> SourcesAfter(const std::vector<std::size_t>& source, const std::vector<Replacement>& replaced,
                                      std::size_t outputSize, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    std::vector<std::size_t> next;
    next.reserve(outputSize + 1);
    std::size_t copied = 0;
    for (const Replacement& r : replaced) {
        for (std::size_t i = copied; i < r.begin; ++i) {
            next.push_back(source[i]);
        }
        spans.emplace_back(source[r.begin], source[r.end]);
        next.insert(next.end(), r.written, source[r.begin]);
        copied = r.end;
    }
    for (std::size_t i = copied; i < source.size(); ++i) {
        next.push_back(source[i]);
    }
    return next;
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
    // Where each byte of the current text came from in the input, while the
    // caller asks for the replaced spans.
    std::vector<std::size_t> source;
    if (stats.recordSpans) {
        source.resize(input.size() + 1);
        for (std::size_t i = 0; i <= input.size(); ++i) {
            source[i] = i;
        }
    }
    for (const PassEntry& pass : kPasses) {
        if (!(request.*pass.enabled)) {
            continue;
        }
        PassMemory memory;
        memory.folders = &folders;
        std::vector<Replacement> replaced;
        std::string redacted = RunPass(text, pass, memory, stats, stats.recordSpans ? &replaced : nullptr);
        if (stats.recordSpans) {
            source = SourcesAfter(source, replaced, redacted.size(), stats.spans);
        }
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
