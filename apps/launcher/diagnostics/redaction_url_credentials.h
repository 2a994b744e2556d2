#pragma once

// The URL credential rules: "user:password@" in URLs, with or without a scheme.

#include <cstddef>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// URL: "scheme://" and everything before the authority's last "@", or
// before the first "@" of the URL when the password holds "/", "?" or "#".
Look UrlCredentialsAt(const Scan& s, std::size_t pos, PassMemory& memory);

bool CanStartCredentialRun(char c);

// bare URL: "user:password@host" without a scheme, as connection strings
// write it: "user:password" up to the run's last "@".
Look BareCredentialsAt(const Scan& s, std::size_t pos, PassMemory&);

inline bool IsColon(char c) { return c == ':'; }

}  // namespace Gloamvale::Launcher::Redaction
