#include "apps/launcher/diagnostics/redaction.h"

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

// One match: the text up to the value is kept, [valueBegin, end) replaced.
struct ValueMatch {
    std::size_t valueBegin = 0;
    std::size_t end = 0;
};

// ------------------------------------------------------------ key-value rule
//
// A key is a run of letters, digits, "_", "-" and "." that is followed by an
// optional closing quote (", ' or \"), blanks and ":" or "=". It is split into
// words at "_", "-", "." and at case changes (snake, kebab, camel and upper
// case alike), and it names a secret when a word names one:
//  - a password: a word ending in "password", "passwd" or "passphrase", or "pwd";
//  - an authorization header: a word ending in "authorization";
//  - a token or secret: a word ending in "token" or "secret"; "key" after
//    "private", "api", "access", "signing" or "encryption"; "session" "id";
//    "connection" "string" (each also written as one word);
//  - a collection of those (a plural: "tokens", "apiKeys", ...): only its
//    array or object value is taken, so that flags such as "containsTokens":
//    false stay.
// "validationToken" names the fixed validation text of this system's own
// documents, not a secret.

enum class SecretKey { None, Plural, Token, Authorization, Password };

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

SecretKey ClassifyKey(std::string_view key) {
    if (key.size() == 15 && HasWordAt(key, 0, "validationtoken")) {
        return SecretKey::None;
    }
    const std::vector<std::string> words = KeyWords(key);
    SecretKey kind = SecretKey::None;
    const auto raise = [&kind](SecretKey found) { kind = static_cast<int>(found) > static_cast<int>(kind) ? found : kind; };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::string_view previous = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
        if (EndsWithWord(word, "password") || EndsWithWord(word, "passwd") || EndsWithWord(word, "passphrase") ||
            word == "pwd") {
            raise(SecretKey::Password);
        } else if (EndsWithWord(word, "authorization")) {
            raise(SecretKey::Authorization);
        } else if (EndsWithWord(word, "token") || EndsWithWord(word, "secret") || EndsWithWord(word, "apikey") ||
                   EndsWithWord(word, "privatekey") || EndsWithWord(word, "sessionid") ||
                   EndsWithWord(word, "connectionstring") || (word == "key" && IsKeyOwner(previous)) ||
                   (word == "id" && previous == "session") || (word == "string" && previous == "connection")) {
            raise(SecretKey::Token);
        } else if (EndsWithWord(word, "tokens") || EndsWithWord(word, "secrets") || EndsWithWord(word, "passwords") ||
                   EndsWithWord(word, "passphrases") || EndsWithWord(word, "apikeys") ||
                   EndsWithWord(word, "privatekeys") || (word == "keys" && IsKeyOwner(previous))) {
            raise(SecretKey::Plural);
        }
    }
    return kind;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

std::size_t LineEnd(std::string_view text, std::size_t pos) {
    while (pos < text.size() && !IsLineEnd(text[pos])) {
        ++pos;
    }
    return pos;
}

// The value scanners of one redaction. A quoted value that was found
// unclosed once is unclosed for every later start too (up to the parity of
// backslashes), so it is not searched for again: that keeps the scan linear.
struct ValueScanner {
    std::string_view text;
    std::size_t unclosedFrom = std::string_view::npos;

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

    // A JSON string written escaped inside another one (\"...\"), opening
    // at `open` (the backslash): one past its closing \", or the end of the
    // enclosing string (a bare quote) when it does not close before it.
    std::size_t EscapedStringEnd(std::size_t open) const {
        bool innerEscape = false;
        std::size_t i = open + 2;
        while (i < text.size()) {
            if (text[i] == '"') {
                return i;
            }
            if (text[i] != '\\' || i + 1 >= text.size()) {
                innerEscape = false;
                ++i;
                continue;
            }
            const char inner = text[i + 1];
            i += 2;
            if (inner == '\\') {
                innerEscape = !innerEscape;
            } else if (inner == '"' && !innerEscape) {
                return i;
            } else {
                innerEscape = false;
            }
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

    // Where the value of a key of `kind` at `begin` ends:
    // none when there is no value to take.
    std::optional<std::size_t> ValueEnd(std::size_t begin, SecretKey kind) {
        const char c = text[begin];
        if (c == '[' || c == '{') {
            return StructureEnd(begin);
        }
        if (kind == SecretKey::Plural) {
            return std::nullopt;
        }
        // Passwords may hold blanks and quotes, and an authorization header is
        // a scheme and a credential: unless written as a JSON string, such a
        // value runs to the end of its line.
        const bool wholeLine = kind == SecretKey::Password || kind == SecretKey::Authorization;
        if (c == '"') {
            if (const std::optional<std::size_t> end = JsonStringEnd(begin)) {
                return end;
            }
        } else if (c == '\\' && begin + 1 < text.size() && text[begin + 1] == '"') {
            return EscapedStringEnd(begin);
        } else if (c == '\'' && !wholeLine) {
            const std::size_t lineEnd = LineEnd(text, begin);
            const std::size_t close = text.substr(0, lineEnd).find('\'', begin + 1);
            if (close != std::string_view::npos) {
                return close + 1;
            }
        }
        std::size_t end = begin;
        if (wholeLine) {
            end = LineEnd(text, begin);
        } else {
            while (end < text.size() && !EndsUnquotedValue(text[end])) {
                ++end;
            }
        }
        return end == begin ? std::nullopt : std::optional<std::size_t>(end);
    }
};

// Replace-all of the key-value rule.
std::string ReplaceKeyValues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ValueScanner scanner{text};
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!IsKeyChar(text[pos]) || (pos > 0 && IsKeyChar(text[pos - 1]))) {
            ++pos;
            continue;
        }
        std::size_t keyEnd = pos;
        while (keyEnd < text.size() && IsKeyChar(text[keyEnd])) {
            ++keyEnd;
        }
        std::size_t i = keyEnd;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            ++i;
        } else if (i + 1 < text.size() && text[i] == '\\' && text[i + 1] == '"') {
            i += 2;
        }
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i >= text.size() || (text[i] != ':' && text[i] != '=')) {
            pos = keyEnd;
            continue;
        }
        ++i;
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        const SecretKey kind = i < text.size() ? ClassifyKey(text.substr(pos, keyEnd - pos)) : SecretKey::None;
        const std::optional<std::size_t> end = kind == SecretKey::None ? std::nullopt : scanner.ValueEnd(i, kind);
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

