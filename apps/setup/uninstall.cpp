#include "apps/setup/uninstall.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <set>
#include <system_error>

#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "core/logging.h"
#include "handoff/session_handoff_folder.h"
#include "update/manifest_fetch.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValidationToken = "Setup repair and uninstall validated";

constexpr std::array<std::string_view, 7> kStatusWords = {
    "uninstalled",     "invalid-request", "confirmation-required", "user-data-confirmation-required",
    "install-unavailable", "manifest-unsafe", "removal-failed",
};

bool IsExistingFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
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

bool HoldsEntries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    return !error && entries != fs::directory_iterator();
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

bool IsValidRequest(const SetupUninstallRequest& request) {
    if (!IsUsableRootPath(request.installRoot) || request.startMenuShortcutPath.empty() ||
        !request.startMenuShortcutPath.is_absolute() ||
        (!request.desktopShortcutPath.empty() && !request.desktopShortcutPath.is_absolute())) {
        return false;
    }
    if (!request.removeUserData) {
        return true;
    }
    return IsUsableRootPath(request.userDataRoot) && !IsPathInsideRoot(request.userDataRoot, request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.userDataRoot);
}

}  // namespace

std::string_view SetupUninstallStatusName(SetupUninstallStatus status) {
    const auto index = static_cast<std::uint32_t>(status);
    return index < kStatusWords.size() ? kStatusWords[index] : kStatusWords[1];
}

SetupUninstallResult FailSetupUninstall(SetupUninstallResult result, SetupUninstallStatus status,
                                        std::string_view message) {
    result.status = status;
    result.message = std::string(message);
    return result;
}

std::string FormatSetupUninstallSummary(const SetupUninstallResult& result) {
    std::string line = "Setup uninstall: ";
    line += SetupUninstallStatusName(result.status);
    line += " (removed=" + std::to_string(result.removedCount);
    line += ", install-root=";
    line += result.installRootRemoved ? "removed" : result.untrackedDataRetained ? "retained-data" : "unchanged";
    line += ", user-data=";
    line += result.userDataRemoved ? "removed" : "retained";
    line += ", shortcuts=";
    line += result.startMenuShortcutRemoved ? "removed" : "unchanged";
    line += ").";
    if (result.ok) {
        line += ' ';
        line += kValidationToken;
    }
    return line;
}

std::vector<fs::path> CollectManagedInventory(const fs::path& installRoot) {
    std::vector<fs::path> inventory;
    for (const std::string_view name : kPayloadExecutables) {
        inventory.emplace_back(name);
    }
    for (const std::string_view name : kPayloadExecutables) {
        inventory.push_back(WithSuffix(fs::path(name), kSignatureSuffix));
    }
    inventory.emplace_back(kLauncherConfigRelative);
    std::error_code error;
    fs::directory_iterator entries(installRoot, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        std::error_code typeError;
        if (fs::is_regular_file(entries->path(), typeError) && IsDllPayloadFile(entries->path())) {
            inventory.push_back(entries->path().filename());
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
    if (!IsExistingFolder(request.installRoot)) {
        return FailSetupUninstall(result, Status::InstallUnavailable, "Uninstall requires an existing install root.");
    }

    const fs::path manifestPath = request.installRoot / kInstallManifestName;
    std::vector<fs::path> paths;
    bool unsafe = false;
    result.manifestRead = ReadInstallManifestPaths(manifestPath, paths, unsafe);
    if (unsafe) {
        return FailSetupUninstall(result, Status::ManifestUnsafe,
                                  "Install manifest contains an unsafe path; uninstall made no changes.");
    }
    if (!result.manifestRead) {
        paths = CollectManagedInventory(request.installRoot);
        result.inventoryUsed = true;
    }

    // Every tracked path must name an entry inside the root once its folders
    // are resolved, so that a linked folder is never followed out of it. All
    // are checked before the first removal.
    const std::set<fs::path> tracked(paths.begin(), paths.end());
    std::vector<fs::path> targets;
    for (const fs::path& path : tracked) {
        std::optional<fs::path> target;
        if (IsSafeInstallRelativePath(path)) {
            target = ResolveInsideRoot(request.installRoot, path);
        }
        if (!target) {
            return FailSetupUninstall(result, Status::ManifestUnsafe, "Uninstall inventory contains an unsafe path.");
        }
        targets.push_back(*target);
    }
    for (const fs::path& target : targets) {
        const bool existed = EntryExists(target);
        if (!RemoveEntry(target)) {
            return FailSetupUninstall(result, Status::RemovalFailed, "Tracked install file could not be removed.");
        }
        if (existed) {
            ++result.removedCount;
        }
    }

    if (!RemoveEntry(manifestPath)) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Install manifest could not be removed.");
    }
    if (!RemoveEntry(request.startMenuShortcutPath)) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Start Menu shortcut could not be removed.");
    }
    result.startMenuShortcutRemoved = !EntryExists(request.startMenuShortcutPath);
    if (!request.desktopShortcutPath.empty()) {
        if (!RemoveEntry(request.desktopShortcutPath)) {
            return FailSetupUninstall(result, Status::RemovalFailed, "Desktop shortcut could not be removed.");
        }
        result.desktopShortcutRemoved = !EntryExists(request.desktopShortcutPath);
    }

    // rmdir: only empty folders go, and a link in their place is left alone.
    ::rmdir((request.installRoot / "config").c_str());
    if (::rmdir(request.installRoot.c_str()) != 0 &&
        !(IsExistingFolder(request.installRoot) && HoldsEntries(request.installRoot))) {
        return FailSetupUninstall(result, Status::RemovalFailed, "Install root cleanup failed.");
    }
    result.installRootRemoved = !EntryExists(request.installRoot);
    result.untrackedDataRetained = !result.installRootRemoved;

    if (request.removeUserData) {
        if (!RemoveTree(request.userDataRoot) || !RemoveLauncherUserData()) {
            return FailSetupUninstall(result, Status::RemovalFailed, "Explicitly confirmed user data could not be removed.");
        }
        result.userDataRemoved = !EntryExists(request.userDataRoot);
        result.userDataRetained = !result.userDataRemoved;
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
