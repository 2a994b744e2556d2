#pragma once

namespace Gloamvale::Launcher {

// "--install-state [--install-state-root <dir>] [--manifest-file <path>]":
// loads or repairs the install state (creating it on a first run), and with a
// manifest file records its snapshot into the state. 0 when the last
// install-state operation succeeded, else 1.
int RunInstallState(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
