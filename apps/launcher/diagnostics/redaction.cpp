#include "apps/launcher/diagnostics/redaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "apps/launcher/diagnostics/diagnostics_text.h"
#include "core/os/user_folders.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }
// The C locale's white space, which is what the patterns' \s means here.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `word` (lowercase) stands at `pos` in any letter case.
bool HasWordAt(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (LowerAscii(text[pos + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// Length of `first`, an optional "_" or "-", and `second` at `pos`; 0 when absent.
std::size_t JoinedWordAt(std::string_view text, std::size_t pos, std::string_view first, std::string_view second) {
    if (!HasWordAt(text, pos, first)) {
        return 0;
    }
    std::size_t next = pos + first.size();
    if (next < text.size() && (text[next] == '_' || text[next] == '-') && HasWordAt(text, next + 1, second)) {
        return next + 1 + second.size() - pos;
    }
    return HasWordAt(text, next, second) ? next + second.size() - pos : 0;
}

// (?:access|refresh|session)[_-]?token or token; 0 when absent.
std::size_t TokenKeyAt(std::string_view text, std::size_t pos) {
    for (const std::string_view prefix : {"access", "refresh", "session"}) {
        if (const std::size_t length = JoinedWordAt(text, pos, prefix, "token")) {
            return length;
        }
    }
    return HasWordAt(text, pos, "token") ? 5 : 0;
}

// Where a quoted value that opens at `open` ends (one past its closing
// quote); a backslash escapes the character after it. None when unclosed.
std::optional<std::size_t> QuotedValueEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::nullopt;
}

bool EndsUnquotedValue(char c) { return c == ',' || c == '\r' || c == '\n' || c == '}' || IsSpace(c); }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// One past the run of backslashes that starts at `pos`.
std::size_t BackslashRunEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] == '\\') {
        ++pos;
    }
    return pos;
}

// How deep in JSON written inside JSON a quote behind `backslashes`
// backslashes stands: 0 a plain quote, 1 for \", 2 for \\\", and so on; a
// quote behind an even run closes the plain string it stands in.
int QuoteLevel(std::size_t backslashes) {
    int level = 0;
    while (backslashes % 2 == 1) {
        ++level;
        backslashes = (backslashes - 1) / 2;
    }
    return level;
}

// The letter of a JSON escape such as \n or \t stands at `pos`.
bool IsEscapeLetterAt(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos >= text.size() || text[pos - 1] != '\\') {
        return false;
    }
    const char c = text[pos];
    return c == 'n' || c == 't' || c == 'r' || c == 'b' || c == 'f';
}

bool IsHexDigit(char c) { return IsAsciiDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f'); }
int HexValue(char c) { return IsAsciiDigit(c) ? c - '0' : LowerAscii(c) - 'a' + 10; }

// One match: the text up to the value is kept, [valueBegin, end) replaced.
struct ValueMatch {
    std::size_t valueBegin = 0;
    std::size_t end = 0;
};

// Replace-all of one rule whose `matchAt(text, pos)` finds a match starting
// at pos: everything up to each value is copied, the value becomes
// "<redacted>", and the search goes on after the match.
template <typename MatchAt>
std::string ReplaceMatches(std::string_view text, MatchAt matchAt) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<ValueMatch> match = matchAt(text, pos);
        if (!match) {
            ++pos;
            continue;
        }
        out.append(text, copied, match->valueBegin - copied);
        out += kRedactedValue;
        copied = match->end;
        pos = match->end;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ------------------------------------------------------------ key-value rule
//
// A key is a run of letters, digits, "_", "-" and "." (each also written as a
// JSON \u escape, behind as many backslashes as JSON inside JSON needs) that
// is followed by an optional closing quote (', or " behind any backslashes),
// blanks, and ":" or "=" (also URL-encoded: %3A, %3D). It is split into words
// at "_", "-", "." and at case changes (snake, kebab, camel and upper case
// alike), and it names a secret when a word names one:
//  - a password: a word ending in "password", "passwd" or "passphrase", or "pwd";
//  - an authorization header: a word ending in "authorization";
//  - a cookie header: a word ending in "cookie";
//  - a token or secret: a word ending in "token" or "secret"; "key" after
//    "private", "api", "access", "signing" or "encryption"; "session" "id";
//    "connection" "string" (each also written as one word);
//  - a collection of those (a plural: "tokens", "apiKeys", ...): only its
//    array or object value is taken, so that flags such as "containsTokens":
//    false stay.
// "validationToken" names the fixed validation text of this system's own
// documents, not a secret. An option "--key" followed by blanks takes the
// next argument as its value.
//
// Booleans, null and the words the programs log for such keys stay; so do
// numbers when the key goes on past the word that names the secret
// ("passwordMinLength", "tokenCount"), while a number that is the value of
// the secret itself ("session_id": 7) goes.

enum class SecretKey { None, Plural, Token, Authorization, Cookie, Password };

struct KeyClass {
    SecretKey kind = SecretKey::None;
    bool describesSecret = false;  // further words follow the one naming the secret
};

// The values the programs write for secret-named keys.
constexpr std::array<std::string_view, 9> kKeptValueWords = {
    "true", "false", "null", "yes", "no", "present", "absent", "allowed", "blocked",
};

bool IsKeyChar(char c) { return IsWordChar(c) || c == '-' || c == '.'; }
bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

bool EndsWithWord(std::string_view word, std::string_view suffix) {
    return word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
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
        if (IsUpperAscii(c) && i > 0) {
            const char previous = key[i - 1];
            const bool nextLower = i + 1 < key.size() && IsLowerAscii(key[i + 1]);
            // "accessToken" and "APIKey" alike.
            if (IsLowerAscii(previous) || IsAsciiDigit(previous) || (IsUpperAscii(previous) && nextLower)) {
                flush();
            }
        }
        current += LowerAscii(c);
    }
    flush();
    return words;
}

