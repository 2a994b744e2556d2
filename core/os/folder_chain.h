#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "core/os/unique_fd.h"

// A chain of folders that nobody else can rearrange: each one closed to
// others (closed_to_others.h), walked one name at a time through folder
// descriptors so that a checked folder is never looked up by path again.
namespace Gloamvale::Core::Os {

enum class FolderChainError {
    ForeignOwner = 1,  // owned by a user other than the caller and root
    OpenToOthers,      // writable by another account (closed_to_others.h)
    SymbolicLink,      // a symbolic link stands where a folder belongs
};

const std::error_category& FolderChainCategory();
std::error_code make_error_code(FolderChainError error);

// True for the refusals above, as opposed to a folder that could not be
// created or opened.
bool IsFolderChainRefusal(const std::error_code& error);

struct FolderChainOptions {
    mode_t createMode = 0755;  // for folders that do not exist yet, whatever the umask
    bool checkBase = true;     // apply the checks to `base` itself as well
    // A folder of `below` that the caller (or root) owns and that is open to
    // others loses group and other write and is used, instead of being
    // refused: the program's own folders are made closed again by a write,
    // as their access list is set on every write. `base` is never changed.
    bool tightenOwnFolders = false;
};

// Opens `base` (created with its missing ancestors when absent; a symbolic
// link in `base` is followed, as the caller named it), then every name of
// `below` in turn below it: created with mkdirat when missing, opened with
// O_NOFOLLOW, and checked. Returns the last folder's descriptor; on failure
// `error` says why and `failedFolder`, when given, names the folder.
UniqueFd OpenFolderChain(const std::filesystem::path& base, const std::filesystem::path& below,
                         const FolderChainOptions& options, std::error_code& error,
                         std::filesystem::path* failedFolder = nullptr);

// Creates `dir` and its missing ancestors, each new folder with exactly
// `mode` whatever the umask; folders that already exist are left as they are.
std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode = 0755);

// The check itself on an opened folder's fstat record.
std::error_code CheckChainFolder(const struct stat& info);

}  // namespace Gloamvale::Core::Os

template <>
struct std::is_error_code_enum<Gloamvale::Core::Os::FolderChainError> : std::true_type {};
