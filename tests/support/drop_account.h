#pragma once

#include <sys/types.h>

#include <optional>

// How a test process becomes another account, written once for every test
// that plays one. Only async-signal-safe calls, so a forked child of a test
// that runs threads may call it before it does anything else.
namespace Gloamvale::Testing {

// Drops every supplementary group, then takes `gid` and `uid` (in that
// order: once the user id is given up the group cannot change any more), and
// sets `umask` when one is given. True when every step took; a caller that
// gets false must end the child rather than run on as root. Needs root.
bool DropToAccount(uid_t uid, gid_t gid, std::optional<mode_t> umask = std::nullopt);

}  // namespace Gloamvale::Testing