bool IsKeyOwner(std::string_view word) {
    return word == "private" || word == "api" || word == "access" || word == "signing" || word == "encryption";
}

SecretKey ClassifyWord(std::string_view word, std::string_view previous) {
    if (EndsWithWord(word, "password") || EndsWithWord(word, "passwd") || EndsWithWord(word, "passphrase") ||
        word == "pwd") {
        return SecretKey::Password;
    }
    if (EndsWithWord(word, "authorization")) {
        return SecretKey::Authorization;
    }
    if (EndsWithWord(word, "cookie")) {
        return SecretKey::Cookie;
    }
    if (EndsWithWord(word, "token") || EndsWithWord(word, "secret") || EndsWithWord(word, "apikey") ||
        EndsWithWord(word, "privatekey") || EndsWithWord(word, "sessionid") || EndsWithWord(word, "connectionstring") ||
        (word == "key" && IsKeyOwner(previous)) || (word == "id" && previous == "session") ||
        (word == "string" && previous == "connection")) {
        return SecretKey::Token;
    }
    if (EndsWithWord(word, "tokens") || EndsWithWord(word, "secrets") || EndsWithWord(word, "passwords") ||
        EndsWithWord(word, "passphrases") || EndsWithWord(word, "apikeys") || EndsWithWord(word, "privatekeys") ||
        EndsWithWord(word, "cookies") || (word == "keys" && IsKeyOwner(previous))) {
        return SecretKey::Plural;
    }
    return SecretKey::None;
}

KeyClass ClassifyKey(std::string_view key) {
    if (key.size() == 15 && HasWordAt(key, 0, "validationtoken")) {
        return {};
    }
    const std::vector<std::string> words = KeyWords(key);
    KeyClass result;
    std::size_t lastSecretWord = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const SecretKey found = ClassifyWord(words[i], i > 0 ? std::string_view(words[i - 1]) : std::string_view());
        if (found == SecretKey::None) {
            continue;
        }
        lastSecretWord = i;
        if (static_cast<int>(found) > static_cast<int>(result.kind)) {
            result.kind = found;
        }
    }
    result.describesSecret = result.kind != SecretKey::None && lastSecretWord + 1 < words.size();
    return result;
}

KeyClass Stronger(KeyClass a, KeyClass b) { return static_cast<int>(b.kind) > static_cast<int>(a.kind) ? b : a; }

// A JSON number: -?digits(.digits)?([eE][+-]?digits)?
bool IsNumber(std::string_view value) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < value.size() && IsAsciiDigit(value[i])) {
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

bool IsKeptValue(std::string_view value, const KeyClass& key) {
    for (const std::string_view word : kKeptValueWords) {
        if (value.size() == word.size() && HasWordAt(value, 0, word)) {
            return true;
        }
    }
    return key.describesSecret && IsNumber(value);
}

// A value may end before the character at `pos`: the end of the text, white
// space, or punctuation that closes or separates.
bool IsValueBoundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return true;
    }
    const char c = text[pos];
    return IsSpace(c) || c == ',' || c == ';' || c == ':' || c == ']' || c == '}' || c == ')' || c == '"' ||
           c == '\'' || c == '\\';
}

// One character of a key as written: itself, or a JSON \u escape of it
// behind any number of backslashes. Its length (0 when none) and the character.
struct KeyUnit {
    std::size_t length = 0;
    char c = 0;
};

KeyUnit KeyUnitAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return {};
    }
    if (IsKeyChar(text[pos])) {
        return {1, text[pos]};
    }
    const std::size_t u = BackslashRunEnd(text, pos);
    if (u == pos || text.size() - u < 5 || text[u] != 'u' || text[u + 1] != '0' || text[u + 2] != '0' ||
        !IsHexDigit(text[u + 3]) || !IsHexDigit(text[u + 4])) {
        return {};
    }
    const char c = static_cast<char>(HexValue(text[u + 3]) * 16 + HexValue(text[u + 4]));
    return IsKeyChar(c) ? KeyUnit{u + 5 - pos, c} : KeyUnit{};
}

// Where a single-quoted value opening at `open` closes on its line: one
// past a quote that a boundary follows. None when it does not; `searched`
// is then where the search stopped.
std::optional<std::size_t> SingleQuotedEnd(std::string_view text, std::size_t open, std::size_t& searched) {
    std::size_t i = open + 1;
    for (; i < text.size() && !IsLineEnd(text[i]); ++i) {
        if (text[i] == '\'' && IsValueBoundary(text, i + 1)) {
            return i + 1;
        }
    }
    searched = i;
    return std::nullopt;
}

// The value scanners of one redaction. A quoted value that was found
// unclosed once is unclosed for every later start too (up to the parity of
// backslashes), so it is not searched for again: that keeps the scan linear.
struct ValueScanner {
    std::string_view text;
    std::size_t unclosedFrom = std::string_view::npos;
    // A single-quoted value that opened in [from, to) does not close on its line.
    std::size_t unclosedSingleFrom = 0;
    std::size_t unclosedSingleTo = 0;

