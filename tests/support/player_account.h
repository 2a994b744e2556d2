#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

// A player on an ordinary desktop account, for tests that run as root: an id
// pair no account uses, whose group is therefore its own private group (no
// member, nobody's primary group), with no supplementary group.
namespace Gloamvale::Testing {

inline constexpr uid_t kPlayerUid = 54321;
inline constexpr gid_t kPlayerGid = 54321;

// True when no account has the player's user id, no group its group id, and
// no account the group as its primary group.
bool PlayerIdsUnused();

// Gives the entry at `path` itself (a symlink is not followed) to the player
// and sets `mode` on it; false unless the caller may (root).
bool GiveToPlayer(const std::filesystem::path& path, mode_t mode);

// Runs `body` in a forked child as the player with `umask`; returns the
// child's exit code (what `body` returned), or -1 when it could not run.
int RunAsPlayer(mode_t umask, const std::function<int()>& body);

}  // namespace Gloamvale::Testing
