#include "apps/setup/uninstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>

#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "apps/setup/uninstall_steps.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/install_owner.h"
#include "core/os/lock_file.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "core/status_result.h"
#include "handoff/session_handoff_folder.h"
#include "update/manifest_fetch.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;

constexpr std::string_view kValidationToken = "Setup repair and uninstall validated";

constexpr Core::StatusWords<SetupUninstallStatus, 7> kUninstallStatusWords = {
    {
        "uninstalled",
        "invalid-request",
        "confirmation-required",
        "user-data-confirmation-required",
        "install-unavailable",
        "manifest-unsafe",
        "removal-failed",
    },
    SetupUninstallStatus::InvalidRequest,
};

// A missing entry, or a file where a folder was expected on the way to it.
bool IsMissing(const std::error_code& error) {
    return !error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// `follow`: a link to a regular file counts too (only the link itself is
// ever removed).
bool IsRegularEntry(int folderFd, const std::string& name, bool follow) {
    struct stat info {};
    return ::fstatat(folderFd, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Whether anything, a dangling link included, is at `path`; a failed query
// counts as nothing.
bool EntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Removes a file, a link or an empty folder; a missing entry is no error.
bool RemoveEntry(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

bool RemoveTree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    return !error;
}

// The launcher's session handoff folder, which holds the game's access
// token; empty when no per-user folder could be found (the launcher's path
// would then be relative, and nothing relative is removed).
fs::path SessionHandoffFolder() {
    const fs::path folder = SessionHandoffDirectory();
    return folder.is_absolute() ? folder : fs::path();
}

// What the launcher itself keeps per user outside the user data folder and
// the uninstall's promise covers: the session handoff folder, the manifest
// cache and the remembered e-mail. A link among them is removed, never
// followed.
bool RemoveLauncherUserData() {
    bool ok = true;
    if (const fs::path handoff = SessionHandoffFolder(); !handoff.empty()) {
        ok = RemoveTree(handoff);
    }
    const fs::path cacheFolder(ResolveCacheDirectory());
    if (!cacheFolder.empty()) {
        ok = RemoveEntry(cacheFolder / kManifestCacheFileName) && ok;
        ok = RemoveEntry(cacheFolder / kManifestSignatureCacheFileName) && ok;
        ::rmdir(cacheFolder.c_str());  // only when nothing else is kept there
    }
    ok = RemoveEntry(RememberEmailPath()) && ok;
    return ok;
}

// What the programs make at fixed names in the install folder while they run
// (the game, its packages, updates, logs, the install state...), each
// removed whole but the lock file; a link among them is removed, never
// followed.
bool RemoveRuntimeEntries(int rootFd) {
    namespace Names = Core::InstallFolderNames;
    std::vector<std::string> names(Names::kRuntimeFolders.begin(), Names::kRuntimeFolders.end());
    for (const std::string_view file : Names::kRuntimeFiles) {
        // The lock file goes last, by its holder (RemoveHeldLockFile).
        if (file != Names::kInstallLock) {
            names.emplace_back(file);
        }
        names.push_back(std::string(file) + std::string(Names::kTemporarySuffix));
    }
    const std::string launcher(kPayloadExecutables[0]);
    const std::string record = launcher + std::string(Names::kSelfUpdateRecordSuffix);
    names.push_back(launcher + std::string(Names::kLauncherPendingSuffix));
    names.push_back(record);
    names.push_back(record + ".pending");
    bool ok = true;
    for (const std::string& name : names) {
        std::error_code error;
        Os::RemoveTreeAt(rootFd, name, error);
        ok = ok && !error;
    }
    return ok;
}

// The entries left in the install folder, with the configuration folder's
// own entries named below it.
std::vector<std::string> RemainingEntries(int rootFd) {
    std::error_code error;
    std::vector<std::string> names;
    const std::string configName = fs::path(kLauncherConfigRelative).parent_path().string();
    for (const std::string& name : Os::ListFolder(rootFd, error)) {
        const Os::UniqueFd config = name == configName ? Os::OpenFolderBelow(rootFd, name, error) : Os::UniqueFd();
        const std::vector<std::string> inside = config ? Os::ListFolder(config.get(), error) : std::vector<std::string>{};
        if (inside.empty()) {
            names.push_back(name);
        }
        for (const std::string& child : inside) {
            names.push_back(name + "/" + child);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsValidRequest(const SetupUninstallRequest& request) {
    if (!IsUsableRootPath(request.installRoot) || request.startMenuShortcutPath.empty() ||
        !request.startMenuShortcutPath.is_absolute() ||
        (!request.desktopShortcutPath.empty() && !request.desktopShortcutPath.is_absolute())) {
        return false;
    }
    // Setup's own folder is never an install, as for install and repair.
    if (!request.sourceRoot.empty() && IsPathInsideRoot(request.installRoot, request.sourceRoot)) {
        return false;
    }
    if (!request.removeUserData) {
        return true;
    }
    return IsUsableRootPath(request.userDataRoot) && !IsPathInsideRoot(request.userDataRoot, request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.userDataRoot);
}

}  // namespace

std::string_view SetupUninstallStatusName(SetupUninstallStatus status) { return kUninstallStatusWords(status); }

SetupUninstallResult FailSetupUninstall(SetupUninstallResult result, SetupUninstallStatus status,
                                        std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

std::string FormatSetupUninstallSummary(const SetupUninstallResult& result) {
    using Core::Word;
    const std::string removed = std::to_string(result.removedCount);
    return Core::FormatStatusSummary(
        "Setup uninstall", SetupUninstallStatusName(result.status),
        {
            {"removed", removed},
            {"install-root",
             result.installRootRemoved ? "removed" : Word(result.untrackedDataRetained, "retained-data", "unchanged")},
            {"user-data", Word(result.userDataRemoved, "removed", "retained")},
            {"shortcuts", Word(result.startMenuShortcutRemoved, "removed", "unchanged")},
        },
        result.ok ? kValidationToken : "");
}

std::string FormatRetainedEntriesLine(const SetupUninstallResult& result) {
    std::string line = "Uninstall kept in the install folder:";
    for (std::size_t index = 0; index < result.retainedEntries.size(); ++index) {
        line += index == 0 ? " " : ", ";
        line += Core::FormatQuotedPath(result.retainedEntries[index]);
    }
    return line + ".";
}

std::vector<fs::path> CollectManagedInventory(const fs::path& installRoot) {
    std::error_code error;
    const Os::UniqueFd root = Os::OpenRootFolder(installRoot, error);
    return CollectManagedInventoryAt(root ? root.get() : -1);
}

std::vector<fs::path> CollectManagedInventoryAt(int rootFd) {
    std::vector<fs::path> inventory;
    for (const std::string_view name : kPayloadExecutables) {
        inventory.emplace_back(name);
    }
    for (const std::string_view name : kPayloadExecutables) {
        inventory.push_back(WithSuffix(fs::path(name), kSignatureSuffix));
    }
    inventory.emplace_back(kLauncherConfigRelative);
    if (rootFd < 0) {
        return inventory;
    }
    std::error_code error;
    for (const std::string& name : Os::ListFolder(rootFd, error)) {
        if (IsDllPayloadFile(name) && IsRegularEntry(rootFd, name, true)) {
            inventory.emplace_back(name);
        }
    }
    return inventory;
}

SetupUninstallResult SetupUninstall(const SetupUninstallRequest& request) {
    using Status = SetupUninstallStatus;
    SetupUninstallResult result;
    if (!IsValidRequest(request)) {
        return FailSetupUninstall(result, Status::InvalidRequest,
                                  "Uninstall install, shortcut, or user-data paths are invalid.");
    }
    if (!request.uninstallConfirmed) {
        return FailSetupUninstall(result, Status::ConfirmationRequired, "Uninstall requires explicit confirmation.");
    }
    if (request.removeUserData && !request.userDataRemovalConfirmed) {
        return FailSetupUninstall(result, Status::UserDataConfirmationRequired,
                                  "User-data removal requires separate explicit confirmation.");
    }
    // Only an install of the caller's own, reached through folders no other
    // account can change; refused before any lock or write.
    if (const Os::InstallPathCheck path = Os::CheckInstallPath(request.installRoot); path.refused) {
        return FailSetupUninstall(result, Status::InstallUnavailable, Os::InstallPathRefusalMessage("Uninstall", path));
    }
    // Everything below the root is reached through this one descriptor, never
    // through a link, so no path is checked and then resolved again.
    std::error_code error;
    const Os::UniqueFd root = Os::OpenRootFolder(request.installRoot, error);
    if (!root) {
        return FailSetupUninstall(result, Status::InstallUnavailable,
                                  error == std::errc::too_many_symbolic_link_levels
                                      ? LinkedInstallRootMessage("Uninstall", request.installRoot)
                                      : "Uninstall requires an existing install root.");
    }

    // Nothing is removed under a run that uses the install: a game update, a
    // launcher self-update or its recovery, a repair. The lock is held to
    // the end, and its file is removed last.
    const Os::LockFile lock = Os::TakeLockFileAt(root.get(), request.installRoot, Core::InstallFolderNames::kInstallLock,
                                                 std::chrono::milliseconds(request.installLockWaitMs));
    if (!lock.held()) {
        return FailSetupUninstall(result, Status::InstallUnavailable,
                                  lock.refusal + (lock.busy ? " Uninstall changed nothing; run it again when that run has finished."
                                                            : " Uninstall changed nothing."));
    }
    ReachUninstallStep(UninstallStep::LockTaken);

    const std::string manifestName(kInstallManifestName);
    std::vector<fs::path> paths;
    bool unsafe = false;
    result.manifestRead = ReadInstallManifestPathsAt(root.get(), manifestName.c_str(), paths, unsafe);
    if (unsafe) {
        return FailSetupUninstall(result, Status::ManifestUnsafe,
                                  "Install manifest contains an unsafe path; uninstall made no changes.");
    }
    if (!result.manifestRead) {
        // The fixed names are setup's only in a folder that holds its launcher.
        paths.clear();
        if (IsRegularEntry(root.get(), std::string(kPayloadExecutables[0]), false)) {
            paths = CollectManagedInventoryAt(root.get());
            result.inventoryUsed = true;
        }
    }

    // Every tracked path is checked before the first removal: one that leads
    // through a link inside the root refuses the whole uninstall.
    const std::set<fs::path> tracked(paths.begin(), paths.end());
    for (const fs::path& path : tracked) {
        const bool safe = IsSafeInstallRelativePath(path);
        const Os::EntryBelow entry = safe ? Os::OpenParentBelow(root.get(), path, error) : Os::EntryBelow{};
        if (!safe || (!entry.folder && (error == std::errc::too_many_symbolic_link_levels ||
                                        error == std::errc::invalid_argument))) {
            return FailSetupUninstall(result, Status::ManifestUnsafe, "Uninstall inventory contains an unsafe path.");
        }
    }
    // The programs' own entries go first, while the manifest and the
    // launcher still mark the folder as an install: an uninstall cut short
    // finds them again.
    ReachUninstallStep(UninstallStep::RemoveRuntimeEntries);
    if ((result.manifestRead || result.inventoryUsed) && !RemoveRuntimeEntries(root.get())) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Tracked install file could not be removed.");
    }
    for (const fs::path& path : tracked) {
        // Walked again from the root: a folder swapped for a link since the
        // check fails the walk instead of being followed.
        ReachUninstallStep(UninstallStep::RemoveTrackedFile);
        const Os::EntryBelow entry = Os::OpenParentBelow(root.get(), path, error);
        bool removed = false;
        if (entry.folder) {
            removed = Os::RemoveEntryAt(entry.folder.get(), entry.name, error);
        }
        if (error && !IsMissing(error)) {
            return FailSetupUninstall(result, Status::RemovalFailed, "Tracked install file could not be removed.");
        }
        if (removed) {
            ++result.removedCount;
        }
    }

    ReachUninstallStep(UninstallStep::RemoveManifest);
    Os::RemoveEntryAt(root.get(), manifestName, error);
    if (error) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Install manifest could not be removed.");
    }
    ReachUninstallStep(UninstallStep::RemoveShortcuts);
    if (!RemoveEntry(request.startMenuShortcutPath)) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Start Menu shortcut could not be removed.");
    }
    result.startMenuShortcutRemoved = !EntryExists(request.startMenuShortcutPath);
    // The menu folder setup made for its entry goes when nothing else is in it.
    if (const fs::path menu = request.startMenuShortcutPath.parent_path(); menu.filename() == kMenuFolderName) {
        ::rmdir(menu.c_str());
    }
    if (!request.desktopShortcutPath.empty()) {
        if (!RemoveEntry(request.desktopShortcutPath)) {
            return FailSetupUninstall(result, Status::RemovalFailed, "Desktop shortcut could not be removed.");
        }
        result.desktopShortcutRemoved = !EntryExists(request.desktopShortcutPath);
    }

    // The user data goes before the root's outcome is decided: with the
    // default root, the launcher's per-user files and its logs lie in it.
    if (request.removeUserData) {
        ReachUninstallStep(UninstallStep::RemoveUserData);
        const bool removedUserData = RemoveTree(request.userDataRoot);
        if (!RemoveLauncherUserData() || !removedUserData) {
            return FailSetupUninstall(result, Status::RemovalFailed,
                                      "Explicitly confirmed user data could not be removed.");
        }
        result.userDataRemoved = !EntryExists(request.userDataRoot);
        result.userDataRetained = !result.userDataRemoved;
    }

    // The lock file goes last, while it is held: a run that waited for it
    // then finds no file of its own and makes a new one, in an install that
    // is gone rather than half-removed.
    ReachUninstallStep(UninstallStep::RemoveLockFile);
    if (Os::RemoveHeldLockFile(lock)) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Tracked install file could not be removed.");
    }
    // Only empty folders go, and a link in their place is left alone.
    ReachUninstallStep(UninstallStep::RemoveInstallRoot);
    ::unlinkat(root.get(), "config", AT_REMOVEDIR);
    if (::rmdir(request.installRoot.c_str()) != 0 && Os::ListFolder(root.get(), error).empty()) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Install root cleanup failed.");
    }
    result.installRootRemoved = !EntryExists(request.installRoot);
    result.untrackedDataRetained = !result.installRootRemoved;
    if (result.untrackedDataRetained) {
        result.retainedEntries = RemainingEntries(root.get());
        Core::LogInfo(Core::LogCategory::Launcher, FormatRetainedEntriesLine(result));
    }

    result.ok = true;
    result.status = Status::Uninstalled;
    result.message = result.untrackedDataRetained
                         ? "Tracked Gloamvale files were removed; untracked install data was retained."
                         : "Gloamvale launcher install was removed.";
    result.validationToken = std::string(kValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace Gloamvale::Launcher
