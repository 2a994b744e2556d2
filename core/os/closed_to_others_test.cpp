#include "core/os/closed_to_others.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

constexpr uid_t kPlayer = 54321;
constexpr gid_t kPlayerGroup = 54321;
constexpr uid_t kOtherUser = 54322;
constexpr gid_t kOtherGroup = 54322;

const CallerAccount kCaller{kPlayer, kPlayerGroup, "player"};

struct Entry {
    uid_t owner;
    gid_t group;
    mode_t mode;  // type and permission bits
};

struct stat StatOf(const Entry& entry) {
    struct stat info {};
    info.st_uid = entry.owner;
    info.st_gid = entry.group;
    info.st_mode = entry.mode;
    return info;
}

GroupAccounts PrivateGroup() { return {.readable = true, .members = {}, .primaryUsers = {kPlayer}}; }

struct RuleCase {
    const char* what;
    Entry entry;
    GroupAccounts group;  // what the database says of the caller's group
    bool closed;
};

const RuleCase kRuleCases[] = {
    {"the caller's 0755 folder", {kPlayer, kPlayerGroup, S_IFDIR | 0755}, PrivateGroup(), true},
    {"the caller's 0700 folder", {kPlayer, kPlayerGroup, S_IFDIR | 0700}, PrivateGroup(), true},
    {"root's 0755 folder", {0, 0, S_IFDIR | 0755}, PrivateGroup(), true},
    {"another account's 0755 folder", {kOtherUser, kOtherGroup, S_IFDIR | 0700}, PrivateGroup(), false},
    {"another account's folder in the caller's group", {kOtherUser, kPlayerGroup, S_IFDIR | 0755}, PrivateGroup(),
     false},
    {"the caller's folder writable by everyone", {kPlayer, kPlayerGroup, S_IFDIR | 0777}, PrivateGroup(), false},
    {"the caller's file writable by everyone", {kPlayer, kPlayerGroup, S_IFREG | 0666}, PrivateGroup(), false},
    {"root's sticky folder writable by everyone", {0, 0, S_IFDIR | S_ISVTX | 0777}, PrivateGroup(), true},
    {"the caller's sticky folder writable by everyone", {kPlayer, kPlayerGroup, S_IFDIR | S_ISVTX | 0777},
     PrivateGroup(), false},
    {"umask 002: group-writable in the caller's private group", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     PrivateGroup(), true},
    {"umask 002 file in the caller's private group", {kPlayer, kPlayerGroup, S_IFREG | 0664}, PrivateGroup(), true},
    {"private group that lists the caller itself", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     {.readable = true, .members = {"player"}, .primaryUsers = {kPlayer}}, true},
    {"private group not in the database at all", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     {.readable = true, .members = {}, .primaryUsers = {}}, true},
    {"group-writable in a group the caller is not primary in", {kPlayer, kOtherGroup, S_IFDIR | 0775},
     PrivateGroup(), false},
    {"caller's group lists a second member", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     {.readable = true, .members = {"player", "guest"}, .primaryUsers = {kPlayer}}, false},
    {"caller's group is another account's primary group", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     {.readable = true, .members = {}, .primaryUsers = {kPlayer, kOtherUser}}, false},
    {"account database unreadable", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     {.readable = false, .members = {}, .primaryUsers = {}}, false},
    {"account database unreadable, folder not group-writable", {kPlayer, kPlayerGroup, S_IFDIR | 0755},
     {.readable = false, .members = {}, .primaryUsers = {}}, true},
    {"private group but writable by everyone too", {kPlayer, kPlayerGroup, S_IFDIR | 0777}, PrivateGroup(), false},
};

TEST(ClosedToOthers, AppliesOneRuleToOwnerGroupAndOthers) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        const struct stat info = StatOf(c.entry);
        EXPECT_EQ(ClosedToOthers(info, kCaller, IsPrivateGroup(c.group, kCaller)), c.closed);
    }
}

TEST(ClosedToOthers, CallerWithoutAnAccountNameSharesAGroupThatListsAnyone) {
    const CallerAccount nameless{kPlayer, kPlayerGroup, ""};
    EXPECT_TRUE(IsPrivateGroup({.readable = true, .members = {}, .primaryUsers = {}}, nameless));
    EXPECT_FALSE(IsPrivateGroup({.readable = true, .members = {"player"}, .primaryUsers = {}}, nameless));
}

// The rule as the running process applies it, against the real account
// database, from an id pair no account uses (its group is private) and from
// root's group.
TEST(ClosedToOthers, ReadsTheSystemAccountDatabase) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take an unused id pair";
    }
    const Testing::TempDir dir;
    const std::filesystem::path mine = dir / "mine";
    const std::filesystem::path shared = dir / "shared";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayerGroup), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0775), 0);
    // Group 0 is root's: to the unused account it is another account's group.
    ASSERT_EQ(::chown(shared.c_str(), kPlayer, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);

    // Opened here: the unused account cannot search the test's private folder.
    const int mineFd = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sharedFd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(mineFd, 0);
    ASSERT_GE(sharedFd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kPlayerGroup) != 0 || ::setuid(kPlayer) != 0) {
            ::_exit(10);
        }
        struct stat info {};
        if (::fstat(mineFd, &info) != 0 || !ClosedToOthers(info)) {
            ::_exit(11);
        }
        if (::fstat(sharedFd, &info) != 0 || ClosedToOthers(info)) {
            ::_exit(12);
        }
        ::_exit(0);
    }
    ::close(mineFd);
    ::close(sharedFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop to the unused ids, 11: own private-group folder refused, "
                                         "12: folder writable by root's group accepted";
}

}  // namespace
}  // namespace Gloamvale::Core::Os
