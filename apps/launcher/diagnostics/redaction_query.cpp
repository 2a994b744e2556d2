#include "apps/launcher/diagnostics/redaction_query.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "apps/launcher/diagnostics/redaction_secret_keys.h"
#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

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

// The key-value expression's keys, in its order.
constexpr std::array<std::string_view, 15> kExpressionKeys = {
    "accesstoken",       "refreshtoken",      "sessiontoken",     "token",   "password", "secret",
    "private_key",       "private-key",       "privatekey",       "api_key", "api-key",  "apikey",
    "connection_string", "connection-string", "connectionstring",
};

bool HasRawWordAt(std::string_view text, std::size_t pos, std::string_view word, std::size_t& visits) {
    if (pos + word.size() > text.size()) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        ++visits;
        if (Core::Ascii::ToLower(text[pos + k]) != word[k]) {
            return false;
        }
    }
    return true;
}

std::size_t ExpressionKeyAt(std::string_view text, std::size_t pos, std::size_t& visits) {
    if (pos >= text.size() || !Core::Ascii::IsLetter(text[pos])) {
        return 0;
    }
    for (const std::string_view key : kExpressionKeys) {
        if (HasRawWordAt(text, pos, key, visits)) {
            return key.size();
        }
    }
    return 0;
}

bool IsRawWordChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '_'; }

// A key-value match of the expression whose leading character is at `pos`:
// where its value begins and where the match ends.
struct ExpressionMatch {
    std::size_t valueBegin = 0;
    std::size_t end = 0;
};

// The match whose key, or the quote before it, begins at `from`, after the
// leading character or at the text's start.
std::optional<ExpressionMatch> ExpressionKeyValueFrom(std::string_view text, std::size_t from, std::size_t& visits) {
    const std::size_t n = text.size();
    const std::size_t pos = from == 0 ? 0 : from - 1;
    std::size_t i = from;
    i += i < n && text[i] == '"' ? 1 : 0;
    const std::size_t key = ExpressionKeyAt(text, i, visits);
    if (key == 0) {
        return std::nullopt;
    }
    i += key;
    i += i < n && text[i] == '"' ? 1 : 0;
    while (i < n && IsSpace(text[i])) {
        ++i;
    }
    if (i >= n || (text[i] != ':' && text[i] != '=')) {
        return std::nullopt;
    }
    ++i;
    while (i < n && IsSpace(text[i])) {
        ++i;
    }
    visits += i - pos;
    if (i < n && text[i] == '"') {
        const std::size_t close = text.find_first_of("\"\r\n", i + 1);
        visits += (close == std::string_view::npos ? n : close) - i;
        if (close != std::string_view::npos && text[close] == '"') {
            return ExpressionMatch{i, close + 1};
        }
    }
    std::size_t end = i;
    while (end < n && text[end] != ',' && text[end] != '}' && !IsSpace(text[end])) {
        ++end;
    }
    visits += end - i;
    return end == i ? std::nullopt : std::optional<ExpressionMatch>(ExpressionMatch{i, end});
}

std::optional<ExpressionMatch> ExpressionKeyValueAt(std::string_view text, std::size_t pos, std::size_t& visits) {
    if (pos >= text.size() || IsRawWordChar(text[pos])) {
        return std::nullopt;
    }
    return ExpressionKeyValueFrom(text, pos + 1, visits);
}

// Where the query expression's token key that ends at `end` ("=" excluded)
// begins, a character that is no word character, or the text's start,
// before it.
std::optional<std::size_t> ExpressionTokenKeyBefore(std::string_view text, std::size_t end, std::size_t& visits) {
    if (end < 5 || !HasRawWordAt(text, end - 5, "token", visits)) {
        return std::nullopt;
    }
    std::size_t key = end - 5;
    for (const std::string_view prefix : {"access", "refresh", "session"}) {
        if (key >= prefix.size() && HasRawWordAt(text, key - prefix.size(), prefix, visits) &&
            (key == prefix.size() || !IsRawWordChar(text[key - prefix.size() - 1]))) {
            return key - prefix.size();
        }
    }
    return key == 0 || !IsRawWordChar(text[key - 1]) ? std::optional<std::size_t>(key) : std::nullopt;
}

