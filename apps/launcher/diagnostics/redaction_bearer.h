#pragma once

// The bearer rule: "Bearer" and its credential.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// bearer: "Bearer", blanks (or URL-encoded ones: %20, +) and a token68
// credential.
Look BearerAt(const Scan& s, std::size_t pos, PassMemory&);

inline bool StartsBearer(char c) { return c == 'b' || c == 'B'; }

}  // namespace Gloamvale::Launcher::Redaction
