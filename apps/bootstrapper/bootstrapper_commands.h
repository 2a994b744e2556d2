#pragma once

#include "handoff/verified_start.h"

// The bootstrapper's two commands: start the launcher, or the updater with a
// staged package, only after the program's detached signature verifies.
namespace Gloamvale::Bootstrapper {

// "--launch-launcher"
int RunLaunchLauncher(int argc, const char* const* argv);

// "--launch-updater"
int RunLaunchUpdater(int argc, const char* const* argv);

// The launch summary and the message, each on its own line; 0 on success.
int PrintProcessLaunchResult(const Handoff::BootstrapperLaunchResult& result);

}  // namespace Gloamvale::Bootstrapper
