/*
 * Checks the rule that decides whether no account but the caller and root may write a folder or
 * file. The table tests build a bare stat from an Entry, turn a GroupAccounts description into a
 * yes/no with IsPrivateGroup, and feed both to ClosedToOthers. The ACL rows first pass a binary
 * attribute built by Acl through ParseAccessAcl. AccountSourcesListable is checked on nsswitch
 * text alone. Tests that need setfacl or root then apply the rule to real entries through
 * descriptors, the root ones from a process running as kPlayer's ids.
 */
#include "core/os/closed_to_others.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/account_database.h"
#include "tests/support/drop_account.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

// These are the ids the root-only tests drop to, so they must belong to no real account.
// kOtherUser and kOtherGroup are the ids the table rows give a second account.
constexpr uid_t kPlayer = 54321;
constexpr gid_t kPlayerGroup = 54321;
constexpr uid_t kOtherUser = 54322;
constexpr gid_t kOtherGroup = 54322;

// Every table row judges from this account. Its name "player" is what PrivateGroup's name and
// namesWithId carry, and the name-based fallback rows compare against it.
const CallerAccount kCaller{kPlayer, kPlayerGroup, "player"};

// Only owner, group and mode reach the rule, so a row gives just these three.
struct Entry {
    uid_t owner;
    gid_t group;
    mode_t mode;  // type and permission bits
};

// The stat is value-initialised, so every field besides the three set here is zero, and the rule
// runs without any file on disk.
struct stat StatOf(const Entry& entry) {
    struct stat info {};
    info.st_uid = entry.owner;
    info.st_gid = entry.group;
    info.st_mode = entry.mode;
    return info;
}

// What a desktop account's own group looks like in a database that files
// and systemd serve: found under the caller's name, no member, its only
// primary user the caller.
GroupAccounts PrivateGroup() {
    // Every source flag starts true, so each row below that clears one flag shows what that source
    // alone changes.
    GroupAccounts group;
    group.readable = true;
    group.listedInFull = true;
    group.groupFileReadable = true;
    group.found = true;
    group.name = "player";
    group.primaryUsers = {kPlayer};
    group.namesWithId = {"player"};
    return group;
}

// The group is taken by value and the changed copy is returned, so each row edits its own
// PrivateGroup(). The capture-less lambdas in the table convert to this function pointer.
GroupAccounts With(GroupAccounts group, void (*change)(GroupAccounts&)) {
    change(group);
    return group;
}

// One row holds the entry, the caller's group as the database reports it, and the expected
// verdict.
struct RuleCase {
    const char* what;
    Entry entry;
    GroupAccounts group;  // what the database says of the caller's group
    bool closed;
};

// The rows fix the rule. The owner must be the caller or root. Write for others passes only on
// root's sticky folder, not on a file. Group write passes only in the caller's own gid while
// IsPrivateGroup holds, so a second member, a second primary user or a second name with that gid
// refuses it. An unfound group is private only if the database is readable, listed in full and
// /etc/group was read; otherwise a found group passes only under the caller's name. Without group
// write, even an empty GroupAccounts passes.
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
    {"root's sticky file writable by everyone", {0, 0, S_IFREG | S_ISVTX | 0666}, PrivateGroup(), false},
    {"the caller's sticky folder writable by everyone", {kPlayer, kPlayerGroup, S_IFDIR | S_ISVTX | 0777},
     PrivateGroup(), false},
    {"umask 002: group-writable in the caller's private group", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     PrivateGroup(), true},
    {"umask 002 file in the caller's private group", {kPlayer, kPlayerGroup, S_IFREG | 0664}, PrivateGroup(), true},
    {"private group that lists the caller itself", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.members = {"player"}; }), true},
    {"group not found, /etc/group read", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g = {.readable = true, .listedInFull = true, .groupFileReadable = true}; }),
     true},
    {"group not found, /etc/group unreadable", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g = {.readable = true, .listedInFull = true}; }), false},
    {"group-writable in a group the caller is not primary in", {kPlayer, kOtherGroup, S_IFDIR | 0775},
     PrivateGroup(), false},
    {"caller's group lists a second member", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.members = {"player", "guest"}; }), false},
    {"caller's group is another account's primary group", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.primaryUsers = {kPlayer, kOtherUser}; }), false},
    {"a second group name carries the caller's gid", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.namesWithId = {"player", "games"}; }), false},
    {"account database unreadable, group has the caller's name", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.readable = false; }), true},
    {"account database unreadable, group of another name", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.readable = false; g.name = "games"; g.namesWithId = {"games"}; }),
     false},
    {"account database unreadable, group not found", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g = {.readable = false, .groupFileReadable = true}; }), false},
    {"directory source, group has the caller's name", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.listedInFull = false; }), true},
    {"directory source, group of another name", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g.listedInFull = false; g.name = "games"; g.namesWithId = {"games"}; }),
     false},
    {"directory source, group not found", {kPlayer, kPlayerGroup, S_IFDIR | 0775},
     With(PrivateGroup(), [](GroupAccounts& g) { g = {.readable = true, .groupFileReadable = true}; }), false},
    {"account database unreadable, folder not group-writable", {kPlayer, kPlayerGroup, S_IFDIR | 0755},
     GroupAccounts{}, true},
    {"private group but writable by everyone too", {kPlayer, kPlayerGroup, S_IFDIR | 0777}, PrivateGroup(), false},
};

