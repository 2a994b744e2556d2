/*
 * Decides whether an account other than the caller can change or open a file or folder. It judges
 * from the stat record, the access ACL parsed from its raw extended attribute, and, only when
 * needed, the account database. JudgeClosedToOthers checks the owner first, then reads the ACL and
 * asks OpenToOthersWith. That function tries the strict and the generous answer before it asks
 * whether the caller's group is private. ReadGroupAccounts gathers what IsPrivateGroup weighs:
 * nsswitch sources, /etc/group readability, the group's entry, its other names and its primary
 * users. OwnerOnly applies the same pieces to any permission, not only writing.
 */
#include "core/os/closed_to_others.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/os/account_lookup.h"
#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core::Os {
namespace {

constexpr std::size_t kMaxNsswitchText = 1 << 20;
constexpr const char* kNsswitchFile = "/etc/nsswitch.conf";
constexpr const char* kGroupFile = "/etc/group";
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";

struct RefusalEntry {
    Refusal why;
    std::string_view text;
};

// Entries stay in the enum's order: RefusalText's fallback indexes this table by the enum value.
constexpr std::array<RefusalEntry, 5> kRefusalTexts = {{
    {Refusal::None, ""},
    {Refusal::AnotherAccount, "belongs to another account"},
    {Refusal::OpenToOthers, "writable by another account"},
    {Refusal::Link, "a link"},
    {Refusal::SharedFolder, "shared with other accounts; choose a folder of your own"},
}};

// The access ACL's binary form: a version, then entries of tag, permission
// and id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclGroupObj = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kAclOther = 0x20;
// POSIX ACL permission bits are read 4, write 2 and execute 1, so any permission is 7.
constexpr std::uint32_t kAclWrite = 0x02;
constexpr std::uint32_t kAclAnyPermission = 0x07;

// Builds the value least significant byte first; bytes 02 00 00 00 give 2. Callers keep at + width
// within the string, which ParseAccessAcl's size check ensures.
std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// An empty name stands for an account without an entry; AccountNameOrId falls back to the number
// on it.
std::string AccountName(uid_t uid) { return LookUpUser(uid).name; }

// The group's own entry; false when the database could not be asked.
bool ReadGroupEntry(gid_t gid, GroupAccounts& group) {
    GroupEntry entry = LookUpGroup(gid);
    group.found = entry.found;
    group.name = std::move(entry.name);
    group.members = std::move(entry.members);
    // The entry's fields are copied whether or not it was found; the return value only says the
    // lookup ran.
    return entry.asked;
}

bool CanReadFile(const char* path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO. The descriptor closes when fd leaves
    // scope, so only openability is tested.
    const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return static_cast<bool>(fd);
}

// The text of nsswitch.conf: empty when it does not exist (the built-in
// `files` then); false when it exists but cannot be read.
bool ReadNsswitch(std::string& text) {
    FileRead read = ReadFileAt(AT_FDCWD, kNsswitchFile, kMaxNsswitchText, true);
    if (read.outcome == FileReadOutcome::NotOpened) {
        // A missing file succeeds with empty text, which AccountSourcesListable accepts, since it
        // has no line to fail.
        return read.error == std::errc::no_such_file_or_directory;
    }
    if (read.outcome == FileReadOutcome::ReadFailed) {
        return false;
    }
    text = std::move(read.bytes);
    return true;
}

// Whether the sources of one nsswitch line (after "name:") can all be listed.
bool SourcesListable(std::string_view sources) {
    int bracket = 0;
    std::string word;
    const auto wordListable = [&word] {
        const bool ok = word.empty() || word == "files" || word == "systemd";
        word.clear();
        return ok;
    };
    for (const char c : sources) {
        if (c == '[') {
            ++bracket;
        } else if (c == ']') {
            bracket = bracket > 0 ? bracket - 1 : 0;
        } else if (bracket > 0) {
            continue;
        } else if (c == ' ' || c == '\t') {
            if (!wordListable()) {
                return false;
            }
        } else {
            word += c;
        }
    }
    return wordListable();
}

// Whether a root-owned sticky folder (as /tmp) counts as closed to what
// others may write in it: yes for a folder the walk passes through, no for
// the folders on the way to an install.
enum class StickyRule { Exempt, NoExemption };

// OpenToOthers, with or without the exemption of a root-owned sticky folder,
// which keeps others from renaming what is not theirs.
bool OpenToOthersBy(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate, const AccessAcl& acl,
                    StickyRule sticky) {
    // The sticky exemption applies only under StickyRule::Exempt, so SharedWithOthers can see
    // /tmp's 1777 as writable by others.
    const bool exempt = sticky == StickyRule::Exempt && SharedRootStickyFolder(info);
    // An ACL that could not be read or parsed counts as open, as does a named writer or world
    // write outside the exemption.
    if (acl.malformed || acl.namedWriter || ((info.st_mode & S_IWOTH) != 0 && !exempt)) {
        return true;
    }
    // With an ACL the mode's group bits show its mask; the owning group's own
    // entry says what the group may write.
    const bool groupWrite = acl.present ? acl.owningGroupWrite : (info.st_mode & S_IWGRP) != 0;
    // In an exempt sticky folder a writable group is ignored, just as world write is.
    if (!groupWrite || exempt) {
        return false;
    }
    // Group write is harmless only when the entry's group is the caller's effective group and that
    // group is private.
    return !(info.st_gid == caller.gid && callerGroupPrivate);
}

// The strict answer first; the database is read only when the caller's own
// group is all that stands between "open" and "closed".
bool OpenToOthersWith(const struct stat& info, const AccessAcl& acl, StickyRule sticky = StickyRule::Exempt) {
    CallerAccount caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    // Assuming the group is shared gives the strictest answer; if even that is closed, no database
    // read is needed.
    if (!OpenToOthersBy(info, caller, false, acl, sticky)) {
        return false;
    }
    // Assuming the group is private gives the most lenient answer; if even that is open, the
    // database cannot change it.
    if (OpenToOthersBy(info, caller, true, acl, sticky)) {
        return true;
    }
    // The name is needed because IsPrivateGroup compares listed members against it.
    caller.name = AccountName(caller.uid);
    return OpenToOthersBy(info, caller, IsPrivateGroup(ReadGroupAccounts(caller.gid), caller), acl, sticky);
}

}  // namespace

