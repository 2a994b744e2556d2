#include "apps/launcher/diagnostics/redaction_query.h"

#include <algorithm>
#include <cstddef>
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

bool StartsTokenKey(char c) {
    const char lower = Core::Ascii::ToLower(c);
    return lower == 't' || lower == 'a' || lower == 'r' || lower == 's';
}

}  // namespace Gloamvale::Launcher::Redaction
