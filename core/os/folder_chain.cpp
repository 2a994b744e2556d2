#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/os/closed_to_others.h"
#include "core/os/folder_walk.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"

namespace Gloamvale::Core::Os {
namespace {

// A base the caller named is opened as named, a link in it followed.
constexpr int kBaseFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxLinks = 40;

constexpr FolderStep kClosedPathStep{.check = FolderCheck::ClosedToOthers, .searchOnly = true};

// The names still to walk of a path, last first, so that a link's target can
// be put in front of the rest.
void PushNames(std::vector<std::string>& pending, const std::filesystem::path& names) {
    std::vector<std::string> forward;
    for (const std::filesystem::path& name : names.relative_path()) {
        forward.push_back(name.string());
    }
    pending.insert(pending.end(), forward.rbegin(), forward.rend());
}

// The target of the link `name` in `folderFd`, a folder that passed. Only a
// link of the caller's or root's is followed: any account may leave one in a
// root-owned sticky folder such as /tmp, and re-point it at will (the rule
// the kernel's protected_symlinks applies there, which a walk one name at a
// time does not get).
std::error_code ReadOwnLinkAt(int folderFd, const std::string& name, std::string& target) {
    const std::error_code unreadable = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
        return unreadable;
    }
    if (!OwnedByCallerOrRoot(info)) {
        return FolderChainError::SymbolicLink;
    }
    // A link's size can understate its target (the kernel's /proc links,
    // the held folders' paths, say 64): the buffer grows until it fits.
    std::size_t size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096);
    for (int attempt = 0; attempt < 4; ++attempt, size *= 16) {
        target.assign(size + 1, '\0');
        const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
        if (length <= 0) {
            return unreadable;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return {};
        }
    }
    return unreadable;
}

// Opens `base` as OpenFolderChain's options say; on a refusal `current`
// becomes the folder refused.
UniqueFd OpenBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    if (!options.checkBase) {
        UniqueFd fd(::open(current.c_str(), kBaseFolderFlags));
        error = fd ? std::error_code() : LastError();
        return fd;
    }
    std::filesystem::path failed;
    UniqueFd fd = OpenClosedPath(current, error, &failed);
    if (!fd && error != std::errc::no_such_file_or_directory) {
        current = failed;
    }
    return fd;
}

// Without `checkBase` but with `checkAboveBase`: every folder from "/" down
// to the one that holds `current` is judged; a refusal names its folder.
std::error_code RefuseAboveBase(std::filesystem::path& current, const FolderChainOptions& options) {
    if (options.checkBase || !options.checkAboveBase) {
        return {};
    }
    std::error_code why;
    std::filesystem::path above = std::filesystem::absolute(current, why).lexically_normal();
    if (!above.has_filename() && above.has_relative_path()) {
        above = above.parent_path();  // no trailing separator
    }
    std::filesystem::path failed;
    if (!why && !OpenClosedPath(above.parent_path(), why, &failed) && IsFolderChainRefusal(why)) {
        current = failed;
        return why;
    }
    return {};
}

UniqueFd OpenOrCreateBase(std::filesystem::path& current, const FolderChainOptions& options, std::error_code& error) {
    UniqueFd folder = OpenBase(current, options, error);
    if (!folder && options.createMissing && error == std::errc::no_such_file_or_directory) {
        if ((error = CreateFoldersWithMode(current, options.createMode))) {
            return {};
        }
        folder = OpenBase(current, options, error);
    }
    return folder;
}

// Every name of `below` below `base`, created when missing and judged; on
// failure `current` gets the names walked up to the one that failed.
UniqueFd WalkBelowBase(const UniqueFd& base, const std::filesystem::path& below, const FolderChainOptions& options,
                       std::filesystem::path& current, std::error_code& error) {
    std::vector<std::string> names;
    for (const std::filesystem::path& part : below) {
        if (!part.empty() && part != ".") {
            names.push_back(part.string());
        }
    }
    const FolderStep step{.check = options.callersOwn ? FolderCheck::WrittenForCaller : FolderCheck::ClosedToOthers,
                          .create = options.createMissing,
                          .createMode = options.createMode,
                          .tightenOwnFolders = options.tightenOwnFolders};
    std::size_t walked = 0;
    UniqueFd folder = WalkFolders(base.get(), names, step, error, &walked);
    for (std::size_t index = 0; !folder && index <= walked && index < names.size(); ++index) {
        current /= names[index];
    }
    return folder;
}

}  // namespace

std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : dir) {
        prefix /= part;
        std::error_code error;
        if (MakeFolderExactly(AT_FDCWD, prefix.c_str(), mode, error)) {
            continue;
        }
        if (error) {
            return error;
        }
        if (struct stat info {}; ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    return {};
}

UniqueFd OpenClosedPath(const std::filesystem::path& path, std::error_code& error, std::filesystem::path* failedFolder,
                        std::filesystem::path* resolvedPath) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return {};
    }
    std::filesystem::path shown("/");
    const auto fail = [&](std::error_code why, const std::filesystem::path& where) {
        error = why;
        if (failedFolder != nullptr) {
            *failedFolder = where;
        }
        return UniqueFd{};
    };
    std::vector<std::string> pending;
    PushNames(pending, absolute);
    UniqueFd folder = OpenFolderStep(AT_FDCWD, "/", kClosedPathStep, error);
    if (!folder) {
        return fail(error, shown);
    }
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        const std::filesystem::path next = name == ".." ? shown.parent_path() : shown / name;
        UniqueFd opened = OpenFolderStep(folder.get(), name, kClosedPathStep, error);
        if (opened) {
            folder = std::move(opened);
            shown = next;
            continue;
        }
        if (error != FolderChainError::SymbolicLink) {
            return fail(error, next);
        }
        std::string target;
        if (const std::error_code refused = ReadOwnLinkAt(folder.get(), name, target)) {
            return fail(refused, next);
        }
        if (++links > kMaxLinks) {
            return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels), next);
        }
        if (target.front() == '/') {
            shown = "/";
            if (!(folder = OpenFolderStep(AT_FDCWD, "/", kClosedPathStep, error))) {
                return fail(error, shown);
            }
        }
        PushNames(pending, target);
    }
    // The caller works in the folder itself: a descriptor that can read it.
    UniqueFd readable = WalkFolders(folder.get(), {}, FolderStep{}, error);
    if (!readable) {
        return fail(error, shown);
    }
    if (resolvedPath != nullptr) {
        *resolvedPath = shown;
    }
    return readable;
}

UniqueFd OpenFolderChain(const std::filesystem::path& base, const std::filesystem::path& below,
                         const FolderChainOptions& options, std::error_code& error,
                         std::filesystem::path* failedFolder) {
    std::filesystem::path current = base.empty() ? std::filesystem::path(".") : base;
    UniqueFd folder;
    if (!(error = RefuseAboveBase(current, options))) {
        UniqueFd opened = OpenOrCreateBase(current, options, error);
        if (opened && options.callersOwn) {
            // The base is judged again through its descriptor, as the walk's own folders are.
            opened = OpenFolderStep(opened.get(), ".", {.check = FolderCheck::WrittenForCaller}, error);
        }
        if (opened) {
            folder = WalkBelowBase(opened, below, options, current, error);
        }
    }
    if (!folder && failedFolder != nullptr) {
        *failedFolder = current;
    }
    return folder;
}

}  // namespace Gloamvale::Core::Os
