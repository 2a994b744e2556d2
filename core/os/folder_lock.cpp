/*
 * Takes an exclusive flock on an existing folder by opening it as a read-only directory descriptor
 * and retrying the non-blocking lock every 50 ms until it succeeds or the wait runs out. A
 * FolderLock owns that descriptor, and closing it (on destruction or move-assignment) releases the
 * lock.
 */
#include "core/os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Gloamvale::Core::Os {

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = other.fd;
        busy = other.busy;
        // Without this reset, the moved-from object's destructor would close the descriptor this
        // one now holds, dropping the lock.
        other.fd = -1;
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd >= 0) {
        ::close(fd);  // closing the last descriptor releases the flock
    }
}

FolderLock LockFolderExclusive(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    FolderLock lock(fd);
    // flock has no timed form: poll the non-blocking one until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return lock;
        }
        // EINTR is retried like contention; any other failure gives an unheld lock with busy
        // false.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return {};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Returning a fresh object lets `lock` close the descriptor on the way out; with a
            // zero wait there is exactly one attempt before this.
            FolderLock timedOut;
            timedOut.busy = true;
            return timedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace Gloamvale::Core::Os
