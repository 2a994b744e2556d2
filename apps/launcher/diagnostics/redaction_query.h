#pragma once

// The query rule: a token key's "=" and its value where the key-value rule
// did not take it.

#include <cstddef>
#include <optional>
#include <string_view>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// query: ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+
// where the key-value rule did not take the value.
Look QueryTokenAt(const Scan& s, std::size_t pos, PassMemory&);

bool StartsTokenKey(char c);

// The first two expressions applied one after the other, as written: the
// key-value expression replaces every secret key's value, then the query
// expression takes a token's value on over those replacements. For a value
// at `begin` of `text` after a token key's "=" whose own key-value match
// failed (it opens with "," or "}"), where the bytes of it that are a
// secret end: before an "&", white space, a quote or a \n, \r or \t
// escape, without the separators that close a field. A quoted value that
// does not close on its line is no string, as everywhere in this rule.
std::optional<std::size_t> ComposedQueryValueEnd(std::string_view text, std::size_t begin, std::size_t& visits);

// The key-value expression's match for a key whose first character stands
// at `key` of `text`, as written: where it ends, and where the bytes of its
// word value that are a secret end, without the marks that close a field
// (0 for a quoted value or one on a later line). None when the expression
// takes no key there.
struct ExpressionWord {
    std::size_t end = 0;
    std::size_t secretEnd = 0;
};
std::optional<ExpressionWord> ExpressionWordAfterKey(std::string_view text, std::size_t key, std::size_t& visits);

}  // namespace Gloamvale::Launcher::Redaction
