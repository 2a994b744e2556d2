#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/install_owner.h"
#include "core/os/unique_fd.h"
#include "update/install_state.h"
#include "update/product_paths.h"

// The places one game update run works in, fixed once at its start: the
// install root, judged and held before anything is locked or written, what
// the run touches below it, and the per-user folders the account's installs
// share. Every step takes them from here instead of working them out again.
namespace Gloamvale::Launcher {

// The active package below the install root, as the inventory names it, and
// its name in the package folder: the install's game package.
inline constexpr std::string_view kActivePackageRelativePath = Core::InstallFolderNames::kGamePackage;
inline constexpr std::string_view kActivePackageName = Core::InstallFolderNames::kGamePackageName;

struct GameUpdatePaths {
    // The install root as named: what the install state records and what
    // PLAY starts from. Only shown: every step works below `root`.
    std::filesystem::path installRoot;
    // The same folder, held once judged; no step looks its name up again.
    Core::Os::UniqueFd root;
    std::filesystem::path client;  // installRoot/Game/<client>, for PLAY
    // Shared by every install of the account: the install state, manifest
    // snapshots, rollback snapshots, and the downloads' staging folder.
    Update::LocalProductPaths product;
    std::filesystem::path stagingRoot;
    // The per-user folder, opened once by the owner rule of the folders a
    // program writes for its caller (for the default install, the install
    // root itself). Empty, with `productError` set, when it could not be
    // opened though nothing refused it: the run stops when it would lock it.
    Core::Os::UniqueFd productFolder;
    std::error_code productError;
    // The folders the run writes, each opened from its held parent by the
    // owner rule before anything is fetched (OpenWrittenFolders); the steps
    // write through these descriptors, so a folder renamed away meanwhile
    // still gets the writes and one put in its place gets none.
    Core::Os::UniqueFd packagesFolder;        // installRoot/Packages
    Core::Os::UniqueFd gameFolder;            // installRoot/Game, when there
    Core::Os::UniqueFd updatesFolder;         // product/Updates
    Core::Os::UniqueFd snapshotsFolder;       // product.snapshotsDir
    Core::Os::UniqueFd rollbackFolder;        // product.rollbackDir
    Core::Os::UniqueFd stagingFolder;         // stagingRoot
    Core::Os::UniqueFd stagedPackagesFolder;  // stagingRoot/Packages
    // The folder of a package the manifest stages elsewhere below the
    // staging root, opened by the same rule when the download is planned.
    Core::Os::UniqueFd stagedOtherFolder;
};

// Builds the run's paths on the install root `installRoot` as the caller
// opened it through the walk from "/" (`opened`: OpenInstallRoot, every
// folder closed to others, the root the caller's), and opens the per-user
// folder once (made when missing). Empty, with `refusal` set to one line
// naming the folder and why, when the root was refused or could not be
// opened, or the per-user folder is refused.
std::optional<GameUpdatePaths> OpenGameUpdatePaths(Core::Os::OpenedInstall opened,
                                                   const std::filesystem::path& installRoot, std::string& refusal);

// Opens every folder the run writes below the held install root and the
// held per-user folder (`productFolder`), one name at a time: a missing one
// is made with mode 0755 whatever the umask ("Game", which the unpacking
// puts in place whole, is judged only when it is there), one of the caller's that only
// its mode opens to others is closed, and another account's, a link, or one
// whose ACL lets another account write is refused; so is a folder where
// another file system is mounted below the game folders an extraction clears
// ("Game", "Game.pending", "Game.previous"). False, with `refusal` set
// to the one line of a refused install folder naming that folder, when one
// fails; nothing is written below it then.
bool OpenWrittenFolders(GameUpdatePaths& paths, std::string& refusal);

// The held folder of the staged package at `stagedPath` (below the staging
// root): the staging package folder opened by OpenWrittenFolders (made
// again below the held staging root when a recovery has cleared staging
// since), or the folder of a package staged elsewhere, opened now below the
// held staging root by the same rule. -1, with `refusal` set to its one line, when it
// cannot be opened.
int OpenStagedPackageFolder(GameUpdatePaths& paths, const std::filesystem::path& stagedPath, std::string& refusal);

// Whether the per-account install state describes this run's install: the
// account's other installs share the one state file, and a state of
// another install says nothing about the package below this root.
bool StateOfThisInstall(const Update::LocalInstallStateResult& state, const GameUpdatePaths& paths);

}  // namespace Gloamvale::Launcher