bool SharedRootStickyFolder(const struct stat& info) {
    // Root-owned, a directory and sticky, as /tmp at 1777; root-owned alone or sticky alone is not
    // enough.
    return info.st_uid == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
}

bool SharedWithOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate,
                      const AccessAcl& acl) {
    // Only a root-owned sticky folder can be shared. Without the exemption, /tmp's world write
    // makes it so, and so does root:games 1775 unless games is the caller's private group.
    return SharedRootStickyFolder(info) &&
           OpenToOthersBy(info, caller, callerGroupPrivate, acl, StickyRule::NoExemption);
}

bool SharedWithOthers(int fd, const struct stat& info) {
    // The ACL is read with the effective uid, so a named entry for the caller itself does not make
    // the folder shared.
    return SharedRootStickyFolder(info) &&
           OpenToOthersWith(info, ReadAccessAcl(fd, ::geteuid()), StickyRule::NoExemption);
}

bool AccountSourcesListable(std::string_view nsswitchText) {
    std::size_t start = 0;
    // Using <= lets a last line without a newline be read. After it, start becomes size + 1 and
    // the loop ends.
    while (start <= nsswitchText.size()) {
        std::size_t end = nsswitchText.find('\n', start);
        if (end == std::string_view::npos) {
            end = nsswitchText.size();
        }
        std::string_view line = nsswitchText.substr(start, end - start);
        start = end + 1;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        line = line.substr(first);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view database = line.substr(0, colon);
        // This trims blanks before the colon, so "passwd :" still names passwd. Lines for other
        // databases are ignored, and a missing passwd or group line passes.
        database = database.substr(0, database.find_last_not_of(" \t") + 1);
        // A single unlistable source fails the whole text; "group: files ldap" gives false.
        if ((database == "passwd" || database == "group") && !SourcesListable(line.substr(colon + 1))) {
            return false;
        }
    }
    return true;
}

