#include "apps/setup/maintenance_lock.h"

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "core/install_folder_names.h"
#include "core/launcher_window_state.h"
#include "core/path_output.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
namespace Names = Core::InstallFolderNames;
using Clock = std::chrono::steady_clock;

// How often a wait for the windows to close looks again.
constexpr std::chrono::milliseconds kWindowPoll{100};

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// "30 seconds", "1 second", "300 milliseconds".
std::string WaitText(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms < 1000) {
        return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
    }
    const auto seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

using Core::LauncherWindowHolder;
using Core::LauncherWindowState;

pid_t FirstOf(const Os::LockHolders& holders) { return holders.processes.empty() ? 0 : holders.processes.front(); }

LauncherWindowHolder LauncherHolderOf(int rootFd, const Os::LockHolders& windows) {
    return Core::DescribeLauncherWindow(rootFd, FirstOf(windows), windows.program);
}

// What the lines say of a launcher in each state: what the run waits for,
// how it stands when the run refuses, and what the player can do. None asks
// to close a window that has closed.
struct HolderTexts {
    LauncherWindowState state;
    std::string_view waitsFor;
    std::string_view stands;
    std::string_view advice;
};
constexpr std::array<HolderTexts, 3> kHolderTexts = {{
    {LauncherWindowState::Starting,
     "the Gloamvale launcher of this install, which is starting or updating itself",
     "the Gloamvale launcher of this install is starting or updating itself",
     "Close the Gloamvale window once it opens, then run it again."},
    {LauncherWindowState::Open, "the Gloamvale window of this install to close",
     "the Gloamvale window of this install is open", "Close the Gloamvale window, then run it again."},
    {LauncherWindowState::ClosedFinishing,
     "a closed Gloamvale window of this install to finish its game download",
     "a closed Gloamvale window of this install is still finishing its game download",
     "Run it again once that download has finished."},
}};

const HolderTexts& TextsFor(const LauncherWindowHolder& holder) {
    for (const HolderTexts& texts : kHolderTexts) {
        if (texts.state == holder.state) {
            return texts;
        }
    }
    return kHolderTexts[1];
}

std::string WindowWaitLine(std::string_view run, std::chrono::milliseconds wait, const LauncherWindowHolder& holder) {
    return std::string(run) + " waits up to " + WaitText(wait) + " for " + std::string(TextsFor(holder).waitsFor) +
           " (" + Core::LauncherWindowNames(holder) + ").";
}

std::string WindowRefusal(std::string_view run, const LauncherWindowHolder& holder) {
    const HolderTexts& texts = TextsFor(holder);
    return std::string(run) + " did not run: " + std::string(texts.stands) + " (" + Core::LauncherWindowNames(holder) +
           "). " + std::string(texts.advice);
}

// How the wait for the windows open at the start went.
struct WindowWait {
    bool waited = false;  // some were open, and so the run waited
    std::string refusal;  // one stayed open; empty otherwise
};

// A window open when the run starts is waited for (the whole `wait`, which
// ends at `deadline`) before the install lock, which is not held meanwhile.
WindowWait WaitForOpenWindows(int rootFd, std::string_view run, std::chrono::milliseconds wait,
                              Clock::time_point deadline, const WaitNotice& notice) {
    Os::LockHolders windows = Os::FindLockHolders(rootFd, Names::kWindowLock);
    if (!windows.held) {
        return {};
    }
    LauncherWindowHolder holder = LauncherHolderOf(rootFd, windows);
    notice(WindowWaitLine(run, wait, holder));
    while (windows.held && Clock::now() < deadline) {
        std::this_thread::sleep_for(kWindowPoll);
        windows = Os::FindLockHolders(rootFd, Names::kWindowLock);
        // A launcher that was starting has opened its window, or its window
        // closed while its download runs on: said again.
        const LauncherWindowHolder now = LauncherHolderOf(rootFd, windows);
        if (windows.held && now.state != holder.state) {
            notice(WindowWaitLine(run, Remaining(deadline), now));
        }
        holder = now;
    }
    return {.waited = true, .refusal = windows.held ? WindowRefusal(run, holder) : std::string()};
}

