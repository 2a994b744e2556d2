#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/os/unique_fd.h"

// The one folder walker: it opens one name at a time below a folder it
// already holds (O_NOFOLLOW|O_DIRECTORY), so a checked folder is never looked
// up by path again, and judges each folder it opens before anything in it is
// looked at. Setup's root below a folder others may reach (root_folder.h)
// and the chains of the programs' own folders (folder_chain.h) both walk here.
namespace Gloamvale::Core::Os {

// What each folder of a walk must be before the walk goes on.
enum class FolderCheck {
    None,            // anything the caller can open (a link still is no folder)
    ClosedToOthers,  // closed to others (closed_to_others.h)
    OwnedByCaller,   // closed to others and the caller's own, not root's
    // The owner rule of a folder a program writes for the caller: closed to
    // others and the caller's own, or a root-owned sticky folder all share
    // (as /tmp). Another account's, root's included for any other caller, is
    // refused, so root run with a player's HOME writes nothing of the
    // player's, and the player never takes what root left for its own.
    WrittenForCaller,
};

struct FolderStep {
    FolderCheck check = FolderCheck::None;
    bool create = false;       // make a missing folder first
    mode_t createMode = 0755;  // a folder made by the walk gets exactly this, whatever the umask
    // O_PATH: the folder need only be searchable (a walk from "/").
    bool searchOnly = false;
    // A folder the caller (or root) owns that is open to others loses group
    // and other write and is used, instead of being refused (with a check).
    bool tightenOwnFolders = false;
    // With tightenOwnFolders: only a folder that its mode (or its group)
    // opens is closed; one whose access ACL lets another account write stays
    // refused, since a mode would only mask that entry until the next chmod.
    bool tightenModeOnly = false;
    // A ".." element walks up to the folder above, judged as the rest (a
    // path the caller named from its working folder); without it a path with
    // one is refused, so the walk never leaves the folder it starts at.
    bool walksUp = false;
};

// The rule of every folder a program changes below a held install root (the
// game update's, repair's and uninstall's): the caller's own and closed to
// others; one only its mode opens is closed again and used, one an ACL opens
// to another account is refused.
inline constexpr FolderStep kBelowInstallRootStep{
    .check = FolderCheck::OwnedByCaller, .tightenOwnFolders = true, .tightenModeOnly = true};

// Makes the folder `name` of `atFd` with exactly `mode`, whatever the umask,
// and gives it open for reading. Empty when an entry already exists there
// (no error; it is left as it is) or with `error` set when it failed.
UniqueFd MakeFolderExactly(int atFd, const char* name, mode_t mode, std::error_code& error);

// Opens the folder `name` of `atFd` as `step` says. A link at `name` fails
// with ELOOP without a check and with FolderChainError::SymbolicLink with
// one; a refusal of the check is a FolderChainError (folder_rules.h).
UniqueFd OpenFolderStep(int atFd, const std::string& name, const FolderStep& step, std::error_code& error);

// The elements of a path below a root, "." and empty ones dropped. False for
// an absolute path, a ".." element, or nothing left.
bool SplitBelowRoot(const std::filesystem::path& relative, std::vector<std::string>& elements);

// Opens the folder `relative` below `rootFd` one name at a time, each as
// `step` says (the root itself is not judged): a link on the way fails with
// ELOOP without a check and with FolderChainError::SymbolicLink with one, a
// file with ENOTDIR. An empty path (or ".") opens the root again; an
// absolute path, or one with a ".." element unless `step.walksUp`, fails
// with EINVAL. On failure the names walked, up to the one that failed (the
// whole path for EINVAL), are appended to `failedFolder` when given, so a
// caller that starts it at the root's name gets the folder to name.
UniqueFd OpenFolderBelow(int rootFd, const std::filesystem::path& relative, const FolderStep& step,
                         std::error_code& error, std::filesystem::path* failedFolder = nullptr);

}  // namespace Gloamvale::Core::Os
