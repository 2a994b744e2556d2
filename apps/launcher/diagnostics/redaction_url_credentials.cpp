#include "apps/launcher/diagnostics/redaction_url_credentials.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/ascii.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

bool EndsUrlRegion(char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || IsSpace(c); }

// The authority also stops at the start of a path, query or fragment, or at a backslash.
bool EndsUrlAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\\' || EndsUrlRegion(c); }

// "user:password" whose password ran on past a "/", "?" or "#": not a host
// with a port ("host:8443") nor an IPv6 address.
bool LooksLikeUserAndPassword(std::string_view authority) {
    const std::size_t colon = authority.find(':');
    // "ann:s3" gives true; "host:8443" (all digits), "[::1]" and "host:" give false.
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

bool EndsCredentialRun(char c) {
    return IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == ',' || c == ';' || c == '=' || c == '`' || c == '/' || c == '\\' ||
           c == '|';
}

}  // namespace

bool CanStartCredentialRun(char c) { return !EndsCredentialRun(c); }

Look UrlCredentialsAt(const Scan& s, std::size_t pos, PassMemory& memory) {
    if (!HasTextAt(s, pos, "://")) {
        return NoneBefore(pos + 1);
    }
    const std::size_t begin = pos + 3;
    std::size_t end = begin;
    std::size_t at = std::string_view::npos;
    // The last "@" wins, so in "a@b@host" the span runs up to the second "@".
    for (; end < s.size() && !EndsUrlAuthority(s[end]); ++end) {
        if (s[end] == '@') {
            at = end;
        }
    }
    std::size_t next = end;
    // This runs only when the authority stopped at "/", "?", "#" or "\" with no "@" in it:
    // "ann:pa/ss@host" searches on to the "@" after "ss".
    if (at == std::string_view::npos && end < s.size() && !EndsUrlRegion(s[end]) && end >= memory.noAtBefore &&
        LooksLikeUserAndPassword(s.Slice(begin, end))) {
        std::size_t i = end;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (EndsUrlRegion(c) || c == '@') {
                break;
            }
        }
        if (i < s.size() && s[i] == '@') {
            at = i;
            for (++i; i < s.size() && !EndsUrlAuthority(s[i]); ++i) {
                if (s[i] == '@') {
                    at = i;
                }
            }
        } else {
            // No "@" before the region ends, so a later URL whose authority ends before i skips
            // this search.
            memory.noAtBefore = i;
        }
        next = i;
    }
    // at > begin rejects an empty user in "://@host".
    if (at != std::string_view::npos && at > begin) {
        return Found(begin, at);
    }
    // Moving on at least one unit keeps the scan from stalling.
    return NoneBefore(std::max(next, pos + 1));
}

Look BareCredentialsAt(const Scan& s, std::size_t pos, PassMemory&) {
    // A bare credential starts only where a run starts.
    if (pos > 0 && !EndsCredentialRun(s[pos - 1])) {
        return NoneBefore(pos + 1);
    }
    std::size_t colon = std::string_view::npos;
    std::size_t i = pos;
    // The first ":" splits the user from the password. The "@" needs text on both sides, a letter
    // or digit after it, and no "mailto:" before it.
    for (; i < s.size() && !EndsCredentialRun(s[i]); ++i) {
        const char c = s[i];
        if (c == ':' && colon == std::string_view::npos) {
            colon = i;
        } else if (c == '@' && colon != std::string_view::npos && colon > pos && i > colon + 1 && i + 1 < s.size() &&
                   (Core::Ascii::IsLetter(s[i + 1]) || Core::Ascii::IsDigit(s[i + 1])) &&
                   !(colon == pos + 6 && HasWordAt(s, pos, "mailto"))) {
            // "ann:p@ss@db" gives the span "ann:p@ss".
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

}  // namespace Gloamvale::Launcher::Redaction
