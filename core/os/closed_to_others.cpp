#include "core/os/closed_to_others.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace Gloamvale::Core::Os {
namespace {

constexpr std::size_t kMaxBuffer = 1 << 20;

std::size_t InitialBuffer(int name) {
    const long size = ::sysconf(name);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::string AccountName(uid_t uid) {
    std::vector<char> buffer(InitialBuffer(_SC_GETPW_R_SIZE_MAX));
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result = 0;
    while ((result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxBuffer) {
        buffer.resize(buffer.size() * 2);
    }
    return result == 0 && found != nullptr && found->pw_name != nullptr ? std::string(found->pw_name) : std::string();
}

// Lists the group's members; false when the database could not be read.
bool ReadMembers(gid_t gid, std::vector<std::string>& members) {
    std::vector<char> buffer(InitialBuffer(_SC_GETGR_R_SIZE_MAX));
    struct group entry {};
    struct group* found = nullptr;
    int result = 0;
    while ((result = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxBuffer) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0 && result != ENOENT && result != ESRCH && result != EBADF && result != EPERM) {
        return false;
    }
    if (found != nullptr && found->gr_mem != nullptr) {
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            members.emplace_back(*member);
        }
    }
    return true;
}

// Every account whose primary group is `gid`; false when the database could
// not be read to its end.
bool ReadPrimaryUsers(gid_t gid, std::vector<uid_t>& users) {
    std::vector<char> buffer(InitialBuffer(_SC_GETPW_R_SIZE_MAX));
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The enumeration position is process-wide.
    static std::mutex enumeration;
    const std::lock_guard<std::mutex> hold(enumeration);
    ::setpwent();
    bool complete = true;
    for (;;) {
        const int result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (result == ERANGE && buffer.size() < kMaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result == ENOENT) {
            break;
        }
        if (result != 0 || found == nullptr) {
            complete = false;
            break;
        }
        if (found->pw_gid == gid) {
            users.push_back(found->pw_uid);
        }
    }
    ::endpwent();
    return complete;
}

}  // namespace

GroupAccounts ReadGroupAccounts(gid_t gid) {
    GroupAccounts group;
    group.readable = ReadMembers(gid, group.members) && ReadPrimaryUsers(gid, group.primaryUsers);
    return group;
}

CallerAccount CurrentCaller() {
    CallerAccount caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    caller.name = AccountName(caller.uid);
    return caller;
}

bool IsPrivateGroup(const GroupAccounts& group, const CallerAccount& caller) {
    if (!group.readable) {
        return false;
    }
    const bool othersListed = std::any_of(group.members.begin(), group.members.end(), [&](const std::string& member) {
        return caller.name.empty() || member != caller.name;
    });
    const bool othersPrimary = std::any_of(group.primaryUsers.begin(), group.primaryUsers.end(),
                                           [&](uid_t user) { return user != caller.uid; });
    return !othersListed && !othersPrimary;
}

bool OwnedByCallerOrRoot(const struct stat& info, const CallerAccount& caller) {
    return info.st_uid == caller.uid || info.st_uid == 0;
}

bool OpenToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate) {
    if ((info.st_mode & S_IWOTH) != 0 && !(info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0)) {
        return true;
    }
    if ((info.st_mode & S_IWGRP) == 0) {
        return false;
    }
    // A root-owned sticky folder (as /tmp) keeps others from renaming what is not theirs.
    if (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0) {
        return false;
    }
    return !(info.st_gid == caller.gid && callerGroupPrivate);
}

bool ClosedToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate) {
    return OwnedByCallerOrRoot(info, caller) && !OpenToOthers(info, caller, callerGroupPrivate);
}

bool OwnedByCallerOrRoot(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

bool OpenToOthers(const struct stat& info) {
    CallerAccount caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    if (!OpenToOthers(info, caller, true)) {
        return false;
    }
    // Only a folder or file writable by the caller's own group needs the account database.
    if ((info.st_mode & S_IWOTH) != 0 || info.st_gid != caller.gid) {
        return OpenToOthers(info, caller, false);
    }
    caller.name = AccountName(caller.uid);
    return OpenToOthers(info, caller, IsPrivateGroup(ReadGroupAccounts(caller.gid), caller));
}

bool ClosedToOthers(const struct stat& info) { return OwnedByCallerOrRoot(info) && !OpenToOthers(info); }

}  // namespace Gloamvale::Core::Os
