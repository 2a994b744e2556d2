#pragma once

#include <filesystem>

#include "tests/support/run_program.h"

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

// How a program runs as the player of the session below `box`: from the
// player's home, under umask 002, with only HOME and the runtime folder
// naming the per-user folders (every variable that could point them
// elsewhere removed). A test lays its own variables over it.
ProgramOptions PlayerSessionOptions(const std::filesystem::path& box);

}  // namespace Gloamvale::Testing
