#pragma once

#include <string>
#include <string_view>

#include "apps/launcher/diagnostics/diagnostics_request.h"

// Takes secrets out of every text that enters the diagnostics bundle: values
// of secret-looking keys, e-mail addresses and the user's own folders.
//
// The match rules are those of three case-insensitive patterns, applied with
// replace-all semantics (leftmost match, then on after it):
//   key-value:  ((?:^|[^A-Za-z0-9_])"?(KEY)"?\s*[:=]\s*)("(?:[^"\\]|\\.)*"|[^,\r\n}\s]+)  -> $1<redacted>
//   query:      ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+ -> $1<redacted>
//   e-mail:     [A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}                                   -> <redacted-email>
// where KEY is (?:access|refresh|session)[_-]?token, token, session[_-]?id,
// (?:confirm[_-]?)?password, secret, private[_-]?key, api[_-]?key or
// connection[_-]?string. They are matched by hand-written scanners that run
// in time linear in the text: a backtracking engine recurses per character
// and overflows the stack on a long line, and a bundle source may be one
// 256 KiB line.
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
