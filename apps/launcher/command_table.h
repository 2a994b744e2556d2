#pragma once

#include <span>
#include <string_view>

namespace Gloamvale::Launcher {

using LauncherRunner = int (*)(int argc, const char* const* argv);

struct LauncherCommand {
    std::string_view option;
    LauncherRunner run;
    // The window start also runs when the program got no argument at all.
    bool alsoWithoutArguments = false;
};

// The commands in the order the entry point tests them; the first present
// wins. Anything else falls to the common shell.
std::span<const LauncherCommand> LauncherCommands();

// The row the entry point runs for this command line; null: the shell.
const LauncherCommand* FindLauncherCommand(int argc, const char* const* argv);

// The launcher's entry point: runs the first matching command, else the shell.
int RunLauncher(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
