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

// `path` below the held folder, reached through its descriptor, when it lies
// in the install (lexically, below `named`); any other path as given. Only
// for the readers and gates that still take a path; every operation that
// changes a file goes through the functions below.
std::filesystem::path BelowHeldInstall(const HeldInstall& install, const std::filesystem::path& path);

// An entry of the install reached from the held folder one name at a time,
// never through a link (root_folder.h's OpenParentBelow): the open folder
// that holds it and its name there. A path outside the install (as named,
// or as BelowHeldInstall gave it) is not `inside` and gets no folder, with
// `error` EPERM.
struct HeldEntry {
    bool inside = false;
    Core::Os::UniqueFd folder;  // none when the walk failed: a link, a file or nothing on the way
    std::string name;
    std::error_code error;
};
HeldEntry OpenHeldEntry(const HeldInstall& install, const std::filesystem::path& path);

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

}  // namespace Gloamvale::Handoff
