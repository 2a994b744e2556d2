#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/build_settings.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_walk.h"
#include "core/os/unique_fd.h"

// A chain of folders that nobody else can rearrange: each one closed to
// others (closed_to_others.h), walked one name at a time through folder
// descriptors so that a checked folder is never looked up by path again.
namespace Gloamvale::Core::Os {

struct FolderChainOptions {
    // For folders that do not exist yet, whatever the umask; a per-user base
    // folder (~/.local/share, ~/.config, ~/.cache) or one above it (~/.local)
    // is made 0700 instead, as the XDG base-directory rules say.
    mode_t createMode = 0755;
    // Apply the checks to `base` itself and to every folder from "/" down to
    // it (OpenClosedPath) as well.
    bool checkBase = true;
    // Without `checkBase`: still judge every folder from "/" down to the
    // folder that holds `base` (for a working folder that is not itself
    // judged, as the logs' below it).
    bool checkAboveBase = false;
    // A folder of `below` that the caller (or root) owns and that is open to
    // others loses group and other write and is used, instead of being
    // refused: the program's own folders are made closed again by a write,
    // as their access list is set on every write. `base` is never changed.
    bool tightenOwnFolders = false;
    // The owner rule of a folder a program writes for the caller (cache,
    // crash report, logs, bundle output, per-user data): `base` itself and
    // every folder of `below` must be the caller's own
    // (FolderCheck::WrittenForCaller); another account's is refused as
    // ForeignOwner, naming the account.
    bool callersOwn = false;
    // Make what is missing (`base` with its ancestors, the folders of
    // `below`); without it a missing folder fails with ENOENT.
    bool createMissing = true;
};

// Opens `base` (created with its missing ancestors when absent; a symbolic
// link in `base` is followed, as the caller named it, but with `checkBase`
// only as OpenClosedPath follows one), then every name of
// `below` in turn below it: created with mkdirat when missing, opened with
// O_NOFOLLOW, and checked. Returns the last folder's descriptor; on failure
// `error` says why and `failedFolder`, when given, names the folder.
UniqueFd OpenFolderChain(const std::filesystem::path& base, const std::filesystem::path& below,
                         const FolderChainOptions& options, std::error_code& error,
                         std::filesystem::path* failedFolder = nullptr);

// Creates `dir` and its missing ancestors, each new folder with exactly
// `mode` whatever the umask (a per-user base folder, or one above it, 0700);
// folders that already exist are left as they are.
// The path is walked from "/" (or the current folder) one name at a time and
// each missing folder is made below the folder just opened, a link followed
// only when it is the caller's or root's (OpenClosedPath with check None).
std::error_code CreateFoldersWithMode(const std::filesystem::path& dir, mode_t mode = 0755);

// The folder that holds the path's last element, as the walk reached it:
// filled once the walk stands in it, so also when the element itself is
// missing or refused. Empty when the walk stops above it, or when the path
// names no element below a folder ("/").
struct ClosedPathParent {
    UniqueFd folder;             // searchable (O_PATH), judged as the walk's other folders
    std::filesystem::path path;  // as reached, every link resolved
    std::string name;            // the last element as the path names it
    bool link = false;           // that element is a link (followed as the walk follows links)
};

// A folder a walk from "/" passed and judged, held (searchable, O_PATH).
struct HeldFolder {
    UniqueFd folder;
    std::filesystem::path path;  // as reached, every link resolved
};

struct ClosedPathOptions {
    // What each folder on the way must be: ClosedToOthers, or None for a
    // walk that judges only the links it follows (CreateFoldersWithMode).
    FolderCheck check = FolderCheck::ClosedToOthers;
    // Make a missing folder instead of failing with ENOENT: mkdirat below
    // the last folder judged, with exactly `createMode` whatever the umask,
    // then opened without following a link and judged as the rest; never by
    // path, so a link another account puts in place of a missing name leads
    // nothing into its folder. A per-user base folder (LocalAppDataFolder,
    // RoamingAppDataFolder, CacheHomeFolder) or a folder above one is made
    // 0700 instead: the programs own only what they make below these.
    bool createMissing = false;
    mode_t createMode = 0755;
    // Refuse a path whose walk reaches a root-owned sticky folder that any
    // account but the caller and root may write (SharedWithOthers: /tmp, or
    // a share such as root:games 1775) as FolderChainError::SharedFolder,
    // naming that folder, before anything is made: the folders the walk
    // reaches count, so a link there that leads elsewhere from "/" passes
    // through none.
    bool refuseSharedFolders = false;
    // A path in or below this folder is not refused by the rule above: the
    // test configuration's build folder (empty, so none, in every other).
    std::string_view sharedRuleExemptFolder = BuildSettings::kSharedFolderRuleExemptFolder;
    // Hand back the folder that holds the path's last element
    // (ClosedPath::parent).
    bool holdParent = false;
    // Hand back the folders the walk passed (ClosedPath::ancestors), for
    // walks below them that need not start from "/" again.
    bool holdAncestors = false;
    // Folders an earlier walk from "/" passed and held (its ancestors): this
    // walk starts at the deepest of them the path lies in, element by
    // element, judged again, instead of at "/"; the folders above it are
    // not walked again (those held are judged again by the shared-folder
    // rule). A path that is not lexically normal, or lies in none of them,
    // is walked from "/".
    const std::vector<HeldFolder>* heldAbove = nullptr;
};

// What the walk of OpenClosedPath reached.
struct ClosedPath {
    UniqueFd folder;                     // the folder itself, readable; empty on failure
    std::error_code error;               // why there is no folder
    std::filesystem::path failedFolder;  // the missing or refused folder (or link) that stopped the walk
    std::filesystem::path resolved;      // on success: the path reached, every link resolved
    ClosedPathParent parent;             // with holdParent (see ClosedPathParent)
    // With holdAncestors: the folders from "/" down to the one that holds
    // the last folder the walk reached, "/" first; on failure, down to the
    // folder it stood in.
    std::vector<HeldFolder> ancestors;
};

// Opens the folder `path` (made absolute against the current folder) from
// "/" one name at a time, each folder on the way checked as above before
// anything in it is looked at. A link is followed only where it lies in a
// folder that passed and belongs itself to the caller or root; another
// account's link (one left in /tmp, say) is refused as "a link", so no other
// account can redirect the walk. Fails with ENOENT at the first missing
// folder, naming it in `failedFolder`; a refusal names the folder or link
// refused.
ClosedPath OpenClosedPath(const std::filesystem::path& path, const ClosedPathOptions& options = {});

}  // namespace Gloamvale::Core::Os
