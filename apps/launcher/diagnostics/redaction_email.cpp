#include "apps/launcher/diagnostics/redaction_email.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool IsEmailDomainChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '-'; }

// The end of the address whose "@" stands at `at`, as the greedy pattern
// [A-Z0-9.\-]+\.[A-Z]{2,} finds it: the longest domain before a "." and at
// least two letters, then every letter that follows. None when there is no
// address.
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
            return end;
        }
    }
    return std::nullopt;
}

bool IsEmailLocalChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
           c == '-';
}

// A unit of a local part: one of its characters, or one decoded from a
// percent escape, which is written with three of them ("%2F", "%0A"). Of the
// escapes without a backslash only percent ones stand for more than an "@".
bool IsEmailLocalUnit(const Scan& s, std::size_t pos) {
    const char c = s[pos];
    return IsEmailLocalChar(c) || (s.Level(pos) > 0 && c != '@');
}

// Where the local part that begins at `pos` ends as written, before an "@"
// or a unit that is none of its characters. An escape written with local
// characters only ("%40", "%2540") is part of it; so is one that ends with
// them ("\u0020", "\n", "\u0040"), where a reader of the text as written
// begins the local part: `from` moves there.
std::size_t WrittenLocalPartEnd(const Scan& s, std::size_t pos, std::size_t& from) {
    std::size_t at = pos;
    for (; at < s.size(); ++at) {
        if (IsEmailLocalUnit(s, at) || (!s.Literal(at) && s.Level(at) > 0)) {
            continue;
        }
        if (s.Literal(at) || !IsEmailLocalChar(s.WrittenLast(at))) {
            break;
        }
        from = at;
    }
    return at;
}

}  // namespace

bool CanStartEmail(char) { return true; }

Look EmailAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if ((pos > 0 && pos != memory.afterMatch && IsEmailLocalUnit(s, pos - 1)) || (s[pos] == '@' && s.Literal(pos))) {
        return NoneBefore(pos + 1);
    }
    // As written an escaped "@" ("%40", "\u0040") is part of the local part:
    // an address "a%40@example.net", "team%40x@example.com" or
    // "\u0040@example.net" runs from here to its domain.
    std::size_t at = memory.writtenLocalTo;
    if (pos <= memory.writtenLocalFrom || pos >= memory.writtenLocalTo) {
        std::size_t writtenFrom = pos;
        at = WrittenLocalPartEnd(s, pos, writtenFrom);
        if (const std::optional<std::size_t> end =
                at < s.size() && s[at] == '@' ? EmailEndAfterAt(s, at) : std::nullopt) {
            return Found(writtenFrom, *end);
        }
        memory.writtenLocalFrom = pos;
        memory.writtenLocalTo = at;
    }
    const bool atFollows = at < s.size() && s[at] == '@';
    // Decoded, each escaped "@" may end the local part of an address, whose
    // domain may be the local part of the next one ("a%40b%40example.com"),
    // and an escaped blank or line end ends a local part.
    for (std::size_t from = pos, i = pos; i < at; ++i) {
        if (s[i] != '@') {
            from = IsEmailLocalUnit(s, i) ? from : i + 1;
            continue;
        }
        if (const std::optional<std::size_t> end = EmailEndAfterAt(s, i)) {
            return Found(from, *end);
        }
        from = i + 1;
    }
    return NoneBefore(atFollows ? at + 1 : at);
}

}  // namespace Gloamvale::Launcher::Redaction
