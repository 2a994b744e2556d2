#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Whether another account can change a file or folder: the one rule every
// ownership check of the programs applies. Ordinary desktop accounts get a
// private group and umask 002, so a group-writable folder of theirs is as
// private as a 0755 one; a group that another account shares is not.
namespace Gloamvale::Core::Os {

// What the account database says of one group, as far as the rule needs it.
struct GroupAccounts {
    bool readable = false;                 // false: the database could not be read
    std::vector<std::string> members;      // the group's listed members
    std::vector<uid_t> primaryUsers;       // every account whose primary group it is
};

// The caller the rule is applied for.
struct CallerAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;  // the caller's account name; empty when it has no entry
};

// Reads the group `gid` from the system's account database (a group that is
// not listed has no members).
GroupAccounts ReadGroupAccounts(gid_t gid);

// The effective user and group of this process, with its account name.
CallerAccount CurrentCaller();

// True when `group` is the caller's private group: readable, no listed member
// but the caller, and the primary group of no other account.
bool IsPrivateGroup(const GroupAccounts& group, const CallerAccount& caller);

// Owned by `caller` or by root.
bool OwnedByCallerOrRoot(const struct stat& info, const CallerAccount& caller);

// Writable by others (unless root owns it and its sticky bit is set, as on
// /tmp), or by its group when that group is not the caller's private group.
// `callerGroupPrivate` is IsPrivateGroup of the caller's group.
bool OpenToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate);

// Owned by the caller or root and not open to others.
bool ClosedToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate);

// The same for this process, reading the account database when a
// group-writable entry needs it.
bool OwnedByCallerOrRoot(const struct stat& info);
bool OpenToOthers(const struct stat& info);
bool ClosedToOthers(const struct stat& info);

}  // namespace Gloamvale::Core::Os
