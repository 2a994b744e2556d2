#include "apps/launcher/install_hold.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/install_folder_names.h"
#include "core/launcher_window_state.h"
#include "core/os/folder_rules.h"
#include "core/os/held_entries.h"
#include "core/path_output.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Core::Os::LockFile;
using Core::Os::LockMode;

// The window's word in the one line on a folder it leaves alone.
constexpr std::string_view kWindowAction = "Launcher window";

// A window does not stop to wait for its hold: a run that holds the install
// whole meanwhile is waited for frame by frame, trying this often.
constexpr std::chrono::milliseconds kRetryInterval{500};

// Why a lock is not handed out, as a refused take would say it.
LockFile Refusal(Core::Os::LockRefusal why, std::string text) {
    LockFile refusal;
    refusal.why = why;
    refusal.refusal = std::move(text);
    return refusal;
}

// The same lock through second descriptors: the run's copy goes when the run
// ends, and the lock stays with the hold.
LockFile SecondHandle(const LockFile& lock) {
    LockFile copy;
    copy.fd = Core::Os::UniqueFd(::fcntl(lock.fd.get(), F_DUPFD_CLOEXEC, 0));
    copy.folder = Core::Os::UniqueFd(::fcntl(lock.folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.fd || !copy.folder) {
        return Refusal(Core::Os::LockRefusal::LockFailed, "The lock file " + Core::FormatQuotedPath(lock.path) +
                                                              " could not be locked: " + std::strerror(errno) + ".");
    }
    copy.name = lock.name;
    copy.path = lock.path;
    copy.mode = lock.mode;
    return copy;
}

}  // namespace

InstallHold::InstallHold(const fs::path& launcher, Core::Os::OpenedInstall root)
    : launcher_(launcher), root_(std::move(root)) {
    identified_ = !launcher.empty() && ::lstat(launcher.c_str(), &launcherFile_) == 0 && S_ISREG(launcherFile_.st_mode);
    lastTry_ = std::chrono::steady_clock::now();
    if (root_.error == Core::Os::FolderChainError::ForeignOwner) {
        foreign_ = Core::Os::OpenInstallFailureMessage(kWindowAction, launcher_.parent_path(), root_);
    }
    if (root_.root && !Gone()) {
        // Before the window lock: whoever finds this launcher among the
        // window lock's holders finds it here too while it starts.
        start_ = TakeLock(Core::InstallFolderNames::kLauncherStartLock, std::chrono::milliseconds(0), LockMode::Shared);
        window_ = TakeWindowLock();
        lock_ = TakeLock(Core::InstallFolderNames::kInstallLock, std::chrono::milliseconds(0), LockMode::Shared);
    }
}

InstallHold::InstallHold(const fs::path& launcher)
    : InstallHold(launcher, Core::Os::OpenInstallRoot(launcher.parent_path())) {}

// The lock files lie in the held root only: a root the window start could
// not hold (another account's, say) gets none.
LockFile InstallHold::TakeLock(std::string_view name, std::chrono::milliseconds wait, LockMode mode) const {
    if (!root_.root) {
        return Refusal(Core::Os::LockRefusal::FolderUnavailable,
                       Core::Os::OpenInstallFailureMessage(kWindowAction, launcher_.parent_path(), root_));
    }
    return Core::Os::TakeLockFileAt(root_.root.get(), launcher_.parent_path(), name, wait, mode);
}

// Only a repair or an uninstall under way holds it whole, and only while it
// holds the install lock: the window never waits for it.
LockFile InstallHold::TakeWindowLock() const {
    return TakeLock(Core::InstallFolderNames::kWindowLock, std::chrono::milliseconds(0), LockMode::Shared);
}

Core::Os::OpenedInstall InstallHold::RootFor(const fs::path& installRoot) const {
    if (installRoot != launcher_.parent_path()) {
        return Core::Os::OpenInstallRoot(installRoot);
    }
    return Core::Os::DuplicateOpenedInstall(root_);
}

// The launcher file at its place in the install is no longer the one that
// runs: the install was removed (or replaced) under the window.
bool InstallHold::Gone() const {
    struct stat info {};
    return !identified_ || ::lstat(launcher_.c_str(), &info) != 0 || !Core::Os::SameFile(info, launcherFile_);
}

// This window never takes up an install made again at that place (it is
// another install): the line says the whole way back to PLAY.
std::string InstallHold::GoneMessage() const {
    if (!Gone()) {
        return {};
    }
    return "The Gloamvale install " + Core::FormatQuotedPath(launcher_.parent_path()) +
           " was removed while the launcher ran; install it again, then start Gloamvale again to play.";
}

