#include "core/os/account_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Gloamvale::Core::Os {
namespace {

constexpr std::size_t kMaxAccountBuffer = 1 << 20;

std::vector<char> NewAccountBuffer(int sysconfName) {
    const long size = ::sysconf(sysconfName);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 4096);
}

// After ERANGE: true when the buffer may grow and did.
bool GrowAccountBuffer(int result, std::vector<char>& buffer) {
    if (result != ERANGE || buffer.size() >= kMaxAccountBuffer) {
        return false;
    }
    buffer.resize(buffer.size() * 2);
    return true;
}

// The enumeration positions are process-wide.
std::mutex& EnumerationLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

UserEntry LookUpUser(uid_t uid) {
    std::vector<char> buffer = NewAccountBuffer(_SC_GETPW_R_SIZE_MAX);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int result = 0;
    do {
        result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    } while (GrowAccountBuffer(result, buffer));
    UserEntry user;
    if (result == 0 && found != nullptr) {
        user.found = true;
        user.name = found->pw_name != nullptr ? found->pw_name : "";
        user.home = found->pw_dir != nullptr ? found->pw_dir : "";
    }
    return user;
}

GroupEntry LookUpGroup(gid_t gid) {
    std::vector<char> buffer = NewAccountBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    int result = 0;
    do {
        result = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    } while (GrowAccountBuffer(result, buffer));
    GroupEntry group;
    // These say "no such group" rather than a failed read.
    group.asked = result == 0 || result == ENOENT || result == ESRCH || result == EBADF || result == EPERM;
    if (!group.asked || found == nullptr) {
        return group;
    }
    group.found = true;
    group.name = found->gr_name != nullptr ? found->gr_name : "";
    if (found->gr_mem != nullptr) {
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            group.members.emplace_back(*member);
        }
    }
    return group;
}

bool ListGroupNames(gid_t gid, std::vector<std::string>& names) {
    std::vector<char> buffer = NewAccountBuffer(_SC_GETGR_R_SIZE_MAX);
    struct group entry {};
    struct group* found = nullptr;
    const std::lock_guard<std::mutex> hold(EnumerationLock());
    ::setgrent();
    bool complete = true;
    for (;;) {
        const int result = ::getgrent_r(&entry, buffer.data(), buffer.size(), &found);
        if (GrowAccountBuffer(result, buffer)) {
            continue;
        }
        if (result == ENOENT) {
            break;
        }
        if (result != 0 || found == nullptr) {
            complete = false;
            break;
        }
        if (found->gr_gid == gid) {
            names.emplace_back(found->gr_name != nullptr ? found->gr_name : "");
        }
    }
    ::endgrent();
    return complete;
}

bool ListPrimaryUsers(gid_t gid, std::vector<uid_t>& users) {
    std::vector<char> buffer = NewAccountBuffer(_SC_GETPW_R_SIZE_MAX);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const std::lock_guard<std::mutex> hold(EnumerationLock());
    ::setpwent();
    bool complete = true;
    for (;;) {
        const int result = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (GrowAccountBuffer(result, buffer)) {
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

}  // namespace Gloamvale::Core::Os
