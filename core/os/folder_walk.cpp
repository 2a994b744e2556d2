#include "core/os/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/closed_to_others.h"
#include "core/os/folder_rules.h"
#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

// Whether the owner of a folder passes `check`; the rest of the rule is
// CheckChainFolder's.
bool OwnerPasses(const struct stat& info, FolderCheck check) {
    switch (check) {
        case FolderCheck::None:
            return true;
        case FolderCheck::ClosedToOthers:
            return OwnedByCallerOrRoot(info);
        case FolderCheck::OwnedByCaller:
            return info.st_uid == ::geteuid();
        case FolderCheck::WrittenForCaller:
            return info.st_uid == ::geteuid() || SharedRootStickyFolder(info);
    }
    return false;
}

constexpr int kWalkFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kWalkSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why `name` could not be opened: a link is told apart from "not a folder"
// (which O_DIRECTORY makes of it), and with a check another account's folder
// that the caller may not even open says whose it is rather than "Permission
// denied".
std::error_code WhyNotOpened(int atFd, const std::string& name, FolderCheck check) {
    const std::error_code opened = LastError();
    struct stat info {};
    if (::fstatat(atFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return opened;
    }
    if (S_ISLNK(info.st_mode)) {
        return check == FolderCheck::None ? std::make_error_code(std::errc::too_many_symbolic_link_levels)
                                          : std::error_code(FolderChainError::SymbolicLink);
    }
    if (S_ISDIR(info.st_mode) && !OwnerPasses(info, check)) {
        return FolderChainError::ForeignOwner;
    }
    return opened;
}

// Through the descriptor, so the folder checked is the one changed; one that
// cannot be changed stays refused.
std::error_code TightenOwnFolder(int fd, struct stat& info, bool modeOnly) {
    if (!S_ISDIR(info.st_mode) || !OwnedByCallerOrRoot(info) ||
        JudgeClosedToOthers(fd, info) != Refusal::OpenToOthers) {
        return {};
    }
    if (modeOnly && ReadAccessAcl(fd, ::geteuid()).namedWriter) {
        return {};  // left as it is, for the check to refuse
    }
    if (::fchmod(fd, info.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
        return FolderChainError::OpenToOthers;
    }
    return ::fstat(fd, &info) == 0 ? std::error_code() : LastError();
}

std::error_code CheckOpenedFolder(int fd, const FolderStep& step) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    if (step.tightenOwnFolders) {
        if (std::error_code tightened = TightenOwnFolder(fd, info, step.tightenModeOnly)) {
            return tightened;
        }
    }
    if (std::error_code refused = CheckChainFolder(fd, info)) {
        return refused;
    }
    if (!OwnerPasses(info, step.check)) {
        return FolderChainError::ForeignOwner;
    }
    return {};
}

// The names of `relative`, "." and empty ones dropped; false for an absolute
// path or a ".." element the walk may not take.
bool SplitNames(const std::filesystem::path& relative, bool walksUp, std::vector<std::string>& names) {
    names.clear();
    if (relative.has_root_path()) {
        return false;
    }
    for (const std::filesystem::path& element : relative) {
        const std::string& text = element.native();
        if (text.empty() || text == ".") {
            continue;
        }
        if (text == ".." && !walksUp) {
            return false;
        }
        names.push_back(text);
    }
    return true;
}

}  // namespace

UniqueFd MakeFolderExactly(int atFd, const char* name, mode_t mode, std::error_code& error) {
    error.clear();
    if (::mkdirat(atFd, name, mode) != 0) {
        if (errno != EEXIST) {
            error = LastError();
        }
        return {};
    }
    // The umask only takes bits away; the mode named is set on the folder made.
    UniqueFd made(::openat(atFd, name, kWalkFolderFlags));
    if (!made) {
        error = LastError();
        return {};
    }
    if (::fchmod(made.get(), mode) != 0) {
        error = LastError();
        return {};
    }
    return made;
}

UniqueFd OpenFolderStep(int atFd, const std::string& name, const FolderStep& step, std::error_code& error) {
    error.clear();
    UniqueFd folder;
    if (step.create) {
        // The folder made is used as it was opened to set its mode.
        folder = MakeFolderExactly(atFd, name.c_str(), step.createMode, error);
        if (error) {
            return {};
        }
    }
    if (!folder) {
        folder = UniqueFd(::openat(atFd, name.c_str(), step.searchOnly ? kWalkSearchFlags : kWalkFolderFlags));
    }
    if (!folder) {
        error = WhyNotOpened(atFd, name, step.check);
        return {};
    }
    if (step.check != FolderCheck::None) {
        if ((error = CheckOpenedFolder(folder.get(), step))) {
            return {};
        }
    }
    return folder;
}

bool SplitBelowRoot(const std::filesystem::path& relative, std::vector<std::string>& elements) {
    return SplitNames(relative, false, elements) && !elements.empty();
}

UniqueFd OpenFolderBelow(int rootFd, const std::filesystem::path& relative, const FolderStep& step,
                         std::error_code& error, std::filesystem::path* failedFolder) {
    std::vector<std::string> names;
    if (!SplitNames(relative, step.walksUp, names)) {
        error = std::make_error_code(std::errc::invalid_argument);
        if (failedFolder != nullptr) {
            *failedFolder /= relative;
        }
        return {};
    }
    UniqueFd folder(::openat(rootFd, ".", step.searchOnly ? kWalkSearchFlags : kWalkFolderFlags));
    if (!folder) {
        error = LastError();
        return {};
    }
    std::filesystem::path walked;
    for (const std::string& name : names) {
        walked /= name;
        folder = OpenFolderStep(folder.get(), name, step, error);
        if (!folder) {
            if (failedFolder != nullptr) {
                *failedFolder /= walked;
            }
            return {};
        }
    }
    error.clear();
    return folder;
}

}  // namespace Gloamvale::Core::Os
