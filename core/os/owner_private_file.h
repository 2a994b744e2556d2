#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Files only their owner may read: the folder is 0700, checked with lstat to
// be a real directory owned by the effective user, and each file is created
// 0600 through a temporary sibling that is never followed through a symlink,
// fsynced and renamed into place. A reader of the final name sees the old
// file, no file, or the whole new one.
namespace Gloamvale::Core::Os {

// Creates `dir` (0700) and its missing ancestors (default mode), then
// requires `dir` itself to be a directory, not a symlink, owned by the
// effective user, and tightens it to 0700. A folder someone else owns, or a
// symlink in its place, is refused, never changed.
std::error_code MakeOwnerPrivateDirectory(const std::filesystem::path& dir);

// MakeOwnerPrivateDirectory(target's folder), then `bytes` into
// "<target><tempSuffix>" (O_CREAT|O_TRUNC|O_NOFOLLOW, mode 0600 and fchmod
// 0600), fsync, rename over `target`, fsync of the folder. Everything after
// the check goes through the opened folder, so the folder cannot be swapped
// underneath. On failure the temporary file is removed and `target` is as it
// was.
std::error_code WriteOwnerPrivateFile(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view tempSuffix = ".tmp");

}  // namespace Gloamvale::Core::Os
