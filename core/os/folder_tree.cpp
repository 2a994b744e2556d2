#include "core/os/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/folder_rules.h"
#include "core/os/folder_walk.h"
#include "core/os/last_error.h"
#include "core/os/mount_boundary.h"

namespace Gloamvale::Core::Os {
namespace {

constexpr int kNoFollowFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How a walk opens the folders below its start.
struct WalkRule {
    FolderStep step;  // each folder is opened by it
    // An entry gone between the listing and its look is passed over: the
    // caller's own runs may rename in a folder closed to others meanwhile.
    bool passVanished = false;
    MountPlace start;  // of the folder the walk started from
    MountedFolder mounts = MountedFolder::Refuse;
    // A judging walk that refuses mounts refuses a file mounted over one
    // (a bind mount of a single file) the same way.
    bool judgeFiles = false;
};

// A file (anything but a folder) the walk meets where another file system
// is mounted, when the walk judges files.
bool RefusedMountedFile(int folderFd, const std::string& name, const WalkRule& rule) {
    if (!rule.judgeFiles || rule.mounts != MountedFolder::Refuse ||
        !EntryOnOtherFileSystem(folderFd, name, rule.start)) {
        return false;
    }
    // An entry gone since it was listed is no mount.
    struct stat info {};
    return !(rule.passVanished && ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
             errno == ENOENT);
}

// The place a walk from `folderFd` stays in.
bool ReadStart(int folderFd, MountPlace& start, std::error_code& error) {
    if (!ReadMountPlace(folderFd, start)) {
        error = LastError();
        return false;
    }
    return true;
}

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
            if (RefusedMountedFile(folderFd, name, rule)) {
                error = FolderChainError::MountPoint;
                failed = entry.relative;
                return false;
            }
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
        if (OnOtherFileSystem(folder.get(), rule.start)) {
            if (rule.mounts == MountedFolder::PassOver) {
                continue;
            }
            error = FolderChainError::MountPoint;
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
    WalkRule rule;
    return ReadStart(folderFd, rule.start, error) && VisitBelow(folderFd, {}, 0, visit, rule, failed, error);
}

bool JudgeFolderTree(int folderFd, const std::string& name, const FolderStep& step, std::filesystem::path& failed,
                     std::error_code& error, MountedFolder mounts) {
    error.clear();
    WalkRule rule{step, true, {}, mounts, true};
    if (!ReadStart(folderFd, rule.start, error)) {
        failed = name;
        return false;
    }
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
        if (RefusedMountedFile(folderFd, name, rule)) {
            error = FolderChainError::MountPoint;
            failed = name;
            return false;
        }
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
    if (OnOtherFileSystem(folder.get(), rule.start)) {
        if (mounts == MountedFolder::PassOver) {
            return true;
        }
        error = FolderChainError::MountPoint;
        failed = name;
        return false;
    }
    const bool passed = VisitBelow(
        folder.get(), name, 0, [](const FolderTreeEntry&) { return true; }, rule, failed, error);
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

namespace {

// What a removing walk left: its first failure, and the entries it kept
// because another file system lies there.
struct TreeRemoval {
    MountPlace start;
    std::error_code error;
    std::filesystem::path failed;
    std::filesystem::path firstKept;
    std::vector<std::filesystem::path>* kept = nullptr;

    void Fail(std::error_code why, std::filesystem::path entry) {
        if (!error) {
            error = why;
            failed = std::move(entry);
        }
    }
    void Keep(std::filesystem::path entry) {
        if (firstKept.empty()) {
            firstKept = entry;
        }
        if (kept != nullptr) {
            kept->push_back(std::move(entry));
        }
    }
};

// Bottom up, so this walk is its own: every folder is emptied before it
// goes. False when something below `relative` stayed.
bool RemoveTree(int folderFd, const std::string& name, const std::filesystem::path& relative, TreeRemoval& removal) {
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    const int why = errno;
    if (why == EBUSY && EntryOnOtherFileSystem(folderFd, name, removal.start)) {
        removal.Keep(relative);  // a file mounted over
        return false;
    }
    if (why != EISDIR) {
        removal.Fail({why, std::generic_category()}, relative);
        return false;
    }
    std::error_code error;
    UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
    if (!folder) {
        removal.Fail(error, relative);
        return false;
    }
    // Judged on the folder opened, so one mounted after a look is caught.
    if (OnOtherFileSystem(folder.get(), removal.start)) {
        removal.Keep(relative);
        return false;
    }
    bool whole = true;
    const std::vector<std::string> children = ListFolder(folder.get(), error);
    if (error) {
        removal.Fail(error, relative);
        whole = false;
    }
    for (const std::string& child : children) {
        whole = RemoveTree(folder.get(), child, relative / child, removal) && whole;
    }
    if (!whole) {
        return false;
    }
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        removal.Fail(LastError(), relative);
        return false;
    }
    return true;
}

}  // namespace

void RemoveTreeAt(int folderFd, const std::string& name, std::error_code& error, std::filesystem::path* failed,
                  std::vector<std::filesystem::path>* keptMounts) {
    error.clear();
    TreeRemoval removal;
    removal.kept = keptMounts;
    if (!ReadStart(folderFd, removal.start, error)) {
        if (failed != nullptr) {
            *failed = name;
        }
        return;
    }
    RemoveTree(folderFd, name, name, removal);
    if (!removal.error && !removal.firstKept.empty()) {
        removal.Fail(FolderChainError::MountPoint, removal.firstKept);
    }
    error = removal.error;
    if (failed != nullptr && error) {
        *failed = removal.failed;
    }
}

bool IsEmptyFolderTree(int folderFd, const std::string& name) {
    std::error_code error;
    const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
    MountPlace start;
    if (!folder || !ReadMountPlace(folderFd, start) || OnOtherFileSystem(folder.get(), start)) {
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

namespace {

// Bottom up too, and it stops at the first entry that holds something,
// leaving the empty folders met before it removed.
bool RemoveEmptyFolders(int folderFd, const std::string& name, const MountPlace& start) {
    {
        std::error_code error;
        const UniqueFd folder = OpenFolderStep(folderFd, name, {}, error);
        if (!folder || OnOtherFileSystem(folder.get(), start)) {
            return false;
        }
        for (const std::string& child : ListFolder(folder.get(), error)) {
            if (!RemoveEmptyFolders(folder.get(), child, start)) {
                return false;
            }
        }
    }
    return ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool RemoveEmptyFolderTree(int folderFd, const std::string& name) {
    MountPlace start;
    return ReadMountPlace(folderFd, start) && RemoveEmptyFolders(folderFd, name, start);
}

}  // namespace Gloamvale::Core::Os