    // One past the closing quote of the JSON string opening at `open`.
    std::optional<std::size_t> JsonStringEnd(std::size_t open) {
        if (unclosedFrom != std::string_view::npos && open >= unclosedFrom) {
            return std::nullopt;
        }
        if (const std::optional<std::size_t> end = QuotedValueEnd(text, open)) {
            return end;
        }
        unclosedFrom = open;
        return std::nullopt;
    }

    // One past the closing quote of the single-quoted value opening at `open`.
    std::optional<std::size_t> SingleQuoteEnd(std::size_t open) {
        if (open >= unclosedSingleFrom && open < unclosedSingleTo) {
            return std::nullopt;
        }
        std::size_t searched = 0;
        if (const std::optional<std::size_t> end = SingleQuotedEnd(text, open, searched)) {
            return end;
        }
        unclosedSingleFrom = open;
        unclosedSingleTo = searched;
        return std::nullopt;
    }

    // A JSON string written escaped inside another one, `level` deep, whose
    // opening backslashes begin at `open`: one past its closing quote of the
    // same depth, or where a shallower string ends when that comes first.
    std::size_t EscapedStringEnd(std::size_t open, int level) const {
        std::size_t i = BackslashRunEnd(text, open) + 1;
        while (i < text.size()) {
            if (text[i] != '\\' && text[i] != '"') {
                ++i;
                continue;
            }
            const std::size_t quote = BackslashRunEnd(text, i);
            if (quote >= text.size()) {
                return text.size();
            }
            if (text[quote] != '"') {
                i = quote;
                continue;
            }
            const int found = QuoteLevel(quote - i);
            if (found == level) {
                return quote + 1;
            }
            if (found < level) {
                return i;
            }
            i = quote + 1;
        }
        return text.size();
    }

    // One past the bracket that closes the array or object opening at
    // `open`; the end of the text when it never closes.
    std::size_t StructureEnd(std::size_t open) {
        std::size_t depth = 0;
        std::size_t i = open;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                const std::optional<std::size_t> end = JsonStringEnd(i);
                if (!end) {
                    return text.size();
                }
                i = *end;
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) {
                    return i + 1;
                }
            }
            ++i;
        }
        return text.size();
    }

    // The quote at `pos` (behind any backslashes) closes a string the value
    // stands in: a boundary follows it. Where it begins, or none.
    bool ClosesEnclosingString(std::size_t pos, std::size_t& after) const {
        const std::size_t quote = BackslashRunEnd(text, pos);
        after = quote;
        return quote < text.size() && text[quote] == '"' && IsValueBoundary(text, quote + 1);
    }

    // Another field begins after the separators at `pos`: a key and ":" or
    // "=", or a " | " column. In a cookie header "; " joins its pairs.
    bool FieldFollows(std::size_t pos, bool cookie, std::size_t& separatorsEnd) const {
        std::size_t i = pos;
        bool blank = false;
        bool bar = false;
        bool semicolon = false;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == ';' ||
                                   text[i] == '|')) {
            blank = blank || text[i] == ' ' || text[i] == '\t';
            bar = bar || text[i] == '|';
            semicolon = semicolon || text[i] == ';';
            ++i;
        }
        separatorsEnd = i;
        if (bar && blank) {
            return true;
        }
        if (cookie && semicolon) {
            return false;
        }
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            ++i;
        }
        if (i >= text.size() || !(IsAsciiLetter(text[i]) || text[i] == '_')) {
            return false;
        }
        while (i < text.size() && IsKeyChar(text[i])) {
            ++i;
        }
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            ++i;
        }
        // "=" then a value; "==" ends base64 ("Basic dXNlcg==").
        return i < text.size() && (text[i] == ':' || (text[i] == '=' && i + 1 < text.size() && text[i + 1] != '=' &&
                                                      !IsSpace(text[i + 1])));
    }

    // An unquoted value. A single one ends at a comma, "}" or white space;
    // a phrase (a password, authorization or cookie header) may hold blanks,
    // so it runs on over its line up to the next field. Either ends before a
    // bracket it did not open and the quote of a string it stands in.
    std::size_t UnquotedEnd(std::size_t begin, bool phrase, bool cookie) const {
        std::size_t depth = 0;
        std::size_t i = begin;
        while (i < text.size() && (phrase ? !IsLineEnd(text[i]) : !EndsUnquotedValue(text[i]))) {
            const char c = text[i];
            if (c == '[' || c == '(' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
                --depth;
            } else if ((c == ']' || c == ')' || c == '}') && IsValueBoundary(text, i + 1)) {
                break;
            } else if (c == '"' || c == '\\') {
                std::size_t after = 0;
                if (ClosesEnclosingString(i, after)) {
                    break;
                }
                i = after > i ? after : i + 1;
                continue;
            } else if (phrase && (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|')) {
                std::size_t separatorsEnd = 0;
                if (FieldFollows(i, cookie, separatorsEnd)) {
                    break;
                }
                i = separatorsEnd;
                continue;
            }
            ++i;
        }
        while (i > begin && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
            --i;
        }
        return i;
    }

    // Where the value of a key of class `key` at `begin` ends: none when
    // there is no value to take.
    std::optional<std::size_t> ValueEnd(std::size_t begin, const KeyClass& key) {
        const char c = text[begin];
        if (c == '[' || c == '{') {
            return StructureEnd(begin);
        }
        if (key.kind == SecretKey::Plural) {
            return std::nullopt;
        }
        if (c == '"') {
            if (const std::optional<std::size_t> end = JsonStringEnd(begin)) {
                return end;
            }
        } else if (c == '\\') {
            const std::size_t quote = BackslashRunEnd(text, begin);
            if (quote < text.size() && text[quote] == '"' && QuoteLevel(quote - begin) > 0) {
                return EscapedStringEnd(begin, QuoteLevel(quote - begin));
            }
        } else if (c == '\'') {
            if (const std::optional<std::size_t> end = SingleQuoteEnd(begin)) {
                return end;
            }
        }
        const bool phrase =
            key.kind == SecretKey::Password || key.kind == SecretKey::Authorization || key.kind == SecretKey::Cookie;
        const std::size_t end = UnquotedEnd(begin, phrase, key.kind == SecretKey::Cookie);
        if (end == begin || IsKeptValue(text.substr(begin, end - begin), key)) {
            return std::nullopt;
        }
        return end;
    }

    // The value of a URL-encoded key (after %3A or %3D): up to the next
    // query parameter, white space or quote.
    std::optional<std::size_t> EncodedValueEnd(std::size_t begin, const KeyClass& key) const {
        if (key.kind == SecretKey::Plural) {
            return std::nullopt;
        }
        std::size_t end = begin;
        while (end < text.size() && text[end] != '&' && text[end] != '"' && text[end] != '\'' && text[end] != '\\' &&
               text[end] != '<' && text[end] != '>' && !IsSpace(text[end])) {
            ++end;
        }
        if (end == begin || IsKeptValue(text.substr(begin, end - begin), key)) {
            return std::nullopt;
        }
        return end;
    }

    // The argument after an option: a quoted text, or up to white space.
    std::optional<std::size_t> ArgumentEnd(std::size_t begin, const KeyClass& key) {
        if (key.kind == SecretKey::Plural) {
            return std::nullopt;
        }
        if (text[begin] == '"') {
            if (const std::optional<std::size_t> end = JsonStringEnd(begin)) {
                return end;
            }
        } else if (text[begin] == '\'') {
            if (const std::optional<std::size_t> end = SingleQuoteEnd(begin)) {
                return end;
            }
        }
        std::size_t end = begin;
        while (end < text.size() && !IsSpace(text[end])) {
            ++end;
        }
        if (end == begin || IsKeptValue(text.substr(begin, end - begin), key)) {
            return std::nullopt;
        }
        return end;
    }
};

