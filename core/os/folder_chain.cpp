#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
                return "belongs to another account";
            case FolderChainError::OpenToOthers:
                return RefusalText(Refusal::OpenToOthers);
            case FolderChainError::SymbolicLink:
                return RefusalText(Refusal::Link);
        }
        return "refused folder";
    }
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Folders on the way down from "/" need only be searchable.
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxLinks = 40;

std::error_code CheckOpened(int fd, struct stat& info) {
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    return CheckChainFolder(fd, info);
}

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

std::error_code CheckChainFolder(int fd, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    switch (JudgeClosedToOthers(fd, info)) {
        case Refusal::None:
            return {};
        case Refusal::AnotherAccount:
            return FolderChainError::ForeignOwner;
        case Refusal::Link:
            return FolderChainError::SymbolicLink;
        case Refusal::OpenToOthers:
            break;
    }
    return FolderChainError::OpenToOthers;
}

std::string FolderErrorText(const std::error_code& error, const std::filesystem::path& folder) {
    struct stat info {};
    if (error == FolderChainError::ForeignOwner && ::lstat(folder.c_str(), &info) == 0) {
        return RefusalText(Refusal::AnotherAccount, info.st_uid);
    }
    return error.message();
}

std::string FolderErrorClause(const std::error_code& error, const std::filesystem::path& folder) {
    const std::string text = FolderErrorText(error, folder);
    return error == FolderChainError::ForeignOwner ? text : "is " + text;
}

UniqueFd OpenClosedPath(const std::filesystem::path& path, std::error_code& error,
                        std::filesystem::path* failedFolder) {
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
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
    std::vector<std::string> pending;  // the names still to walk, last first
    const auto push = [&pending](const std::filesystem::path& names) {
        std::vector<std::string> forward;
        for (const std::filesystem::path& name : names.relative_path()) {
            forward.push_back(name.string());
        }
        pending.insert(pending.end(), forward.rbegin(), forward.rend());
    };
    push(absolute);
    struct stat info {};
    UniqueFd folder(::open("/", kPathFlags));
    if (!folder) {
        return fail(LastError(), shown);
    }
    if (std::error_code refused = CheckOpened(folder.get(), info)) {
        return fail(refused, shown);
    }
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            continue;
        }
        const std::filesystem::path next = name == ".." ? shown.parent_path() : shown / name;
        UniqueFd opened(::openat(folder.get(), name.c_str(), kPathFlags));
        if (!opened) {
            const std::error_code why = LastError();
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
                return fail(why, next);
            }
            // A link in a folder that passed: only the caller or root could have put it there.
            std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
            const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || ++links > kMaxLinks) {
                return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels), next);
            }
            target.resize(static_cast<std::size_t>(length));
            if (target.front() == '/') {
                folder = UniqueFd(::open("/", kPathFlags));
                shown = "/";
                if (!folder) {
                    return fail(LastError(), shown);
                }
            }
            push(target);
            continue;
        }
        if (std::error_code refused = CheckOpened(opened.get(), info)) {
            return fail(refused, next);
        }
        folder = std::move(opened);
        shown = next;
    }
    // The caller works in the folder itself: a descriptor that can read it.
    UniqueFd readable(::openat(folder.get(), ".", kFolderFlags));
    if (!readable) {
        return fail(LastError(), shown);
    }
    error.clear();
    return readable;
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

    const auto openBase = [&](std::error_code& why) {
        if (!options.checkBase) {
            UniqueFd fd(::open(current.c_str(), kFolderFlags));
            why = fd ? std::error_code() : LastError();
            return fd;
        }
        std::filesystem::path failed;
        UniqueFd fd = OpenClosedPath(current, why, &failed);
        if (!fd && why != std::errc::no_such_file_or_directory) {
            current = failed;
        }
        return fd;
    };
    if (!options.checkBase && options.checkAboveBase) {
        std::error_code why;
        std::filesystem::path above = std::filesystem::absolute(current, why).lexically_normal();
        if (!above.has_filename() && above.has_relative_path()) {
            above = above.parent_path();  // no trailing separator
        }
        std::filesystem::path failed;
        if (!why && !OpenClosedPath(above.parent_path(), why, &failed) && IsFolderChainRefusal(why)) {
            current = failed;
            return fail(why);
        }
    }
    std::error_code opening;
    UniqueFd folder = openBase(opening);
    if (!folder && opening == std::errc::no_such_file_or_directory) {
        if (std::error_code created = CreateFoldersWithMode(current, options.createMode)) {
            return fail(created);
        }
        folder = openBase(opening);
    }
    if (!folder) {
        return fail(opening);
    }
    struct stat info {};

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
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(info.st_mode)) {
                    return fail(FolderChainError::SymbolicLink);
                }
                // Another account's folder that the caller may not even
                // open: whose it is says more than "Permission denied".
                if (S_ISDIR(info.st_mode) && !OwnedByCallerOrRoot(info)) {
                    return fail(FolderChainError::ForeignOwner);
                }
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
        if (options.tightenOwnFolders && S_ISDIR(info.st_mode) && OwnedByCallerOrRoot(info) &&
            JudgeClosedToOthers(next.get(), info) == Refusal::OpenToOthers) {
            // Through the descriptor, so the folder checked is the one changed;
            // one that cannot be changed stays refused.
            if (::fchmod(next.get(), info.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
                return fail(FolderChainError::OpenToOthers);
            }
            if (::fstat(next.get(), &info) != 0) {
                return fail(LastError());
            }
        }
        if (std::error_code refused = CheckChainFolder(next.get(), info)) {
            return fail(refused);
        }
        folder = std::move(next);
    }
    error.clear();
    return folder;
}

}  // namespace Gloamvale::Core::Os
