#pragma once

// The signed URL rule: the credentials of signed and OAuth URLs' queries.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// signed URL: "?" or "&", a key of the table, "=" and the value up to the
// next parameter, fragment, quote or white space.
Look SignedQueryAt(const Scan& s, std::size_t pos, PassMemory&);

inline bool IsQueryMark(char c) { return c == '?' || c == '&'; }

}  // namespace Gloamvale::Launcher::Redaction