// IsPrivateGroup runs first and ClosedToOthers receives only its yes/no, so each row tests both
// halves together. SCOPED_TRACE names the row that fails.
TEST(ClosedToOthers, AppliesOneRuleToOwnerGroupAndOthers) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        const struct stat info = StatOf(c.entry);
        EXPECT_EQ(ClosedToOthers(info, kCaller, IsPrivateGroup(c.group, kCaller)), c.closed);
    }
}

// With no account name there is nothing to recognise the caller by in a member list. An empty list
// keeps the group private, while a list naming even "player" makes it shared.
TEST(ClosedToOthers, CallerWithoutAnAccountNameSharesAGroupThatListsAnyone) {
    const CallerAccount nameless{kPlayer, kPlayerGroup, ""};
    GroupAccounts group{.readable = true, .listedInFull = true, .groupFileReadable = true};
    EXPECT_TRUE(IsPrivateGroup(group, nameless));
    group.members = {"player"};
    EXPECT_FALSE(IsPrivateGroup(group, nameless));
}

// Per these rows only the passwd and group lines count. Empty text and lines for other databases
// pass, and text after # is dropped. An action in brackets between files and systemd passes, while
// any other source on either line, compat included, refuses. A blank before the colon or a tab
// after it does not hide a group line.
TEST(ClosedToOthers, OnlyFilesAndSystemdSourcesCanBeListedInFull) {
    const struct {
        const char* text;
        bool listable;
    } cases[] = {
        {"", true},
        {"passwd: files\ngroup: files\n", true},
        {"passwd:         files systemd\ngroup:          files systemd\nhosts: files dns\n", true},
        {"passwd: files [NOTFOUND=return] systemd\ngroup: files\n", true},
        {"# group: ldap\npasswd: files\ngroup: files # ldap later\n", true},
        {"netgroup: nis\nhosts: files ldap\n", true},
        {"passwd: files ldap\ngroup: files\n", false},
        {"passwd: files\ngroup: files sss\n", false},
        {"passwd: compat\ngroup: compat\n", false},
        {"  group :\tfiles winbind\n", false},
        {"group: files [ SUCCESS = merge ] nis\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AccountSourcesListable(c.text), c.listable);
    }
}

// The binary form of an access ACL: version 2, then tag, permission, id.
std::string Acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    // Each value goes out low byte first, width bytes long: put(2, 4) appends 02 00 00 00. The
    // result is a 4-byte header and then 8 bytes per entry, so one entry gives 12 bytes.
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

// These are the tag values of the binary form. The rows' permission fields use the rwx bits: 7 is
// rwx, 6 is rw, 5 is r-x, 4 is r.
constexpr std::uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
// This id is written for the entries that name no account: owner, owning group, mask and others.
constexpr std::uint32_t kAny = 0xFFFFFFFF;

// A named user or group with write opens the entry unless the mask takes write away, and a named
// user that is the caller does not count. The owning group is judged by its own entry, even though
// the mode's group bits then show the mask. An unknown version, a cut entry or an unknown tag is
// refused, not ignored; the cut row keeps the 4-byte header and 5 of the entry's 8 bytes.
TEST(ClosedToOthers, ReadsWhoMayWriteFromTheAccessAcl) {
    const struct {
        const char* what;
        std::string attribute;
        Entry entry;
        bool closed;
    } cases[] = {
        {"no ACL", "", {0, 0, S_IFDIR | 0755}, true},
        {"root's folder with a named group that may write (shows as 0775)",
         Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kGroup, 7, 100}, {kMask, 7, kAny}, {kOther, 5, kAny}}),
         {0, 0, S_IFDIR | 0775}, false},
        {"a named group whose write the mask takes away",
         Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kGroup, 7, 100}, {kMask, 5, kAny}, {kOther, 5, kAny}}),
         {0, 0, S_IFDIR | 0755}, true},
        {"a named user other than the caller that may write",
         Acl({{kUserObj, 6, kAny}, {kUser, 6, kOtherUser}, {kGroupObj, 4, kAny}, {kMask, 6, kAny}, {kOther, 4, kAny}}),
         {kPlayer, kPlayerGroup, S_IFREG | 0664}, false},
        {"the caller as named user",
         Acl({{kUserObj, 6, kAny}, {kUser, 6, kPlayer}, {kGroupObj, 4, kAny}, {kMask, 6, kAny}, {kOther, 4, kAny}}),
         {0, 0, S_IFREG | 0664}, true},
        {"a named user that may only read",
         Acl({{kUserObj, 6, kAny}, {kUser, 4, kOtherUser}, {kGroupObj, 4, kAny}, {kMask, 4, kAny}, {kOther, 4, kAny}}),
         {kPlayer, kPlayerGroup, S_IFREG | 0644}, true},
        {"owning group writes through its own entry, not the mask's bits",
         Acl({{kUserObj, 7, kAny}, {kGroupObj, 7, kAny}, {kUser, 5, kPlayer}, {kMask, 7, kAny}, {kOther, 5, kAny}}),
         {kPlayer, kOtherGroup, S_IFDIR | 0775}, false},
        {"mask shows write, owning group may not",
         Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kUser, 7, kPlayer}, {kMask, 7, kAny}, {kOther, 5, kAny}}),
         {kPlayer, kOtherGroup, S_IFDIR | 0775}, true},
        {"a version this rule does not know", std::string("\x03\0\0\0", 4), {0, 0, S_IFDIR | 0755}, false},
        {"a cut attribute", Acl({{kUserObj, 7, kAny}}).substr(0, 9), {0, 0, S_IFDIR | 0755}, false},
        {"an unknown tag", Acl({{0x40, 7, kAny}}), {0, 0, S_IFDIR | 0755}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const struct stat info = StatOf(c.entry);
        // The group is passed as private, so only the mode and the ACL parsed for kPlayer decide.
        EXPECT_EQ(ClosedToOthers(info, kCaller, true, ParseAccessAcl(c.attribute, kPlayer)), c.closed);
    }
}

