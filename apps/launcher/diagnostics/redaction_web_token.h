#pragma once

// The web token rule: JSON Web Tokens wherever they stand.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// JWT: three or more base64url segments joined by ".", the first beginning
// with "eyJ" (an encoded JSON object).
Look JsonWebTokenAt(const Scan& s, std::size_t pos, PassMemory&);

inline bool IsLowerE(char c) { return c == 'e'; }

}  // namespace Gloamvale::Launcher::Redaction
