#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// Whether another account can change a file or folder: the one rule every
// ownership check of the programs applies. Closed to others means: owned by
// the caller or root; not writable by others (unless a root-owned sticky
// folder, as /tmp); an access ACL that lets no named user but the caller and
// no named group write; and writable by its group only when that group is
// the caller's private group. Ordinary desktop accounts get a private group
// and umask 002, so a group-writable folder of theirs is as private as a 0755
// one; a group that another account shares is not.
//
// The quick answer is always the strict one: the account database is read
// only to allow more, for an entry writable by the caller's own group.
namespace Gloamvale::Core::Os {

// What the account database says of one group, as far as the rule needs it.
struct GroupAccounts {
    bool readable = false;           // the lookups and the listings ran to their end
    bool listedInFull = false;       // passwd and group come from `files`/`systemd` only
    bool groupFileReadable = false;  // /etc/group itself could be read
    bool found = false;              // the group has an entry
    std::string name;                // its name, when found
    std::vector<std::string> members;      // the group's listed members
    std::vector<uid_t> primaryUsers;       // every account whose primary group it is
    std::vector<std::string> namesWithId;  // every group name that carries its id
};

// The caller the rule is applied for.
struct CallerAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;  // the caller's account name; empty when it has no entry
};

// True when every source nsswitch.conf names for passwd and group is `files`
// or `systemd`, which can be listed in full (a missing line means `files`).
bool AccountSourcesListable(std::string_view nsswitchText);

// Reads the group `gid` from the system's account database.
GroupAccounts ReadGroupAccounts(gid_t gid);

// The effective user and group of this process, with its account name.
CallerAccount CurrentCaller();

// The account name of `uid`, else its number.
std::string AccountNameOrId(uid_t uid);

// True when `group` is the caller's private group: no listed member but the
// caller, the primary group of no other account, no second name with its id;
// and either the database was read and listed in full (a group with no entry
// then counts only when /etc/group could be read), or the group has the
// caller's own name.
bool IsPrivateGroup(const GroupAccounts& group, const CallerAccount& caller);

// Who may write or open an entry by its access ACL, as far as the rules
// need it; every permission is taken under the mask.
struct AccessAcl {
    bool present = false;            // the entry has an extended access ACL
    bool namedWriter = false;        // a named user other than the caller, or a named group, may write
    bool owningGroupWrite = false;   // the owning group's own entry may write
    bool namedAccess = false;        // a named user other than the caller, or a named group, has any permission
    bool owningGroupAccess = false;  // the owning group's own entry has any permission
    bool malformed = false;          // the attribute could not be read or parsed
};

// Parses the `system.posix_acl_access` attribute (version 2). An empty
// attribute is no ACL.
AccessAcl ParseAccessAcl(std::string_view attribute, uid_t caller);

// Reads the access ACL of an open file or folder.
AccessAcl ReadAccessAcl(int fd, uid_t caller);

// Why an entry is not closed to others; the texts are one table.
enum class Refusal {
    None = 0,
    AnotherAccount,   // "belongs to another account (<name>)"
    OpenToOthers,     // "writable by another account" (mode, group or ACL)
    Link,             // "a link"
    // "shared with other accounts; choose a folder of your own": a folder
    // any account may make entries in (SharedWithOthers), where an install
    // never goes.
    SharedFolder,
};

// The text of a refusal; `owner` names the account for AnotherAccount.
std::string RefusalText(Refusal why, uid_t owner = 0);

// Owned by `caller` or by root.
bool OwnedByCallerOrRoot(const struct stat& info, const CallerAccount& caller);

// A root-owned sticky folder (as /tmp): every account may make its own
// entries there and none can rename another's.
bool SharedRootStickyFolder(const struct stat& info);

// A root-owned sticky folder that an account other than the caller and root
// may write: by mode for others, by its group unless that group is the
// caller's private group, or by its ACL (/tmp, /var/tmp, /dev/shm, or a share
// such as root:games 1775 or 1770). A folder to walk through, never a place
// for an install, since any account that may make entries there may take the
// install's name once it is free. `callerGroupPrivate` is IsPrivateGroup of
// the caller's group.
bool SharedWithOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate,
                      const AccessAcl& acl = {});

// The same for this process on an open folder: its ACL read through `fd`,
// the account database read only for a folder its group may write.
bool SharedWithOthers(int fd, const struct stat& info);

// Writable by others (unless root owns it and its sticky bit is set, as on
// /tmp), by a named user or group of its ACL, or by its group when that group
// is not the caller's private group. `callerGroupPrivate` is IsPrivateGroup
// of the caller's group.
bool OpenToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate,
                  const AccessAcl& acl = {});

// Owned by the caller or root and not open to others.
bool ClosedToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate,
                    const AccessAcl& acl = {});

// The whole rule for this process on an open file or folder: its owner, its
// mode, its ACL (read through `fd`) and, when it is writable by the caller's
// own group, the account database.
Refusal JudgeClosedToOthers(int fd, const struct stat& info);
bool ClosedToOthers(int fd, const struct stat& info);

// Owned by the caller or root, from an fstat record: ownership needs no ACL.
bool OwnedByCallerOrRoot(const struct stat& info);

// Whether no account but the caller can open a file of the caller's (read is
// enough to take an flock): closed to others; no permission for others; no
// named user but the caller and no named group with any permission in its
// ACL; and any permission of its owning group (its own ACL entry, not the
// mask the mode shows) only when that group is the caller's private group.
bool OwnerOnly(int fd, const struct stat& info);

}  // namespace Gloamvale::Core::Os
