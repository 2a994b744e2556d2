/*
 * Defines the "folder-chain" error category and turns refusals into codes and text. RefusalError
 * maps a Refusal from JudgeClosedToOthers onto a FolderChainError, and CheckChainFolder rejects a
 * non-directory before that judgment. FolderErrorText, FolderErrorClause and RefusedFolderLine
 * then build ever longer wording from a code and the folder it names. Codes from other categories
 * keep their own message.
 */
#include "core/os/folder_rules.h"

#include "core/os/closed_to_others.h"
#include "core/path_output.h"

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
            case FolderChainError::SharedFolder:
                return RefusalText(Refusal::SharedFolder);
            case FolderChainError::MountPoint:
                return "another file system is mounted there";
        }
        // Reached for an integer that matches no FolderChainError.
        return "refused folder";
    }
};

// What to do about a mount at `folder`, naming the folder that holds it (the
// install's "Packages" for a mount at "Packages/mods", the install folder
// for one at "Rollback"), where the refusal is about.
std::string MountRemedy(const std::filesystem::path& folder) {
    std::filesystem::path named = folder.lexically_normal();
    // A trailing separator leaves an empty filename; dropping it makes the parent step below reach
    // the holding folder. For "/g/Packages/mods/" the holder is "Packages", giving "; unmount it
    // or move it out of the" quoted "Packages" "folder"; a bare "mods" has no holder and gets ";
    // unmount it".
    if (!named.has_filename()) {
        named = named.parent_path();
    }
    const std::filesystem::path holder = named.parent_path().filename();
    if (holder.empty()) {
        return "; unmount it";
    }
    return "; unmount it or move it out of the " + FormatQuotedPath(holder) + " folder";
}

}  // namespace

const std::error_category& FolderChainCategory() {
    // There is a single instance, since std::error_category compares by address;
    // IsFolderChainRefusal and every `error == FolderChainError::...` test rely on it.
    static const FolderChainCategoryImpl category;
    return category;
}

// Found by argument-dependent lookup when a FolderChainError becomes a std::error_code, as
// RefusalError's returns do.
std::error_code make_error_code(FolderChainError error) { return {static_cast<int>(error), FolderChainCategory()}; }

bool IsFolderChainRefusal(const std::error_code& error) { return error.category() == FolderChainCategory(); }

std::error_code CheckChainFolder(int fd, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    return RefusalError(JudgeClosedToOthers(fd, info));
}

std::error_code RefusalError(Refusal why) {
    switch (why) {
        case Refusal::None:
            return {};
        case Refusal::AnotherAccount:
            return FolderChainError::ForeignOwner;
        case Refusal::Link:
            return FolderChainError::SymbolicLink;
        case Refusal::SharedFolder:
            return FolderChainError::SharedFolder;
        case Refusal::OpenToOthers:
            // Falls through to OpenToOthers, as does any Refusal value not listed.
            break;
    }
    return FolderChainError::OpenToOthers;
}

std::string FolderErrorText(const std::error_code& error, const std::filesystem::path& folder) {
    struct stat info {};
    // stat, not lstat: a refused folder is never a link itself, but it may
    // be named through a held descriptor's /proc link.
    if (error == FolderChainError::ForeignOwner && ::stat(folder.c_str(), &info) == 0) {
        return RefusalText(Refusal::AnotherAccount, info.st_uid);
    }
    if (error == FolderChainError::MountPoint) {
        return error.message() + MountRemedy(folder);
    }
    return error.message();
}

std::string FolderErrorClause(const std::error_code& error, const std::filesystem::path& folder) {
    // This clause carries no remedy. For example: Logs "/g/Logs" has another file system mounted
    // there; nothing was written there.
    if (error == FolderChainError::MountPoint) {
        return "has another file system mounted there";
    }
    const std::string text = FolderErrorText(error, folder);
    // The ForeignOwner wording is used as the whole clause; the other wordings are prefixed with
    // "is".
    return error == FolderChainError::ForeignOwner ? text : "is " + text;
}

std::string RefusedFolderLine(std::string_view what, const std::error_code& error,
                              const std::filesystem::path& folder) {
    return std::string(what) + " \"" + folder.string() + "\" " + FolderErrorClause(error, folder) +
           "; nothing was written there.";
}

}  // namespace Gloamvale::Core::Os
