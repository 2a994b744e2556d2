#pragma once

// The user folder rule: the user's own folders, and which they are.

#include <cstddef>
#include <string>
#include <vector>

#include "apps/launcher/diagnostics/redaction_scan.h"

namespace Gloamvale::Launcher::Redaction {

// user folder: each of the user's folders, without its trailing separators,
// with "/" also written "\/" or "%2F", up to where its name ends; the first
// of the table that stands here.
Look UserFolderAt(const Scan& s, std::size_t pos, PassMemory& memory);

inline bool AnyByte(char) { return true; }

// The four variables first, then the XDG folders and the per-user folders as
// this program resolves them (a home directory from the account database, an
// XDG default below it); each as written and with "/" for "\", once.
std::vector<std::string> UserFolderForms();

}  // namespace Gloamvale::Launcher::Redaction
