#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The one way the programs ask the system's account database (passwd and
// group through NSS): the reentrant lookups with their buffer rule (start at
// the size sysconf names, else 4096 bytes; double on ERANGE up to 1 MiB).
namespace Gloamvale::Core::Os {

struct UserEntry {
    bool found = false;
    std::string name;
    std::string home;  // as the database has it; may be empty or relative
};

// The entry of `uid`; not found also when the database could not be asked.
UserEntry LookUpUser(uid_t uid);

struct GroupEntry {
    bool asked = false;  // the database answered (an answer may be "no such group")
    bool found = false;
    std::string name;
    std::vector<std::string> members;
};

// The entry of `gid`.
GroupEntry LookUpGroup(gid_t gid);

// Every group name that carries `gid`; false when the listing stopped early.
bool ListGroupNames(gid_t gid, std::vector<std::string>& names);

// Every account whose primary group is `gid`; false when the listing stopped
// early.
bool ListPrimaryUsers(gid_t gid, std::vector<uid_t>& users);

}  // namespace Gloamvale::Core::Os
