/*
 * Keeps an install folder open as a descriptor and performs the update's file operations relative
 * to it. HoldInstall judges and opens the folder, or ShareHeldInstall duplicates a descriptor
 * already held, and both record the folder's normalized name. Every other function relates a
 * caller's path to that name lexically, refuses it with EPERM when it lies outside or nothing is
 * held, walks from the held descriptor to the folder holding the last name, and acts on that name
 * there, so renaming the install after the hold never redirects a call.
 */
#include "handoff/held_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "core/file_text.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "trust/activation_paths.h"
#include "trust/detached_signature.h"
#include "trust/hash_gate.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;

// `path` relative to `base`, lexically, when it lies below it; "." for
// `base` itself.
std::optional<fs::path> RelativeBelow(const fs::path& path, const fs::path& base) {
    // With base "/d/install", "/d/install/a/b" gives "a/b", the base itself gives ".", and
    // "/d/install/../staging" normalizes to "/d/staging" and gives "../staging", which is refused;
    // an empty result means the two could not be related and is refused too.
    const fs::path relative = path.lexically_normal().lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative;
}

// `path` relative to the held folder, when it lies in the install as named.
std::optional<fs::path> RelativeInside(const HeldInstall& install, const fs::path& path) {
    // Without an open root nothing counts as inside, so every operation on an unheld install fails
    // with EPERM.
    if (!install.root || path.empty()) {
        return std::nullopt;
    }
    return RelativeBelow(path, install.named);
}

// The folder's name as given, without a trailing separator.
fs::path NamedFolder(const fs::path& folder) {
    // "/d/install/" normalizes with an empty filename, so its parent "/d/install" is taken; "/"
    // has no relative path and stays as it is.
    fs::path named = folder.lexically_normal();
    if (!named.has_filename() && named.has_relative_path()) {
        named = named.parent_path();
    }
    return named;
}

// The file at an entry opened inside the install, a link at its name
// followed; none when the walk or the open failed.
Core::Os::UniqueFd OpenHeldFileFollowing(const HeldEntry& entry) {
    // Errors are dropped; the empty descriptor becomes -1 in the callers, which makes their checks
    // fail.
    std::error_code ignored;
    return entry.folder ? Core::Os::OpenRegularFileFollowingAt(entry.folder.get(), entry.name.c_str(), O_RDONLY, ignored)
                        : Core::Os::UniqueFd();
}

// The status of what stands at an entry opened inside the install, a link
// there followed.
bool FollowedEntryStat(const HeldEntry& entry, struct stat& info) {
    std::error_code ignored;
    return entry.folder && Core::Os::StatEntryAt(entry.folder.get(), entry.name, true, info, ignored);
}

std::error_code OutsideTheInstall() { return std::make_error_code(std::errc::operation_not_permitted); }

}  // namespace

std::optional<std::string> HoldInstall(const std::filesystem::path& folder, std::string_view action,
                                       HeldInstall& install) {
    Core::Os::OpenedInstall opened = Core::Os::OpenInstallRoot(folder);
    if (opened.check.refused) {
        return Core::Os::InstallPathRefusalMessage(action, opened.check);
    }
    if (!opened.root) {
        return std::string(action) + " could not open the folder " + Core::FormatQuotedPath(folder) + ": " +
               opened.error.message() + ".";
    }
    // The install is written only on success, so a failed hold leaves an empty HeldInstall empty
    // and it reaches nothing.
    install.named = NamedFolder(folder);
    install.root = std::move(opened.root);
    return std::nullopt;
}

HeldInstall ShareHeldInstall(int folderFd, const std::filesystem::path& named) {
    HeldInstall install;
    if (folderFd >= 0) {
        // The duplicate is close-on-exec, so started programs do not inherit it, and the caller
        // keeps its own descriptor; a negative descriptor leaves the root empty.
        install.root = Core::Os::UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    }
    install.named = NamedFolder(named);
    return install;
}

bool IsHeldInstallRoot(const HeldInstall& install, const std::filesystem::path& path) {
    const std::optional<fs::path> relative = install.root ? RelativeBelow(path, install.named) : std::nullopt;
    return relative && *relative == ".";
}

