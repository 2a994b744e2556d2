/*
 * Opens folders by path under one of four FolderRule policies, and works by name from an open
 * folder descriptor. OpenFolder routes the rules as follows: NoLinkAtEnd to a single
 * OpenFolderStep on the normalized path, AsNamed to a plain open, MadeIfMissing to OpenClosedPath
 * and CallersOwn to OpenFolderChain. OpenEntryFolderBelow splits a relative entry path into the
 * folder to walk and the final name. The removal helpers then act on that name through unlinkat,
 * so only the entry itself is ever taken.
 */
#include "core/os/root_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/os/folder_chain.h"
#include "core/os/folder_walk.h"
#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

// A trailing separator would make the kernel follow a link at the last
// element; the folder is named without one.
UniqueFd OpenWithNoLinkAtEnd(const std::filesystem::path& path, std::error_code& error) {
    // For example, "dir/linked/." normalizes to "dir/linked/" and is cut to "dir/linked", so the
    // link is judged as itself (ELOOP). "/" has no relative path and stays as it is.
    std::filesystem::path folder = path.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return OpenFolderStep(AT_FDCWD, folder.string(), {}, error);
}

}  // namespace

UniqueFd OpenFolder(const std::filesystem::path& path, FolderRule rule, std::error_code& error,
                    std::filesystem::path* failedFolder) {
    UniqueFd opened;
    switch (rule) {
        case FolderRule::NoLinkAtEnd:
            opened = OpenWithNoLinkAtEnd(path, error);
            break;
        case FolderRule::AsNamed:
            // Follows links everywhere. O_DIRECTORY makes a plain file fail with ENOTDIR.
            opened = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // LastError is read straight after open, before anything else can change errno.
            error = opened ? std::error_code() : LastError();
            break;
        case FolderRule::MadeIfMissing: {
            ClosedPath made =
                OpenClosedPath(path, {.check = FolderCheck::None, .createMissing = true, .createMode = 0755});
            error = made.error;
            if (!made.folder && failedFolder != nullptr) {
                *failedFolder = made.failedFolder;
            }
            // Returns early so that the folder the walk reported is kept, rather than the whole
            // path.
            return std::move(made.folder);
        }
        case FolderRule::CallersOwn:
            return OpenFolderChain(path, {}, {.createMode = 0755, .checkBase = true, .callersOwn = true}, error,
                                   failedFolder);
    }
    // Only NoLinkAtEnd and AsNamed reach this point, and for them the whole path is named as
    // failed.
    if (!opened && failedFolder != nullptr) {
        *failedFolder = path;
    }
    return opened;
}

// "a/b.txt" gives "a", and "/x" gives "/". "b.txt" gives ".".
std::filesystem::path ParentOrCurrent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

EntryBelow OpenEntryFolderBelow(int rootFd, const std::filesystem::path& relative, const FolderStep& step,
                                std::error_code& error) {
    std::vector<std::string> elements;
    // The tests show that ".", "/etc" and "config/../config" are refused here with EINVAL.
    if (!SplitBelowRoot(relative, elements)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    std::filesystem::path parent;
    // Joins every element but the last. "./config//launcher.json" gives the parent "config" and
    // the name "launcher.json". A single element leaves the parent empty, which opens the root
    // itself.
    for (std::size_t index = 0; index + 1 < elements.size(); ++index) {
        parent /= elements[index];
    }
    EntryBelow entry;
    entry.folder = OpenFolderBelow(rootFd, parent, step, error);
    if (entry.folder) {
        // On failure the name stays empty.
        entry.name = elements.back();
    }
    return entry;
}

bool RemoveFileAt(int folderFd, const std::string& name, std::error_code& error) {
    // Cleared first, so success and a missing entry both leave no error behind.
    error.clear();
    if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        error = LastError();
    }
    return false;
}

bool RemoveEntryAt(int folderFd, const std::string& name, std::error_code& error) {
    if (RemoveFileAt(folderFd, name, error)) {
        return true;
    }
    // Only EISDIR moves on to a folder removal. Any other failure, or a missing entry, ends here.
    if (error != std::errc::is_a_directory) {
        return false;
    }
    error.clear();
    // AT_REMOVEDIR removes only an empty folder; otherwise it fails with ENOTEMPTY.
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        error = LastError();
    }
    return false;
}

}  // namespace Gloamvale::Core::Os
