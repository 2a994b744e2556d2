/*
 * Writes files only their owner may read, into a folder that is checked and then held open by
 * descriptor. CreateDirectory makes any missing folders, with the last one at 0700.
 * OpenOwnerPrivateDirectory then opens that folder without following a link at its name, and
 * TightenOwnerPrivateDirectory checks the open descriptor and sets 0700. WriteFileAtomicAt writes
 * relative to that same descriptor, so the folder that was checked is the one written in.
 * WriteOwnerPrivateFileBelow reaches its folder through OpenFolderChain instead, then tightens it
 * and writes the same way.
 */
#include "core/os/owner_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os/atomic_file.h"
#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core::Os {
namespace {

// The opened folder must be a directory of the caller (or root); it is
// tightened to 0700 through the descriptor, which only its owner can do.
std::error_code TightenOwnerPrivateDirectory(int dirFd) {
    struct stat info {};
    if (::fstat(dirFd, &info) != 0) {
        return LastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    // The check uses fstat on the open descriptor, so the owner judged belongs to the very folder
    // the write will use.
    if (!OwnedByCallerOrRoot(info)) {
        return std::make_error_code(std::errc::permission_denied);
    }
    // The 07777 mask keeps the setuid, setgid and sticky bits. A folder at 0755, or at 02700, is
    // reset to 0700. A folder already at exactly 0700 needs no fchmod.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(dirFd, 0700) != 0) {
        return LastError();
    }
    return {};
}

// Opens the folder without following a symlink at its own name, checks the
// opened folder's owner and tightens its mode through the descriptor.
std::error_code OpenOwnerPrivateDirectory(const std::filesystem::path& dir, UniqueFd& opened) {
    // O_NOFOLLOW refuses a link only at the last name. Links among the ancestors are still
    // followed.
    opened = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        // ELOOP/ENOTDIR: a symlink or something else in the folder's place.
        return LastError();
    }
    return TightenOwnerPrivateDirectory(opened.get());
}

std::error_code CreateDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty()) {
        // Ancestors are made first so that the mkdir below does not fail with ENOENT.
        error = CreateFoldersWithMode(parent);
        if (error) {
            return error;
        }
    }
    // EEXIST passes whether the name holds a folder, a file or a link. The open and fstat that
    // come after decide which of these is accepted.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return LastError();
    }
    return {};
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    // For a bare name such as "token" the parent is empty, so "." is used. mkdir(".") then fails
    // with EEXIST, and the current folder is opened.
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::error_code MakeOwnerPrivateDirectory(const std::filesystem::path& dir) {
    if (std::error_code error = CreateDirectory(dir)) {
        return error;
    }
    UniqueFd opened;
    return OpenOwnerPrivateDirectory(dir, opened);
}

std::error_code WriteOwnerPrivateFile(const std::filesystem::path& target, std::string_view bytes) {
    const std::string name = target.filename().string();
    // The name is checked before any folder is created, so a refused name leaves the disk
    // unchanged.
    if (!IsEntryName(name)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const std::filesystem::path folder = FolderOf(target);
    if (std::error_code error = CreateDirectory(folder)) {
        return error;
    }
    UniqueFd dir;
    if (std::error_code error = OpenOwnerPrivateDirectory(folder, dir)) {
        return error;
    }
    return WriteFileAtomicAt(dir.get(), name, bytes, kOwnerPrivateWrite);
}

std::error_code WriteOwnerPrivateFileBelow(const std::filesystem::path& base, const std::filesystem::path& below,
                                           std::string_view name, std::string_view bytes,
                                           std::filesystem::path* failedFolder) {
    std::error_code error;
    const UniqueFd dir = OpenFolderChain(base, below, {.createMode = 0700, .checkBase = true, .tightenOwnFolders = true, .callersOwn = true},
                                         error, failedFolder);
    if (!dir) {
        return error;
    }
    if (!(error = TightenOwnerPrivateDirectory(dir.get()))) {
        error = WriteFileAtomicAt(dir.get(), name, bytes, kOwnerPrivateWrite);
    }
    // This is reached only after the chain opened, so it replaces any folder the chain named with
    // the last folder itself.
    if (error && failedFolder != nullptr) {
        *failedFolder = base / below;
    }
    return error;
}

}  // namespace Gloamvale::Core::Os
