#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/os/atomic_file.h"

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

// The options of every owner-private write: the file exactly 0600 and
// checked closed to others (an ACL the folder passes on could open it).
inline constexpr AtomicWriteOptions kOwnerPrivateWrite{.mode = 0600, .closedToOthers = true};

// Adapter: MakeOwnerPrivateDirectory(target's folder), that folder held, then
// WriteFileAtomicAt(folder, name, bytes, kOwnerPrivateWrite), so the folder
// cannot be swapped underneath: a stale "<name>.tmp" is removed first, the
// temporary file is created new, written, fsynced and renamed over the name;
// the folder is fsynced. On failure the temporary file is removed and the
// name is as it was.
std::error_code WriteOwnerPrivateFile(const std::filesystem::path& target, std::string_view bytes);

// Adapter: the same for a folder reached from a per-user `base` through the names of
// `below` (OpenFolderChain: every folder from `base` down closed to others,
// missing ones created 0700). A folder of `below` that the caller owns and
// that is open to others loses group and other write and is used; `base`
// open to others, a link, or a folder of another account (root's included,
// for any other caller: the owner rule, callersOwn) is refused. The last
// folder is tightened to 0700.
// On failure `failedFolder`, when given, names the folder that was refused
// or could not be made or written.
std::error_code WriteOwnerPrivateFileBelow(const std::filesystem::path& base, const std::filesystem::path& below,
                                           std::string_view name, std::string_view bytes,
                                           std::filesystem::path* failedFolder = nullptr);

}  // namespace Gloamvale::Core::Os
