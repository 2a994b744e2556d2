#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os/closed_to_others.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"

namespace Gloamvale::Core::Os {
namespace {

class FolderChainCategoryImpl : public std::error_category {
public:
    const char* name() const noexcept override { return "folder-chain"; }
    std::string message(int value) const override {
        switch (static_cast<FolderChainError>(value)) {
            case FolderChainError::ForeignOwner:
                return "owned by another user";
            case FolderChainError::OpenToOthers:
                return "writable by another account";
            case FolderChainError::SymbolicLink:
                return "a symbolic link, not a folder";
        }
        return "refused folder";
    }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) {
            // The mode the caller named, whatever the umask.
            if (::chmod(prefix.c_str(), mode) != 0) {
                return LastError();
            }
        } else if (errno != EEXIST) {
            return LastError();
        } else if (struct stat info {}; ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    return {};
}

const std::error_category& FolderChainCategory() {
    static const FolderChainCategoryImpl category;
    return category;
}

std::error_code make_error_code(FolderChainError error) { return {static_cast<int>(error), FolderChainCategory()}; }

bool IsFolderChainRefusal(const std::error_code& error) { return error.category() == FolderChainCategory(); }

std::error_code CheckChainFolder(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (!OwnedByCallerOrRoot(info)) {
        return FolderChainError::ForeignOwner;
    }
    if (OpenToOthers(info)) {
        return FolderChainError::OpenToOthers;
    }
    return {};
}

UniqueFd OpenFolderChain(const std::filesystem::path& base, const std::filesystem::path& below,
                         const FolderChainOptions& options, std::error_code& error,
                         std::filesystem::path* failedFolder) {
    std::filesystem::path current = base.empty() ? std::filesystem::path(".") : base;
    const auto fail = [&](std::error_code why) {
        error = why;
        if (failedFolder != nullptr) {
            *failedFolder = current;
        }
        return UniqueFd{};
    };

    UniqueFd folder(::open(current.c_str(), kFolderFlags));
    if (!folder && errno == ENOENT) {
        if (std::error_code created = CreateFoldersWithMode(current, options.createMode)) {
            return fail(created);
        }
        folder = UniqueFd(::open(current.c_str(), kFolderFlags));
    }
    if (!folder) {
        return fail(LastError());
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        return fail(LastError());
    }
    if (options.checkBase) {
        if (std::error_code refused = CheckChainFolder(info)) {
            return fail(refused);
        }
    }

    for (const std::filesystem::path& part : below) {
        const std::string name = part.string();
        if (name.empty() || name == ".") {
            continue;
        }
        current /= part;
        bool created = ::mkdirat(folder.get(), name.c_str(), options.createMode) == 0;
        if (!created && errno != EEXIST) {
            return fail(LastError());
        }
        UniqueFd next(::openat(folder.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next) {
            const std::error_code opened = LastError();
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                return fail(FolderChainError::SymbolicLink);
            }
            return fail(opened);
        }
        // The mode the caller named, whatever the umask.
        if (created && ::fchmod(next.get(), options.createMode) != 0) {
            return fail(LastError());
        }
        if (::fstat(next.get(), &info) != 0) {
            return fail(LastError());
        }
        if (options.tightenOwnFolders && S_ISDIR(info.st_mode) && OwnedByCallerOrRoot(info) && OpenToOthers(info)) {
            // Through the descriptor, so the folder checked is the one changed;
            // one that cannot be changed stays refused.
            if (::fchmod(next.get(), info.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
                return fail(FolderChainError::OpenToOthers);
            }
            if (::fstat(next.get(), &info) != 0) {
                return fail(LastError());
            }
        }
        if (std::error_code refused = CheckChainFolder(info)) {
            return fail(refused);
        }
        folder = std::move(next);
    }
    error.clear();
    return folder;
}

}  // namespace Gloamvale::Core::Os
