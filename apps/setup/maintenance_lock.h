#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/os/lock_file.h"

// Repair and uninstall hold the install whole before they change it: its
// install lock, so that no other run uses it (a game update, a launcher
// self-update or its recovery, another repair), and then its window lock, so
// that no open launcher window runs from it, whoever held the install lock
// when that window opened. They wait for either up to a bound, say at once
// what they wait for (an open window, a launcher still starting or updating
// itself, which the start lock tells, a closed window whose game download
// runs on, which the closed-window lock tells with what is left, or another
// run) and again when a launcher they wait for opens or closes its window,
// and when it does not let go they refuse naming the program and what to do.
namespace Gloamvale::Setup {

// Given each line that says what a run waits for, at the moment it starts
// to wait.
using WaitNotice = std::function<void(const std::string& line)>;

struct MaintenanceHold {
    Core::Os::LockFile install;  // the install lock, whole
    Core::Os::LockFile windows;  // the window lock, whole
    std::string refusal;         // one line when not held: why, and what to do
    bool held() const { return install.held() && windows.held(); }
};

// Holds the install open as `rootFd` (named `installRoot`) for the run
// called `run` in texts ("Repair", "Uninstall"), waiting up to `wait` in all.
MaintenanceHold HoldInstallForMaintenance(int rootFd, const std::filesystem::path& installRoot, std::string_view run,
                                          std::chrono::milliseconds wait, const WaitNotice& notice);

}  // namespace Gloamvale::Setup
