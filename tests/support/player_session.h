#pragma once

#include <filesystem>

// The folders of a player's desktop session, for tests that run the programs
// as the player (see player_account.h).
namespace Gloamvale::Testing {

// Lays out below `box`, all of it given to the player: "home" with its
// per-user folders (.local/share, .config, .cache) group-writable, as
// "mkdir -p" leaves them under umask 002; "runtime", the player's alone; and
// setup's "payload", with GloamvaleSetup.exe, that the player may run. Each
// entry that could not be given to the player is a test failure naming it;
// true when there was none.
bool LayOutPlayerSession(const std::filesystem::path& box);

}  // namespace Gloamvale::Testing
