#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/os/unique_fd.h"

// Work below a folder that others may reach, opened once: every step below it
// is taken from a folder descriptor with O_NOFOLLOW, so no path is resolved
// twice and a link planted anywhere on the way is refused instead of followed.
namespace Gloamvale::Core::Os {

// Opens the folder at `path`. Its last element must be a real folder: a link
// there fails with ELOOP, a file with ENOTDIR (the folders above it are the
// caller's to trust).
UniqueFd OpenRootFolder(const std::filesystem::path& path, std::error_code& error);

// Opens the folder at `path` as the caller named it, a link anywhere in it
// followed (the last element's too); nothing is created. For a root the
// caller trusts by its path, below which the rest is walked with
// OpenFolderBelow.
UniqueFd OpenNamedFolder(const std::filesystem::path& path, std::error_code& error);

// The elements of a path below a root, "." and empty ones dropped. False for
// an absolute path, a ".." element, or nothing left.
bool SplitBelowRoot(const std::filesystem::path& relative, std::vector<std::string>& elements);

// Opens the folder `relative` below `rootFd` one element at a time
// (O_NOFOLLOW|O_DIRECTORY): a link on the way fails with ELOOP, a file with
// ENOTDIR. An empty path (or ".") opens the root again.
UniqueFd OpenFolderBelow(int rootFd, const std::filesystem::path& relative, std::error_code& error);

// As OpenFolderBelow, creating each missing folder on the way with exactly
// `mode`, whatever the umask.
UniqueFd MakeFoldersBelow(int rootFd, const std::filesystem::path& relative, mode_t mode, std::error_code& error);

// The open folder that holds the entry `relative` below `rootFd`, and the
// entry's own name. A path that does not name an entry below the root fails
// with EINVAL.
struct EntryBelow {
    UniqueFd folder;
    std::string name;
};
EntryBelow OpenParentBelow(int rootFd, const std::filesystem::path& relative, std::error_code& error);

// Removes the file or link `name` of `folderFd` (unlinkat: never a folder,
// never what a link points to). True when it was removed; a missing entry is
// no error.
bool RemoveFileAt(int folderFd, const std::string& name, std::error_code& error);

// Removes the entry `name` of `folderFd`: a file or a link (never what it
// points to), or a folder only when it is empty. True when something was
// removed; a missing entry is no error.
bool RemoveEntryAt(int folderFd, const std::string& name, std::error_code& error);

}  // namespace Gloamvale::Core::Os
