/*
 * Finds a JSON Web Token at a position: a boundary before it, "eyJ", a header run, ".", a
 * non-empty payload run, ".", then a signature run and any further dot-joined runs; otherwise a
 * no-match Look that carries a position.
 */
#include "apps/launcher/diagnostics/redaction_web_token.h"

#include <cstddef>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool IsBase64UrlChar(char c) { return Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c) || c == '-' || c == '_'; }

std::size_t Base64UrlRunEnd(const Scan& s, std::size_t pos) {
    while (pos < s.size() && IsBase64UrlChar(s[pos])) {
        ++pos;
    }
    return pos;
}

}  // namespace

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
    // A dot joins only when a base64url character follows it, so in "eyJa.b.c." the end stops
    // before the last dot; with an empty signature, as in "eyJa.b.", the end lands just past the
    // second dot.
    while (end + 1 < s.size() && s[end] == '.' && IsBase64UrlChar(s[end + 1])) {
        end = Base64UrlRunEnd(s, end + 1);
    }
    return Found(pos, end);
}

}  // namespace Gloamvale::Launcher::Redaction
