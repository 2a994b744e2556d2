#include "core/os/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/os/closed_to_others.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;

LockFile NotTaken(std::string refusal) {
    LockFile lock;
    lock.refusal = std::move(refusal);
    return lock;
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Opens the lock file below `folderFd`, creating it owner-only when missing.
// Never follows a link and never blocks on a FIFO planted there.
UniqueFd OpenLockFile(int folderFd, const std::string& name, int& error) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd created(::openat(folderFd, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (created) {
            // Exactly 0600 whatever the umask.
            if (::fchmod(created.get(), 0600) != 0) {
                error = errno;
                return {};
            }
            return created;
        }
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
        UniqueFd existing(::openat(folderFd, name.c_str(), kFlags));
        if (existing || errno != ENOENT) {
            error = existing ? 0 : errno;
            return existing;
        }
        // Removed between the two opens: create it again.
    }
    error = ENOENT;
    return {};
}

// No account but the caller can open the file: it is the caller's, closed to
// others, and readable neither by others nor by a group another account is in
// (reading is enough to take an flock).
bool OwnerOnly(const struct stat& info) {
    if (info.st_uid != ::geteuid() || !ClosedToOthers(info) || (info.st_mode & S_IRWXO) != 0) {
        return false;
    }
    if ((info.st_mode & S_IRWXG) == 0) {
        return true;
    }
    const CallerAccount caller = CurrentCaller();
    return info.st_gid == caller.gid && IsPrivateGroup(ReadGroupAccounts(info.st_gid), caller);
}

// The process that holds an flock on the file of `info`, from /proc/locks;
// 0 when the system does not tell.
pid_t FlockHolder(const struct stat& info) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"; waiters carry "->".
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, pid, file;
        if (!(fields >> ordinal >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> file)) {
            continue;
        }
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) {
            continue;
        }
        if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino) {
            const long value = std::strtol(pid.c_str(), nullptr, 10);
            return value > 0 ? static_cast<pid_t>(value) : 0;
        }
    }
    return 0;
}

}  // namespace

LockFile TakeLockFile(const fs::path& folder, std::string_view name, std::chrono::milliseconds wait) {
    const fs::path path = folder / name;
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        return NotTaken("The folder " + Quoted(folder) + " could not be opened to take its lock: " +
                        std::strerror(errno) + ".");
    }
    int error = 0;
    UniqueFd fd = OpenLockFile(folderFd.get(), std::string(name), error);
    if (!fd) {
        if (error == ELOOP) {
            return NotTaken("The lock file " + Quoted(path) + " is a link; it was not used.");
        }
        if (error == EISDIR || error == ENXIO) {
            return NotTaken("The lock file " + Quoted(path) + " is not a regular file; it was not used.");
        }
        return NotTaken("The lock file " + Quoted(path) + " could not be opened: " + std::strerror(error) + ".");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return NotTaken("The lock file " + Quoted(path) + " could not be examined: " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(info.st_mode)) {
        return NotTaken("The lock file " + Quoted(path) + " is not a regular file; it was not used.");
    }
    if (info.st_uid != ::geteuid()) {
        return NotTaken("The lock file " + Quoted(path) + " belongs to another account; it was not used.");
    }
    if (!OwnerOnly(info)) {
        return NotTaken("The lock file " + Quoted(path) + " can be opened by another account; it was not used.");
    }

    // flock has no timed form: poll the non-blocking one until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            LockFile lock;
            lock.fd = std::move(fd);
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return NotTaken("The lock file " + Quoted(path) + " could not be locked: " + std::strerror(errno) + ".");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            LockFile busy;
            busy.busy = true;
            busy.holderPid = FlockHolder(info);
            busy.refusal = "Another run of this install holds its lock " + Quoted(path) +
                           (busy.holderPid > 0 ? " (process " + std::to_string(busy.holderPid) + ")." : ".");
            return busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace Gloamvale::Core::Os
