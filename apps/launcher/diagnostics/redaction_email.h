#pragma once

// The e-mail rule: addresses, their "@" written in any of its escapes.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// Any unit may begin a local part: a percent escape may stand for it, and
// an escaped "@" is, as written ("%40", "\u0040"), a local part's characters.
bool CanStartEmail(char c);

// e-mail: [A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}, the "@" also written
// %40, %2540, \u0040, &#64; or fullwidth.
Look EmailAt(const Scan& s, std::size_t pos, PassMemory& memory);

}  // namespace Gloamvale::Launcher::Redaction