// For an install's place a root-owned sticky folder is no exemption: it is
// shared when anyone but the caller and root may write it, by mode for
// others, by a group other than the caller's private group, or by its ACL.
// The walk-through rule keeps the exemption for the same folders; a folder
// that is not root's sticky one the walk-through rule already refuses.
TEST(ClosedToOthers, AStickyFolderAnotherAccountMayWriteIsShared) {
    // This gid is neither root's group nor the caller's.
    constexpr gid_t kGames = 54330;
    // The owning group gets write through its own entry, while others may only read and enter.
    const std::string groupObjWrites =
        Acl({{kUserObj, 7, kAny}, {kGroupObj, 7, kAny}, {kUser, 7, kPlayer}, {kMask, 7, kAny}, {kOther, 5, kAny}});
    // Each row is judged twice: by SharedWithOthers for an install's place and by ClosedToOthers
    // for a folder on the way. Every root-owned sticky row passes on the way. Shared turns on
    // whether others, or a group other than a private caller's group, may write; root:games 1755
    // (neither) and root:player 1770 (private) are the rows that are not shared.
    const struct {
        const char* what;
        Entry entry;
        bool callerGroupPrivate;
        std::string acl;
        bool shared;
        bool walkedThrough;  // closed to others by the rule for the folders on the way
    } cases[] = {
        {"/tmp", {0, 0, S_IFDIR | S_ISVTX | 0777}, true, "", true, true},
        {"root:games 1775", {0, kGames, S_IFDIR | S_ISVTX | 0775}, true, "", true, true},
        {"root:games 1770", {0, kGames, S_IFDIR | S_ISVTX | 0770}, true, "", true, true},
        {"root:player 1770, a private group", {0, kPlayerGroup, S_IFDIR | S_ISVTX | 0770}, true, "", false, true},
        {"root:player 1770, not private", {0, kPlayerGroup, S_IFDIR | S_ISVTX | 0770}, false, "", true, true},
        {"root:games 1755", {0, kGames, S_IFDIR | S_ISVTX | 0755}, true, "", false, true},
        {"root:games, by ACL", {0, kGames, S_IFDIR | S_ISVTX | 0775}, true, groupObjWrites, true, true},
        {"root's 0777 folder, not sticky", {0, 0, S_IFDIR | 0777}, true, "", false, false},
        {"the caller's 1777 folder", {kPlayer, kPlayerGroup, S_IFDIR | S_ISVTX | 0777}, true, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const struct stat info = StatOf(c.entry);
        const AccessAcl acl = ParseAccessAcl(c.acl, kPlayer);
        // The same stat and parsed ACL feed both rules, so each row shows exactly where the two
        // part.
        EXPECT_EQ(SharedWithOthers(info, kCaller, c.callerGroupPrivate, acl), c.shared);
        EXPECT_EQ(ClosedToOthers(info, kCaller, c.callerGroupPrivate, acl), c.walkedThrough);
    }
}

// Owner 0 is named root; any other uid is shown as its number.
TEST(ClosedToOthers, RefusalTextsNameTheAccountAndThePart) {
    EXPECT_EQ(RefusalText(Refusal::AnotherAccount, 0), "belongs to another account (root)");
    EXPECT_EQ(RefusalText(Refusal::AnotherAccount, 54329), "belongs to another account (54329)");
    EXPECT_EQ(RefusalText(Refusal::OpenToOthers), "writable by another account");
    EXPECT_EQ(RefusalText(Refusal::Link), "a link");
}

// ACLs set with setfacl on real folders and files, judged through their
// descriptors.
TEST(ClosedToOthers, AnAclThatLetsAnotherAccountWriteIsOpen) {
    // setfacl is looked up through the shell; without it the test is skipped, not failed.
    if (::system("command -v setfacl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setfacl (package acl) is not installed";
    }
    // The entries are made in a fresh temporary folder that TempDir owns.
    const Testing::TempDir dir;
    const struct {
        const char* what;
        const char* name;
        bool folder;
        const char* acl;
        Refusal expected;
    } cases[] = {
        {"folder with a named group that may write", "shared", true, "g:nogroup:rwx", Refusal::OpenToOthers},
        {"file with a named user that may write", "program", false, "u:nobody:rw", Refusal::OpenToOthers},
        {"file with a named user that may only read", "readable", false, "u:nobody:r", Refusal::None},
        {"folder with the caller as named user", "own", true, "u:root:rwx", Refusal::None},
        {"folder whose mask takes the named group's write away", "masked", true, "g:nogroup:rwx,m::rx",
         Refusal::None},
        // Its mode shows the mask (group rw); its owning group may only read.
        {"file of another account's group that only the ACL's mask shows as writable", "grouped", false,
         "g::r,u:root:rw,m::rw", Refusal::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = dir / c.name;
        if (c.folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        } else {
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        // The owning group of "grouped" is another account's group.
        ASSERT_EQ(::chown(path.c_str(), 0, c.folder ? 0 : 65534), 0);
        // The ACL and the path each sit inside single quotes. The names and ACL texts here contain
        // none, so the shell takes each as one word.
        ASSERT_EQ(::system(("setfacl -m '" + std::string(c.acl) + "' '" + path.string() + "'").c_str()), 0);
        // O_NOFOLLOW keeps a link from being judged in place of the entry. The stat is taken from
        // this same descriptor, so the stat and the judged entry match.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        struct stat info {};
        ASSERT_EQ(::fstat(fd, &info), 0);
        // JudgeClosedToOthers returns a Refusal rather than a bool, so each row also pins which
        // refusal it is.
        EXPECT_EQ(JudgeClosedToOthers(fd, info), c.expected);
        // Through an O_PATH descriptor as through a readable one.
        const int pathFd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        ASSERT_GE(pathFd, 0);
        EXPECT_EQ(JudgeClosedToOthers(pathFd, info), c.expected);
        ::close(pathFd);
        ::close(fd);
    }
}

// The rule as the running process applies it, against the real account
// database, from an id pair no account uses (its group is private) and from
// root's group.
TEST(ClosedToOthers, ReadsTheSystemAccountDatabase) {
    // Taking kPlayer's ids needs root; anywhere else the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take an unused id pair";
    }
    const Testing::TempDir dir;
    const std::filesystem::path mine = dir / "mine";
    const std::filesystem::path shared = dir / "shared";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // mine ends up as kPlayer's, in kPlayerGroup, with mode 0775, so only the privacy of that
    // group lets it pass.
    ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayerGroup), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0775), 0);
    // Group 0 is root's: to the unused account it is another account's group.
    ASSERT_EQ(::chown(shared.c_str(), kPlayer, 0), 0);
    // shared differs only in its group, 0, so root's group may write it.
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);

    // Opened here: the unused account cannot search the test's private folder.
    const int mineFd = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int sharedFd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(mineFd, 0);
    ASSERT_GE(sharedFd, 0);
    // The child inherits both descriptors, drops to kPlayer's ids and judges through them with the
    // two-argument ClosedToOthers, which gets its group verdict without help. Each failed check
    // gets its own exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips exit handlers and stdio flushing in the forked copy of the test process;
        // code 10 means the drop failed.
        if (!Testing::DropToAccount(kPlayer, kPlayerGroup)) {
            ::_exit(10);
        }
        struct stat info {};
        if (::fstat(mineFd, &info) != 0 || !ClosedToOthers(mineFd, info)) {
            ::_exit(11);
        }
        if (::fstat(sharedFd, &info) != 0 || ClosedToOthers(sharedFd, info)) {
            ::_exit(12);
        }
        ::_exit(0);
    }
    ::close(mineFd);
    ::close(sharedFd);
    int status = 0;
    // A child killed by a signal fails WIFEXITED, so it cannot pass as exit code 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop to the unused ids, 11: own private-group folder refused, "
                                         "12: folder writable by root's group accepted";
}

