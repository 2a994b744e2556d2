#pragma once

// The floor under the redaction: what the three expressions the bundle's
// redaction is defined by hide of a text, computed as they run and mapped
// back to the text's bytes. Every byte of the floor is hidden in the
// redaction's output, whatever its other rules decided.
//
// The expressions, ECMAScript, case-insensitive, over bytes, each replacing
// its matches in the output of the one before ("$1<redacted>", so a later
// one sees the earlier markers):
//   key-value  ((?:^|[^A-Za-z0-9_])"?((?:access|refresh|session)?token|password|secret|
//               private[_-]?key|api[_-]?key|connection[_-]?string)"?\s*[:=]\s*)("[^"]*"|[^,\r\n}\s]+)
//   query      ((?:^|[^A-Za-z0-9_])(?:access|refresh|session)?token=)[^&\s"]+
//   e-mail     ([A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,})
// Each is matched by a scanner of its own whose time is linear in the text:
// for these patterns the first match a backtracking engine finds at a start
// is fixed by greedy runs, so no backtracking is needed.
//
// Three things the expressions hide stay, and nothing else:
// - a character that gives the text its shape (`IsShapeCharacter`);
// - a value that is, as a whole, one state word ("expired", "not stored");
// - a key-value's value that begins on a later line than its key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Gloamvale::Launcher::Redaction {

enum class FloorKind : std::uint8_t { None, Token, Email };

// Quotes, backslashes, brackets, ":", "," and white space may stay where the
// floor runs over them: they carry a document's structure, not a secret.
bool IsShapeCharacter(char c);

// How many bytes the scanners read, and the size of the texts they read
// (an earlier expression's markers make a later one's text longer).
struct FloorReads {
    std::size_t visits = 0;
    std::size_t bytes = 0;
};

// What the floor holds of each byte of `text`: the two token expressions
// run when `tokens` is set, the e-mail expression when `emails` is.
std::vector<FloorKind> FloorOf(std::string_view text, bool tokens, bool emails, FloorReads& reads);

// Where a byte of a redacted text came from: the input's byte `at` copied,
// or (not `copied`) a marker that replaced the input from `at` on.
struct Origin {
    std::size_t at : 63 = 0;
    std::size_t copied : 1 = 1;
};

// What the floor's last step hid: which kinds, and the input's bytes
// [begin, end) of each run it replaced.
struct FloorHidden {
    bool tokens = false;
    bool emails = false;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

struct FloorMarkers {
    std::string_view token;
    std::string_view email;
};

// `text` with every byte copied from a byte of the floor replaced: each run
// of them (blanks between two of one kind included) by the marker of its
// kind. A run takes the whole of a JSON escape it begins or ends inside, so
// no escape is split and a marker never follows a lone backslash.
std::string HideFloorLeft(std::string_view text, const std::vector<Origin>& origin,
                          const std::vector<FloorKind>& floor, const FloorMarkers& markers, FloorHidden& hidden);

}  // namespace Gloamvale::Launcher::Redaction