// ":" or "=", also URL-encoded, at `pos`: its length, 0 when none.
std::size_t AssignmentAt(std::string_view text, std::size_t pos, bool& encoded) {
    if (pos >= text.size()) {
        return 0;
    }
    if (text[pos] == ':' || text[pos] == '=') {
        encoded = false;
        return 1;
    }
    if (text.size() - pos >= 3 && text[pos] == '%' && text[pos + 1] == '3' &&
        (LowerAscii(text[pos + 2]) == 'a' || LowerAscii(text[pos + 2]) == 'd')) {
        encoded = true;
        return 3;
    }
    return 0;
}

// Replace-all of the key-value rule.
std::string ReplaceKeyValues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ValueScanner scanner{text};
    std::size_t copied = 0;
    std::size_t pos = 0;
    std::string key;
    while (pos < text.size()) {
        // A key begins at a character that no key character comes before;
        // an escaped key at the first of its backslashes.
        const bool startsHere =
            pos == 0 || (!IsKeyChar(text[pos - 1]) && !(text[pos] == '\\' && text[pos - 1] == '\\'));
        if (!startsHere) {
            ++pos;
            continue;
        }
        key.clear();
        std::size_t keyEnd = pos;
        for (KeyUnit unit = KeyUnitAt(text, keyEnd); unit.length > 0; unit = KeyUnitAt(text, keyEnd)) {
            key += unit.c;
            keyEnd += unit.length;
        }
        if (key.empty()) {
            ++pos;
            continue;
        }
        std::size_t i = keyEnd;
        bool closingQuote = false;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            ++i;
            closingQuote = true;
        } else if (i < text.size() && text[i] == '\\') {
            const std::size_t quote = BackslashRunEnd(text, i);
            if (quote < text.size() && text[quote] == '"') {
                i = quote + 1;
                closingQuote = true;
            }
        }
        const std::size_t blanksBegin = i;
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        bool encoded = false;
        const std::size_t assignment = AssignmentAt(text, i, encoded);
        // "--password hunter2": an option and its argument.
        const bool option = assignment == 0 && !closingQuote && i > blanksBegin && key.size() > 2 && key[0] == '-' &&
                            key[1] == '-' && i < text.size() && text[i] != '-' && !IsLineEnd(text[i]);
        if (assignment == 0 && !option) {
            pos = keyEnd;
            continue;
        }
        i += assignment;
        while (i < text.size() &&
               (IsSpace(text[i]) || (encoded && (text[i] == '+' || text.compare(i, 3, "%20") == 0)))) {
            i += text[i] == '%' ? 3 : 1;
        }
        // After a JSON escape such as \n the key may begin one letter later.
        KeyClass kind = i < text.size() ? ClassifyKey(key) : KeyClass{};
        if (i < text.size() && IsEscapeLetterAt(text, pos)) {
            kind = Stronger(kind, ClassifyKey(std::string_view(key).substr(1)));
        }
        std::optional<std::size_t> end;
        if (kind.kind != SecretKey::None) {
            end = option    ? scanner.ArgumentEnd(i, kind)
                  : encoded ? scanner.EncodedValueEnd(i, kind)
                            : scanner.ValueEnd(i, kind);
        }
        if (!end) {
            pos = keyEnd;
            continue;
        }
        out.append(text, copied, i - copied);
        out += kRedactedValue;
        copied = *end;
        pos = *end;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ------------------------------------------------------------- query rules

