#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

// Walks of a folder tree held open: each folder below it is opened from the
// one that holds it (O_NOFOLLOW|O_DIRECTORY), so a folder swapped for a link
// during the walk is never entered and no path is looked up twice.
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
// listed.
bool VisitFolderTree(int folderFd, const FolderTreeVisit& visit, std::error_code& error);

}  // namespace Gloamvale::Core::Os
