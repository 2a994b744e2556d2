#pragma once

// The private key rule: the key data of a PEM private-key block.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// private key: "-----BEGIN ... PRIVATE KEY-----" (in any letter case), then
// its key data up to the end line of its own label; a block cut off before
// its end line ends where its key data ends.
Look PrivateKeyAt(const Scan& s, std::size_t pos, PassMemory&);

inline bool IsDash(char c) { return c == '-'; }

}  // namespace Gloamvale::Launcher::Redaction