const std::string& InstallHold::ForeignMessage() const { return foreign_; }

std::string InstallHold::RefusalMessage() const { return foreign_.empty() ? GoneMessage() : foreign_; }

LockFile InstallHold::TakeRunTurn(int rootFd, const fs::path& installRoot, std::chrono::milliseconds wait) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (const std::string refusal = RefusalMessage(); !refusal.empty()) {
        return Refusal(Core::Os::LockRefusal::FolderUnavailable, refusal);
    }
    const auto takeOwn = [&] {
        return Core::Os::TakeLockFileAt(rootFd, installRoot, Core::InstallFolderNames::kInstallLock, wait);
    };
    if (!lock_.held()) {
        LockFile taken = takeOwn();
        if (!taken.held()) {
            return taken;
        }
        lock_ = std::move(taken);
    } else if (!Core::Os::SameOpenFile(lock_.folder.get(), rootFd)) {
        return takeOwn();
    } else if (!Core::Os::ChangeHeldLockMode(lock_, LockMode::Exclusive, wait)) {
        LockFile refusal = Refusal(lock_.why, lock_.refusal);
        refusal.busy = lock_.busy;
        refusal.holderPid = lock_.holderPid;
        refusal.holderProgram = lock_.holderProgram;
        return refusal;
    }
    return SecondHandle(lock_);
}

std::string InstallHold::TakeWholeForHandOff() {
    if (!root_.root) {
        return TakeLock(Core::InstallFolderNames::kInstallLock, std::chrono::milliseconds(0), LockMode::Exclusive)
            .refusal;
    }
    // The run's second descriptor goes; the hold keeps the lock whole.
    return TakeRunTurn(root_.root.get(), launcher_.parent_path(), std::chrono::milliseconds(0)).refusal;
}

void InstallHold::Keep() {
    // Never waits on the window's thread: a run that has the hold is left to it.
    const std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) {
        return;
    }
    if (lock_.held() && lock_.mode == LockMode::Exclusive) {
        Core::Os::ChangeHeldLockMode(lock_, LockMode::Shared, std::chrono::milliseconds(0));
    }
    if (lock_.held() && window_.held()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!root_.root || now - lastTry_ < kRetryInterval || Gone()) {
        return;
    }
    lastTry_ = now;
    if (!window_.held()) {
        if (LockFile taken = TakeWindowLock(); taken.held()) {
            window_ = std::move(taken);
        }
    }
    if (!lock_.held()) {
        if (LockFile taken =
                TakeLock(Core::InstallFolderNames::kInstallLock, std::chrono::milliseconds(0), LockMode::Shared);
            taken.held()) {
            lock_ = std::move(taken);
        }
    }
}

void InstallHold::WindowOpened() { start_ = LockFile{}; }

void InstallHold::WindowClosed() {
    const std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    PublishClosedRun();
}

void InstallHold::RunProgress(bool running, std::optional<std::uint64_t> bytesLeft) {
    const std::lock_guard<std::mutex> guard(mutex_);
    running_ = running;
    // Whole mebibytes are what the lines show: the note changes with them.
    bytesLeft_ = bytesLeft ? std::optional<std::uint64_t>(*bytesLeft & ~((std::uint64_t{1} << 20) - 1)) : bytesLeft;
    PublishClosedRun();
}

// Only a run under way that holds the install (its turn is exclusive) is a
// closed window's download: a run still waiting for it gives up once the
// window has closed. Held until the process ends; its note is emptied when
// the run has ended.
void InstallHold::PublishClosedRun() {
    if (!closed_ || !root_.root) {
        return;
    }
    const bool finishing = running_ && lock_.held() && lock_.mode == LockMode::Exclusive;
    if (!closedWindow_.held()) {
        if (!finishing) {
            return;
        }
        closedWindow_ = TakeLock(Core::InstallFolderNames::kClosedWindowLock, std::chrono::milliseconds(0),
                                 LockMode::Exclusive);
        closedNote_.reset();
        if (!closedWindow_.held()) {
            return;
        }
    }
    const std::string note = Core::ClosedWindowNote(finishing ? bytesLeft_ : std::nullopt);
    if (note != closedNote_ && !Core::Os::WriteHeldLockNote(closedWindow_, note)) {
        closedNote_ = note;
    }
}

bool InstallHold::held() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return lock_.held();
}

}  // namespace Gloamvale::Launcher
