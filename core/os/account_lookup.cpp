/*
 * Reads user and group entries from the system account database through the reentrant passwd and
 * group calls, each given a scratch buffer sized from sysconf and doubled on ERANGE. LookUpUser
 * and LookUpGroup repeat one by-id call until the buffer suffices or reaches the cap. They then
 * copy the strings they keep out of that buffer before it is freed. The two listings share
 * ListAll, which holds a process-wide mutex from the open call to the close call and hands every
 * entry to a visitor that filters by group id.
 */
#include "core/os/account_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Gloamvale::Core::Os {
namespace {

// Cap on the scratch buffer: from a 4096-byte start it doubles eight times to reach 1 MiB, after
// which a further ERANGE is returned as the result.
constexpr std::size_t kMaxAccountBuffer = 1 << 20;

std::vector<char> NewAccountBuffer(int sysconfName) {
    const long size = ::sysconf(sysconfName);
    // sysconf returns -1 when it names no limit, so 4096 covers both that and zero.
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 4096);
}

// After ERANGE: true when the buffer may grow and did.
bool GrowAccountBuffer(int result, std::vector<char>& buffer) {
    // Any result other than ERANGE, including 0 and ENOENT, returns false, so the callers' retry
    // loops end on it.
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

// Walks one whole account listing (setgrent/getgrent_r/endgrent or the
// passwd twins) under the process-wide enumeration lock; false when it could
// not be read to its end.
template <typename Entry, typename Visit>
bool ListAll(int sizeName, void (*open)(), int (*next)(Entry*, char*, std::size_t, Entry**), void (*close)(),
             Visit visit) {
    std::vector<char> buffer = NewAccountBuffer(sizeName);
    Entry entry{};
    Entry* found = nullptr;
    // The lock is taken only after the buffer is allocated and is held until close returns, so no
    // other thread's enumeration moves the shared position in between.
    const std::lock_guard<std::mutex> hold(EnumerationLock());
    open();
    bool complete = true;
    for (;;) {
        // After an ERANGE that grew the buffer, the same call is made again with the larger
        // buffer.
        const int result = next(&entry, buffer.data(), buffer.size(), &found);
        if (GrowAccountBuffer(result, buffer)) {
            continue;
        }
        // ENOENT is taken as the end of the listing and is the only exit that leaves complete
        // true.
        if (result == ENOENT) {
            break;
        }
        // Any other error, or success with no entry, ends the walk as incomplete. Entries already
        // visited stay in the caller's vector.
        if (result != 0 || found == nullptr) {
            complete = false;
            break;
        }
        visit(*found);
    }
    // close runs on both exits, before the lock is released at scope end.
    close();
    return complete;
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
    // A missing user, an error and an ERANGE at the cap all leave found false.
    if (result == 0 && found != nullptr) {
        user.found = true;
        // The strings point into buffer, which is freed on return, so they are copied into owned
        // strings here.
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
    // Asked but with no entry means no such group: asked true and found false, as the test expects
    // for an unknown id.
    if (!group.asked || found == nullptr) {
        return group;
    }
    group.found = true;
    group.name = found->gr_name != nullptr ? found->gr_name : "";
    if (found->gr_mem != nullptr) {
        // gr_mem is a null-terminated array of names pointing into buffer; each one is copied.
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            group.members.emplace_back(*member);
        }
    }
    return group;
}

bool ListGroupNames(gid_t gid, std::vector<std::string>& names) {
    // Several group entries can carry the same gid, so more than one name may be appended;
    // existing contents of names are kept.
    return ListAll<struct group>(_SC_GETGR_R_SIZE_MAX, ::setgrent, ::getgrent_r, ::endgrent,
                                 [&](const struct group& found) {
                                     if (found.gr_gid == gid) {
                                         names.emplace_back(found.gr_name != nullptr ? found.gr_name : "");
                                     }
                                 });
}

bool ListPrimaryUsers(gid_t gid, std::vector<uid_t>& users) {
    // Only the primary group in each passwd entry is compared; membership listed in group entries
    // is not seen here.
    return ListAll<struct passwd>(_SC_GETPW_R_SIZE_MAX, ::setpwent, ::getpwent_r, ::endpwent,
                                  [&](const struct passwd& found) {
                                      if (found.pw_gid == gid) {
                                          users.push_back(found.pw_uid);
                                      }
                                  });
}

}  // namespace Gloamvale::Core::Os
