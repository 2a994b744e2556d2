#pragma once

namespace Gloamvale::Launcher {

// "--text-smoke": bakes the default font and draws text in a window of its own.
int RunTextRenderCheck(int argc, const char* const* argv);

// "--launcher-window-smoke": opens the launcher window shell and prints the
// window-shell model's descriptor lines.
int RunLauncherWindowSmoke();

}  // namespace Gloamvale::Launcher