// ------------------------------------------------------------- query rule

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
    if (end == begin) {
        return std::nullopt;
    }
    return ValueMatch{begin, end};
}

using BodyMatcher = std::optional<ValueMatch> (*)(std::string_view, std::size_t);

// Both token rules begin with (?:^|[^A-Za-z0-9_]): the very start of the text
// (only the first search of a replace-all sees it), or one character that is
// not a letter, digit or underscore, kept with the key.
std::optional<ValueMatch> BoundedMatchAt(std::string_view text, std::size_t pos, BodyMatcher body) {
    if (pos == 0) {
        if (std::optional<ValueMatch> match = body(text, 0)) {
            return match;
        }
    }
    if (pos < text.size() && !IsWordChar(text[pos])) {
        return body(text, pos + 1);
    }
    return std::nullopt;
}

// Replace-all of one token rule: everything up to each value is copied, the
// value becomes "<redacted>", and the search goes on after the match.
std::string ReplaceTokenValues(std::string_view text, BodyMatcher body) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<ValueMatch> match = BoundedMatchAt(text, pos, body);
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

// ----------------------------------------------------------- bearer rule

// The characters of an RFC 6750 bearer credential (token68).
bool IsBearerChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/' || c == '=';
}

// "Bearer", blanks and a credential: the credential becomes "<redacted>".
std::string ReplaceBearerTokens(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const bool atWord = (pos == 0 || !IsWordChar(text[pos - 1])) && HasWordAt(text, pos, "bearer");
        if (!atWord) {
            ++pos;
            continue;
        }
        std::size_t begin = pos + 6;
        while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) {
            ++begin;
        }
        std::size_t end = begin;
        while (end < text.size() && IsBearerChar(text[end])) {
            ++end;
        }
        if (begin == pos + 6 || end == begin) {
            pos += 6;
            continue;
        }
        out.append(text, copied, begin - copied);
        out += kRedactedValue;
        copied = end;
        pos = end;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ------------------------------------------------------ URL credential rule

bool EndsUrlAuthority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' ||
           c == '`' || IsSpace(c);
}

// "scheme://user:password@host": everything before the authority's last
// "@" becomes "<redacted>", whatever the host is.
std::string ReplaceUrlCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = text.find("://");
    while (pos != std::string_view::npos) {
        const std::size_t begin = pos + 3;
        std::size_t end = begin;
        std::size_t at = std::string_view::npos;
        while (end < text.size() && !EndsUrlAuthority(text[end])) {
            if (text[end] == '@') {
                at = end;
            }
            ++end;
        }
        if (at != std::string_view::npos && at > begin && text.substr(begin, at - begin) != kRedactedValue) {
            out.append(text, copied, begin - copied);
            out += kRedactedValue;
            copied = at;
        }
        pos = text.find("://", end);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// ----------------------------------------------------------- e-mail rule

bool IsEmailLocalChar(char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool IsEmailDomainChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '-'; }

// The end of the e-mail address whose "@" stands at `at`, as the greedy
// pattern finds it: the longest domain before a "." and at least two
// letters, then every letter that follows. None when there is no address.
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
            return end;
        }
    }
    return std::nullopt;
}

// The at sign at `pos` as written: "@", URL-encoded "%40" or JSON-escaped
// "\u0040"; its length, 0 when none stands there.
std::size_t AtSignAt(std::string_view text, std::size_t pos) {
    if (text[pos] == '@') {
        return 1;
    }
    if (text.compare(pos, 3, "%40") == 0) {
        return 3;
    }
    return HasWordAt(text, pos, "\\u0040") ? 6 : 0;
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
        text = ReplaceKeyValues(text);
        text = ReplaceTokenValues(text, &QueryTokenBodyAt);
        text = ReplaceBearerTokens(text);
        text = ReplaceUrlCredentials(text);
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
            text = ReplaceAllLiteral(std::move(text), folder, kRedactedUserPath);
            text = ReplaceAllLiteral(std::move(text), PathToGenericString(folder), kRedactedUserPath);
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
