#pragma once

#include <string>
#include <string_view>

#include "apps/launcher/diagnostics/diagnostics_request.h"

// Takes secrets out of every text that enters the diagnostics bundle (and
// out of its entry names): values of secret-looking keys, bearer tokens,
// JSON Web Tokens, private-key blocks, credentials in URLs, e-mail addresses
// and the user's own folders.
//
// The token pass runs these rules, each a replace-all (leftmost match, then
// on after it) that keeps everything up to the value and writes
// "<redacted>" in its place:
//   private key: the lines between "-----BEGIN ... PRIVATE KEY-----" and its
//               "-----END" marker (to the end of the base64 when cut off);
//   key-value:  a key naming a token, secret, password, key, session id,
//               connection string, authorization or cookie header, in any
//               case style and also with JSON \u escapes (see redaction.cpp),
//               an optional closing quote (' or " behind any backslashes),
//               blanks, ":" or "=" (or %3A, %3D), blanks and a value: a JSON
//               string, one escaped inside JSON once or more, an array or
//               object, a single-quoted text, or an unquoted run that ends
//               where the value does: at a comma, "}", white space, a bracket
//               it did not open or the quote of the string it stands in; a
//               password, authorization or cookie runs on over blanks up to
//               the next field of its line. "--key value" on a command line
//               alike. Booleans, null, numbers that describe the secret
//               ("tokenCount": 3) and the programs' own status words stay;
//   query:      ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+
//   signed URL: "?" or "&", then code, sig, signature, X-Amz-Signature,
//               X-Amz-Credential, jwt, sid or auth, "=" and the value;
//   bearer:     "Bearer", blanks (also %20 or +) and a token68 credential;
//   JWT:        three or more base64url segments joined by ".", the first
//               beginning with "eyJ";
//   URL:        "scheme://" (also ":\/\/") and everything before the
//               authority's last "@", or before the first "@" of the URL when
//               the password holds "/", "?" or "#";
//   bare URL:   "user:password@host" without a scheme: "user:password".
// The e-mail pass replaces [A-Z0-9._%+\-]+(?:@|%40|%2540|\\u0040|&#64;|＠)[A-Z0-9.\-]+\.[A-Z]{2,}
// with "<redacted-email>", unless the last part is a file extension
// (ship_icon@2x.png). The user-path pass replaces each folder without its
// trailing separators, with "/" also written "\/" or "%2F". Every rule is a
// hand-written scanner that runs in time linear in the text: a backtracking
// engine recurses per character and overflows the stack on a long line, and
// a bundle source may be one 256 KiB line.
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