// The query rule after its boundary: a token key, "=" and a value that ends
// at "&", white space or a quote.
std::optional<ValueMatch> QueryTokenBodyAt(std::string_view text, std::size_t pos) {
    const std::size_t key = TokenKeyAt(text, pos);
    if (key == 0 || pos + key >= text.size() || text[pos + key] != '=') {
        return std::nullopt;
    }
    const std::size_t begin = pos + key + 1;
    std::size_t end = begin;
    while (end < text.size() && text[end] != '&' && text[end] != '"' && !IsSpace(text[end])) {
        ++end;
    }
    // A value the key-value rule took or kept ("access-token=absent,") is
    // left as it is.
    std::size_t valueEnd = end;
    while (valueEnd > begin && (text[valueEnd - 1] == ',' || text[valueEnd - 1] == ';' ||
                                text[valueEnd - 1] == ']' || text[valueEnd - 1] == ')' || text[valueEnd - 1] == '}')) {
        --valueEnd;
    }
    if (end == begin || text.compare(begin, kRedactedValue.size(), kRedactedValue) == 0 ||
        IsKeptValue(text.substr(begin, valueEnd - begin), KeyClass{SecretKey::Token, false})) {
        return std::nullopt;
    }
    return ValueMatch{begin, end};
}

// The query rule begins with (?:^|[^A-Za-z0-9_]): the very start of the
// text (only the first search of a replace-all sees it), or one character
// that is not a letter, digit or underscore, kept with the key.
std::optional<ValueMatch> QueryTokenAt(std::string_view text, std::size_t pos) {
    if (pos == 0) {
        if (std::optional<ValueMatch> match = QueryTokenBodyAt(text, 0)) {
            return match;
        }
    }
    if (pos < text.size() && !IsWordChar(text[pos])) {
        return QueryTokenBodyAt(text, pos + 1);
    }
    return std::nullopt;
}

// Query parameters that carry a credential in signed and OAuth URLs. These
// words mean other things outside a query, so the key must follow "?" or "&".
constexpr std::array<std::string_view, 8> kSignedQueryKeys = {
    "x-amz-signature", "x-amz-credential", "signature", "code", "sig", "jwt", "sid", "auth",
};

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || IsSpace(c);
}

// The signed-URL rule at `pos` ("?" or "&"): a key of the table, "=" and a
// value up to the next parameter, fragment, quote or white space.
std::optional<ValueMatch> SignedQueryValueAt(std::string_view text, std::size_t pos) {
    if (text[pos] != '?' && text[pos] != '&') {
        return std::nullopt;
    }
    for (const std::string_view key : kSignedQueryKeys) {
        const std::size_t equals = pos + 1 + key.size();
        if (equals < text.size() && text[equals] == '=' && HasWordAt(text, pos + 1, key)) {
            std::size_t end = equals + 1;
            while (end < text.size() && !EndsQueryValue(text[end])) {
                ++end;
            }
            return end > equals + 1 ? std::optional<ValueMatch>(ValueMatch{equals + 1, end}) : std::nullopt;
        }
    }
    return std::nullopt;
}

// ----------------------------------------------------------- bearer rule

// The characters of an RFC 6750 bearer credential (token68).
bool IsBearerChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/' || c == '=';
}

// "Bearer", blanks (or URL-encoded ones: %20, +) and a credential: the
// credential becomes "<redacted>".
std::optional<ValueMatch> BearerTokenAt(std::string_view text, std::size_t pos) {
    if ((pos > 0 && IsWordChar(text[pos - 1])) || !HasWordAt(text, pos, "bearer")) {
        return std::nullopt;
    }
    std::size_t begin = pos + 6;
    bool encoded = false;
    while (begin < text.size()) {
        if (text[begin] == ' ' || text[begin] == '\t') {
            ++begin;
        } else if (text[begin] == '+') {
            encoded = true;
            ++begin;
        } else if (text.compare(begin, 3, "%20") == 0) {
            encoded = true;
            begin += 3;
        } else {
            break;
        }
    }
    std::size_t end = begin;
    while (end < text.size() && (IsBearerChar(text[end]) || (encoded && text[end] == '%'))) {
        ++end;
    }
    if (begin == pos + 6 || end == begin) {
        return std::nullopt;
    }
    return ValueMatch{begin, end};
}

// -------------------------------------------------------- JSON Web Tokens

bool IsBase64UrlChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_'; }

std::size_t Base64UrlRunEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsBase64UrlChar(text[pos])) {
        ++pos;
    }
    return pos;
}

