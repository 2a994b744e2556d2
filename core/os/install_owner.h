#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/os/folder_chain.h"
#include "core/os/unique_fd.h"

// The install owner rule; ownership.h sets it beside the closed-to-others
// rule it builds on and says how the two differ.
namespace Gloamvale::Core::Os {

struct InstallPathCheck {
    bool refused = false;
    std::filesystem::path folder;  // the first folder that fails
    std::string why;               // the rule's text for it
};

// An install root opened through the walk from "/" (folder_chain.h's
// OpenClosedPath): `root` is held only when every folder on the way is closed
// to others and the root is the caller's own. Every program that acts on an
// install opens it here before any lock or write and then works below `root`.
struct OpenedInstall {
    UniqueFd root;
    InstallPathCheck check;  // refused: which folder and why
    std::error_code error;   // neither opened nor refused (missing, unreadable)
    // The root as the walk reached it, every link resolved: what records
    // that outlive the run (menu entries, manifests) name.
    std::filesystem::path resolved;
    // The folder that holds the root's name, as the walk reached it
    // (searchable, judged with the others), and that name: where the root
    // is put in place, set aside or removed, never by its path. Held also
    // when the root itself is missing; empty when a folder above it is.
    UniqueFd parent;
    std::filesystem::path parentPath;  // every link resolved
    std::string name;
    // The root's own name is a link; `root` is then the folder it leads to.
    bool linked = false;
    // With InstallRootOptions::holdAncestors: the folders the walk passed
    // on the way to the root, "/" first (folder_chain.h's
    // ClosedPath::ancestors).
    std::vector<HeldFolder> ancestors;
};

struct InstallRootOptions {
    // Refuse a root in or below a folder shared with other accounts
    // (SharedWithOthers: /tmp, or a share such as root:games 1775), existing
    // or not: any account that may make entries there may take the root's
    // name once it is gone, and the menu entry, or a program that starts what
    // lies at the root, would then start what that account put there. Only
    // setup's uninstall walks through such a folder, to remove what an
    // earlier build installed there together with its entry.
    bool refuseSharedFolders = true;
    // Hold the folders on the way as well (OpenedInstall::ancestors): setup's
    // uninstall reaches the caller's menu and desktop folders below them.
    bool holdAncestors = false;
};

// A second hold of the same judged root (its folders duplicated, close on
// exec): a run that hands its root to a step that keeps it keeps its own.
// A descriptor that cannot be duplicated leaves that folder empty, with
// `error` saying why when it was the root.
OpenedInstall DuplicateOpenedInstall(const OpenedInstall& opened);

// Judges every folder from "/" down to `installRoot` (as far as they exist;
// a link is followed only where it lies in a folder that passed) and the
// install folder's owner, and holds the root when both pass.
OpenedInstall OpenInstallRoot(const std::filesystem::path& installRoot, const InstallRootOptions& options = {});

// The entry `name` of the held parent is still the held root: nothing was
// renamed into its place since it was opened.
bool RootStillInPlace(const OpenedInstall& opened);

// Removes the held root, which must be empty, from its held parent
// (unlinkat with AT_REMOVEDIR), only while it is still in place: a folder
// put at its name since then stays (ESTALE). Empty on success.
std::error_code RemoveInstallRoot(const OpenedInstall& opened);

// "<action> refused the folder "<folder>": <why>."
std::string InstallPathRefusalMessage(std::string_view action, const InstallPathCheck& check);

// Why the folder `folder` of an install failed to open, in one line: the
// refusal above for a refusal of the rule (FolderChainError), else "<action>
// could not open the folder "<folder>": <error>."
std::string InstallFolderFailureMessage(std::string_view action, const std::filesystem::path& folder,
                                        const std::error_code& error);

// Why `opened` (OpenInstallRoot of `installRoot`) holds no root, in one line:
// the refusal above, or "<action> could not open the folder "<installRoot>":
// <error>."
std::string OpenInstallFailureMessage(std::string_view action, const std::filesystem::path& installRoot,
                                      const OpenedInstall& opened);

// Why the entry `entry` below the held install root `rootFd` (named
// `installRoot`) failed a check of the install's folders, in one line: as
// InstallFolderFailureMessage for a folder; a file mounted over one (a bind
// mount of a single file) is named as the file it is: "<action> refused the
// file "<file>": another file system is mounted there; unmount it ...".
std::string InstallEntryFailureMessage(std::string_view action, int rootFd, const std::filesystem::path& installRoot,
                                       const std::filesystem::path& entry, const std::error_code& error);

}  // namespace Gloamvale::Core::Os
