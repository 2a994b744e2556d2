#pragma once

#include <string>
#include <string_view>

#include "apps/launcher/diagnostics/diagnostics_request.h"

// Takes secrets out of every text that enters the diagnostics bundle (and
// out of its entry names): values of secret-looking keys, bearer tokens,
// credentials in URLs, e-mail addresses and the user's own folders.
//
// The token pass runs four rules, each a replace-all (leftmost match, then
// on after it) that keeps everything up to the value and writes
// "<redacted>" in its place:
//   key-value:  a key naming a token, secret, password, key, session id,
//               connection string or authorization header, in any case style
//               (see redaction.cpp), an optional closing quote (", ' or \"),
//               blanks, ":" or "=", blanks and a value: a JSON string, an
//               escaped JSON string, an array or object, a single-quoted
//               text, or an unquoted run ([^,\r\n}\s]+; to the end of the
//               line for passwords and authorization headers);
//   query:      ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+
//   bearer:     "Bearer", blanks and a token68 credential;
//   URL:        "scheme://" and everything before the authority's last "@".
// The e-mail pass replaces [A-Z0-9._%+\-]+(?:@|%40|\\u0040)[A-Z0-9.\-]+\.[A-Z]{2,}
// with "<redacted-email>". Every rule is a hand-written scanner that runs in
// time linear in the text: a backtracking engine recurses per character and
// overflows the stack on a long line, and a bundle source may be one 256 KiB
// line.
namespace Gloamvale::Launcher {

struct RedactionFlags {
    bool redactionApplied = false;
    bool tokensRedacted = false;
    bool emailsRedacted = false;
    bool userPathsRedacted = false;
};

inline constexpr std::string_view kRedactedValue = "<redacted>";
inline constexpr std::string_view kRedactedEmail = "<redacted-email>";
inline constexpr std::string_view kRedactedUserPath = "<redacted-user-path>";

// The redacted copy of `text` under the request's three switches (tokens,
// e-mails, user paths, in that order). Only ever sets flags to true.
std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request, RedactionFlags& flags);
std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request);

// Every occurrence of `needle`, searched left to right, byte for byte, and
// never inside an inserted replacement; an empty needle changes nothing.
std::string ReplaceAllLiteral(std::string text, std::string_view needle, std::string_view replacement);

// Sets both flags when the texts differ; leaves them alone otherwise.
void MarkIfTextChanged(std::string_view before, std::string_view after, bool& passFlag, bool& appliedFlag);

}  // namespace Gloamvale::Launcher
