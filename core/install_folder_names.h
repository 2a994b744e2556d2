#pragma once

#include <array>
#include <string_view>

// The entries the programs create at fixed names in an install folder while
// they run (the per-user product folder is the install folder of a default
// install, so its entries are here too). The programs name them from here;
// setup's uninstall removes them with the install, and a first install takes
// a folder that holds nothing but some of these folders, empty, and the lock
// files of the install folder.
namespace Gloamvale::Core::InstallFolderNames {

inline constexpr std::string_view kGame = "Game";
inline constexpr std::string_view kGamePending = "Game.pending";
inline constexpr std::string_view kGamePrevious = "Game.previous";
inline constexpr std::string_view kPackages = "Packages";
inline constexpr std::string_view kUpdates = "Updates";
inline constexpr std::string_view kRollback = "Rollback";
inline constexpr std::string_view kSessionHandoff = "SessionHandoff";
inline constexpr std::string_view kArtifacts = "artifacts";
inline constexpr std::string_view kCache = "Cache";

// The game package's place below the install, as the install state records
// it: what every game update activates and the game files are unpacked from;
// and its file name in the packages folder.
inline constexpr std::string_view kGamePackage = "Packages/gloamvale_client.vdp";
static_assert(kGamePackage.starts_with(kPackages) && kGamePackage[kPackages.size()] == '/');
inline constexpr std::string_view kGamePackageName = kGamePackage.substr(kPackages.size() + 1);

inline constexpr std::string_view kInstallState = "install_state.json";
inline constexpr std::string_view kRememberEmail = "remember_email.txt";
inline constexpr std::string_view kSelfUpdateRestartProof = "launcher_self_update_restart.json";
inline constexpr std::string_view kSelfUpdateResult = "launcher_self_update_result.json";

// Owner-only lock files (empty, 0600) that keep runs of one install apart:
// in the install folder, one game update, launcher self-update apply, its
// recovery at a start, repair or uninstall at a time (a first install holds
// it in its pending folder, which becomes the install folder); in a
// download's staging folder
// (the "Updates" staging folder of the product), one download at a time.
inline constexpr std::string_view kInstallLock = "gloamvale_install.lock";
inline constexpr std::string_view kDownloadLock = "gloamvale_download.lock";
// Held shared by every open launcher window of the install from its first
// moment, whoever holds the install lock then; repair and uninstall take it
// whole once they hold the install lock, so they never change an install
// under a window.
inline constexpr std::string_view kWindowLock = "gloamvale_window.lock";
// Held shared by a launcher started for its window from its first moment
// until its window opens (its own update check, a hand-off to the updater):
// repair and uninstall tell by it a launcher still starting or updating
// itself from an open window, and say which they wait for.
inline constexpr std::string_view kLauncherStartLock = "gloamvale_launcher_start.lock";
// Held whole by a launcher whose window closed while its game update still
// runs (the process lives until the run ends), with the bytes its download
// has left written in it: repair, uninstall and another window tell by it a
// closed window that finishes its download from an open one. Empty again
// once the run has ended.
inline constexpr std::string_view kClosedWindowLock = "gloamvale_closed_window.lock";
// The lock files of an install folder, which stay there after the runs that
// took them.
inline constexpr std::array<std::string_view, 4> kInstallFolderLocks = {kInstallLock, kWindowLock, kLauncherStartLock,
                                                                        kClosedWindowLock};

// A first install's mark (an empty file), made in its pending folder, carried
// with it into place and removed once the install is complete: an install
// folder that still holds it is a first install cut short, which the next
// first install replaces and a repair completes.
inline constexpr std::string_view kUnfinishedInstall = "gloamvale_install.unfinished";

// The temporary names of the programs' writes, each a sibling of the file it
// becomes ("<name><suffix>"), which a write cut off can leave behind: every
// writer takes its suffix from here, and uninstall and the staging reset read
// them from here to remove the leftovers.
// The atomic writes of data files (install state, manifests, reports).
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// The text files of setup and of the launcher's self-update records, desktop
// entries, and the new launcher beside the old one before its swap.
inline constexpr std::string_view kPendingSuffix = ".pending";
inline constexpr std::string_view kLauncherPendingSuffix = kPendingSuffix;
// A download under way, continued from where it stopped.
inline constexpr std::string_view kPartialSuffix = ".part";
// Setup's repair: the copy being put back, before its rename.
inline constexpr std::string_view kRepairPendingSuffix = ".repair.pending";
// Beside the launcher during its own update: the record of the update under
// way.
inline constexpr std::string_view kSelfUpdateRecordSuffix = ".self-update.json";

inline constexpr std::array<std::string_view, 9> kRuntimeFolders = {
    kGame, kGamePending, kGamePrevious, kPackages, kUpdates, kRollback, kSessionHandoff, kArtifacts, kCache,
};

inline constexpr std::array<std::string_view, 9> kRuntimeFiles = {
    kInstallState,
    kRememberEmail,
    kSelfUpdateRestartProof,
    kSelfUpdateResult,
    kInstallLock,
    kWindowLock,
    kLauncherStartLock,
    kClosedWindowLock,
    kUnfinishedInstall,
};

}  // namespace Gloamvale::Core::InstallFolderNames