// Three or more base64url segments joined by dots, the first opening with
// "eyJ" (an encoded JSON object): the whole token becomes "<redacted>".
std::optional<ValueMatch> JsonWebTokenAt(std::string_view text, std::size_t pos) {
    const bool boundary = pos == 0 || !IsBase64UrlChar(text[pos - 1]) || IsEscapeLetterAt(text, pos - 1);
    if (!boundary || text.compare(pos, 3, "eyJ") != 0) {
        return std::nullopt;
    }
    const std::size_t header = Base64UrlRunEnd(text, pos);
    if (header >= text.size() || text[header] != '.') {
        return std::nullopt;
    }
    const std::size_t payload = Base64UrlRunEnd(text, header + 1);
    if (payload == header + 1 || payload >= text.size() || text[payload] != '.') {
        return std::nullopt;
    }
    std::size_t end = Base64UrlRunEnd(text, payload + 1);
    while (end + 1 < text.size() && text[end] == '.' && IsBase64UrlChar(text[end + 1])) {
        end = Base64UrlRunEnd(text, end + 1);
    }
    return ValueMatch{pos, end};
}

// -------------------------------------------------------- private-key rule

bool IsPemBodyChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '/' || c == '=' || c == '\\' || c == ':' ||
           c == ',' || c == '-' || IsSpace(c);
}

