#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/closed_to_others.h"

// What a folder of a walk must be to be used, and the words for a refusal:
// the rules both the folder walk (folder_walk.h) and the chains built on it
// (folder_chain.h) judge by.
namespace Gloamvale::Core::Os {

// The refusals, with the texts of closed_to_others.h's one table.
enum class FolderChainError {
    ForeignOwner = 1,  // "belongs to another account": owned by a user other than the caller and root
    OpenToOthers,      // "writable by another account" (mode, group or ACL)
    SymbolicLink,      // "a link" where a folder belongs
    // "shared with other accounts; choose a folder of your own": a root-owned
    // sticky folder others may write (as /tmp) on the way to an install root.
    SharedFolder,
    // "another file system is mounted there": a folder a walk that removes
    // or judges would enter lies on another file system (mount_boundary.h).
    MountPoint,
};

const std::error_category& FolderChainCategory();
std::error_code make_error_code(FolderChainError error);

// True for the refusals above, as opposed to a folder that could not be
// created or opened.
bool IsFolderChainRefusal(const std::error_code& error);

// The check itself on an opened folder (its descriptor, for the ACL, and its
// fstat record).
std::error_code CheckChainFolder(int fd, const struct stat& info);

// The refusal of the closed-to-others rule as one of the errors above (none
// for Refusal::None), so that callers tell it from a failed open.
std::error_code RefusalError(Refusal why);

// One line's worth on why `folder` failed: for a refusal the rule's text
// ("belongs to another account (<name>)", "writable by another account",
// "a link", a mount with what to do about it: "...; unmount it or move it
// out of the "<name>" folder", naming the folder that holds it), else the
// error's own message.
std::string FolderErrorText(const std::error_code& error, const std::filesystem::path& folder);

// The same as the rest of a sentence that names the folder first: "belongs
// to another account (<name>)", "is writable by another account", "is a
// link", "has another file system mounted there", "is <message>".
std::string FolderErrorClause(const std::error_code& error, const std::filesystem::path& folder);

// The one line for a folder the owner rule refused a write: `<what>
// "<folder>" <clause>; nothing was written there.`
std::string RefusedFolderLine(std::string_view what, const std::error_code& error,
                              const std::filesystem::path& folder);

}  // namespace Gloamvale::Core::Os

template <>
struct std::is_error_code_enum<Gloamvale::Core::Os::FolderChainError> : std::true_type {};
