/*
 * Checks that the player's fixed ids are free, hands files to the player, and runs code in a
 * forked child as the player, reporting the child's exit code.
 */
#include "tests/support/player_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/drop_account.h"

namespace Gloamvale::Testing {

bool PlayerIdsUnused() {
    if (::getpwuid(kPlayerUid) != nullptr || ::getgrgid(kPlayerGid) != nullptr) {
        return false;
    }
    bool unused = true;
    ::setpwent();
    // getgrgid finds only a group entry, so every passwd entry is walked to catch an account that
    // uses the gid as its primary group.
    while (const struct passwd* entry = ::getpwent()) {
        unused = unused && entry->pw_gid != kPlayerGid;
    }
    ::endpwent();
    return unused;
}

bool GiveToPlayer(const std::filesystem::path& path, mode_t mode) {
    return ::lchown(path.c_str(), kPlayerUid, kPlayerGid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

int RunAsPlayer(mode_t umask, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // Exit code 125 marks a failed drop. The caller can tell it apart from body's own result
        // only if body never returns 125.
        if (!DropToAccount(kPlayerUid, kPlayerGid, umask)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always waited for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Gloamvale::Testing
