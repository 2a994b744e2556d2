#pragma once

// The launcher's three self-update commands.
namespace Gloamvale::Launcher {

// "--launcher-update": the update check the window start runs, from the
// command line. 0 when nothing was needed or the update was handed off.
int RunLauncherUpdate();

// "--self-update": hands an already staged, signed launcher to the updater,
// with every path and signature given or derived from the running launcher.
int RunSelfUpdate(int argc, const char* const* argv);

// "--self-update-restarted": run by the updater in the freshly swapped
// launcher; writes the restart proof when the running build is the expected one.
int RunSelfUpdateRestarted(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