HeldEntry OpenHeldEntry(const HeldInstall& install, const std::filesystem::path& path) {
    HeldEntry entry;
    const std::optional<fs::path> relative = RelativeInside(install, path);
    if (!relative) {
        entry.error = OutsideTheInstall();
        return entry;
    }
    // Set before the walk, so a walk failing below the install still reports inside;
    // RemoveHeldFile relies on that to tell a missing entry from a refused path.
    entry.inside = true;
    Core::Os::EntryBelow below = Core::Os::OpenEntryFolderBelow(install.root.get(), *relative,
                                                                {.check = Core::Os::FolderCheck::None}, entry.error);
    entry.folder = std::move(below.folder);
    entry.name = std::move(below.name);
    return entry;
}

ReachedFile ReachFile(const HeldInstall& install, const fs::path& path) {
    ReachedFile reached;
    reached.held = OpenHeldEntry(install, path);
    if (reached.held.inside) {
        // dirFd borrows the descriptor owned by `held`, so it is valid only while this ReachedFile
        // lives; a failed walk gives -1.
        reached.dirFd = reached.held.folder ? reached.held.folder.get() : -1;
        reached.name = reached.held.name;
    } else if (!path.empty()) {
        reached.dirFd = AT_FDCWD;
        reached.name = path.string();
    }
    return reached;
}

std::error_code MoveHeldFile(const HeldInstall& install, const fs::path& from, const fs::path& to) {
    const HeldEntry source = OpenHeldEntry(install, from);
    const HeldEntry target = OpenHeldEntry(install, to);
    // Nothing is renamed unless both ends were reached; the source's error is reported first, so
    // an outside source gives EPERM whatever the target.
    if (!source.folder || !target.folder) {
        return source.folder ? target.error : source.error;
    }
    return Core::Os::MoveEntryAt(source.folder.get(), source.name, target.folder.get(), target.name);
}

bool RemoveHeldFile(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (!entry.folder) {
        // A missing folder on the way counts as already removed, but only below the install: a
        // refused path or a link on the way gives false.
        return entry.inside && entry.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    Core::Os::RemoveFileAt(entry.folder.get(), entry.name, error);
    return !error;
}

void RemoveHeldEntryQuietly(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    if (entry.folder) {
        std::error_code ignored;
        Core::Os::RemoveEntryAt(entry.folder.get(), entry.name, ignored);
    }
}

bool HeldEntryExists(const HeldInstall& install, const fs::path& path) {
    const HeldEntry entry = OpenHeldEntry(install, path);
    return entry.folder && Core::Os::EntryExistsAt(entry.folder.get(), entry.name);
}

bool SameHeldFile(const HeldInstall& install, const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return FollowedEntryStat(OpenHeldEntry(install, a), first) &&
           FollowedEntryStat(OpenHeldEntry(install, b), second) && Core::Os::SameFile(first, second);
}

std::error_code MakeHeldFolders(const HeldInstall& install, const fs::path& folder) {
    const std::optional<fs::path> relative = RelativeInside(install, folder);
    if (!relative) {
        return OutsideTheInstall();
    }
    std::error_code error;
    // The opened folder is closed at once and only the error is kept, empty on success, so callers
    // test for an error_code that is false.
    Core::Os::OpenFolderBelow(install.root.get(), *relative,
                              {.check = Core::Os::FolderCheck::None, .create = true, .createMode = 0755}, error);
    return error;
}

bool HeldFileSignatureVerified(const HeldInstall& install, const fs::path& file, std::string_view signatureHex,
                               std::string_view publicKeyHex) {
    // A file that could not be opened passes -1 and so fails verification, with no fallback to
    // reading it by name.
    const Core::Os::UniqueFd opened = OpenHeldFileFollowing(OpenHeldEntry(install, file));
    return Trust::VerifyDetachedDescriptorSignature(opened ? opened.get() : -1, file, signatureHex, publicKeyHex)
        .verified;
}

bool HeldFileHashMatches(const HeldInstall& install, const fs::path& file, std::string_view sha256) {
    const HeldEntry entry = OpenHeldEntry(install, file);
    return Trust::VerifyStagedPackageHashAt({entry.folder ? entry.folder.get() : -1, entry.name, file}, sha256,
                                            Trust::PackageHashVerificationOptions{})
        .hashVerified;
}

std::string ReadHeldSignatureText(const HeldInstall& install, const fs::path& file) {
    const HeldEntry entry = OpenHeldEntry(install, Trust::WithSuffix(file, ".sig"));
    return entry.folder ? Core::ReadFirstLineAt(entry.folder.get(), entry.name) : std::string();
}

}  // namespace Gloamvale::Handoff