// The install lock's holder is a window when it also holds the window lock
// (a window's hold of the install lock is shared).
bool HeldByWindow(int rootFd, pid_t holder) {
    const Os::LockHolders windows = Os::FindLockHolders(rootFd, Names::kWindowLock);
    return holder > 0 &&
           std::find(windows.processes.begin(), windows.processes.end(), holder) != windows.processes.end();
}

// The install lock whole, said at once when another run holds it, with how
// long the run still waits (`left`).
Os::LockFile TakeInstallLock(int rootFd, const fs::path& installRoot, std::string_view run,
                             std::chrono::milliseconds left, const WaitNotice& notice) {
    const Clock::time_point deadline = Clock::now() + left;
    Os::LockFile lock = Os::TakeLockFileAt(rootFd, installRoot, Names::kInstallLock, std::chrono::milliseconds(0));
    if (!lock.busy || left.count() == 0) {
        return lock;
    }
    const std::string program = lock.holderProgram.empty() ? "another run" : lock.holderProgram;
    notice(HeldByWindow(rootFd, lock.holderPid)
               ? WindowWaitLine(run, left, Core::DescribeLauncherWindow(rootFd, lock.holderPid, lock.holderProgram))
               : std::string(run) + " waits up to " + WaitText(left) + " for " + program +
                     (lock.holderPid > 0 ? " (process " + std::to_string(lock.holderPid) + ")" : std::string()) +
                     ", which holds this install's lock " + Core::FormatQuotedPath(installRoot / Names::kInstallLock) +
                     ".");
    return Os::TakeLockFileAt(rootFd, installRoot, Names::kInstallLock, Remaining(deadline));
}

std::string InstallLockRefusal(int rootFd, std::string_view run, const Os::LockFile& lock) {
    if (lock.busy && HeldByWindow(rootFd, lock.holderPid)) {
        return WindowRefusal(run, Core::DescribeLauncherWindow(rootFd, lock.holderPid, lock.holderProgram));
    }
    return lock.refusal + " " + std::string(run) +
           (lock.busy ? " changed nothing; run it again when that run has finished." : " changed nothing.");
}

}  // namespace

MaintenanceHold HoldInstallForMaintenance(int rootFd, const fs::path& installRoot, std::string_view run,
                                          std::chrono::milliseconds wait, const WaitNotice& notice) {
    const Clock::time_point deadline = Clock::now() + wait;
    const WaitNotice say = notice ? notice : [](const std::string&) {};
    MaintenanceHold hold;
    const WindowWait windows = WaitForOpenWindows(rootFd, run, wait, deadline, say);
    if (!windows.refusal.empty()) {
        hold.refusal = windows.refusal;
        return hold;
    }
    hold.install = TakeInstallLock(rootFd, installRoot, run, windows.waited ? Remaining(deadline) : wait, say);
    if (!hold.install.held()) {
        hold.refusal = InstallLockRefusal(rootFd, run, hold.install);
        return hold;
    }
    // Taken whole only while the install lock is held: a window that opened
    // before this moment holds it and keeps the run out; one that opens
    // after finds it taken and counts only once the run is over.
    hold.windows = Os::TakeLockFileAt(rootFd, installRoot, Names::kWindowLock, std::chrono::milliseconds(0));
    if (!hold.windows.held()) {
        hold.refusal =
            hold.windows.busy
                ? WindowRefusal(run, Core::DescribeLauncherWindow(rootFd, hold.windows.holderPid,
                                                                  hold.windows.holderProgram))
                : hold.windows.refusal + " " + std::string(run) + " changed nothing.";
        hold.install = {};
    }
    return hold;
}

}  // namespace Gloamvale::Setup