GroupAccounts ReadGroupAccounts(gid_t gid) {
    GroupAccounts group;
    std::string nsswitch;
    // Unreadable nsswitch.conf text means the listings cannot be trusted as complete, just as
    // unlistable sources do.
    group.listedInFull = ReadNsswitch(nsswitch) && AccountSourcesListable(nsswitch);
    group.groupFileReadable = CanReadFile(kGroupFile);
    group.readable = ReadGroupEntry(gid, group);
    // Each listing stays left of &&, so it runs even after an earlier failure, and readable ends
    // true only if all three succeeded.
    group.readable = ListGroupNames(gid, group.namesWithId) && group.readable;
    group.readable = ListPrimaryUsers(gid, group.primaryUsers) && group.readable;
    return group;
}

CallerAccount CurrentCaller() {
    CallerAccount caller;
    caller.uid = ::geteuid();
    caller.gid = ::getegid();
    caller.name = AccountName(caller.uid);
    return caller;
}

std::string AccountNameOrId(uid_t uid) {
    std::string name = AccountName(uid);
    return name.empty() ? std::to_string(uid) : name;
}

// A caller without a name makes any listed member disqualifying. With no entry found, any name
// carrying the id is a second name.
bool IsPrivateGroup(const GroupAccounts& group, const CallerAccount& caller) {
    const bool othersListed = std::any_of(group.members.begin(), group.members.end(), [&](const std::string& member) {
        return caller.name.empty() || member != caller.name;
    });
    const bool othersPrimary = std::any_of(group.primaryUsers.begin(), group.primaryUsers.end(),
                                           [&](uid_t user) { return user != caller.uid; });
    const bool secondName = std::any_of(group.namesWithId.begin(), group.namesWithId.end(),
                                        [&](const std::string& name) { return !group.found || name != group.name; });
    if (othersListed || othersPrimary || secondName) {
        return false;
    }
    const bool callersOwnName = group.found && !caller.name.empty() && group.name == caller.name;
    // With partial data only a group named after the caller counts. For example, group alice with
    // caller alice, no members, primary only of the caller's uid and alice as its only name is
    // private.
    if (!group.readable || !group.listedInFull) {
        return callersOwnName;
    }
    // A complete database with no entry for the gid counts only when /etc/group itself could be
    // read.
    return group.found || group.groupFileReadable;
}

AccessAcl ParseAccessAcl(std::string_view attribute, uid_t caller) {
    AccessAcl acl;
    if (attribute.empty()) {
        return acl;
    }
    // The header is a 4-byte version, and each entry holds a 2-byte tag, 2-byte permission and
    // 4-byte id. So 28 bytes are three entries, while 30 bytes are malformed.
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    if (attribute.size() < kHeader || (attribute.size() - kHeader) % kEntry != 0 ||
        LittleEndian(attribute, 0, 4) != kAclVersion) {
        acl.malformed = true;
        return acl;
    }
    // Without a mask nothing is masked.
    std::uint32_t mask = kAclAnyPermission;
    std::uint32_t groupObj = 0;
    std::uint32_t named = 0;  // every permission of a named user but the caller, or a named group
    for (std::size_t at = kHeader; at < attribute.size(); at += kEntry) {
        const auto tag = static_cast<std::uint16_t>(LittleEndian(attribute, at, 2));
        // Only the read, write and execute bits are kept.
        const std::uint32_t permission = LittleEndian(attribute, at + 2, 2) & kAclAnyPermission;
        const uid_t id = LittleEndian(attribute, at + 4, 4);
        switch (tag) {
            case kAclMask:
                // Only a mask, named user or named group marks an extended ACL. An ACL of only
                // owner, group and other entries leaves present false, so the mode bits decide.
                acl.present = true;
                mask = permission;
                break;
            case kAclGroupObj:
                groupObj = permission;
                break;
            case kAclUser:
                acl.present = true;
                // A named entry for the caller itself grants nothing to others and is not counted.
                named |= id != caller ? permission : 0;
                break;
            case kAclGroup:
                acl.present = true;
                named |= permission;
                break;
            case kAclUserObj:
            case kAclOther:
                break;
            // An unknown tag makes the ACL malformed, which the rules treat as open.
            default:
                acl.malformed = true;
                return acl;
        }
    }
    // Permissions are taken under the mask. A named group with rw- (6) under an r-- mask (4) gives
    // 6 & 4 & 2 = 0, so no named writer.
    acl.namedWriter = (named & mask & kAclWrite) != 0;
    acl.owningGroupWrite = (groupObj & mask & kAclWrite) != 0;
    acl.namedAccess = (named & mask) != 0;
    acl.owningGroupAccess = (groupObj & mask) != 0;
    return acl;
}

