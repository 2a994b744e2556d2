#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/unique_fd.h"

// The install folder an update acts on, judged once through the walk from "/"
// (every folder closed to others, the install folder the caller's own) and
// held open: every file of the install is then named below the held folder,
// so what is written is what was judged, whatever is renamed on the way to it
// afterwards.
namespace Gloamvale::Handoff {

struct HeldInstall {
    Core::Os::UniqueFd root;      // the install folder, open
    std::filesystem::path named;  // as the caller named it: for texts, records and the programs started
};

// Opens the install folder `folder` through the walk (install_owner.h).
// Nothing when it is held; else the one line that says why not:
// "<action> refused the folder "<path>": <why>." for a folder that fails the
// rule, "<action> could not open the folder "<path>": <reason>." otherwise.
std::optional<std::string> HoldInstall(const std::filesystem::path& folder, std::string_view action,
                                       HeldInstall& install);

// Whether `path` names the install folder itself (lexically, as named).
bool IsHeldInstallRoot(const HeldInstall& install, const std::filesystem::path& path);

// The same install for a caller that already judged and holds the folder
// (open as `folderFd`, named `named`): the descriptor is duplicated, never
// opened again by its name.
HeldInstall ShareHeldInstall(int folderFd, const std::filesystem::path& named);

// An entry of the install reached from the held folder one name at a time,
// never through a link (root_folder.h's OpenEntryFolderBelow): the open folder
// that holds it and its name there. A path outside the install (as named)
// is not `inside` and gets no folder, with `error` EPERM.
struct HeldEntry {
    bool inside = false;
    Core::Os::UniqueFd folder;  // none when the walk failed: a link, a file or nothing on the way
    std::string name;
    std::error_code error;
};
HeldEntry OpenHeldEntry(const HeldInstall& install, const std::filesystem::path& path);

// Where a reader finds a file an update names that may lie outside the
// install (the result and the restart proof live in the per-user staging):
// below the held folders when it lies in the install (`dirFd` the open
// folder that holds it, -1 when the walk there failed), else by its path as
// named (`dirFd` AT_FDCWD, `name` the whole path). For the (dirFd, name)
// readers; nothing is written through it.
struct ReachedFile {
    HeldEntry held;
    int dirFd = -1;
    std::string name;
};
ReachedFile ReachFile(const HeldInstall& install, const std::filesystem::path& path);

// The operations on the files of an update, through the held folders: a link
// on the way fails them, and a path outside the install is refused (EPERM,
// false or nothing) without anything being touched, so no update changes a
// file that the hold does not cover. A caller that needs a file elsewhere
// opens that folder itself, by the owner rule, and works below it.

// Renames `from` onto `to`, replacing it (renameat).
std::error_code MoveHeldFile(const HeldInstall& install, const std::filesystem::path& from,
                             const std::filesystem::path& to);
// Removes the file or link at `path` (unlinkat: never a folder, never what a
// link points to). True when nothing was there or it is gone.
bool RemoveHeldFile(const HeldInstall& install, const std::filesystem::path& path);
// Removes a file, a link or an empty folder at `path`; errors are ignored.
void RemoveHeldEntryQuietly(const HeldInstall& install, const std::filesystem::path& path);
// Whether anything, a dangling link included, stands at `path`.
bool HeldEntryExists(const HeldInstall& install, const std::filesystem::path& path);
// Whether `a` and `b` both exist and are one file (a link at either named
// file followed, as std::filesystem::equivalent does).
bool SameHeldFile(const HeldInstall& install, const std::filesystem::path& a, const std::filesystem::path& b);
// Makes the folder `folder` with its missing parents, each 0755.
std::error_code MakeHeldFolders(const HeldInstall& install, const std::filesystem::path& folder);

// The checks of a file of the install, read through the held folders (a
// link at the file's own name followed, as the checks of a named file do;
// one on the way fails them). `file` only names the file in what they log.
// Its detached signature over exactly the bytes read.
bool HeldFileSignatureVerified(const HeldInstall& install, const std::filesystem::path& file,
                               std::string_view signatureHex, std::string_view publicKeyHex);
// Its SHA-256 against `sha256` (the hash gate, without quarantine or
// metadata: a file that fails stays where it is).
bool HeldFileHashMatches(const HeldInstall& install, const std::filesystem::path& file, std::string_view sha256);
// The first line of "<file>.sig", without trailing line feeds, carriage
// returns, blanks and tabs; empty when it cannot be read (never through a
// link at its name).
std::string ReadHeldSignatureText(const HeldInstall& install, const std::filesystem::path& file);

}  // namespace Gloamvale::Handoff