// "-----BEGIN ... PRIVATE KEY-----": every line up to the "-----END" marker
// becomes "<redacted>"; a block cut off before its end marker loses every
// line that could belong to it (base64, headers, line ends written as is or
// as JSON escapes).
std::string ReplacePrivateKeyBlocks(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kEnd = "-----END ";
    std::string out;
    std::size_t copied = 0;
    std::size_t noEndFrom = std::string_view::npos;  // no end marker after this
    std::size_t pos = text.find(kBegin);
    while (pos != std::string_view::npos) {
        const std::size_t labelBegin = pos + kBegin.size();
        std::size_t labelEnd = labelBegin;
        while (labelEnd < text.size() &&
               (IsUpperAscii(text[labelEnd]) || IsAsciiDigit(text[labelEnd]) || text[labelEnd] == ' ')) {
            ++labelEnd;
        }
        const std::string_view label = text.substr(labelBegin, labelEnd - labelBegin);
        if (text.compare(labelEnd, 5, "-----") != 0 || label.find("PRIVATE KEY") == std::string_view::npos) {
            pos = text.find(kBegin, labelBegin);
            continue;
        }
        const std::size_t bodyBegin = labelEnd + 5;
        std::size_t bodyEnd = noEndFrom != std::string_view::npos && bodyBegin >= noEndFrom
                                  ? std::string_view::npos
                                  : text.find(kEnd, bodyBegin);
        if (bodyEnd == std::string_view::npos) {
            noEndFrom = std::min(noEndFrom, bodyBegin);
            bodyEnd = bodyBegin;
            while (bodyEnd < text.size() && IsPemBodyChar(text[bodyEnd])) {
                ++bodyEnd;
            }
        }
        if (bodyEnd > bodyBegin) {
            out.append(text, copied, bodyBegin - copied);
            out += kRedactedValue;
            copied = bodyEnd;
        }
        pos = text.find(kBegin, std::max(bodyEnd, labelBegin));
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ------------------------------------------------------ URL credential rule

bool EndsUrlRegion(char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || IsSpace(c); }
bool EndsUrlAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\' || EndsUrlRegion(c); }

// "://" or, JSON-escaped, ":\/\/" at `pos`: its length, 0 when none.
std::size_t SchemeSeparatorAt(std::string_view text, std::size_t pos) {
    if (text.compare(pos, 3, "://") == 0) {
        return 3;
    }
    return text.compare(pos, 5, ":\\/\\/") == 0 ? 5 : 0;
}

// "user:password" whose password ran on past a "/", "?" or "#": not a host
// with a port ("host:8443") nor an IPv6 address.
bool LooksLikeUserAndPassword(std::string_view authority) {
    const std::size_t colon = authority.find(':');
    if (authority.empty() || authority[0] == '[' || colon == std::string_view::npos || colon + 1 == authority.size()) {
        return false;
    }
    for (std::size_t i = colon + 1; i < authority.size(); ++i) {
        if (!IsAsciiDigit(authority[i])) {
            return true;
        }
    }
    return false;
}

// "scheme://user:password@host" (also JSON-escaped): everything before the
// authority's last "@" becomes "<redacted>", whatever the host is. A password
// holding "/", "?" or "#" runs on to the first "@" of the URL.
std::string ReplaceUrlCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t noAtBefore = 0;  // no "@" from the authority's end up to here
    std::size_t pos = text.find(':');
    while (pos != std::string_view::npos) {
        const std::size_t separator = SchemeSeparatorAt(text, pos);
        if (separator == 0) {
            pos = text.find(':', pos + 1);
            continue;
        }
        const std::size_t begin = pos + separator;
        std::size_t end = begin;
        std::size_t at = std::string_view::npos;
        while (end < text.size() && !EndsUrlAuthority(text[end])) {
            if (text[end] == '@') {
                at = end;
            }
            ++end;
        }
        std::size_t next = end;
        if (at == std::string_view::npos && end < text.size() && !EndsUrlRegion(text[end]) && end >= noAtBefore &&
            LooksLikeUserAndPassword(text.substr(begin, end - begin))) {
            std::size_t i = end;
            while (i < text.size() && !EndsUrlRegion(text[i]) && text[i] != '@') {
                ++i;
            }
            if (i < text.size() && text[i] == '@') {
                at = i;
                for (++i; i < text.size() && !EndsUrlAuthority(text[i]); ++i) {
                    if (text[i] == '@') {
                        at = i;
                    }
                }
            } else {
                noAtBefore = i;
            }
            next = i;
        }
        if (at != std::string_view::npos && at > begin && text.substr(begin, at - begin) != kRedactedValue) {
            out.append(text, copied, begin - copied);
            out += kRedactedValue;
            copied = at;
        }
        pos = text.find(':', std::max(next, pos + 1));
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// "user:password@host" without a scheme, as connection strings write it.
bool EndsCredentialRun(char c) {
    return IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == ',' || c == ';' || c == '=' || c == '`' || c == '/' ||
           c == '\\' || c == '|';
}

std::string ReplaceBareCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t runStart = 0;
    std::size_t colon = std::string_view::npos;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (EndsCredentialRun(c)) {
            runStart = pos + 1;
            colon = std::string_view::npos;
        } else if (c == ':' && colon == std::string_view::npos) {
            colon = pos;
        } else if (c == '@' && colon != std::string_view::npos && colon > runStart && pos > colon + 1 &&
                   pos + 1 < text.size() && (IsAsciiLetter(text[pos + 1]) || IsAsciiDigit(text[pos + 1])) &&
                   !(colon == runStart + 6 && HasWordAt(text, runStart, "mailto"))) {
            std::size_t at = pos;
            std::size_t i = pos + 1;
            for (; i < text.size() && !EndsCredentialRun(text[i]); ++i) {
                if (text[i] == '@') {
                    at = i;
                }
            }
            out.append(text, copied, runStart - copied);
            out += kRedactedValue;
            copied = at;
            pos = i;
            runStart = i;
            colon = std::string_view::npos;
            continue;
        }
        ++pos;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ----------------------------------------------------------- e-mail rule

bool IsEmailLocalChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool IsEmailDomainChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '-'; }

// Extensions of files the programs and their players name with an "@" in
// them (ship_icon@2x.png): such a name is no address. None of them is a
// top-level domain.
constexpr std::array<std::string_view, 38> kFileExtensions = {
    "png", "jpg", "jpeg", "gif",  "bmp", "webp", "svg", "ico",  "tga", "dds", "ktx", "json", "jsonl",
    "log", "txt", "xml",  "ini",  "cfg", "toml", "yaml", "yml", "csv", "tgz", "gz",  "xz",   "tar",
    "vdp", "pak", "dat",  "bin",  "dll", "exe",  "ogg", "wav",  "ttf", "otf", "pdf", "dmp",
};

bool IsFileExtension(std::string_view word) {
    for (const std::string_view extension : kFileExtensions) {
        if (word.size() == extension.size() && HasWordAt(word, 0, extension)) {
            return true;
        }
    }
    return false;
}

// The end of the e-mail address whose "@" stands at `at`, as the greedy
// pattern finds it: the longest domain before a "." and at least two
// letters, then every letter that follows, where those letters are no
// file name's extension. None when there is no address.
std::optional<std::size_t> EmailEndAfterAt(std::string_view text, std::size_t at) {
    const std::size_t domainBegin = at + 1;
    std::size_t domainEnd = domainBegin;
    while (domainEnd < text.size() && IsEmailDomainChar(text[domainEnd])) {
        ++domainEnd;
    }
    // The dot needs at least one domain character before it and two letters after it.
    for (std::size_t dot = domainEnd; dot >= domainBegin + 4; --dot) {
        const std::size_t k = dot - 3;
        if (text[k] == '.' && IsAsciiLetter(text[k + 1]) && IsAsciiLetter(text[k + 2])) {
            std::size_t end = k + 3;
            while (end < domainEnd && IsAsciiLetter(text[end])) {
                ++end;
            }
            // A file name's extension: an address may still end at an
            // earlier dot ("pilot@example.org.log").
            if (!IsFileExtension(text.substr(k + 1, end - k - 1))) {
                return end;
            }
        }
    }
    return std::nullopt;
}

// The at sign at `pos` as written: "@", URL-encoded "%40" (or encoded twice,
// "%2540"), JSON-escaped "\u0040", the HTML reference "&#64;" or the
// fullwidth "＠"; its length, 0 when none stands there.
std::size_t AtSignAt(std::string_view text, std::size_t pos) {
    if (text[pos] == '@') {
        return 1;
    }
    if (text.compare(pos, 3, "%40") == 0) {
        return 3;
    }
    if (text.compare(pos, 5, "%2540") == 0 || text.compare(pos, 5, "&#64;") == 0) {
        return 5;
    }
    if (text.compare(pos, 3, "\xEF\xBC\xA0") == 0) {
        return 3;
    }
    // Behind as many backslashes as JSON inside JSON writes, from the first.
    if (text[pos] != '\\' || (pos > 0 && text[pos - 1] == '\\')) {
        return 0;
    }
    const std::size_t u = BackslashRunEnd(text, pos);
    return HasWordAt(text, u, "u0040") ? u + 5 - pos : 0;
}

std::string ReplaceEmails(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t runStart = 0;  // where the local-part characters before `pos` begin
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = AtSignAt(text, pos);
        if (at > 0 && pos > runStart) {
            // EmailEndAfterAt takes the domain from one past its argument.
            if (const std::optional<std::size_t> end = EmailEndAfterAt(text, pos + at - 1)) {
                out.append(text, copied, runStart - copied);
                out += kRedactedEmail;
                copied = *end;
                pos = *end;
                runStart = *end;
                continue;
            }
        }
        ++pos;
        if (!IsEmailLocalChar(text[pos - 1])) {
            runStart = pos;
        }
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// An XDG variable counts only when absolute, as the XDG rules say; a
// relative value would turn every occurrence of a plain word into the marker.
std::string AbsoluteEnvPath(const char* name) {
    std::string value = ReadEnvString(name);
    return !value.empty() && value.front() == '/' ? value : std::string();
}

// A folder that is a file-system root ("/", "C:\") would turn every separator
// of the text into the marker, so it is not replaced.
bool IsFileSystemRoot(std::string_view value) {
    std::size_t end = value.size();
    while (end > 0 && (value[end - 1] == '/' || value[end - 1] == '\\')) {
        --end;
    }
    return end == 0 || (end == 2 && IsAsciiLetter(value[0]) && value[1] == ':');
}

// The folder without the separators it may end in ("/home/ann/" from a HOME
// written so), so that the folder itself matches wherever the text names it.
std::string_view WithoutTrailingSeparators(std::string_view value) {
    while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) {
        value.remove_suffix(1);
    }
    return value;
}

// Length of the folder `generic` ("/"-separated) written at `pos` with each
// "/" as is, escaped as JSON writes it ("\/", behind as many backslashes as
// JSON inside JSON needs) or URL-encoded ("%2F"); 0 when it is not there.
std::size_t FolderFormAt(std::string_view text, std::size_t pos, std::string_view generic) {
    std::size_t i = pos;
    for (const char c : generic) {
        if (c != '/') {
            if (i >= text.size() || text[i] != c) {
                return 0;
            }
            ++i;
        } else if (i < text.size() && text[i] == '/') {
            ++i;
        } else if (text.compare(i, 3, "%2F") == 0 || text.compare(i, 3, "%2f") == 0) {
            i += 3;
        } else {
            const std::size_t slash = BackslashRunEnd(text, i);
            if (slash == i || slash >= text.size() || text[slash] != '/') {
                return 0;
            }
            i = slash + 1;
        }
    }
    return i - pos;
}

// Every form of the folder in the text becomes the marker. A match is tried
// where the folder's first character, or the first backslash of a run,
// stands.
std::string ReplaceFolderForms(std::string_view text, std::string_view generic) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        const bool candidate =
            c == generic.front() ||
            (generic.front() == '/' && (c == '%' || (c == '\\' && (pos == 0 || text[pos - 1] != '\\'))));
        const std::size_t length = candidate ? FolderFormAt(text, pos, generic) : 0;
        if (length == 0) {
            ++pos;
            continue;
        }
        out.append(text, copied, pos - copied);
        out += kRedactedUserPath;
        pos += length;
        copied = pos;
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

}  // namespace

std::string ReplaceAllLiteral(std::string text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) {
        return text;
    }
    std::size_t pos = text.find(needle);
    while (pos != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        pos = text.find(needle, pos + replacement.size());
    }
    return text;
}

