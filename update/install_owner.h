#pragma once

#include <filesystem>
#include <string_view>

// A player's install folder is updated by that player alone: a run by root or
// by any other account applies no game or launcher update there and writes
// nothing into it, so no file of another owner ever lands in the install.
// Starting the installed build is not affected. The owner rule itself is
// core/os/install_owner.h, the one setup applies too.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kInstallOfAnotherUserMessage =
    "The install folder belongs to another user; updates are left to its owner.";

// True when `installFolder` exists and an account other than the effective
// user owns it (root's install counts as another user's for a player, a
// player's as another user's for root). A folder that cannot be read is not
// refused here: the update's own steps fail on it as before.
bool InstallFolderOfAnotherUser(const std::filesystem::path& installFolder);

}  // namespace Gloamvale::Launcher
