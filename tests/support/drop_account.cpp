/*
 * Each step runs only if the one before it succeeded; an empty `groups` span makes setgroups clear
 * every supplementary group.
 */
#include "tests/support/drop_account.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gloamvale::Testing {

bool DropToAccount(uid_t uid, gid_t gid, std::optional<mode_t> umask, std::span<const gid_t> groups) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
        return false;
    }
    if (umask) {
        ::umask(*umask);
    }
    return true;
}

}  // namespace Gloamvale::Testing
