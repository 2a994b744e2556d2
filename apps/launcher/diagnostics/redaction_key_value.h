#pragma once

// The key-value rule: a key naming a secret, ":" or "=" and its value.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// key-value: a key naming a secret (with the bracket suffixes of a form
// field, "user[password]"), an optional closing quote, white space, ":" or
// "=" (also %3A, %3D), white space and its value; "--key value" on a
// command line alike. A value stands on its key's line, or on a later line
// when nothing follows the ":" or "=" on the key's.
Look KeyValueAt(const Scan& s, std::size_t pos, PassMemory& memory);

// A secret's key at `pos` (read as the key-value rule reads it, "\token"
// too), an optional quote, white space (line ends too) and ":" or "=".
bool SecretKeyAssignedAt(const Scan& s, std::size_t pos);

// The same: where its ":" or "=" stands.
std::optional<std::size_t> SecretKeyAssignmentAt(const Scan& s, std::size_t pos);

// The key at `pos` ends with the quote that closes the string it stands in
// (`strings` are open there): a JSON member's key ("passwordC=x password1":
// "S"), whose value lies after that string.
bool ClosesItsString(const Scan& s, std::size_t pos, std::uint8_t strings);

}  // namespace Gloamvale::Launcher::Redaction