// The caller's own group as the real account database describes it, from a
// dropped account that sees a passwd, group and nsswitch.conf of the test's
// own: a 0775 folder of the player's in its group is closed only when that
// group is private.
TEST(ClosedToOthers, ReadsTheCallersGroupFromTheAccountDatabase) {
    // Showing the child an account database of the test's own needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to see an account database of its own";
    }
    // The player's own passwd line comes from PlayerPasswdLine; root and friend are the other
    // accounts that the group rows refer to.
    const std::string passwd = "root:x:0:0::/root:/bin/sh\n" + Testing::PlayerPasswdLine() +
                               "friend:x:54322:54322::/nonexistent:/bin/sh\n";
    const std::string group = "root:x:0:\nfriend:x:54322:\n";
    // With ldap on both lines the database is not listed in full, which the last two rows rely on.
    const std::string directory = "passwd: files ldap\ngroup: files ldap\n";
    // A named group is private only with no member but the player, no other primary user and no
    // second name for its id. With files alone, an unfound group or one of another name still
    // passes; through ldap, only the player's own group name does.
    const struct {
        const char* what;
        Testing::AccountDatabase database;
        bool closed;
    } cases[] = {
        {"a private group", {passwd, group + Testing::PlayerGroupLine()}, true},
        {"a group that lists a friend", {passwd, group + Testing::PlayerGroupLine("friend")}, false},
        {"a group that lists the player alone", {passwd, group + Testing::PlayerGroupLine("player")}, true},
        {"another account's primary group",
         {passwd + "guest:x:54323:54321::/nonexistent:/bin/sh\n", group + Testing::PlayerGroupLine()}, false},
        {"a second group name with the same id", {passwd, group + Testing::PlayerGroupLine() + "games:x:54321:\n"},
         false},
        {"no entry for the group, /etc/group read", {passwd, group}, true},
        {"/etc/group unreadable", {passwd, group + Testing::PlayerGroupLine(), "passwd: files\ngroup: files\n", false},
         false},
        {"a group of another name from files", {passwd, group + "gamers:x:54321:\n"}, true},
        {"a group of another name from a directory", {passwd, group + "gamers:x:54321:\n", directory}, false},
        {"the player's own group name from a directory", {passwd, group + Testing::PlayerGroupLine(), directory},
         true},
    };
    const Testing::TempDir dir;
    const std::filesystem::path mine = dir / "mine";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chown(mine.c_str(), kPlayer, kPlayerGroup), 0);
    // The folder is group-writable in kPlayerGroup, so each row's group verdict alone decides it.
    ASSERT_EQ(::chmod(mine.c_str(), 0775), 0);
    // Opened here: the player cannot search the test's private folder.
    const int fd = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda runs as kPlayer with umask 002 under the row's database, and its return value
        // is the verdict read here; 125 is reported when setup failed. fd is captured by value and
        // stays open in the parent across all rows.
        const int verdict = Testing::RunWithAccountDatabase(c.database, kPlayer, kPlayerGroup, 002, [fd] {
            struct stat info {};
            if (::fstat(fd, &info) != 0) {
                return 3;
            }
            // Any refusal other than OpenToOthers maps to 2, so a row cannot pass by failing for
            // another reason.
            switch (JudgeClosedToOthers(fd, info)) {
                case Refusal::None:
                    return 0;
                case Refusal::OpenToOthers:
                    return 1;
                default:
                    return 2;
            }
        });
        EXPECT_EQ(verdict, c.closed ? 0 : 1) << "0: closed, 1: open to others, 2: another refusal, 125: no setup";
    }
    ::close(fd);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
