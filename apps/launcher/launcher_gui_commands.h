#pragma once

#include "platform/launcher_window_config.h"

// The launcher's two window rows: the window start a player gets with no
// argument (or "--launcher-gui") and the headless run of the window's state
// loop ("--launcher-gui-headless"); and the account UI check
// ("--launcher-auth-ui-smoke").
namespace Gloamvale::Launcher {

inline constexpr std::uint64_t kHeadlessRunFrames = 120;
inline constexpr std::uint64_t kAuthUiSmokeFrames = 30;

// Holds the launcher's install, runs the self-update check, then the window
// until it closes; prints the two result lines and ends the process without
// exit-time clean-up, also when the check handed the launcher to the updater
// (with 0). Returns 0 only when the recovery of an update that was cut off
// handed the start to the launcher it put back.
int RunLauncherWindowStart(int argc, const char* const* argv);

// 120 headless frames of the real configuration; three lines; 0 on success.
int RunLauncherGuiHeadless(int argc, const char* const* argv);

// Checks the account client and the window loop together without a request.
int RunLauncherAuthUiSmoke();

// The headless run's exit rule: a complete headless loop of exactly the
// configured number of frames.
bool IsCompleteHeadlessRun(const Platform::LauncherGuiResult& result, std::uint64_t frameLimit);

}  // namespace Gloamvale::Launcher
