#pragma once

// Where the value of a secret's key begins and ends: quoted, unquoted,
// structured, in prose, on a command line, in a query.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "apps/launcher/diagnostics/redaction_scan.h"
#include "apps/launcher/diagnostics/redaction_secret_keys.h"

namespace Gloamvale::Launcher::Redaction {

inline bool EndsUnquotedValue(char c) { return c == ',' || c == '}' || IsSpace(c); }

// Where a key's value stands.
struct ValueContext {
    std::uint8_t strings = 0;  // strings open where the value begins
    bool prose = false;        // "key: value" in a sentence, a blank after the colon
    bool jsonMember = false;   // "key": value, the key's closing quote of depth `keyQuote`
    std::uint8_t keyQuote = 0;
    bool queryParameter = false;  // ?key=value or &key=value
    bool equals = false;          // key=value
    bool nextLine = false;        // the value stands on a line after its key's
    bool acrossLines = false;     // ...and a line end written as such stands between them
};

// The value of a key of class `key` at `begin`: none when there is no value
// to take. A quoted value keeps its quotes; a value without quotes of a JSON
// member becomes a string.
std::optional<Match> ValueAt(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                             const ValueContext& where);

// Where the word that begins at `begin` ends as written, blanks and line
// ends written as percent escapes in it: at a comma, "}", white space, the
// quote that ends the string the value stands in or the next parameter.
std::size_t WrittenWordEnd(const Scan& s, PassMemory& memory, std::size_t begin, const ValueContext& where);

// How far a token key's value that begins at `begin` runs in a query: up to
// the next "&" as written, a quote or white space, without the separators
// that end a field after it.
std::size_t QueryValueEnd(const Scan& s, PassMemory& memory, std::size_t begin);

// The value of a URL-encoded key (after %3A or %3D, decoded in round
// `level`): up to the next query parameter of that encoding or an outer
// one, or a quote; blanks and line ends encoded as the key was belong to it.
std::optional<std::size_t> EncodedValueEnd(const Scan& s, std::size_t begin, const KeyClass& key, std::uint8_t level);

// A key and its ":" or "=" stand at `pos`: an optional quote, key
// characters, an optional quote.
bool StartsKeyAndAssignment(const Scan& s, std::size_t pos);

// The argument after an option: a quoted text (its quotes kept), or up to
// white space or the end of the string the command line stands in.
std::optional<Match> ArgumentAt(const Scan& s, PassMemory& memory, std::size_t begin, const KeyClass& key,
                                std::uint8_t strings);

}  // namespace Gloamvale::Launcher::Redaction
