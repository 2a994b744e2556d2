#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/launcher/diagnostics/diagnostics_request.h"

// Takes secrets out of every text that enters the diagnostics bundle (and
// out of its entry names): values of secret-looking keys, bearer tokens,
// JSON Web Tokens, private-key blocks, credentials in URLs, e-mail addresses
// and the user's own folders.
//
// One driver walks the text once per pass (private-key blocks, tokens,
// e-mails, user folders, in that order) and at each byte tries the rules of
// that pass that can begin there; the rule table and the driver are in
// redaction.cpp, each rule family in a file of its own (redaction_<family>),
// the secret words in redaction_secret_keys. Before a pass, the escapes a
// secret may hide behind (\uXXXX, \UXXXXXXXX, \u{...}, \/, percent escapes,
// &#64;, a quote of JSON written inside a JSON string at any depth, and for
// the secrets \n, \r and \t) are decoded into a view (redaction_view) that
// maps back to the text, so a rule sees "/", "@" and line
// ends and knows how deep a quote stands; percent escapes of escapes are
// decoded again, a few rounds at most.
// Every rule tells how far it looked, so no rule reads a byte twice over:
// a pass takes time linear in the text, and a bundle source may be one
// 256 KiB line.
//
// Under the rules lies a floor (redaction_floor): the three expressions the
// redaction is defined by are computed on the input as written, and every
// byte they hide that the rules left is hidden at the end, but for a
// character that gives the text its shape, a value that is one state word
// and a value on a later line than its key.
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

// What one rule (or the decoder, or the driver itself) did in a redaction:
// the bytes it read, re-reads counted again, and the matches it replaced.
struct RedactionRuleWork {
    std::string_view rule;
    std::size_t bytesVisited = 0;
    std::size_t matches = 0;
    // The bytes of the texts its passes read: an earlier pass's markers
    // make a later pass's text longer than the input.
    std::size_t bytesRead = 0;
};

struct RedactionStats {
    // Summed over all passes of all calls. Once a pass has run: the
    // decoder's and the driver's entries, then one for every rule (of every
    // pass) in the order the rules are tried.
    std::vector<RedactionRuleWork> rules;
    // When set, every span of the input that a marker replaced, [begin, end)
    // in the input's bytes, is added to `spans`.
    bool recordSpans = false;
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    // The entry of `rule`; a zero entry when it did nothing.
    RedactionRuleWork Of(std::string_view rule) const;
};

// The redacted copy of `text` under the request's three switches (tokens,
// e-mails, user paths, in that order). Only ever sets flags to true.
std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request, RedactionFlags& flags);
std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request);
// The same, adding the work done to `stats`.
std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request, RedactionFlags& flags,
                                  RedactionStats& stats);

// Sets both flags when the texts differ; leaves them alone otherwise.
void MarkIfTextChanged(std::string_view before, std::string_view after, bool& passFlag, bool& appliedFlag);

}  // namespace Gloamvale::Launcher
