#include "apps/launcher/diagnostics/redaction_signed_url.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Gloamvale::Launcher::Redaction {
namespace {

// Query parameters that carry a credential in signed and OAuth URLs. These
// words mean other things outside a query, so the key must follow "?" or "&".
constexpr std::array<std::string_view, 8> kSignedQueryKeys = {
    "x-amz-signature", "x-amz-credential", "signature", "code", "sig", "jwt", "sid", "auth",
};

bool EndsQueryValue(char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || IsSpace(c);
}

}  // namespace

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

}  // namespace Gloamvale::Launcher::Redaction
