#include "apps/launcher/diagnostics/redaction_bearer.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

// The characters of an RFC 6750 bearer credential (token68).
bool IsBearerChar(char c) {
    return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '+' || c == '/' || c == '=';
}

}  // namespace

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

}  // namespace Gloamvale::Launcher::Redaction
