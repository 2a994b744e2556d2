/*
 * Gives one forked child a private view of the account files: the child writes the three texts
 * into a temporary folder, enters its own mount namespace, binds each file over its /etc
 * counterpart, removes the folder entries, drops to the requested account and exits with the
 * body's result, which the parent waits for and returns. Every mount happens before the drop,
 * while the child is still root.
 */
#include "tests/support/account_database.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/drop_account.h"
#include "tests/support/player_account.h"

namespace Gloamvale::Testing {
namespace {

// The file is created as 0600 and only afterwards given `mode` with fchmod, which, unlike open's
// mode, is not reduced by the umask, so a mode such as 0000 or 0644 comes out exactly as asked.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::fchmod(fd, mode) == 0 && ::close(fd) == 0 && written;
}

bool BindOver(const std::string& file, const char* target) {
    return ::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

std::string PlayerPasswdLine() {
    // Fields in order: name, "x" for the password, user id, group id, an empty comment field, the
    // home folder and the shell.
    return "player:x:" + std::to_string(kPlayerUid) + ":" + std::to_string(kPlayerGid) + "::/nonexistent:/bin/sh\n";
}

std::string PlayerGroupLine(const std::string& members) {
    // `members` fills the fourth field as given; the default empty string leaves the group with no
    // listed members.
    return "player:x:" + std::to_string(kPlayerGid) + ":" + members + "\n";
}

int RunWithAccountDatabase(const AccountDatabase& database, uid_t uid, gid_t gid, mode_t umask,
                           const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The files live in a folder of the child's own, made before the
        // namespace so that they outlive nothing but the child.
        char pattern[] = "/tmp/gloamvale-accounts-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            ::_exit(125);
        }
        const std::string folder = pattern;
        const std::string passwd = folder + "/passwd";
        const std::string group = folder + "/group";
        const std::string nsswitch = folder + "/nsswitch.conf";
        // Any failing step skips all later ones. Marking every mount below / private right after
        // unshare keeps the binds that follow from propagating back into the namespace the machine
        // shares.
        const bool ready = ::chmod(folder.c_str(), 0755) == 0 && WriteFile(passwd, database.passwd, 0644) &&
                           WriteFile(group, database.group, database.groupReadable ? 0644 : 0000) &&
                           WriteFile(nsswitch, database.nsswitch, 0644) && ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           BindOver(passwd, "/etc/passwd") && BindOver(group, "/etc/group") &&
                           BindOver(nsswitch, "/etc/nsswitch.conf");
        // The binds hold the files; the folder itself can go now.
        ::unlink(passwd.c_str());
        ::unlink(group.c_str());
        ::unlink(nsswitch.c_str());
        ::rmdir(folder.c_str());
        if (!ready || !DropToAccount(uid, gid, umask)) {
            ::_exit(125);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Gloamvale::Testing
