#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/setup/setup_files.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_tree.h"
#include "core/os/unique_fd.h"

// File-level operations of repair and uninstall. None of them prints or
// logs; an ordinary file-system failure is a false result.
namespace Gloamvale::Setup {

// Puts `source` at `target` unless the digests already match: copies to the
// ".repair.pending" sibling, checks its digest, moves the old file to the
// ".repair.backup" sibling, renames the copy into place and checks it again.
// A failed swap puts the backup back. Neither sibling stays after success.
// The target's mode becomes InstalledFileMode of its name; a copy with the
// right bytes and a wrong mode only has its mode set.
bool RestorePayloadFile(const std::filesystem::path& source, const std::filesystem::path& target);
// The same from the regular file held open as `sourceFd` (read from its first
// byte) into the entry `name` of an open folder, with `mode`: nothing is
// reached through a link, and a link at the target is replaced, not followed.
bool RestorePayloadFileAt(int sourceFd, int folderFd, const std::string& name, mode_t mode);

// The entry `name` of the folder is a regular file with these bytes and mode.
bool InstalledCopyMatches(int folderFd, const std::string& name, const std::string& digest, mode_t mode);

// The file's size (all ones when unreadable) and digest; as
// MakeSetupFileRecordAt, a link at the file is refused.
bool MakeSetupFileRecord(const std::filesystem::path& file, std::string_view relativePath, SetupFileRecord& record);
// The same for the regular file `name` of an open folder (a link is refused).
bool MakeSetupFileRecordAt(int folderFd, const std::string& name, std::string_view relativePath,
                           SetupFileRecord& record);

// Writes `text` to the ".pending" sibling, syncs it and renames it over
// `path`; the old file is never removed first, so a failure leaves it as it
// was.
bool WriteSetupTextFileAtomically(const std::filesystem::path& path, std::string_view text);
// The same for the entry `name` of an open folder: the ".pending" sibling is
// created new (mode 0644, never through a link) and renamed over `name`.
bool WriteSetupTextFileAt(int folderFd, const std::string& name, std::string_view text);

// Copies the regular file held open as `fromFd` (from its first byte) into a
// file created new as `name` in the folder, with exactly `mode`, and syncs it.
// A file already at `name` fails the copy.
bool CopyIntoNewFileAt(int fromFd, int folderFd, const std::string& name, mode_t mode);

inline constexpr std::string_view kRepairBackupSuffix = ".repair.backup";

// Removes what a repair that was cut short may have left in the folder: every
// entry named "<file>.repair.backup" or "<file>.repair.pending".
void RemoveRepairLeftovers(int folderFd);

// The folders `names` of the held install root `rootFd` (named
// `installRoot`), each with every folder below it, opened by the rule of the
// folders a program changes below an install root (the game update's,
// Core::Os::kBelowInstallRootStep) before repair or uninstall changes
// anything there. Nullopt when each passes or is not there; else the one line
// of the first that failed, in the game update's form: "<action> refused the
// folder "<folder>": <why>." A folder where another file system is mounted
// is met as `mounts` says: refused (repair), or passed over unjudged by an
// uninstall, which keeps it. Refused, so is a file mounted over one (named
// "the file"), also where `names` names a file at the root.
std::optional<std::string> RefuseFoldersBelowRoot(int rootFd, const std::filesystem::path& installRoot,
                                                  std::string_view action, const std::vector<std::string>& names,
                                                  Core::Os::MountedFolder mounts);
// The folders every install holds below its root, for the above: what the
// programs make there (the game, its packages, ...) and the configuration's.
std::vector<std::string> InstallFolderNames();

// Makes `folder` with its missing parents (each 0755) and opens it, in one
// walk from "/" (a link on the way followed only when it is the caller's or
// root's); a link at its last element is refused. For the path forms above.
Core::Os::UniqueFd OpenMadeFolder(const std::filesystem::path& folder);

// What setup removes for its caller outside the install (the menu and
// desktop entries, the user data, the launcher's per-user files): the folder
// that holds each entry is opened by the owner rule of the folders a program
// writes for its caller (every folder from "/" closed to others, the folder
// itself the caller's own; Core::Os::OpenFolderChain with callersOwn), and
// the entry is removed below it, a link removed, never followed. A folder
// that is not there holds nothing to remove; one the rule refuses fails the
// removal. `withContents`: everything below the entry goes too, on the file
// system of the entry itself (a mount point of its own is emptied and
// stays); else only a file, a link or an empty folder. A folder below it
// where another file system is mounted is kept, and when `keptMounts` is
// given it is named there (below the entry) and fails nothing; without it a
// kept one fails the removal.
bool RemoveCallersEntry(const std::filesystem::path& path, bool withContents,
                        std::vector<std::filesystem::path>* keptMounts = nullptr);
// Removes the folder when it is empty; anything else is left as it is.
void RemoveCallersEmptyFolder(const std::filesystem::path& folder);
// Whether anything, a dangling link included, is at `path` in a folder the
// rule opens.
bool CallersEntryExists(const std::filesystem::path& path);

// The same rule's verdict on a folder setup writes in or removes from for
// its caller (the menu and desktop entry folders, the user data, the
// launcher's per-user folders), asked before anything is installed or
// removed: nullopt when it passes, or when it or a folder above it is
// missing (it is then made by the same rule when it is written).
struct CallersFolderRefusal {
    std::filesystem::path folder;  // the folder refused: `folder` itself or one above it
    std::error_code error;         // a Core::Os::FolderChainError
};
std::optional<CallersFolderRefusal> JudgeCallersFolder(const std::filesystem::path& folder);

// The same folder opened once and held, for the removals below it: `folder`
// empty, with no refusal, when it or a folder above it is missing (ENOENT in
// `error`), or when it could not be opened for another reason.
struct HeldCallersFolder {
    Core::Os::UniqueFd folder;
    std::error_code error;  // why `folder` is empty
    std::optional<CallersFolderRefusal> refusal;
};
HeldCallersFolder OpenCallersFolder(const std::filesystem::path& folder);
// The same below the deepest of `passed` (folders a walk from "/" held, as
// the install root's) that `folder` lies in, judged as that walk would
// judge it, without walking from "/" again (Core::Os::ClosedPathOptions::
// heldAbove). `makeMissing`: a missing folder is made by the same rule, one
// folder at a time below the last one judged, as the entries are written.
HeldCallersFolder OpenCallersFolderBelow(const std::vector<Core::Os::HeldFolder>& passed,
                                         const std::filesystem::path& folder, bool makeMissing = false);

// The line for a refusal: `<what> "<folder>" <why>; nothing was <done>
// there.`, as "Menu entry folder "/home/ann" belongs to another account
// (ann); nothing was removed there."
std::string CallersFolderRefusalLine(std::string_view what, const CallersFolderRefusal& refusal,
                                     std::string_view done);

}  // namespace Gloamvale::Setup
