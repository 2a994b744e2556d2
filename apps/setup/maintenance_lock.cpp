#include "apps/setup/maintenance_lock.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/install_folder_names.h"
#include "core/path_output.h"
#include "core/program_names.h"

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

// A launcher that holds this install, as the system tells it.
struct LauncherHolder {
    std::string program;
    pid_t pid = 0;
    bool starting = false;  // its window is not open yet: it starts or updates itself
};

// A launcher holds the start lock from its first moment until its window
// opens.
LauncherHolder LauncherHolderOf(int rootFd, const std::string& program, pid_t pid) {
    const Os::LockHolders starting = Os::FindLockHolders(rootFd, Names::kLauncherStartLock);
    return {
        program, pid,
        pid > 0 && std::find(starting.processes.begin(), starting.processes.end(), pid) != starting.processes.end()};
}

pid_t FirstOf(const Os::LockHolders& holders) { return holders.processes.empty() ? 0 : holders.processes.front(); }

LauncherHolder LauncherHolderOf(int rootFd, const Os::LockHolders& windows) {
    return LauncherHolderOf(rootFd, windows.program, FirstOf(windows));
}

// "GloamvaleLauncher.exe, process 5209": only a launcher takes the window
// lock, so its program is the launcher when the system does not tell.
std::string WindowProgram(const LauncherHolder& holder) {
    const std::string name = holder.program.empty() ? std::string(Core::ProgramNames::kLauncherExe) : holder.program;
    return holder.pid > 0 ? name + ", process " + std::to_string(holder.pid) : name;
}

std::string WindowWaitLine(std::string_view run, std::chrono::milliseconds wait, const LauncherHolder& holder) {
    const std::string what = holder.starting
                                 ? "the Gloamvale launcher of this install, which is starting or updating itself"
                                 : "the Gloamvale window of this install to close";
    return std::string(run) + " waits up to " + WaitText(wait) + " for " + what + " (" + WindowProgram(holder) + ").";
}

std::string WindowRefusal(std::string_view run, const LauncherHolder& holder) {
    if (holder.starting) {
        return std::string(run) +
               " did not run: the Gloamvale launcher of this install is starting or updating "
               "itself (" +
               WindowProgram(holder) + "). Close the Gloamvale window once it opens, then run it again.";
    }
    return std::string(run) + " did not run: the Gloamvale window of this install is open (" + WindowProgram(holder) +
           "). Close the Gloamvale window, then run it again.";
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
    LauncherHolder holder = LauncherHolderOf(rootFd, windows);
    notice(WindowWaitLine(run, wait, holder));
    while (windows.held && Clock::now() < deadline) {
        std::this_thread::sleep_for(kWindowPoll);
        windows = Os::FindLockHolders(rootFd, Names::kWindowLock);
        // A launcher that was starting has opened its window: said again.
        const LauncherHolder now = LauncherHolderOf(rootFd, windows);
        if (windows.held && now.starting != holder.starting) {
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
               ? WindowWaitLine(run, left, LauncherHolderOf(rootFd, lock.holderProgram, lock.holderPid))
               : std::string(run) + " waits up to " + WaitText(left) + " for " + program +
                     (lock.holderPid > 0 ? " (process " + std::to_string(lock.holderPid) + ")" : std::string()) +
                     ", which holds this install's lock " + Core::FormatQuotedPath(installRoot / Names::kInstallLock) +
                     ".");
    return Os::TakeLockFileAt(rootFd, installRoot, Names::kInstallLock, Remaining(deadline));
}

std::string InstallLockRefusal(int rootFd, std::string_view run, const Os::LockFile& lock) {
    if (lock.busy && HeldByWindow(rootFd, lock.holderPid)) {
        return WindowRefusal(run, LauncherHolderOf(rootFd, lock.holderProgram, lock.holderPid));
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
                ? WindowRefusal(run, LauncherHolderOf(rootFd, hold.windows.holderProgram, hold.windows.holderPid))
                : hold.windows.refusal + " " + std::string(run) + " changed nothing.";
        hold.install = {};
    }
    return hold;
}

}  // namespace Gloamvale::Setup