AccessAcl ReadAccessAcl(int fd, uid_t caller) {
    std::array<char, 4096> buffer{};
    // A buffer too small makes the call fail with ERANGE, which the check below treats as
    // malformed.
    ssize_t size = ::fgetxattr(fd, kAccessAclAttribute, buffer.data(), buffer.size());
    if (size < 0 && errno == EBADF) {
        // A descriptor opened O_PATH: through its /proc link.
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        size = ::getxattr(link.c_str(), kAccessAclAttribute, buffer.data(), buffer.size());
    }
    if (size < 0) {
        AccessAcl none;
        // No ACL, or a file system without them; anything else is not known to be closed.
        none.malformed = errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP;
        return none;
    }
    return ParseAccessAcl(std::string_view(buffer.data(), static_cast<std::size_t>(size)), caller);
}

// This is a linear lookup. AnotherAccount appends the owner, as "belongs to another account
// (1001)" when uid 1001 has no name. An unknown value falls back to the OpenToOthers text.
std::string RefusalText(Refusal why, uid_t owner) {
    for (const RefusalEntry& entry : kRefusalTexts) {
        if (entry.why == why) {
            std::string text(entry.text);
            if (why == Refusal::AnotherAccount) {
                text += " (" + AccountNameOrId(owner) + ")";
            }
            return text;
        }
    }
    return std::string(kRefusalTexts[static_cast<std::size_t>(Refusal::OpenToOthers)].text);
}

bool OwnedByCallerOrRoot(const struct stat& info, const CallerAccount& caller) {
    // Unlike OwnerOnly, a root-owned entry passes here too.
    return info.st_uid == caller.uid || info.st_uid == 0;
}

bool OpenToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate, const AccessAcl& acl) {
    return OpenToOthersBy(info, caller, callerGroupPrivate, acl, StickyRule::Exempt);
}

bool ClosedToOthers(const struct stat& info, const CallerAccount& caller, bool callerGroupPrivate,
                    const AccessAcl& acl) {
    return OwnedByCallerOrRoot(info, caller) && !OpenToOthers(info, caller, callerGroupPrivate, acl);
}

Refusal JudgeClosedToOthers(int fd, const struct stat& info) {
    // Ownership is checked first, so another account's entry is refused without reading its ACL or
    // the database.
    if (!OwnedByCallerOrRoot(info)) {
        return Refusal::AnotherAccount;
    }
    // The ACL is read for the effective uid, the same id OpenToOthersWith then takes as the
    // caller.
    return OpenToOthersWith(info, ReadAccessAcl(fd, ::geteuid())) ? Refusal::OpenToOthers : Refusal::None;
}

bool ClosedToOthers(int fd, const struct stat& info) { return JudgeClosedToOthers(fd, info) == Refusal::None; }

bool OwnedByCallerOrRoot(const struct stat& info) { return info.st_uid == ::geteuid() || info.st_uid == 0; }

bool OwnerOnly(int fd, const struct stat& info) {
    const uid_t caller = ::geteuid();
    // Only the caller's own entries qualify here, not root's, and any permission for others
    // refuses.
    if (info.st_uid != caller || (info.st_mode & S_IRWXO) != 0) {
        return false;
    }
    const AccessAcl acl = ReadAccessAcl(fd, caller);
    // A named user other than the caller or a named group with any permission refuses, even
    // read-only.
    if (acl.malformed || acl.namedAccess || OpenToOthersWith(info, acl)) {
        return false;
    }
    // With an ACL the mode's group bits show its mask.
    const bool groupAccess = acl.present ? acl.owningGroupAccess : (info.st_mode & S_IRWXG) != 0;
    // For example, mode 0600 with no ACL returns true here without touching the database.
    if (!groupAccess) {
        return true;
    }
    const CallerAccount account = CurrentCaller();
    // && keeps the database unread unless the entry's group is the caller's effective group. With
    // 0640 and a private group the result is true.
    return info.st_gid == account.gid && IsPrivateGroup(ReadGroupAccounts(info.st_gid), account);
}

}  // namespace Gloamvale::Core::Os
