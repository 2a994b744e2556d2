#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "core/os/folder_walk.h"
#include "core/os/unique_fd.h"

// Work below a folder that others may reach, opened once: every step below it
// is taken from a folder descriptor with O_NOFOLLOW, so no path is resolved
// twice and a link planted anywhere on the way is refused instead of followed.
//
// The forms that open a folder, each told what to judge by its caller:
// - OpenFolder(path, FolderRule), and OpenEntryFolder(path, FolderRule)
//   (held_entries.h) for the folder that holds an entry: AsNamed judges
//   nothing, NoLinkAtEnd only that the last element is no link,
//   MadeIfMissing only the links it follows, CallersOwn the owner rule.
// - OpenFolderBelow(rootFd, relative, FolderStep) (folder_walk.h), and
//   OpenEntryFolderBelow(rootFd, relative, FolderStep): below a held folder,
//   one name at a time; the step's check says what each folder must be
//   (FolderCheck::None judges nothing, though a link is never walked
//   through), and whether missing folders are made, with what mode.
// - OpenFolderChain and OpenClosedPath (folder_chain.h): walks from "/"
//   whose options name their rule. CreateFoldersWithMode there makes a
//   folder as MadeIfMissing does, and holds none.
namespace Gloamvale::Core::Os {

// How a folder named by its path is opened, and what is judged on the way.
enum class FolderRule {
    // Judges nothing but the last element, which must be a real folder: a
    // link there fails with ELOOP, a file with ENOTDIR (the folders above it
    // are the caller's to trust). Nothing is made.
    NoLinkAtEnd,
    // Judges nothing: as the caller named it (the current folder for an
    // empty path), a link anywhere in it followed, the last element's too.
    // Nothing is made; a missing folder fails with ENOENT. For a root the
    // caller trusts by its path, below which the rest is walked with
    // OpenFolderBelow.
    AsNamed,
    // Judges only the links it follows: made with its missing ancestors
    // (each exactly 0755) one name at a time below the last folder opened, a
    // link followed only when it is the caller's or root's, as
    // CreateFoldersWithMode walks; the folder the walk ends in is the one
    // held.
    MadeIfMissing,
    // The owner rule of the folders a program writes for its caller: every
    // folder from "/" closed to others, the folder itself the caller's own
    // (OpenFolderChain with checkBase and callersOwn; missing folders made
    // 0755).
    CallersOwn,
};

// Opens the folder `path` as `rule` says. On failure `failedFolder`, when
// given, names the folder that was refused or could not be opened.
UniqueFd OpenFolder(const std::filesystem::path& path, FolderRule rule, std::error_code& error,
                    std::filesystem::path* failedFolder = nullptr);

// The folder that holds the entry `path` names: its parent, or the current
// folder (".") for a bare name.
std::filesystem::path ParentOrCurrent(const std::filesystem::path& path);

// The open folder that holds the entry `relative` below `rootFd`, walked by
// `step` as OpenFolderBelow walks, and the entry's own name. A path that
// does not name an entry below the root fails with EINVAL.
struct EntryBelow {
    UniqueFd folder;
    std::string name;
};
EntryBelow OpenEntryFolderBelow(int rootFd, const std::filesystem::path& relative, const FolderStep& step,
                                std::error_code& error);

// Removes the file or link `name` of `folderFd` (unlinkat: never a folder,
// never what a link points to). True when it was removed; a missing entry is
// no error.
bool RemoveFileAt(int folderFd, const std::string& name, std::error_code& error);

// Removes the entry `name` of `folderFd`: a file or a link (never what it
// points to), or a folder only when it is empty. True when something was
// removed; a missing entry is no error.
bool RemoveEntryAt(int folderFd, const std::string& name, std::error_code& error);

}  // namespace Gloamvale::Core::Os
