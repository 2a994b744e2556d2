/*
 * Waits for a child with a time limit by polling a pidfd, which becomes readable once the child
 * ends, and only then reaps it with a blocking waitpid. KillAndReap signals a child, and its group
 * when it leads one, before it reaps. Both turn the status into a number through Reap.
 */
#include "core/os/bounded_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Gloamvale::Core::Os {
namespace {

// Retries waitpid on EINTR. Anything but the pid coming back gives nothing: 0 under WNOHANG for a
// live child, or -1 on error. A normal exit gives its code; a child killed by SIGTERM (15) gives
// 143.
std::optional<std::uint32_t> Reap(pid_t pid, int options) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, options);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    return static_cast<std::uint32_t>(128 + WTERMSIG(status));
}

}  // namespace

std::optional<std::uint32_t> WaitForExitCodeWithin(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // Already reaped by someone else, or no pidfd support: whatever
        // waitpid can still tell without blocking.
        return Reap(pid, WNOHANG);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready > 0) {
            ended = true;
            break;
        }
        // A timeout ends the wait only when the whole remaining time fit poll's int timeout.
        // Otherwise poll waited INT_MAX ms, and the loop polls again with what is left.
        if ((ready < 0 && errno != EINTR) || (ready == 0 && left.count() <= INT_MAX)) {
            break;
        }
    }
    ::close(fd);
    return ended ? Reap(pid, 0) : std::nullopt;
}

void KillAndReap(pid_t pid) {
    if (pid <= 0) {
        return;
    }
    // The group is signalled only when the child leads it, so a child that joined some other group
    // takes no one else down.
    if (::getpgid(pid) == pid) {
        ::kill(-pid, SIGKILL);
    }
    ::kill(pid, SIGKILL);
    Reap(pid, 0);
}

}  // namespace Gloamvale::Core::Os
