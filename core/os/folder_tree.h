#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/os/folder_walk.h"

// Walks of a folder tree held open: each folder below it is opened from the
// one that holds it (O_NOFOLLOW|O_DIRECTORY), so a folder swapped for a link
// during the walk is never entered and no path is looked up twice. Links are
// removed or looked at, never followed. No walk leaves the file system of
// the folder it starts from (mount_boundary.h): a folder where another file
// system is mounted is never entered, emptied or removed.
namespace Gloamvale::Core::Os {

// One entry met by a walk.
struct FolderTreeEntry {
    std::filesystem::path relative;  // below the walked folder, e.g. "Packages/client.vdp"
    std::string name;                // its last element
    std::size_t depth = 0;           // 0 for an entry of the walked folder itself
    struct stat info {};             // of the entry itself, never of what a link points to
};

// Called for each entry; false stops the walk.
using FolderTreeVisit = std::function<bool(const FolderTreeEntry&)>;

// Visits every entry below `folderFd`, a folder before what it holds, and
// goes into every real folder (a link is visited, never followed). True when
// every entry was visited and accepted; false when `visit` refused one, or,
// with `error` set, when an entry could not be read or a folder opened or
// listed, or a folder lies on another file system
// (FolderChainError::MountPoint; it is visited, never entered).
bool VisitFolderTree(int folderFd, const FolderTreeVisit& visit, std::error_code& error);

// What a judging walk does at a folder where another file system is mounted.
enum class MountedFolder {
    Refuse,    // the walk fails there with FolderChainError::MountPoint
    PassOver,  // it is neither entered nor judged (a removal keeps it)
};

// Opens the folder `name` of `folderFd` by `step` and every folder below it
// the same way, a folder before what it holds, before anything there is
// changed: a tree that passes holds no folder another account may write. A
// link is no folder (it is neither followed nor judged), and nothing at
// `name`, something other than a folder, or an entry gone before it was
// looked at (the caller's own runs rename there) passes. False at the first
// folder refused or not opened, with `error` set and `failed` naming it
// below `folderFd` (`name` first). A folder on another file system than
// `folderFd`'s, `name` included, is met as `mounts` says; when it says
// Refuse, so is a file mounted over one (a bind mount of a single file),
// since the caller renames or removes the tree it judges.
bool JudgeFolderTree(int folderFd, const std::string& name, const FolderStep& step, std::filesystem::path& failed,
                     std::error_code& error, MountedFolder mounts = MountedFolder::Refuse);

// The names in an open folder ("." and ".." left out), in listing order.
std::vector<std::string> ListFolder(int folderFd, std::error_code& error);

// Removes the entry `name` of `folderFd` with everything below it; links are
// removed, never followed. A missing entry is no error. An entry on another
// file system than `folderFd`'s (`name` itself included) is kept whole,
// with the folders that hold it, and everything else goes; `keptMounts`,
// when given, gets each such entry named below `folderFd`. `error` is the
// first failure, or FolderChainError::MountPoint when only kept mounts
// stayed; `failed`, when given, names below `folderFd` the entry it is about.
void RemoveTreeAt(int folderFd, const std::string& name, std::error_code& error,
                  std::filesystem::path* failed = nullptr, std::vector<std::filesystem::path>* keptMounts = nullptr);

// How many folders below `name` an empty tree may reach; a deeper one counts
// as holding something, so a walk never runs without end.
inline constexpr int kEmptyTreeDepthLimit = 16;

// Whether the entry `name` of `folderFd` is a real folder holding nothing but
// folders that hold nothing, all the way down. A file or a link anywhere in
// it, an unreadable folder, a folder on another file system, or a tree
// deeper than kEmptyTreeDepthLimit makes it false.
bool IsEmptyFolderTree(int folderFd, const std::string& name);

// Removes the folder `name` of `folderFd` and the empty folders below it,
// bottom up; stops at the first entry that is not an empty folder (a file,
// a link, a folder that cannot be opened or that lies on another file
// system) and leaves it and what holds it.
// True when `name` itself is gone.
bool RemoveEmptyFolderTree(int folderFd, const std::string& name);

}  // namespace Gloamvale::Core::Os
