/*
 * Carries out the file work of repair and uninstall through open folder descriptors: it restores
 * payload files by a digest-checked pending copy and backup swap, records sizes and digests,
 * writes text files by rename, clears repair leftovers, and removes or judges the entries setup
 * keeps for its caller outside the install. The path forms open the parent folder once, by
 * OpenMadeFolder or OpenCallersEntry, and hand its descriptor and the last name to the At forms,
 * which work by name inside that folder. Failures come back as false, an empty digest, an error
 * code or an optional message.
 */
#include "apps/setup/maintenance_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_tree.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;

// A folder setup makes for its caller (the menu and desktop entry folders);
// a per-user base folder on the way is made 0700 by the walk.
constexpr mode_t kCallersFolderMode = 0755;

// Digest of the regular file `name` in the folder, or an empty string when it cannot be opened;
// used to check a copy again by name after it is written or renamed.
std::string DigestAt(int folderFd, const std::string& name) {
    std::error_code error;
    const Os::UniqueFd file = Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error);
    return file ? ComputeDescriptorSha256(file.get()) : std::string();
}

}  // namespace

// The source is checked to be a regular file before anything is created, so a bad source leaves no
// empty file at `name`.
bool CopyIntoNewFileAt(int fromFd, int folderFd, const std::string& name, mode_t mode) {
    struct stat info {};
    if (::fstat(fromFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    std::error_code error;
    const Os::UniqueFd to = Os::CreateNewFileAt(folderFd, name.c_str(), mode, error);
    if (!to) {
        return false;
    }
    // CopyOpenFileSynced reports a failure as a true value, so success is its negation.
    return !Os::CopyOpenFileSynced(fromFd, to.get());
}

bool RestorePayloadFileAt(int sourceFd, int folderFd, const std::string& name, mode_t mode) {
    // An empty digest means the source could not be read; returning here touches neither the
    // target nor any leftover sibling.
    const std::string sourceDigest = ComputeDescriptorSha256(sourceFd);
    if (sourceDigest.empty()) {
        return false;
    }
    std::error_code error;
    {
        // The right bytes are left alone; with the wrong mode, the mode is
        // set on the file itself and no copy is made.
        struct stat info {};
        const Os::UniqueFd installed = Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error, &info);
        if (installed && ComputeDescriptorSha256(installed.get()) == sourceDigest) {
            // Masking with 07777 compares permission bits only, e.g. st_mode 0100644 gives 0644,
            // which fails against 0755 and leads to an fchmod.
            return (info.st_mode & 07777) == mode || ::fchmod(installed.get(), mode) == 0;
        }
    }
    // A link at the target is replaced, never followed; a folder or any other
    // kind of entry stays and fails the restore.
    struct stat entry {};
    bool hadTarget = false;
    // A missing target is allowed and leaves hadTarget false; any other stat error fails the
    // restore before anything changes.
    if (Os::StatEntryAt(folderFd, name, false, entry, error)) {
        if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
            return false;
        }
        hadTarget = true;
    } else if (error != std::errc::no_such_file_or_directory) {
        return false;
    }
    const std::string pendingName = name + std::string(Core::InstallFolderNames::kRepairPendingSuffix);
    const std::string backup = name + std::string(kRepairBackupSuffix);
    // Stale siblings from an earlier run are cleared and their errors ignored; one that cannot go,
    // as a folder with contents, makes the pending file fail below while the target is still
    // untouched.
    Os::RemoveEntryAt(folderFd, pendingName, error);
    Os::RemoveEntryAt(folderFd, backup, error);

    // The pending copy is removed as `pending` goes unless it was committed.
    Os::PendingFile pending = Os::CreatePendingFileAt(folderFd, name, pendingName, {.mode = mode}, error);
    // The pending copy is digested again by name, not through the descriptor it was written
    // through, before the old file is moved aside.
    if (!pending || Os::CopyOpenFileSynced(sourceFd, pending.Fd()) || DigestAt(folderFd, pendingName) != sourceDigest) {
        return false;
    }
    // MoveEntryAt reports failure as a true value; if the old file cannot become the backup, the
    // uncommitted pending copy is dropped and the target stays.
    if (hadTarget && Os::MoveEntryAt(folderFd, name, folderFd, backup)) {
        return false;
    }
    // Commit also reports failure as true; only a committed copy whose bytes check out at `name`
    // lets the backup go.
    if (!pending.Commit() && DigestAt(folderFd, name) == sourceDigest) {
        Os::RemoveEntryAt(folderFd, backup, error);
        return true;
    }
    // Whatever now sits at `name` is removed and the backup, if there was one, is moved back; with
    // no earlier target the name is simply left empty.
    Os::RemoveEntryAt(folderFd, name, error);
    if (hadTarget) {
        Os::MoveEntryAt(folderFd, backup, folderFd, name);
    }
    return false;
}