// A key-value match's quoted value ends right before `key`: the expression
// took the character before the key, so the key's own match fails
// ("\"password\": \"\"token=...").
bool QuotedValueEndsBefore(std::string_view text, std::size_t key, std::size_t& visits) {
    if (key < 2 || text[key - 1] != '"') {
        return false;
    }
    const std::size_t open = text.find_last_of("\"\r\n", key - 2);
    visits += key - (open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || text[open] != '"') {
        return false;
    }
    std::size_t i = open;
    while (i > 0 && IsSpace(text[i - 1])) {
        --i;
    }
    if (i == 0 || (text[i - 1] != ':' && text[i - 1] != '=')) {
        return false;
    }
    --i;
    while (i > 0 && IsSpace(text[i - 1])) {
        --i;
    }
    i -= i > 0 && text[i - 1] == '"' ? 1 : 0;
    for (const std::string_view name : kExpressionKeys) {
        if (i >= name.size() && HasRawWordAt(text, i - name.size(), name, visits)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<ExpressionWord> ExpressionWordAfterKey(std::string_view text, std::size_t key, std::size_t& visits) {
    // The expression's key may begin inside a key as the rules read it
    // ("-token", "user.password"), after a character that is no word
    // character.
    constexpr std::size_t kLongestKey = 64;
    const std::size_t from = key > 0 && text[key - 1] == '"' ? key - 1 : key;
    std::optional<ExpressionMatch> match;
    for (std::size_t p = from; !match && p < text.size() && p < from + kLongestKey && text[p] != ':' &&
                               text[p] != '=' && !IsSpace(text[p]);
         ++p) {
        ++visits;
        if (p == 0 || !IsRawWordChar(text[p - 1])) {
            match = ExpressionKeyValueFrom(text, p, visits);
        }
    }
    if (!match) {
        return std::nullopt;
    }
    // A quoted value is no word; a value on a later line the rules read
    // as a value of its own or none.
    const bool quoted =
        text[match->valueBegin] == '"' && text[match->end - 1] == '"' && match->end > match->valueBegin + 1;
    std::size_t blank = match->valueBegin;
    while (blank > 0 && IsSpace(text[blank - 1]) && !IsLineEnd(text[blank - 1])) {
        --blank;
    }
    const bool laterLine = blank > 0 && IsLineEnd(text[blank - 1]);
    if (quoted || laterLine) {
        return ExpressionWord{match->end, 0};
    }
    std::size_t secretEnd = match->end;
    while (secretEnd > match->valueBegin &&
           std::string_view("\"')]};,:\\").find(text[secretEnd - 1]) != std::string_view::npos) {
        --secretEnd;
    }
    return ExpressionWord{match->end, secretEnd};
}

std::optional<std::size_t> ComposedQueryValueEnd(std::string_view text, std::size_t begin, std::size_t& visits) {
    if (begin == 0 || begin >= text.size() || text[begin - 1] != '=') {
        return std::nullopt;
    }
    const std::optional<std::size_t> key = ExpressionTokenKeyBefore(text, begin - 1, visits);
    if (!key || (text[begin] != ',' && text[begin] != '}' && !QuotedValueEndsBefore(text, *key, visits))) {
        return std::nullopt;
    }
    const auto stops = [text](std::size_t i) {
        return text[i] == '&' || text[i] == '"' || IsSpace(text[i]) ||
               (text[i] == '\\' && i + 1 < text.size() &&
                (text[i + 1] == 'n' || text[i + 1] == 'r' || text[i + 1] == 't'));
    };
    const auto closesField = [](char c) { return std::string_view("\"')]};,:\\").find(c) != std::string_view::npos; };
    std::size_t secretEnd = begin;
    std::size_t i = begin;
    // The key's own "=" may lead the match of a key that begins the value.
    bool fromAssignment = true;
    while (i < text.size()) {
        ++visits;
        std::optional<ExpressionMatch> taken = fromAssignment ? ExpressionKeyValueAt(text, i - 1, visits) : std::nullopt;
        fromAssignment = false;
        taken = taken ? taken : ExpressionKeyValueAt(text, i, visits);
        if (taken) {
            std::size_t j = i;
            while (j < taken->valueBegin && !stops(j)) {
                secretEnd = closesField(text[j]) ? secretEnd : j + 1;
                ++j;
            }
            if (j < taken->valueBegin) {
                return secretEnd;
            }
            secretEnd = taken->end;
            i = taken->end;
            continue;
        }
        if (stops(i)) {
            break;
        }
        secretEnd = closesField(text[i]) ? secretEnd : i + 1;
        ++i;
    }
    return secretEnd;
}

namespace {

// A key and its ":" or "=" stand in [pos, end).
bool KeyAssignedWithin(const Scan& s, std::size_t pos, std::size_t end) {
    if (pos >= end || !(Core::Ascii::IsLetter(s[pos]) || s[pos] == '_')) {
        return false;
    }
    while (pos < end && IsKeyChar(s[pos])) {
        ++pos;
    }
    while (pos < end && IsBlankOnLine(s[pos])) {
        ++pos;
    }
    return pos < end && (s[pos] == ':' || s[pos] == '=');
}

}  // namespace

Look QueryTokenAt(const Scan& s, std::size_t pos, PassMemory&) {
    if (pos > 0 && IsWordChar(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    const std::size_t key = TokenKeyAt(s, pos);
    if (key == 0 || pos + key >= s.size() || s[pos + key] != '=') {
        return NoneBefore(pos + 1);
    }
    const std::size_t begin = pos + key + 1;
    // Blanks and line ends written as escapes before the value ("token=\nS")
    // go with it, unless a key and its ":" or "=" follow them.
    std::size_t word = begin;
    while (word < s.size() && IsSpace(s[word]) && !s.Literal(word)) {
        ++word;
    }
    std::size_t end = word;
    for (; end < s.size(); ++end) {
        const char c = s[end];
        if (c == '&' || c == '"' || IsSpace(c)) {
            break;
        }
    }
    if (word > begin && KeyAssignedWithin(s, word, end)) {
        return NoneBefore(pos + 1);
    }
    // A status word before the separator that ends its field
    // ("access-token=absent,") stays.
    std::size_t valueEnd = end;
    while (valueEnd > begin && std::string_view(",;])}").find(s[valueEnd - 1]) != std::string_view::npos) {
        --valueEnd;
    }
    if (end == begin || IsKeptValue(s.Slice(begin, valueEnd), KeyClass{SecretKey::Token, false})) {
        // Such a value holds no other key of this rule.
        return NoneBefore(std::max(end, pos + 1));
    }
    return Found(begin, end);
}

bool StartsTokenKey(char c) {
    const char lower = Core::Ascii::ToLower(c);
    return lower == 't' || lower == 'a' || lower == 'r' || lower == 's';
}

}  // namespace Gloamvale::Launcher::Redaction
