#include "apps/launcher/diagnostics/redaction.h"

#include <array>
#include <cstddef>
#include <optional>

#include "apps/launcher/diagnostics/diagnostics_text.h"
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

// Length of a secret-bearing key name at `pos`; 0 when none stands there.
// No two names match at one position, so the first hit is the only one.
std::size_t SecretKeyAt(std::string_view text, std::size_t pos) {
    if (const std::size_t length = TokenKeyAt(text, pos)) {
        return length;
    }
    if (const std::size_t length = JoinedWordAt(text, pos, "session", "id")) {
        return length;
    }
    if (const std::size_t length = JoinedWordAt(text, pos, "confirm", "password")) {
        return length;
    }
    for (const std::string_view word : {"password", "secret"}) {
        if (HasWordAt(text, pos, word)) {
            return word.size();
        }
    }
    const std::array<std::pair<std::string_view, std::string_view>, 3> joined = {{
        {"private", "key"},
        {"api", "key"},
        {"connection", "string"},
    }};
    for (const auto& [first, second] : joined) {
        if (const std::size_t length = JoinedWordAt(text, pos, first, second)) {
            return length;
        }
    }
    return 0;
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

// The key-value rule after its leading boundary: an optional quote, a key,
// an optional quote, blanks, ":" or "=", blanks and a value.
std::optional<ValueMatch> KeyValueBodyAt(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    if (i < text.size() && text[i] == '"') {
        ++i;
    }
    const std::size_t key = SecretKeyAt(text, i);
    if (key == 0) {
        return std::nullopt;
    }
    i += key;
    if (i < text.size() && text[i] == '"') {
        ++i;
    }
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) {
        return std::nullopt;
    }
    ++i;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    if (text[i] == '"') {
        if (const std::optional<std::size_t> end = QuotedValueEnd(text, i)) {
            return ValueMatch{i, *end};
        }
    }
    std::size_t end = i;
    while (end < text.size() && !EndsUnquotedValue(text[end])) {
        ++end;
    }
    if (end == i) {
        return std::nullopt;
    }
    return ValueMatch{i, end};
}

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

std::string ReplaceEmails(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!IsEmailLocalChar(text[pos])) {
            ++pos;
            continue;
        }
        // Every start inside one run of local-part characters meets the same
        // "@" (or none), so the run is tried once, from its first character.
        std::size_t runEnd = pos;
        while (runEnd < text.size() && IsEmailLocalChar(text[runEnd])) {
            ++runEnd;
        }
        if (runEnd < text.size() && text[runEnd] == '@') {
            if (const std::optional<std::size_t> end = EmailEndAfterAt(text, runEnd)) {
                out.append(text, copied, pos - copied);
                out += kRedactedEmail;
                copied = *end;
                pos = *end;
                continue;
            }
        }
        pos = runEnd;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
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
        text = ReplaceTokenValues(text, &KeyValueBodyAt);
        text = ReplaceTokenValues(text, &QueryTokenBodyAt);
        MarkIfTextChanged(before, text, flags.tokensRedacted, flags.redactionApplied);
    }
    if (request.redactEmails) {
        const std::string before = text;
        text = ReplaceEmails(text);
        MarkIfTextChanged(before, text, flags.emailsRedacted, flags.redactionApplied);
    }
    if (request.redactUserPaths) {
        const std::array<std::string, 4> folders = {
            ReadEnvString("USERPROFILE"),
            ReadEnvString("LOCALAPPDATA"),
            ReadEnvString("APPDATA"),
            ReadEnvString("HOME"),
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
