#pragma once

#include <sys/types.h>

#include <optional>
#include <span>

// How a test process becomes another account, written once for every test
// that plays one. Only async-signal-safe calls, so a forked child of a test
// that runs threads may call it before it does anything else.
namespace Gloamvale::Testing {

// Drops every supplementary group but `groups` (a member of a shared group,
// as `games`, keeps it), then takes `gid` and `uid` (in that order: once the
// user id is given up the groups cannot change any more), and sets `umask`
// when one is given. True when every step took; a caller that gets false
// must end the child rather than run on as root. Needs root.
bool DropToAccount(uid_t uid, gid_t gid, std::optional<mode_t> umask = std::nullopt,
                   std::span<const gid_t> groups = {});

}  // namespace Gloamvale::Testing
