/*
 * Answers two questions with probes that never block. The first is whether a process id has ended:
 * it opens a pidfd and polls it with a zero timeout, or falls back to kill(pid, 0) when pidfd_open
 * is missing. The second is whether a path is a regular file that opens read-write and takes a
 * non-waiting exclusive flock.
 */
#include "core/os/release_probes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Gloamvale::Core::Os {
namespace {

// Without SYS_pidfd_open, the failure looks like a kernel that lacks the call, so the caller takes
// its ENOSYS branch.
int OpenPidFd(pid_t pid) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool ProcessHasEnded(std::uint64_t pid) {
    if (pid == 0) {
        return true;
    }
    // Casting such an id to pid_t would wrap it, and 4294967296 would become 0.
    if (pid > static_cast<std::uint64_t>(INT_MAX)) {
        return true;
    }
    const auto id = static_cast<pid_t>(pid);
    const int fd = OpenPidFd(id);
    if (fd < 0) {
        if (errno == ESRCH) {
            return true;
        }
        if (errno == ENOSYS) {
            // Kernels before 5.3: kill(0) sees a zombie as alive, which only
            // makes the wait last until its parent reaps it.
            return ::kill(id, 0) != 0 && errno == ESRCH;
        }
        // Any other refusal, such as running out of descriptors, counts as still running.
        return false;
    }
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
        // A zero timeout asks once and never waits; only EINTR is retried.
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    // A pidfd reads as ready only once its process has exited, reaped or not.
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

bool FileIsExclusivelyOpenable(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A missing path, or one under a plain file (ENOTDIR), has nothing holding it.
        return errno == ENOENT || errno == ENOTDIR;
    }
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    // stat and open both follow links, so a link is judged by its target; no O_TRUNC, so probing
    // changes no content.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // also drops the lock
    return locked;
}

}  // namespace Gloamvale::Core::Os
