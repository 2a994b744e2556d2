#include "core/os/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/folder_walk.h"
#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

constexpr int kNoFollowFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool VisitBelow(int folderFd, const std::filesystem::path& relative, std::size_t depth, const FolderTreeVisit& visit,
                std::error_code& error) {
    const std::vector<std::string> names = ListFolder(folderFd, error);
    if (error) {
        return false;
    }
    for (const std::string& name : names) {
        FolderTreeEntry entry{relative / name, name, depth, {}};
        if (::fstatat(folderFd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = LastError();
            return false;
        }
        if (!visit(entry)) {
            return false;
        }
        if (!S_ISDIR(entry.info.st_mode)) {
            continue;
        }
        const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
        if (!folder || !VisitBelow(folder.get(), entry.relative, depth + 1, visit, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool VisitFolderTree(int folderFd, const FolderTreeVisit& visit, std::error_code& error) {
    error.clear();
    return VisitBelow(folderFd, {}, 0, visit, error);
}

std::vector<std::string> ListFolder(int folderFd, std::error_code& error) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own; the caller's stays as it was.
    const int listing = ::openat(folderFd, ".", kNoFollowFolderFlags);
    if (listing < 0) {
        error = LastError();
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        error = LastError();
        ::close(listing);
        return names;
    }
    error.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = LastError();
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Bottom up, so this walk is its own: every folder is emptied before it goes.
void RemoveTreeAt(int folderFd, const std::string& name, std::error_code& error) {
    error.clear();
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return;
    }
    if (errno != EISDIR) {
        error = LastError();
        return;
    }
    UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
    if (!folder) {
        return;
    }
    std::error_code first;
    for (const std::string& child : ListFolder(folder.get(), first)) {
        std::error_code childError;
        RemoveTreeAt(folder.get(), child, childError);
        if (childError && !first) {
            first = childError;
        }
    }
    if (first) {
        error = first;
        return;
    }
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        error = LastError();
    }
}

bool IsEmptyFolderTree(int folderFd, const std::string& name) {
    std::error_code error;
    const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
    if (!folder) {
        return false;
    }
    // `name` is the first level; what the walk meets at depth d lies d + 1
    // levels below it.
    return VisitFolderTree(
        folder.get(),
        [](const FolderTreeEntry& entry) {
            return S_ISDIR(entry.info.st_mode) && entry.depth < static_cast<std::size_t>(kEmptyTreeDepthLimit);
        },
        error);
}

// Bottom up too, and it stops at the first entry that holds something,
// leaving the empty folders met before it removed.
bool RemoveEmptyFolderTree(int folderFd, const std::string& name) {
    {
        std::error_code error;
        const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
        if (!folder) {
            return false;
        }
        for (const std::string& child : ListFolder(folder.get(), error)) {
            if (!RemoveEmptyFolderTree(folder.get(), child)) {
                return false;
            }
        }
    }
    return ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace Gloamvale::Core::Os
