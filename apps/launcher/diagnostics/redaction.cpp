#include "apps/launcher/diagnostics/redaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/launcher/diagnostics/redaction_bearer.h"
#include "apps/launcher/diagnostics/redaction_email.h"
#include "apps/launcher/diagnostics/redaction_floor.h"
#include "apps/launcher/diagnostics/redaction_key_value.h"
#include "apps/launcher/diagnostics/redaction_private_key.h"
#include "apps/launcher/diagnostics/redaction_scan.h"
#include "apps/launcher/diagnostics/redaction_signed_url.h"
#include "apps/launcher/diagnostics/redaction_url_credentials.h"
#include "apps/launcher/diagnostics/redaction_user_folder.h"
#include "apps/launcher/diagnostics/redaction_values.h"
#include "apps/launcher/diagnostics/redaction_view.h"
#include "apps/launcher/diagnostics/redaction_web_token.h"

namespace Gloamvale::Launcher::Redaction {
namespace {

enum class Pass { KeyBlocks, Tokens, Emails, UserPaths };

struct Rule {
    std::string_view name;
    Pass pass;
    bool (*canStart)(char);  // the bytes a match can start at
    Look (*matchAt)(const Scan&, std::size_t, PassMemory&);
};

// In the order they are tried at each byte; the first match wins.
constexpr std::array<Rule, 9> kRules = {{
    {"private key", Pass::KeyBlocks, IsDash, PrivateKeyAt},
    {"key-value", Pass::Tokens, IsKeyChar, KeyValueAt},
    {"signed URL", Pass::Tokens, IsQueryMark, SignedQueryAt},
    {"bearer", Pass::Tokens, StartsBearer, BearerAt},
    {"JWT", Pass::Tokens, IsLowerE, JsonWebTokenAt},
    {"URL", Pass::Tokens, IsColon, UrlCredentialsAt},
    {"bare URL", Pass::Tokens, CanStartCredentialRun, BareCredentialsAt},
    {"e-mail", Pass::Emails, CanStartEmail, EmailAt},
    {"user folder", Pass::UserPaths, AnyByte, UserFolderAt},
}};

constexpr std::string_view kDecodeWork = "decode";

constexpr std::string_view kDriverWork = "driver";

// The floor, computed on the input; its hidden runs count as its matches.
constexpr std::string_view kFloorWork = "floor";

struct PassEntry {
    Pass pass;
    bool DiagnosticsRequest::*enabled;
    bool RedactionFlags::*changed;
    std::string_view marker;
    // The view decodes the JSON escapes \n, \r and \t: a key block's lines
    // and a header's value end there. A folder ("C:\Users\nina") or an
    // address keeps its backslashes.
    bool lineEnds;
};

// The passes in their order; private-key blocks go before the token rules,
// whose key-value rule would otherwise take only the block's first line.
constexpr std::array<PassEntry, 4> kPasses = {{
    {Pass::KeyBlocks, &DiagnosticsRequest::redactTokens, &RedactionFlags::tokensRedacted, kRedactedValue, true},
    {Pass::Tokens, &DiagnosticsRequest::redactTokens, &RedactionFlags::tokensRedacted, kRedactedValue, true},
    {Pass::Emails, &DiagnosticsRequest::redactEmails, &RedactionFlags::emailsRedacted, kRedactedEmail, false},
    {Pass::UserPaths, &DiagnosticsRequest::redactUserPaths, &RedactionFlags::userPathsRedacted, kRedactedUserPath,
     false},
}};

RedactionRuleWork& WorkOf(RedactionStats& stats, std::string_view name) {
    for (RedactionRuleWork& work : stats.rules) {
        if (work.rule == name) {
            return work;
        }
    }
    stats.rules.push_back(RedactionRuleWork{name, 0, 0});
    return stats.rules.back();
}

// The text a pass replaced, and how many bytes it wrote in its place.
struct Replacement {
    std::size_t begin;
    std::size_t end;
    std::size_t written;
};

// The quotes and line ends of the unit at `i` as they change the strings
// open there.
void TrackStrings(const View& view, std::size_t i, std::uint8_t& open) {
    const char c = view.chars[i];
    if (c == '"') {
        open = AfterQuote(open, view.depth[i]);
    } else if (IsLineEnd(c) && view.origin[i + 1] - view.origin[i] == 1) {
        open = 0;
    }
}

// How many backslash units, each one written backslash, stand right before `i`.
std::size_t BackslashesBefore(const View& view, std::size_t i, std::size_t floor) {
    std::size_t count = 0;
    while (i > floor && view.chars[i - 1] == '\\') {
        --i;
        ++count;
    }
    return count;
}

// A match in a JSON string never splits an escape: a marker after a lone
// backslash would escape the marker's first character ("\t" before an
// address), and one inside a run of backslashes would change how many of
// them escape what follows. `floor` is where the kept text may begin.
Match WholeEscapes(const View& view, Match match, std::size_t floor, std::uint8_t strings) {
    if (strings == 0) {
        return match;
    }
    const bool escapeLetter = std::string_view("bfnrtu/").find(view.chars[match.begin]) != std::string_view::npos;
    if (!match.quotedMarker && escapeLetter && BackslashesBefore(view, match.begin, floor) % 2 == 1) {
        --match.begin;
    }
    if (!match.closedByQuote && match.end > match.begin && match.end < view.chars.size() &&
        view.chars[match.end - 1] == '\\') {
        while (match.end < view.chars.size() && view.chars[match.end] == '\\') {
            ++match.end;
        }
    }
    return match;
}

// Where in the text the replaced units of `match` end.
std::size_t TextEnd(const View& view, const Match& match) {
    if (!match.closedByQuote) {
        return view.origin[match.end];
    }
    const std::size_t quoteBytes = QuoteForm(view.depth[match.end]).size();
    const std::size_t unitEnd = view.origin[match.end + 1];
    return std::max(view.origin[match.end], unitEnd - std::min(quoteBytes, unitEnd));
}

// A quote stands right after the ":" or "=" at `assignment`, blanks aside.
bool QuoteAfter(const Scan& s, std::size_t assignment) {
    std::size_t i = assignment + 1;
    while (i < s.size() && IsBlankOnLine(s[i])) {
        ++i;
    }
    return i < s.size() && s[i] == '"';
}

// A key in a match, and the strings open before it.
struct KeyInMatch {
    std::size_t pos = 0;
    std::uint8_t strings = 0;
    bool memberKey = false;    // ends with the quote that closes its string
    bool quotedValue = false;  // a quote stands right after its ":" or "="
    bool beforeMatch = false;  // the key whose value the match is
};

// Walks the driver from `pos` over a match. In the token pass a match may
// take a key whose value runs on past it ("--password a--token b", a header
// line that ends before the value of a key it holds): the last key in the
// match whose value ends after the match stretches the match over it, so
// that a secret's value never stays because the key before it was replaced.
// The value of a member's key that ends the match's string is no stretch:
// it becomes a match of its own, `next`, so that the key's quote and colon
// stay.
void WalkOverMatch(Scan scan, Match& match, std::size_t& pos, PassMemory& memory, bool stretch,
                   std::size_t& keyValueVisits, std::size_t& driverVisits, std::optional<Match>& next) {
    const View& view = scan.view;
    scan.visits = &keyValueVisits;
    const Scan driverScan{view, &driverVisits};
    // Nothing is left to take after a match at the end of the text.
    stretch = stretch && match.end < view.chars.size();
    std::vector<KeyInMatch> keys;
    while (true) {
        std::optional<KeyInMatch> key;
        keys.clear();
        for (; pos < match.end; ++pos) {
            ++driverVisits;
            if (stretch && IsKeyChar(view.chars[pos]) && (pos == 0 || !IsKeyChar(view.chars[pos - 1]))) {
                if (const std::optional<std::size_t> assignment = SecretKeyAssignmentAt(driverScan, pos)) {
                    KeyInMatch found{pos, memory.openStrings, ClosesItsString(driverScan, pos, memory.openStrings),
                                     QuoteAfter(driverScan, *assignment), pos < match.begin};
                    keys.push_back(found);
                    key = found.beforeMatch ? key : found;
                }
            }
            TrackStrings(view, pos, memory.openStrings);
        }
        if (!key) {
            return;
        }
        const std::size_t end = match.end;
        const auto stretchOver = [&](const KeyInMatch& candidate) {
            const std::uint8_t stringsAtEnd = memory.openStrings;
            memory.openStrings = candidate.strings;
            const Look look = KeyValueAt(scan, candidate.pos, memory);
            memory.openStrings = stringsAtEnd;
            if (look.match && look.match->end > match.end) {
                if (candidate.memberKey && look.match->begin >= match.end) {
                    next = look.match;
                    return;
                }
                match.end = look.match->end;
                match.closedByQuote = look.match->closedByQuote;
            } else if (look.match && look.match->end == match.end && look.match->closedByQuote) {
                // Its quoted value ends where the match does: the backslashes
                // its closing quote is written with are the value's ("c\\").
                match.closedByQuote = true;
            }
        };
        stretchOver(*key);
        // A key given a quoted value may hold later ones in it
        // ("Cookie=token=\"token= \"").
        for (const KeyInMatch& quoted : keys) {
            if (quoted.quotedValue && !quoted.beforeMatch && quoted.pos != key->pos) {
                stretchOver(quoted);
            }
        }
        if (match.end == end) {
            return;
        }
    }
}

// The driver: decodes the view once, then walks it once, trying at each unit
// the pass's rules that can start there and have not looked past it; a match
// is replaced in the text by the pass's marker and the walk goes on after it.
// It follows the strings open at each unit for the rules.
std::string RunPass(std::string_view text, const PassEntry& pass, PassMemory memory, RedactionStats& stats,
                    std::vector<Replacement>* replaced) {
    // Every entry first: the pointers below stay valid.
    WorkOf(stats, kDecodeWork);
    WorkOf(stats, kDriverWork);
    for (const Rule& rule : kRules) {
        WorkOf(stats, rule.name);
    }
    const View view = DecodeView(text, pass.lineEnds, WorkOf(stats, kDecodeWork).bytesVisited);
    std::size_t& driverVisits = WorkOf(stats, kDriverWork).bytesVisited;
    std::array<std::size_t, kRules.size()> resumeAt{};
    std::array<RedactionRuleWork*, kRules.size()> work{};
    for (std::size_t r = 0; r < kRules.size(); ++r) {
        if (kRules[r].pass == pass.pass) {
            work[r] = &WorkOf(stats, kRules[r].name);
            work[r]->bytesRead += text.size();
        }
    }
    WorkOf(stats, kDecodeWork).bytesRead += text.size();
    WorkOf(stats, kDriverWork).bytesRead += text.size();
    Scan scan{view, nullptr};
    std::string out;
    std::size_t copied = 0;
    std::size_t keptFrom = 0;  // the first unit after the last match
    std::size_t pos = 0;
    std::optional<Match> next;  // a value the last match found beyond it
    while (pos < view.chars.size()) {
        ++driverVisits;
        const char c = view.chars[pos];
        std::optional<Match> match;
        if (next && pos >= next->begin) {
            if (pos == next->begin) {
                match = WholeEscapes(view, *next, keptFrom, memory.openStrings);
                ++WorkOf(stats, "key-value").matches;
            }
            next.reset();
        }
        for (std::size_t r = 0; r < kRules.size() && !match; ++r) {
            if (work[r] == nullptr || pos < resumeAt[r] || !kRules[r].canStart(c)) {
                continue;
            }
            scan.visits = &work[r]->bytesVisited;
            const Look look = kRules[r].matchAt(scan, pos, memory);
            if (look.match && look.match->end > pos && look.match->begin >= pos) {
                match = WholeEscapes(view, *look.match, keptFrom, memory.openStrings);
                ++work[r]->matches;
            } else {
                resumeAt[r] = std::max(look.resumeAt, pos + 1);
            }
        }
        if (!match) {
            TrackStrings(view, pos, memory.openStrings);
            ++pos;
            continue;
        }
        WalkOverMatch(scan, *match, pos, memory, pass.pass == Pass::Tokens, WorkOf(stats, "key-value").bytesVisited,
                      driverVisits, next);
        if (out.empty()) {
            out.reserve(text.size());
        }
        const std::size_t textBegin = view.origin[match->begin];
        const std::size_t textEnd = TextEnd(view, *match);
        out.append(text, copied, textBegin - copied);
        const std::string quote = match->quotedMarker ? QuoteForm(*match->quotedMarker) : std::string();
        out += quote;
        out += pass.marker;
        out += quote;
        if (replaced != nullptr) {
            replaced->push_back(Replacement{textBegin, textEnd, 2 * quote.size() + pass.marker.size()});
        }
        copied = textEnd;
        keptFrom = match->end;
        memory.afterMatch = match->end;
    }
    if (copied == 0 && out.empty()) {
        return std::string(text);
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

// Maps the spans one pass replaced to the input, adds them to `spans`, and
// returns where each byte of the pass's output came from: a marker's bytes
// from the start of what it replaced, the byte after it from the end.
std::vector<Origin> OriginsAfter(const std::vector<Origin>& origin, const std::vector<Replacement>& replaced,
                                 std::size_t outputSize, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    std::vector<Origin> next;
    next.reserve(outputSize + 1);
    std::size_t copied = 0;
    for (const Replacement& r : replaced) {
        next.insert(next.end(), origin.begin() + static_cast<std::ptrdiff_t>(copied),
                    origin.begin() + static_cast<std::ptrdiff_t>(r.begin));
        spans.emplace_back(origin[r.begin].at, origin[r.end].at);
        next.insert(next.end(), r.written, Origin{origin[r.begin].at, false});
        copied = r.end;
    }
    next.insert(next.end(), origin.begin() + static_cast<std::ptrdiff_t>(copied), origin.end());
    return next;
}

}  // namespace
}  // namespace Gloamvale::Launcher::Redaction

namespace Gloamvale::Launcher {

RedactionRuleWork RedactionStats::Of(std::string_view rule) const {
    for (const RedactionRuleWork& work : rules) {
        if (work.rule == rule) {
            return work;
        }
    }
    return RedactionRuleWork{rule, 0, 0};
}

void MarkIfTextChanged(std::string_view before, std::string_view after, bool& passFlag, bool& appliedFlag) {
    if (before != after) {
        passFlag = true;
        appliedFlag = true;
    }
}

std::string RedactDiagnosticsText(std::string_view input, const DiagnosticsRequest& request, RedactionFlags& flags,
                                  RedactionStats& stats) {
    using Redaction::Origin;
    std::string text(input);
    std::vector<std::string> folders;
    if (request.redactUserPaths) {
        folders = Redaction::UserFolderForms();
    }
    Redaction::FloorReads floorReads;
    const std::vector<Redaction::FloorKind> floor =
        Redaction::FloorOf(input, request.redactTokens, request.redactEmails, floorReads);
    const bool floorHolds = std::any_of(floor.begin(), floor.end(),
                                        [](Redaction::FloorKind kind) { return kind != Redaction::FloorKind::None; });
    // Where each byte of the current text came from in the input, while the
    // floor or the caller needs it.
    const bool trace = floorHolds || stats.recordSpans;
    std::vector<Origin> origin;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (trace) {
        origin.resize(input.size() + 1);
        for (std::size_t i = 0; i <= input.size(); ++i) {
            origin[i] = Origin{i, true};
        }
    }
    for (const Redaction::PassEntry& pass : Redaction::kPasses) {
        if (!(request.*pass.enabled)) {
            continue;
        }
        Redaction::PassMemory memory;
        memory.folders = &folders;
        std::vector<Redaction::Replacement> replaced;
        std::string redacted = Redaction::RunPass(text, pass, memory, stats, trace ? &replaced : nullptr);
        if (trace && !replaced.empty()) {
            origin = Redaction::OriginsAfter(origin, replaced, redacted.size(), spans);
        }
        MarkIfTextChanged(text, redacted, flags.*pass.changed, flags.redactionApplied);
        text = std::move(redacted);
    }
    if (floorHolds) {
        Redaction::FloorHidden hidden;
        text = Redaction::HideFloorLeft(text, origin, floor, {kRedactedValue, kRedactedEmail}, hidden);
        Redaction::WorkOf(stats, Redaction::kFloorWork).matches += hidden.spans.size();
        spans.insert(spans.end(), hidden.spans.begin(), hidden.spans.end());
        flags.tokensRedacted = flags.tokensRedacted || hidden.tokens;
        flags.emailsRedacted = flags.emailsRedacted || hidden.emails;
        flags.redactionApplied = flags.redactionApplied || hidden.tokens || hidden.emails;
    }
    if (request.redactTokens || request.redactEmails) {
        RedactionRuleWork& floorWork = Redaction::WorkOf(stats, Redaction::kFloorWork);
        floorWork.bytesVisited += floorReads.visits;
        floorWork.bytesRead += floorReads.bytes;
    }
    if (stats.recordSpans) {
        stats.spans.insert(stats.spans.end(), spans.begin(), spans.end());
    }
    return text;
}

std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request, RedactionFlags& flags) {
    RedactionStats discarded;
    return RedactDiagnosticsText(text, request, flags, discarded);
}

std::string RedactDiagnosticsText(std::string_view text, const DiagnosticsRequest& request) {
    RedactionFlags discarded;
    return RedactDiagnosticsText(text, request, discarded);
}

}  // namespace Gloamvale::Launcher
