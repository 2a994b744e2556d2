/*
 * Opens an install root by walking from "/" through OpenClosedPath and then holding the root only
 * when its owner is the effective user. The result also keeps the held parent folder and the
 * root's name, so later steps act on that entry through descriptors rather than a path.
 * RootStillInPlace checks that the entry now at that name is still the held root, and
 * RemoveInstallRoot removes it only after that check. DuplicateOpenedInstall gives a second,
 * close-on-exec set of descriptors, and the message helpers turn a refusal or error into one line.
 */
#include "core/os/install_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/os/held_entries.h"
#include "core/os/last_error.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {

OpenedInstall OpenInstallRoot(const std::filesystem::path& installRoot, const InstallRootOptions& options) {
    OpenedInstall opened;
    // holdParent is always set, so parent and name are available to RootStillInPlace and
    // RemoveInstallRoot.
    ClosedPath walked = OpenClosedPath(installRoot, {.refuseSharedFolders = options.refuseSharedFolders,
                                                     .holdParent = true,
                                                     .holdAncestors = options.holdAncestors});
    UniqueFd root = std::move(walked.folder);
    opened.error = walked.error;
    opened.resolved = std::move(walked.resolved);
    // A reference into `walked`, which lives to the end of the function; failedFolder itself is
    // never moved out, so it is still valid below.
    const std::filesystem::path& failed = walked.failedFolder;
    opened.parent = std::move(walked.parent.folder);
    opened.parentPath = std::move(walked.parent.path);
    opened.name = std::move(walked.parent.name);
    opened.linked = walked.parent.link;
    opened.ancestors = std::move(walked.ancestors);
    if (!root) {
        // Only a refusal of the rule fills `check`; a missing or unreadable folder leaves only
        // `error` set.
        if (IsFolderChainRefusal(opened.error)) {
            opened.check = {true, failed, FolderErrorText(opened.error, failed)};
        }
        return opened;
    }
    struct stat info {};
    // The owner is judged on the held descriptor, so it is the very folder that gets held, not
    // whatever the path names later.
    if (::fstat(root.get(), &info) != 0) {
        opened.error = std::error_code(errno, std::generic_category());
        return opened;
    }
    // On a foreign owner the local `root` closes on return, so `opened.root` stays empty while
    // `parent` stays held.
    if (info.st_uid != ::geteuid()) {
        opened.check = {true, installRoot, RefusalText(Refusal::AnotherAccount, info.st_uid)};
        opened.error = make_error_code(FolderChainError::ForeignOwner);
        return opened;
    }
    opened.root = std::move(root);
    return opened;
}

bool RootStillInPlace(const OpenedInstall& opened) {
    struct stat entry {};
    struct stat held {};
    std::error_code ignored;
    // False without both descriptors or when either stat fails: an entry that cannot be checked
    // counts as moved.
    return opened.root && opened.parent && StatEntryAt(opened.parent.get(), opened.name, false, entry, ignored) &&
           ::fstat(opened.root.get(), &held) == 0 && SameFile(entry, held);
}

std::error_code RemoveInstallRoot(const OpenedInstall& opened) {
    // ESTALE also covers an OpenedInstall that holds no root or parent.
    if (!RootStillInPlace(opened)) {
        return {ESTALE, std::generic_category()};
    }
    // Removes by name in the held parent; a folder that is not empty fails here with ENOTEMPTY and
    // stays.
    if (::unlinkat(opened.parent.get(), opened.name.c_str(), AT_REMOVEDIR) != 0) {
        return LastError();
    }
    return {};
}

std::string InstallPathRefusalMessage(std::string_view action, const InstallPathCheck& check) {
    return std::string(action) + " refused the folder " + FormatQuotedPath(check.folder) + ": " + check.why + ".";
}

OpenedInstall DuplicateOpenedInstall(const OpenedInstall& opened) {
    const auto duplicate = [](const UniqueFd& fd) {
        // An empty descriptor stays empty instead of being duplicated.
        return fd ? UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)) : UniqueFd();
    };
    OpenedInstall copy;
    copy.root = duplicate(opened.root);
    // errno is read right after the root's duplicate and before the parent's, so it is the root's
    // failure, e.g. EMFILE; otherwise the original error is kept.
    copy.error = opened.root && !copy.root ? std::error_code(errno, std::generic_category()) : opened.error;
    copy.check = opened.check;
    copy.resolved = opened.resolved;
    copy.parent = duplicate(opened.parent);
    copy.parentPath = opened.parentPath;
    copy.name = opened.name;
    copy.linked = opened.linked;
    for (const HeldFolder& ancestor : opened.ancestors) {
        copy.ancestors.push_back({duplicate(ancestor.folder), ancestor.path});
    }
    return copy;
}

std::string OpenInstallFailureMessage(std::string_view action, const std::filesystem::path& installRoot,
                                      const OpenedInstall& opened) {
    // A recorded refusal takes precedence over any error text.
    if (opened.check.refused) {
        return InstallPathRefusalMessage(action, opened.check);
    }
    return InstallFolderFailureMessage(action, installRoot, opened.error);
}

std::string InstallFolderFailureMessage(std::string_view action, const std::filesystem::path& folder,
                                        const std::error_code& error) {
    // A FolderChainError is worded as a refusal with FolderErrorText; any other error uses the
    // system's message.
    if (IsFolderChainRefusal(error)) {
        return InstallPathRefusalMessage(action,
                                         {.refused = true, .folder = folder, .why = FolderErrorText(error, folder)});
    }
    return std::string(action) + " could not open the folder " + FormatQuotedPath(folder) + ": " + error.message() +
           ".";
}

std::string InstallEntryFailureMessage(std::string_view action, int rootFd, const std::filesystem::path& installRoot,
                                       const std::filesystem::path& entry, const std::error_code& error) {
    const std::filesystem::path path = installRoot / entry;
    struct stat info {};
    // Looked up across the mount: what is named is what is mounted there.
    if (error == FolderChainError::MountPoint && ::fstatat(rootFd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(info.st_mode)) {
        return std::string(action) + " refused the file " + FormatQuotedPath(path) + ": " +
               FolderErrorText(error, path) + ".";
    }
    return InstallFolderFailureMessage(action, path, error);
}

}  // namespace Gloamvale::Core::Os
