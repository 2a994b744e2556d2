#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// An account database of the test's own, seen by one forked child only: the
// child (root) enters a private mount namespace, binds temporary passwd,
// group and nsswitch.conf files over /etc's, drops to the given ids and runs
// what the test asks. The machine's own files are never changed, so tests
// that run side by side see nothing of it.
namespace Gloamvale::Testing {

struct AccountDatabase {
    std::string passwd;    // the text of /etc/passwd
    std::string group;     // the text of /etc/group
    std::string nsswitch = "passwd: files\ngroup: files\n";
    bool groupReadable = true;  // false: /etc/group cannot be read (mode 0000)
};

// The player's own lines ("player" with 54321:54321) for a test to extend.
std::string PlayerPasswdLine();
std::string PlayerGroupLine(const std::string& members = "");

// Runs `body` in a forked child that sees `database`, as `uid`/`gid` (no
// supplementary group) with `umask`. Returns body's exit code; 125 when the
// child could not set itself up, -1 when it could not run. Needs root.
int RunWithAccountDatabase(const AccountDatabase& database, uid_t uid, gid_t gid, mode_t umask,
                           const std::function<int()>& body);

}  // namespace Gloamvale::Testing