bool RestorePayloadFile(const fs::path& source, const fs::path& target) {
    std::error_code error;
    const Os::UniqueFd from = Os::OpenRegularFile(source, O_RDONLY, error);
    // The source is read and digested before OpenMadeFolder runs, so an unreadable source makes no
    // folders.
    if (!from || ComputeDescriptorSha256(from.get()).empty()) {
        return false;
    }
    const Os::UniqueFd folder = OpenMadeFolder(target.parent_path());
    const std::string name = target.filename().string();
    // The mode comes from InstalledFileMode of the name, not from the source's own mode.
    return folder && RestorePayloadFileAt(from.get(), folder.get(), name, InstalledFileMode(name));
}

bool InstalledCopyMatches(int folderFd, const std::string& name, const std::string& digest, mode_t mode) {
    std::error_code error;
    struct stat info {};
    const Os::UniqueFd installed = Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error, &info);
    // An empty digest never matches, so a record whose digest could not be made cannot pass for a
    // good copy.
    return installed && !digest.empty() && (info.st_mode & 07777) == mode &&
           ComputeDescriptorSha256(installed.get()) == digest;
}

bool MakeSetupFileRecord(const fs::path& file, std::string_view relativePath, SetupFileRecord& record) {
    // AT_FDCWD makes `file` resolve as an absolute path or one relative to the working directory.
    return MakeSetupFileRecordAt(AT_FDCWD, file.string(), relativePath, record);
}

bool MakeSetupFileRecordAt(int folderFd, const std::string& name, std::string_view relativePath,
                           SetupFileRecord& record) {
    // The fields are set before opening so a failure leaves the path, a size of all ones and an
    // empty digest, as the test checks.
    record.path = std::string(relativePath);
    record.size = std::numeric_limits<std::uint64_t>::max();
    record.sha256.clear();
    std::error_code error;
    struct stat info {};
    const Os::UniqueFd file = Os::OpenRegularFileAt(folderFd, name.c_str(), O_RDONLY, error, &info);
    if (!file) {
        return false;
    }
    // Size and digest come from the same open descriptor.
    record.size = static_cast<std::uint64_t>(info.st_size);
    record.sha256 = ComputeDescriptorSha256(file.get());
    return !record.sha256.empty();
}

bool WriteSetupTextFileAt(int folderFd, const std::string& name, std::string_view text) {
    // WriteFileAtomicAt reports failure as a true value; its temporary sibling carries the pending
    // suffix.
    return !Os::WriteFileAtomicAt(folderFd, name, text, {.tempSuffix = Core::InstallFolderNames::kPendingSuffix});
}

bool WriteSetupTextFileAtomically(const fs::path& path, std::string_view text) {
    const Os::UniqueFd folder = OpenMadeFolder(path.parent_path());
    // Missing parent folders are made before the write.
    return folder && WriteSetupTextFileAt(folder.get(), path.filename().string(), text);
}

void RemoveRepairLeftovers(int folderFd) {
    std::error_code error;
    for (const std::string& name : Os::ListFolder(folderFd, error)) {
        // Both suffixes are matched at the end of any name, e.g. "a.dll.repair.backup"; each
        // removal error is ignored so one stuck entry does not stop the rest.
        if (name.ends_with(kRepairBackupSuffix) || name.ends_with(Core::InstallFolderNames::kRepairPendingSuffix)) {
            std::error_code removeError;
            Os::RemoveEntryAt(folderFd, name, removeError);
        }
    }
}

std::optional<std::string> RefuseFoldersBelowRoot(int rootFd, const fs::path& installRoot, std::string_view action,
                                                  const std::vector<std::string>& names, Os::MountedFolder mounts) {
    // Stops at the first name that fails and returns its message; an empty list returns nullopt.
    for (const std::string& name : names) {
        fs::path failed;
        std::error_code error;
        if (!Os::JudgeFolderTree(rootFd, name, Os::kBelowInstallRootStep, failed, error, mounts)) {
            return Os::InstallEntryFailureMessage(action, rootFd, installRoot, failed, error);
        }
    }
    return std::nullopt;
}

std::vector<std::string> InstallFolderNames() {
    namespace Names = Core::InstallFolderNames;
    std::vector<std::string> names(Names::kRuntimeFolders.begin(), Names::kRuntimeFolders.end());
    // The configuration's folder is the parent part of the launcher config's relative path.
    names.push_back(fs::path(kLauncherConfigRelative).parent_path().string());
    return names;
}

Os::UniqueFd OpenMadeFolder(const fs::path& folder) {
    Os::ClosedPath made = Os::OpenClosedPath(
        folder, {.check = Os::FolderCheck::None, .createMissing = true, .createMode = 0755, .holdParent = true});
    // When the walk reports a link at the last element, an empty descriptor is returned instead of
    // the opened folder.
    return made.parent.link ? Os::UniqueFd() : std::move(made.folder);
}

namespace {

// The folder that holds `path`, opened by the owner rule; nothing is made.
struct CallersEntry {
    // Empty when the holding folder could not be opened; `error` then says why.
    Os::UniqueFd folder;
    std::string name;
    std::error_code error;
};

CallersEntry OpenCallersEntry(const fs::path& path) {
    CallersEntry entry;
    entry.name = path.filename().string();
    // createMissing is false, so opening only judges existing folders and never makes one.
    entry.folder = Os::OpenFolderChain(path.parent_path(), {},
                                       {.checkBase = true, .callersOwn = true, .createMissing = false}, entry.error);
    return entry;
}

}  // namespace

