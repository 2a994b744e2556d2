#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/os/atomic_file.h"
#include "core/os/root_folder.h"

// Looks at and moves the entries of folders held open: an entry is named in
// its folder's descriptor, so a folder swapped for a link after it was opened
// is never followed.
namespace Gloamvale::Core::Os {

// The status of the entry `name` of `folderFd`: of a link itself, or, with
// `followLink`, of what it points to. False with `error` set when it cannot
// be read (ENOENT when nothing is there).
bool StatEntryAt(int folderFd, const std::string& name, bool followLink, struct stat& info, std::error_code& error);

// Anything at the entry, a dangling link included; a failed query counts as
// nothing there.
bool EntryExistsAt(int folderFd, const std::string& name);

// The entry is a regular file: the link itself never is one, what it points
// to may be with `followLink`. A failed query counts as no file.
bool IsRegularFileAt(int folderFd, const std::string& name, bool followLink = false);

// Two status records of one file: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// Two open descriptors of one file (or folder); a descriptor that cannot be
// asked about matches nothing.
bool SameOpenFile(int a, int b);

// The folder that holds `path`, opened once by `rule` as OpenFolder opens it
// (the current folder for a bare name), and the entry's name in it: for a
// file the caller names by its path, whose neighbours are then reached below
// that descriptor. No folder, with `error` set, when it cannot be opened or
// `path` names no entry (it ends in a separator).
EntryBelow OpenEntryFolder(const std::filesystem::path& path, FolderRule rule, std::error_code& error);

enum class MoveRule { Replace, NoReplace };

// renameat of `from` in `fromFd` to `to` in `toFd`: an atomic replace of
// what is at `to`, or, with MoveRule::NoReplace, EEXIST when anything is
// there (renameat2 RENAME_NOREPLACE). The destination folder is synced once
// the entry is moved. Empty on success.
std::error_code MoveEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to,
                            MoveRule rule = MoveRule::Replace);

// Writes the whole of the open file `in` onto the open file `out` and syncs
// it; empty on success.
using FileCopier = std::function<std::error_code(int in, int out)>;

// Copies the regular file `from` of `fromFd` (a link there followed) onto
// `to`, a new entry of `toFd` made with the source's mode (O_EXCL, so nothing
// already there is reused or followed), with `copier` (by default
// CopyOpenFileSynced; one that also digests the bytes it writes saves reading
// the copy back). A copy that fails once made is removed. Empty on success.
std::error_code CopyEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to,
                            const FileCopier& copier = CopyOpenFileSynced);

// A second name `to` of `toFd` for the regular file `from` of `fromFd` (a
// link there is refused with EINVAL, as anything but a regular file): a hard
// link on one file system (no bytes are copied; only for files that are
// replaced by rename and never written in place), else CopyEntryAt. The
// source is fsynced first; an entry at `to` is replaced.
std::error_code LinkOrCopyEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to);

}  // namespace Gloamvale::Core::Os