void MarkIfTextChanged(std::string_view before, std::string_view after, bool& passFlag, bool& appliedFlag) {
    if (before != after) {
        passFlag = true;
        appliedFlag = true;
    }
}

std::string RedactDiagnosticsText(std::string_view input, const DiagnosticsRequest& request, RedactionFlags& flags) {
    std::string text(input);
    if (request.redactTokens) {
        const std::string before = text;
        text = ReplacePrivateKeyBlocks(text);
        text = ReplaceKeyValues(text);
        text = ReplaceMatches(text, &QueryTokenAt);
        text = ReplaceMatches(text, &SignedQueryValueAt);
        text = ReplaceMatches(text, &BearerTokenAt);
        text = ReplaceMatches(text, &JsonWebTokenAt);
        text = ReplaceUrlCredentials(text);
        text = ReplaceBareCredentials(text);
        MarkIfTextChanged(before, text, flags.tokensRedacted, flags.redactionApplied);
    }
    if (request.redactEmails) {
        const std::string before = text;
        text = ReplaceEmails(text);
        MarkIfTextChanged(before, text, flags.emailsRedacted, flags.redactionApplied);
    }
    if (request.redactUserPaths) {
        // The four variables first, then the XDG folders and the per-user
        // folders as this program resolves them (a home directory from the
        // account database, an XDG default below it).
        const std::array<std::string, 13> folders = {
            ReadEnvString("USERPROFILE"),
            ReadEnvString("LOCALAPPDATA"),
            ReadEnvString("APPDATA"),
            ReadEnvString("HOME"),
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
        for (const std::string& folder : folders) {
            if (folder.empty() || IsFileSystemRoot(folder)) {
                continue;
            }
            const std::string before = text;
            const std::string_view trimmed = WithoutTrailingSeparators(folder);
            const std::string generic = PathToGenericString(std::string(trimmed));
            text = ReplaceAllLiteral(std::move(text), trimmed, kRedactedUserPath);
            text = ReplaceFolderForms(text, generic);
            MarkIfTextChanged(before, text, flags.userPathsRedacted, flags.redactionApplied);
        }
    }
    return text;
}

std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request) {
    RedactionFlags discarded;
    return RedactDiagnosticsText(text, request, discarded);
}

}  // namespace Gloamvale::Launcher
