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

// How a walk opens the folders below its start.
struct WalkRule {
    FolderStep step;  // each folder is opened by it
    // An entry gone between the listing and its look is passed over: the
    // caller's own runs may rename in a folder closed to others meanwhile.
    bool passVanished = false;
};

bool Vanished(const WalkRule& rule, const std::error_code& error) {
    return rule.passVanished && error == std::errc::no_such_file_or_directory;
}

// `failed` names the entry that could not be looked at or opened.
bool VisitBelow(int folderFd, const std::filesystem::path& relative, std::size_t depth, const FolderTreeVisit& visit,
                const WalkRule& rule, std::filesystem::path& failed, std::error_code& error) {
    const std::vector<std::string> names = ListFolder(folderFd, error);
    if (error) {
        failed = relative;
        return false;
    }
    for (const std::string& name : names) {
        FolderTreeEntry entry{relative / name, name, depth, {}};
        if (::fstatat(folderFd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = LastError();
            if (Vanished(rule, error)) {
                continue;
            }
            failed = entry.relative;
            return false;
        }
        if (!visit(entry)) {
            return false;
        }
        if (!S_ISDIR(entry.info.st_mode)) {
            continue;
        }
        const UniqueFd folder = OpenFolderStep(folderFd, name, rule.step, error);
        if (!folder && Vanished(rule, error)) {
            continue;
        }
        if (!folder) {
            failed = entry.relative;
            return false;
        }
        if (!VisitBelow(folder.get(), entry.relative, depth + 1, visit, rule, failed, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool VisitFolderTree(int folderFd, const FolderTreeVisit& visit, std::error_code& error) {
    error.clear();
    std::filesystem::path failed;
    return VisitBelow(folderFd, {}, 0, visit, {}, failed, error);
}

bool JudgeFolderTree(int folderFd, const std::string& name, const FolderStep& step, std::filesystem::path& failed,
                     std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = LastError();
        failed = name;
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        return true;
    }
    const UniqueFd folder = OpenFolderStep(folderFd, name, step, error);
    if (!folder && error == std::errc::no_such_file_or_directory) {
        error.clear();
        return true;
    }
    if (!folder) {
        failed = name;
        return false;
    }
    const bool passed = VisitBelow(
        folder.get(), name, 0, [](const FolderTreeEntry&) { return true; }, {step, true}, failed, error);
    if (passed) {
        error.clear();  // what a vanished entry left
    }
    return passed;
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
void RemoveTreeAt(int folderFd, const std::string& name, std::error_code& error, std::filesystem::path* failed) {
    error.clear();
    const auto stayed = [&](std::filesystem::path entry) {
        if (failed != nullptr) {
            *failed = std::move(entry);
        }
    };
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return;
    }
    if (errno != EISDIR) {
        error = LastError();
        stayed(name);
        return;
    }
    UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
    if (!folder) {
        stayed(name);
        return;
    }
    std::error_code first;
    std::filesystem::path firstStayed;
    for (const std::string& child : ListFolder(folder.get(), first)) {
        std::error_code childError;
        std::filesystem::path childStayed;
        RemoveTreeAt(folder.get(), child, childError, &childStayed);
        if (childError && !first) {
            first = childError;
            firstStayed = std::filesystem::path(name) / childStayed;
        }
    }
    if (first) {
        error = first;
        stayed(firstStayed.empty() ? std::filesystem::path(name) : firstStayed);
        return;
    }
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        error = LastError();
        stayed(name);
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