namespace {

// What the folder `name` holds goes first, each entry judged against the
// folder itself, so a folder that is a mount of its own is emptied and kept
// rather than kept whole; then the folder. Anything but a folder goes as it is.
void RemoveCallersTree(int folderFd, const std::string& name, std::error_code& error, std::vector<fs::path>& kept) {
    Os::UniqueFd folder = Os::OpenFolderStep(folderFd, name, {}, error);
    if (!folder) {
        // These errors mean the entry is a file or a link, so it is removed as an entry without
        // being followed; a missing entry counts as success.
        if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels) {
            Os::RemoveEntryAt(folderFd, name, error);
        } else if (error == std::errc::no_such_file_or_directory) {
            error.clear();
        }
        return;
    }
    // Mounts kept from this call are counted against this size, so any new one leaves the folder
    // standing.
    const std::size_t keptBefore = kept.size();
    std::error_code first;
    for (const std::string& child : Os::ListFolder(folder.get(), first)) {
        std::error_code childError;
        Os::RemoveTreeAt(folder.get(), child, childError, nullptr, &kept);
        // Children kept because they are mount points do not count as failures; only the first
        // other error is recorded.
        if (childError && childError != Os::FolderChainError::MountPoint && !first) {
            first = childError;
        }
    }
    error = first;
    // A child error or a kept mount means the folder is not empty, so no removal is tried.
    if (error || kept.size() != keptBefore) {
        return;
    }
    // An emptied folder that is a mount point of its own stays (busy).
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != EBUSY) {
        error = {errno, std::generic_category()};
    }
}

}  // namespace

bool RemoveCallersEntry(const fs::path& path, bool withContents, std::vector<fs::path>* keptMounts) {
    CallersEntry entry = OpenCallersEntry(path);
    if (!entry.folder) {
        // A missing holding folder means nothing to remove; any other open failure, a refusal
        // included, fails.
        return entry.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    if (!withContents) {
        Os::RemoveEntryAt(entry.folder.get(), entry.name, error);
        return !error;
    }
    std::vector<fs::path> kept;
    RemoveCallersTree(entry.folder.get(), entry.name, error, kept);
    if (keptMounts != nullptr) {
        keptMounts->insert(keptMounts->end(), kept.begin(), kept.end());
    }
    // Kept mounts fail the removal only when the caller gave no list to name them in.
    return !error && (keptMounts != nullptr || kept.empty());
}

void RemoveCallersEmptyFolder(const fs::path& folder) {
    const CallersEntry entry = OpenCallersEntry(folder);
    if (entry.folder) {
        ::unlinkat(entry.folder.get(), entry.name.c_str(), AT_REMOVEDIR);
    }
}

bool CallersEntryExists(const fs::path& path) {
    const CallersEntry entry = OpenCallersEntry(path);
    // The parent must pass the owner rule before the entry is looked for.
    return entry.folder && Os::EntryExistsAt(entry.folder.get(), entry.name);
}

HeldCallersFolder OpenCallersFolder(const fs::path& folder) { return OpenCallersFolderBelow({}, folder); }

HeldCallersFolder OpenCallersFolderBelow(const std::vector<Os::HeldFolder>& passed, const fs::path& folder,
                                         bool makeMissing) {
    // Every folder on the way closed to others, the folder itself the
    // caller's own, judged again through its descriptor.
    HeldCallersFolder held;
    Os::ClosedPath reached = Os::OpenClosedPath(
        folder, {.createMissing = makeMissing, .createMode = kCallersFolderMode, .heldAbove = &passed});
    held.error = reached.error;
    fs::path refused = std::move(reached.failedFolder);
    if (reached.folder) {
        // Reopening "." through the reached descriptor applies the caller's-own check to the
        // folder itself; if that fails, the folder itself is what was refused.
        held.folder =
            Os::OpenFolderStep(reached.folder.get(), ".", {.check = Os::FolderCheck::WrittenForCaller}, held.error);
        refused = folder;
    }
    // Only folder-chain refusals become a refusal; other errors leave just `error` and an empty
    // folder.
    if (!held.folder && Os::IsFolderChainRefusal(held.error)) {
        held.refusal = CallersFolderRefusal{std::move(refused), held.error};
    }
    return held;
}

std::optional<CallersFolderRefusal> JudgeCallersFolder(const fs::path& folder) {
    // The held descriptor is dropped; only the verdict is kept.
    return OpenCallersFolder(folder).refusal;
}

std::string CallersFolderRefusalLine(std::string_view what, const CallersFolderRefusal& refusal,
                                     std::string_view done) {
    return std::string(what) + " \"" + refusal.folder.string() + "\" " +
           Os::FolderErrorClause(refusal.error, refusal.folder) + "; nothing was " + std::string(done) + " there.";
}

}  // namespace Gloamvale::Setup
