#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/install_owner.h"
#include "core/os/lock_file.h"

// A running launcher window holds the install it runs from: a shared lock on
// the install lock file for the window's whole life, so that setup's repair
// and uninstall, which take that lock whole, wait for the window or refuse,
// naming it. Since another run (a game update started from a terminal) may
// hold the install lock whole when the window opens, the window also holds
// the window lock file shared from its first moment: repair and uninstall
// take that one whole only after the install lock, and refuse while a window
// holds it. Until its window opens it also holds the start lock file shared,
// so that they can tell a launcher still starting or updating itself from an
// open window. The window's own game update turns the hold exclusive for its
// run, and the window turns it shared again once the run has ended. A window
// closed while that run goes on (the process lives until it ends) holds the
// closed-window lock whole, with the bytes its download has left in it, so
// that the runs waiting for it say so rather than ask to close a window. A window
// whose install went away (its launcher file is no longer the one running)
// says so instead of writing anything there. A window whose install folder
// (or a folder on the way to it) belongs to another account holds nothing and
// creates nothing there: it says whose install it is, and neither updates nor
// plays. Shared by the window's thread and the game update's worker.
namespace Gloamvale::Launcher {

class InstallHold {
public:
    // Holds the install of the launcher file `launcher` (the running
    // program's path), whose folder the window start opened once as `root`
    // (OpenInstallRoot of the launcher's folder): its window lock at once, and
    // its install lock at once when no other run holds it whole; otherwise
    // each is taken later (Keep, TakeRunTurn). The lock files are opened
    // below the held root only: a root that was refused or could not be
    // opened gets no lock, never one found by the folder's path.
    InstallHold(const std::filesystem::path& launcher, Core::Os::OpenedInstall root);
    // The same, judging the launcher's folder itself.
    explicit InstallHold(const std::filesystem::path& launcher);
    InstallHold(const InstallHold&) = delete;
    InstallHold& operator=(const InstallHold&) = delete;

    // The install lock for one game update of this window, in the install
    // root the run holds open as `rootFd` (named `installRoot`), waiting up
    // to `wait`: the hold itself, turned exclusive (the returned lock holds a
    // second descriptor of it), or why not. It stays exclusive until Keep.
    // A root that is not the held one gets a lock of the run's own.
    Core::Os::LockFile TakeRunTurn(int rootFd, const std::filesystem::path& installRoot,
                                   std::chrono::milliseconds wait);

    // The install whole for handing a new launcher to the updater, without
    // waiting: the hold turned exclusive (or taken so), and kept so until the
    // window turns it shared again (Keep) or the process ends, which is what
    // the updater waits for. Empty when held so; otherwise the one line
    // naming the run that holds the install, or why it cannot be held.
    std::string TakeWholeForHandOff();

    // The install root as the window start judged it, for the window's game
    // update: a second descriptor of the held root with the judgement, when
    // `installRoot` names it; otherwise that folder judged afresh.
    Core::Os::OpenedInstall RootFor(const std::filesystem::path& installRoot) const;

    // Called by the window while no game update of its runs: turns the hold
    // shared again, or takes what is not held yet.
    void Keep();

    // Called once the window is open: lets go of the start lock, which the
    // hold took first and which says, until now, that this launcher is
    // still starting or updating itself. On the window's thread only.
    void WindowOpened();

    // Called once the window has closed, on the window's thread: from now on
    // a game update of this window that holds the install says so (see
    // RunProgress).
    void WindowClosed();

    // How this window's game update stands, from its worker, each time that
    // changes: whether it still runs and, while it downloads, the bytes it
    // has left. Once the window has closed, a run that holds the install
    // keeps that in the closed-window lock until the process ends.
    void RunProgress(bool running, std::optional<std::uint64_t> bytesLeft);

    // Empty unless the install is another account's (its folder or one on
    // the way to it): then the window's one line saying whose it is, for
    // good.
    const std::string& ForeignMessage() const;

    // Empty while the window may update and play its install; otherwise the
    // window's one line saying why not: another account's install, or one
    // that went away since the window started.
    std::string RefusalMessage() const;

    bool held() const;

private:
    bool Gone() const;
    std::string GoneMessage() const;
    Core::Os::LockFile TakeLock(std::string_view name, std::chrono::milliseconds wait, Core::Os::LockMode mode) const;
    Core::Os::LockFile TakeWindowLock() const;
    // Holds and writes the closed-window lock as the run stands; with
    // `mutex_` held.
    void PublishClosedRun();

    std::filesystem::path launcher_;
    // The launcher's folder, judged once.
    Core::Os::OpenedInstall root_;
    struct stat launcherFile_ {};  // which file the launcher was when the window opened
    bool identified_ = false;
    std::string foreign_;  // see ForeignMessage
    mutable std::mutex mutex_;
    Core::Os::LockFile lock_;
    Core::Os::LockFile window_;
    Core::Os::LockFile start_;  // see WindowOpened
    // See WindowClosed and RunProgress.
    bool closed_ = false;
    bool running_ = false;
    std::optional<std::uint64_t> bytesLeft_;
    Core::Os::LockFile closedWindow_;
    std::optional<std::string> closedNote_;  // what the lock holds, once written
    std::chrono::steady_clock::time_point lastTry_;
};

}  // namespace Gloamvale::Launcher
