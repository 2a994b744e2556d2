#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Removes a per-user install: the files it tracks, its manifest, what the
// programs made at their fixed names in it, the shortcuts, the folders left
// empty and, after a second confirmation, the user data. Anything else in the
// install folder stays, and so does the folder holding it; a folder that
// holds nothing but what the programs leave there goes whole. It holds the
// install lock and the window lock throughout, so it never removes an install
// a run or an open launcher window is using, and removes the lock files last:
// an uninstall cut off anywhere is finished by the next one.
namespace Gloamvale::Setup {

struct SetupUninstallRequest {
    std::filesystem::path installRoot;
    std::filesystem::path startMenuShortcutPath;
    std::filesystem::path desktopShortcutPath;  // may be empty
    std::filesystem::path userDataRoot;         // examined only with removeUserData
    bool uninstallConfirmed = false;
    bool removeUserData = false;
    bool userDataRemovalConfirmed = false;
    // The folder of the running setup program, refused as an install root
    // (it and the folders below it); empty: not checked.
    std::filesystem::path sourceRoot;
    // How long to wait for a run that holds the install (a game update, a
    // launcher self-update or its recovery, a repair, an open launcher
    // window) to end.
    std::uint32_t installLockWaitMs = 30000;
    // Given at once each line saying what the uninstall waits for; may be
    // empty.
    std::function<void(const std::string&)> waitNotice;
};

enum class SetupUninstallStatus : std::uint32_t {
    Uninstalled = 0,
    InvalidRequest = 1,
    ConfirmationRequired = 2,
    UserDataConfirmationRequired = 3,
    InstallUnavailable = 4,
    ManifestUnsafe = 5,
    RemovalFailed = 6,
};

struct SetupUninstallResult {
    bool ok = false;
    SetupUninstallStatus status = SetupUninstallStatus::InvalidRequest;
    std::uint64_t removedCount = 0;
    bool manifestRead = false;
    bool inventoryUsed = false;
    bool startMenuShortcutRemoved = false;
    bool desktopShortcutRemoved = false;
    bool installRootRemoved = false;
    bool untrackedDataRetained = false;
    bool userDataRemoved = false;
    bool userDataRetained = true;
    // What a retained install folder still holds, sorted: its entries, and
    // the configuration folder's entries below it (but those that only hold
    // a kept mount).
    std::vector<std::string> retainedEntries;
    // The folders kept because another file system is mounted there, below
    // the install folder and below the user data folder, in the order met.
    std::vector<std::filesystem::path> keptInstallMounts;
    std::vector<std::filesystem::path> keptUserDataMounts;
    // The install folder is itself a mount point: emptied, and it stays.
    bool installRootMounted = false;
    // The same for the user data folder, when its removal was asked for.
    bool userDataRootMounted = false;
    std::string message;
    std::string validationToken;
};

SetupUninstallResult SetupUninstall(const SetupUninstallRequest& request);

// "invalid-request" for values outside the table.
std::string_view SetupUninstallStatusName(SetupUninstallStatus status);

// "Setup uninstall: <status> (removed=N, install-root=.., user-data=..,
// shortcuts=..)." plus " Setup repair and uninstall validated" when ok.
// A folder kept for a mount in it, or that is a mount point of its own
// (emptied), reads "kept-mount".
std::string FormatSetupUninstallSummary(const SetupUninstallResult& result);

// "Uninstall kept in the install folder: "a", "config/b"." for a result's
// retained entries.
std::string FormatRetainedEntriesLine(const SetupUninstallResult& result);

// One line for each folder of kept mounts, empty when none was kept:
// "Uninstall kept in the install folder: "Game/mods": another file system is
// mounted there." (then "in the user data folder").
std::vector<std::string> FormatKeptMountLines(const SetupUninstallResult& result);

// The paths setup owns in every install: the three programs, their ".sig"
// files, "config/launcher.json", then the install folder's regular ".dll"
// files in listing order.
std::vector<std::filesystem::path> CollectManagedInventory(const std::filesystem::path& installRoot);
// The same for the open install folder (-1: the fixed entries only).
std::vector<std::filesystem::path> CollectManagedInventoryAt(int rootFd);

}  // namespace Gloamvale::Setup
