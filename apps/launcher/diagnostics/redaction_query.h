#pragma once

// The query rule: a token key's "=" and its value where the key-value rule
// did not take it.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// query: ((?:^|[^A-Za-z0-9_])(?:(?:access|refresh|session)[_-]?)?token=)[^&\s"]+
// where the key-value rule did not take the value.
Look QueryTokenAt(const Scan& s, std::size_t pos, PassMemory&);

bool StartsTokenKey(char c);

}  // namespace Gloamvale::Launcher::Redaction
