/*
 * Resolves the per-user handoff folder and writes files into it owner-private.
 * ResolveSessionHandoffLocation computes the absolute base and the folder below it, and both the
 * directory helper and the writer rely on it. The writer recomputes that location on every call.
 * When the target's parent is exactly that folder, it asks the core writer to check each folder
 * from the base down; otherwise it checks only the file's own folder. The separate permission
 * helper tightens an existing folder or regular file.
 */
#include "handoff/session_handoff_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/install_folder_names.h"
#include "core/os/closed_to_others.h"
#include "core/os/owner_private_file.h"
#include "core/os/unique_fd.h"
#include "core/os/user_folders.h"

namespace Gloamvale::Handoff {

namespace {

const std::filesystem::path kBelowBase = std::filesystem::path("Gloamvale") / Core::InstallFolderNames::kSessionHandoff;

}  // namespace

SessionHandoffLocation ResolveSessionHandoffLocation() {
    std::filesystem::path base = Core::Os::LocalAppDataFolder();
    if (base.empty()) {
        // Never the shared /tmp: the private per-user stand-in, or the
        // working folder.
        base = Core::Os::PrivateTempFolder();
    }
    std::error_code error;
    // With no base at all, the working folder is used. Either way, the result is absolute at this
    // point.
    base = base.empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(base, error);
    if (error || base.empty()) {
        return {};
    }
    base = base.lexically_normal();
    // Drops the empty last element left by a trailing separator. For example,
    // "/home/u/.local/share/" becomes "/home/u/.local/share", while the root "/" is left as is.
    if (base.has_relative_path() && !base.has_filename()) {
        base = base.parent_path();  // no trailing separator
    }
    return {base, base / kBelowBase};
}

std::filesystem::path SessionHandoffDirectory() { return ResolveSessionHandoffLocation().directory; }

bool ApplyOwnerPrivateAcl(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        // MakeOwnerPrivateDirectory's result is negated, so a falsy result counts as success.
        return !Core::Os::MakeOwnerPrivateDirectory(path);
    }
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    // O_NOFOLLOW refuses a symlink swapped in after lstat, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. The fstat on the descriptor re-checks what was actually opened.
    const Core::Os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Only its owner can set the mode: another user's file is refused.
    return file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && Core::Os::OwnedByCallerOrRoot(info) &&
           ::fchmod(file.get(), 0600) == 0;
}

std::error_code WriteOwnerPrivateFileOrSayWhy(const std::filesystem::path& path, std::string_view text,
                                              std::filesystem::path& failedFolder) {
    failedFolder.clear();
    if (!path.is_absolute()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const SessionHandoffLocation location = ResolveSessionHandoffLocation();
    // The comparison is lexical, so a parent written with "." or ".." components does not match.
    // Such a path takes the single-folder branch below.
    if (!location.directory.empty() && path.parent_path() == location.directory) {
        return Core::Os::WriteOwnerPrivateFileBelow(location.base, kBelowBase, path.filename().string(), text,
                                                    &failedFolder);
    }
    const std::error_code error = Core::Os::WriteOwnerPrivateFile(path, text);
    if (error) {
        // When the core writer gives no folder, the file's own folder is named as the refused one.
        failedFolder = path.parent_path();
    }
    return error;
}

bool WriteOwnerPrivateFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path failedFolder;
    return !WriteOwnerPrivateFileOrSayWhy(path, text, failedFolder);
}

}  // namespace Gloamvale::Handoff
