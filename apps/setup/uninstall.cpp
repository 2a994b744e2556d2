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

#include "apps/setup/maintenance_files.h"
#include "apps/setup/maintenance_lock.h"
#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "apps/setup/uninstall_steps.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_rules.h"
#include "core/os/folder_tree.h"
#include "core/os/folder_walk.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/lock_file.h"
#include "core/os/mount_boundary.h"
#include "core/os/ownership.h"
#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "core/status_result.h"
#include "handoff/session_handoff_folder.h"
#include "update/manifest_fetch.h"
#include "update/product_paths.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;

constexpr std::string_view kUninstallValidationToken = "Setup repair and uninstall validated";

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

// The launcher's session handoff folder, which holds the game's access
// token; empty when no per-user folder could be found (the launcher's path
// would then be relative, and nothing relative is removed).
fs::path SessionHandoffFolder() {
    const fs::path folder = Handoff::SessionHandoffDirectory();
    return folder.is_absolute() ? folder : fs::path();
}

// What the launcher itself keeps per user outside the user data folder and
// the uninstall's promise covers: the session handoff folder, the manifest
// cache and the remembered e-mail. A link among them is removed, never
// followed.
bool RemoveLauncherUserData() {
    bool ok = true;
    if (const fs::path handoff = SessionHandoffFolder(); !handoff.empty()) {
        ok = RemoveCallersEntry(handoff, true);
    }
    const fs::path cacheFolder(Update::ResolveCacheDirectory());
    if (!cacheFolder.empty()) {
        ok = RemoveCallersEntry(cacheFolder / Update::kManifestCacheFileName, false) && ok;
        ok = RemoveCallersEntry(cacheFolder / Update::kManifestSignatureCacheFileName, false) && ok;
        RemoveCallersEmptyFolder(cacheFolder);  // only when nothing else is kept there
    }
    ok = RemoveCallersEntry(Update::RememberEmailPath(), false) && ok;
    return ok;
}

// The lock files uninstall holds, which go last, by their holder
// (RemoveHeldLockFile).
bool IsHeldLockFile(std::string_view name) {
    return name == Core::InstallFolderNames::kInstallLock || name == Core::InstallFolderNames::kWindowLock;
}

// What the programs make at fixed names in the install folder while they run
// (the game, its packages, updates, logs, the install state...), but the
// lock files.
std::vector<std::string> RuntimeEntryNames() {
    namespace Names = Core::InstallFolderNames;
    std::vector<std::string> names(Names::kRuntimeFolders.begin(), Names::kRuntimeFolders.end());
    for (const std::string_view file : Names::kRuntimeFiles) {
        if (!IsHeldLockFile(file)) {
            names.emplace_back(file);
        }
        names.push_back(std::string(file) + std::string(Names::kTemporarySuffix));
    }
    const std::string launcher(kPayloadExecutables[0]);
    const std::string record = launcher + std::string(Names::kSelfUpdateRecordSuffix);
    names.push_back(launcher + std::string(Names::kPendingSuffix));
    names.push_back(record);
    names.push_back(record + std::string(Names::kPendingSuffix));
    return names;
}

// A folder that holds nothing but what the programs leave behind (a session
// handoff, logs, the lock file...) is what is left of an install whose
// tracked files are gone: those entries are the install's too.
bool HoldsOnlyRuntimeEntries(int rootFd) {
    const std::vector<std::string> runtime = RuntimeEntryNames();
    std::error_code error;
    const std::vector<std::string> entries = Os::ListFolder(rootFd, error);
    return !error && std::all_of(entries.begin(), entries.end(), [&runtime](const std::string& name) {
        return IsHeldLockFile(name) || std::find(runtime.begin(), runtime.end(), name) != runtime.end();
    });
}

// The line naming an entry of the install that stayed, and why.
std::string StayedLine(const fs::path& installRoot, const fs::path& entry, const std::error_code& error) {
    return "Uninstall could not remove " + Core::FormatQuotedPath(installRoot / entry) + ": " + error.message() + ".";
}

// Each runtime entry is removed whole; a link among them is removed, never
// followed, and a folder where another file system is mounted is kept (in
// `kept`) with the folders that hold it. The line for the first entry that
// stayed otherwise, if one did.
std::optional<std::string> RemoveRuntimeEntries(int rootFd, const fs::path& installRoot, std::vector<fs::path>& kept) {
    std::optional<std::string> stayed;
    for (const std::string& name : RuntimeEntryNames()) {
        std::error_code error;
        fs::path failed;
        Os::RemoveTreeAt(rootFd, name, error, &failed, &kept);
        if (error && error != Os::FolderChainError::MountPoint && !stayed) {
            stayed = StayedLine(installRoot, failed, error);
        }
    }
    return stayed;
}

// The entries left in the install folder, with the configuration folder's
// own entries named below it.
std::vector<std::string> RemainingEntries(int rootFd) {
    std::error_code error;
    std::vector<std::string> names;
    const std::string configName = fs::path(kLauncherConfigRelative).parent_path().string();
    for (const std::string& name : Os::ListFolder(rootFd, error)) {
        const Os::UniqueFd config = name == configName
                                        ? Os::OpenFolderBelow(rootFd, name, {.check = Os::FolderCheck::None}, error)
                                        : Os::UniqueFd();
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

bool IsValidUninstallRequest(const SetupUninstallRequest& request) {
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

namespace {

// What became of the install folder: gone, kept for a mount in it (or of
// it), kept for what else it holds, or left as it was.
std::string_view InstallRootWord(const SetupUninstallResult& result) {
    if (result.installRootRemoved) {
        return "removed";
    }
    if (result.installRootMounted || !result.keptInstallMounts.empty()) {
        return "kept-mount";
    }
    return Core::Word(result.untrackedDataRetained, "retained-data", "unchanged");
}

}  // namespace

std::string FormatSetupUninstallSummary(const SetupUninstallResult& result) {
    using Core::Word;
    const std::string removed = std::to_string(result.removedCount);
    const std::string_view userData = result.keptUserDataMounts.empty() && !result.userDataRootMounted
                                          ? Word(result.userDataRemoved, "removed", "retained")
                                          : std::string_view("kept-mount");
    return Core::FormatStatusSummary("Setup uninstall", SetupUninstallStatusName(result.status),
                                     {
                                         {"removed", removed},
                                         {"install-root", InstallRootWord(result)},
                                         {"user-data", userData},
                                         {"shortcuts", Word(result.startMenuShortcutRemoved, "removed", "unchanged")},
                                     },
                                     result.ok ? kUninstallValidationToken : "");
}

std::string FormatRetainedEntriesLine(const SetupUninstallResult& result) {
    std::string line = "Uninstall kept in the install folder:";
    for (std::size_t index = 0; index < result.retainedEntries.size(); ++index) {
        line += index == 0 ? " " : ", ";
        line += Core::FormatQuotedPath(result.retainedEntries[index]);
    }
    return line + ".";
}

std::vector<std::string> FormatKeptMountLines(const SetupUninstallResult& result) {
    std::vector<std::string> lines;
    const auto add = [&lines](std::string_view folder, const std::vector<fs::path>& kept) {
        if (kept.empty()) {
            return;
        }
        std::string line = "Uninstall kept in the " + std::string(folder) + ":";
        for (std::size_t index = 0; index < kept.size(); ++index) {
            line += (index == 0 ? " " : ", ") + Core::FormatQuotedPath(kept[index]);
        }
        lines.push_back(line + ": another file system is mounted there.");
    };
    add("install folder", result.keptInstallMounts);
    add("user data folder", result.keptUserDataMounts);
    return lines;
}

std::vector<fs::path> CollectManagedInventory(const fs::path& installRoot) {
    std::error_code error;
    const Os::UniqueFd root = Os::OpenFolder(installRoot, Os::FolderRule::NoLinkAtEnd, error);
    return CollectManagedInventoryAt(root ? root.get() : -1);
}

std::vector<fs::path> CollectManagedInventoryAt(int rootFd) {
    std::vector<fs::path> inventory;
    for (const std::string_view name : kPayloadExecutables) {
        inventory.emplace_back(name);
    }
    for (const std::string_view name : kPayloadExecutables) {
        inventory.push_back(Trust::WithSuffix(fs::path(name), kSignatureSuffix));
    }
    inventory.emplace_back(kLauncherConfigRelative);
    if (rootFd < 0) {
        return inventory;
    }
    std::error_code error;
    for (const std::string& name : Os::ListFolder(rootFd, error)) {
        if (IsDllPayloadFile(name) && Os::IsRegularFileAt(rootFd, name, true)) {
            inventory.emplace_back(name);
        }
    }
    return inventory;
}

namespace {

using UninstallOutcome = Core::StepOutcome<SetupUninstallStatus>;
using UninstallFailure = Core::StepFailure<SetupUninstallStatus>;
using UninstallStatus = SetupUninstallStatus;

constexpr std::string_view kTrackedRemovalFailed = "Tracked install file could not be removed.";

// The caller's folders that hold the shortcut entries, each opened once by
// the owner rule before anything is removed, and held to the removal: the
// menu entry's folder, the folder that holds setup's own menu folder (which
// goes when it is empty), the desktop entry's folder. Empty when not there.
struct ShortcutFolders {
    Os::UniqueFd menuParent;
    HeldCallersFolder menu;
    HeldCallersFolder desktop;
};

// What the steps settle for the ones after them. The locks go before the
// root folder they lie in.
struct UninstallPlan {
    Os::OpenedInstall install;  // the root, with the folder that holds it
    MaintenanceHold hold;
    std::set<fs::path> tracked;
    ShortcutFolders shortcuts;
};

// The request itself: usable paths, and both confirmations it needs.
UninstallOutcome ValidateUninstallRequest(const SetupUninstallRequest& request) {
    if (!IsValidUninstallRequest(request)) {
        return UninstallFailure{UninstallStatus::InvalidRequest,
                                "Uninstall install, shortcut, or user-data paths are invalid."};
    }
    if (!request.uninstallConfirmed) {
        return UninstallFailure{UninstallStatus::ConfirmationRequired, "Uninstall requires explicit confirmation."};
    }
    if (request.removeUserData && !request.userDataRemovalConfirmed) {
        return UninstallFailure{UninstallStatus::UserDataConfirmationRequired,
                                "User-data removal requires separate explicit confirmation."};
    }
    return std::nullopt;
}

// The Part's own sentence for a removal step, then the line naming the
// folder refused and whose it is.
UninstallOutcome RefusedRemoval(std::string_view sentence, std::string_view what,
                                const CallersFolderRefusal& refusal) {
    return UninstallFailure{UninstallStatus::RemovalFailed,
                            std::string(sentence) + "\n" + CallersFolderRefusalLine(what, refusal, "removed")};
}

// The folders of the user data and of the launcher's per-user files that a
// confirmed user-data removal empties.
std::vector<fs::path> UserDataFolders(const SetupUninstallRequest& request) {
    std::vector<fs::path> folders;
    for (const fs::path& folder : {request.userDataRoot, SessionHandoffFolder(),
                                   fs::path(Update::ResolveCacheDirectory()), Update::RememberEmailPath().parent_path()}) {
        if (folder.is_absolute()) {  // nothing relative is removed
            folders.push_back(folder);
        }
    }
    return folders;
}

// Setup's own menu folder is opened from the folder that holds it, when that
// one passes the rule too, so that it can go when it is empty; any other
// menu folder by itself.
std::optional<CallersFolderRefusal> OpenMenuFolder(const fs::path& menu, const std::vector<Os::HeldFolder>& passed,
                                                   ShortcutFolders& held) {
    if (menu.filename() == kMenuFolderName) {
        held.menuParent = OpenCallersFolderBelow(passed, menu.parent_path()).folder;
    }
    if (!held.menuParent) {
        held.menu = OpenCallersFolderBelow(passed, menu);
        return held.menu.refusal;
    }
    held.menu.folder = Os::OpenFolderStep(held.menuParent.get(), menu.filename().string(),
                                          {.check = Os::FolderCheck::WrittenForCaller}, held.menu.error);
    if (Os::IsFolderChainRefusal(held.menu.error)) {
        held.menu.refusal = CallersFolderRefusal{menu, held.menu.error};
    }
    return held.menu.refusal;
}

// Every folder the uninstall removes from outside the install (the entry
// folders, and the user data when it goes) is the caller's own, or not
// there; judged before anything is removed, so that root run with a
// player's HOME removes nothing at all rather than half an install. The
// entry folders are reached below the folders the install root's walk
// passed (`passed`: the caller's home, ~/.local/share for a default
// install), not from "/" again, and held from here to their removal.
UninstallOutcome CheckUninstallEntryFolders(const SetupUninstallRequest& request,
                                            const std::vector<Os::HeldFolder>& passed, ShortcutFolders& held) {
    if (Core::ReachStep(UninstallStep::RootOpened)) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, "Uninstall changed nothing."};
    }
    if (const auto refused = OpenMenuFolder(request.startMenuShortcutPath.parent_path(), passed, held)) {
        return RefusedRemoval("Start Menu shortcut could not be removed.", "Menu entry folder", *refused);
    }
    if (!request.desktopShortcutPath.empty()) {
        held.desktop = OpenCallersFolderBelow(passed, request.desktopShortcutPath.parent_path());
        if (held.desktop.refusal) {
            return RefusedRemoval("Desktop shortcut could not be removed.", "Desktop entry folder",
                                  *held.desktop.refusal);
        }
    }
    if (!request.removeUserData) {
        return std::nullopt;
    }
    for (const fs::path& folder : UserDataFolders(request)) {
        if (const auto refused = JudgeCallersFolder(folder)) {
            return RefusedRemoval("Explicitly confirmed user data could not be removed.", "User data folder",
                                  *refused);
        }
    }
    return std::nullopt;
}

// Every folder the uninstall empties below the root (what the programs made
// there, the configuration's) is judged with every folder below it before
// any lock or removal, as the game update judges the folders it writes:
// one another account may write, or another account's, would be emptied
// only in part, so it refuses the whole uninstall in one line naming it. A
// folder where another file system is mounted is not judged: nothing there
// is removed.
UninstallOutcome JudgeInstallFolders(const SetupUninstallRequest& request, const UninstallPlan& plan) {
    if (const std::optional<std::string> refused =
            RefuseFoldersBelowRoot(plan.install.root.get(), request.installRoot, "Uninstall", InstallFolderNames(),
                                   Os::MountedFolder::PassOver)) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, *refused};
    }
    return std::nullopt;
}

// An install root that is there, and not a link: the uninstall removes the
// folder the name holds.
UninstallOutcome RequireUninstallRoot(const SetupUninstallRequest& request, const UninstallPlan& plan) {
    if (plan.install.linked) {
        return UninstallFailure{UninstallStatus::InstallUnavailable,
                                LinkedInstallRootMessage("Uninstall", request.installRoot, plan.install)};
    }
    if (!plan.install.root) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, "Uninstall requires an existing install root."};
    }
    return std::nullopt;
}

// Nothing is removed under a run that uses the install: a game update, a
// launcher self-update or its recovery, a repair, an open launcher window.
// The locks are held to the end, and their files are removed last.
UninstallOutcome LockUninstalledInstall(const SetupUninstallRequest& request, UninstallPlan& plan) {
    plan.hold = HoldInstallForMaintenance(plan.install.root.get(), request.installRoot, "Uninstall",
                                          std::chrono::milliseconds(request.installLockWaitMs), request.waitNotice);
    if (!plan.hold.held()) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, plan.hold.refusal};
    }
    if (Core::ReachStep(UninstallStep::LockTaken)) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, "Uninstall changed nothing."};
    }
    return std::nullopt;
}

// The paths the install manifest tracks; without a readable manifest, setup's
// fixed names, which are setup's only in a folder that holds its launcher.
UninstallOutcome ReadTrackedPaths(UninstallPlan& plan, SetupUninstallResult& result) {
    const std::string manifestName(kInstallManifestName);
    std::vector<fs::path> paths;
    bool unsafe = false;
    result.manifestRead = ReadInstallManifestPathsAt(plan.install.root.get(), manifestName.c_str(), paths, unsafe);
    if (unsafe) {
        return UninstallFailure{UninstallStatus::ManifestUnsafe,
                                "Install manifest contains an unsafe path; uninstall made no changes."};
    }
    if (!result.manifestRead) {
        paths.clear();
        if (Os::IsRegularFileAt(plan.install.root.get(), std::string(kPayloadExecutables[0]))) {
            paths = CollectManagedInventoryAt(plan.install.root.get());
            result.inventoryUsed = true;
        }
    }
    plan.tracked = std::set<fs::path>(paths.begin(), paths.end());
    return std::nullopt;
}

// Every tracked path is checked before the first removal: one that leads
// through a link inside the root refuses the whole uninstall.
UninstallOutcome CheckTrackedPaths(const UninstallPlan& plan) {
    std::error_code error;
    for (const fs::path& path : plan.tracked) {
        const bool safe = IsSafeInstallRelativePath(path);
        const Os::EntryBelow entry =
            safe ? Os::OpenEntryFolderBelow(plan.install.root.get(), path, {.check = Os::FolderCheck::None}, error)
                 : Os::EntryBelow{};
        if (!safe || (!entry.folder && (error == std::errc::too_many_symbolic_link_levels ||
                                        error == std::errc::invalid_argument))) {
            return UninstallFailure{UninstallStatus::ManifestUnsafe, "Uninstall inventory contains an unsafe path."};
        }
    }
    return std::nullopt;
}

// The other folders a manifest names tracked files in (one setup wrote
// names only "config", judged with the install's folders) are judged by the
// same rule before the first removal.
UninstallOutcome JudgeTrackedFolders(const SetupUninstallRequest& request, const UninstallPlan& plan) {
    const std::vector<std::string> judged = InstallFolderNames();
    std::vector<std::string> names;
    for (const fs::path& path : plan.tracked) {
        const std::string first = path.begin()->string();
        if (path.has_parent_path() && std::find(judged.begin(), judged.end(), first) == judged.end()) {
            names.push_back(first);
        }
    }
    if (const std::optional<std::string> refused = RefuseFoldersBelowRoot(
            plan.install.root.get(), request.installRoot, "Uninstall", names, Os::MountedFolder::PassOver)) {
        return UninstallFailure{UninstallStatus::InstallUnavailable, *refused};
    }
    return std::nullopt;
}

// The programs' own entries go first, while the manifest and the launcher
// still mark the folder as an install: an uninstall cut short finds them
// again, and so does one that finds nothing else left.
UninstallOutcome RemoveProgramsRuntimeEntries(const SetupUninstallRequest& request, const UninstallPlan& plan,
                                              SetupUninstallResult& result) {
    const bool install =
        result.manifestRead || result.inventoryUsed || HoldsOnlyRuntimeEntries(plan.install.root.get());
    if (Core::ReachStep(UninstallStep::RemoveRuntimeEntries)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed)};
    }
    if (!install) {
        return std::nullopt;
    }
    if (const std::optional<std::string> stayed =
            RemoveRuntimeEntries(plan.install.root.get(), request.installRoot, result.keptInstallMounts)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed) + "\n" + *stayed};
    }
    return std::nullopt;
}

// Keeps `entry` (below the install root) as a mount is kept: named once
// among the kept mounts, however many tracked files lie in it.
void KeepMount(const fs::path& entry, SetupUninstallResult& result) {
    std::vector<fs::path>& kept = result.keptInstallMounts;
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) {
        kept.push_back(entry);
    }
}

// Whether the entry `name` of `folderFd`, whose removal failed with
// `error`, is a file of another file system bound over the install's: the
// kernel refuses to remove a mount point.
bool IsFileMountedOver(int folderFd, const std::string& name, const Os::MountPlace& start,
                       const std::error_code& error) {
    return error == std::errc::device_or_resource_busy && Os::EntryOnOtherFileSystem(folderFd, name, start);
}

// The first folder on the way to the tracked file `path` that lies on
// another file system than the install root (`start`): where a folder of
// the player's is mounted. Empty when there is none.
fs::path MountedFolderOnTheWay(int rootFd, const fs::path& path, const Os::MountPlace& start) {
    fs::path folder;
    for (const fs::path& element : path.parent_path()) {
        folder /= element;
        std::error_code error;
        const Os::UniqueFd held = Os::OpenFolderBelow(rootFd, folder, {.check = Os::FolderCheck::None}, error);
        if (held && Os::OnOtherFileSystem(held.get(), start)) {
            return folder;
        }
    }
    return {};
}

// Each tracked path is walked again from the root: a folder swapped for a
// link since the check fails the walk instead of being followed. What was
// removed before a path that stays is counted, and that path named; a
// tracked file where another file system is mounted is kept and named as a
// mounted folder is.
UninstallOutcome RemoveTrackedFiles(const SetupUninstallRequest& request, const UninstallPlan& plan,
                                    SetupUninstallResult& result) {
    std::error_code error;
    Os::MountPlace start;
    if (!Os::ReadMountPlace(plan.install.root.get(), start)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed)};
    }
    for (const fs::path& path : plan.tracked) {
        if (Core::ReachStep(UninstallStep::RemoveTrackedFile)) {
            return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed)};
        }
        const Os::EntryBelow entry =
            Os::OpenEntryFolderBelow(plan.install.root.get(), path, {.check = Os::FolderCheck::None}, error);
        // Never entered: the mounted folder is kept whole. (The root itself
        // may be a mount: an install on a disk of its own.)
        if (entry.folder && path.has_parent_path() && Os::OnOtherFileSystem(entry.folder.get(), start)) {
            KeepMount(MountedFolderOnTheWay(plan.install.root.get(), path, start), result);
            continue;
        }
        bool removed = false;
        if (entry.folder) {
            removed = Os::RemoveEntryAt(entry.folder.get(), entry.name, error);
        }
        // A file of the player's bound over the tracked one: the kernel
        // refused its removal, and it stays as a mounted folder does.
        if (entry.folder && IsFileMountedOver(entry.folder.get(), entry.name, start, error)) {
            KeepMount(path, result);
            error.clear();
            continue;
        }
        if (error && !IsMissing(error)) {
            return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed) + "\n" +
                                                                        StayedLine(request.installRoot, path, error)};
        }
        if (removed) {
            ++result.removedCount;
        }
    }
    return std::nullopt;
}

UninstallOutcome RemoveInstallManifest(const UninstallPlan& plan, SetupUninstallResult& result) {
    std::error_code error;
    const std::string name(kInstallManifestName);
    Os::MountPlace start;
    if (Core::ReachStep(UninstallStep::RemoveManifest)) {
        error = std::make_error_code(std::errc::io_error);
    } else {
        Os::RemoveEntryAt(plan.install.root.get(), name, error);
    }
    if (Os::ReadMountPlace(plan.install.root.get(), start) &&
        IsFileMountedOver(plan.install.root.get(), name, start, error)) {
        KeepMount(name, result);
        return std::nullopt;
    }
    if (error) {
        return UninstallFailure{UninstallStatus::RemovalFailed, "Install manifest could not be removed."};
    }
    return std::nullopt;
}

// Removes the entry of a held shortcut folder (a link removed, never
// followed); a folder not there holds nothing.
bool RemoveHeldEntry(const HeldCallersFolder& held, const fs::path& entry) {
    if (!held.folder) {
        return held.error == std::errc::no_such_file_or_directory;
    }
    std::error_code error;
    Os::RemoveEntryAt(held.folder.get(), entry.filename().string(), error);
    return !error;
}

// The menu entry, the menu folder setup made for it when nothing else is in
// it, and the desktop entry when one was named, in the folders held.
UninstallOutcome RemoveShortcutEntries(const SetupUninstallRequest& request, const ShortcutFolders& held,
                                       SetupUninstallResult& result) {
    if (Core::ReachStep(UninstallStep::RemoveShortcuts) || !RemoveHeldEntry(held.menu, request.startMenuShortcutPath)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, "Start Menu shortcut could not be removed."};
    }
    result.startMenuShortcutRemoved = true;
    if (held.menuParent) {
        ::unlinkat(held.menuParent.get(), std::string(kMenuFolderName).c_str(), AT_REMOVEDIR);
    }
    if (!request.desktopShortcutPath.empty()) {
        if (!RemoveHeldEntry(held.desktop, request.desktopShortcutPath)) {
            return UninstallFailure{UninstallStatus::RemovalFailed, "Desktop shortcut could not be removed."};
        }
        result.desktopShortcutRemoved = true;
    }
    return std::nullopt;
}

// Whether `folder` is a mount point of its own: another file system is
// mounted at it, which an emptied folder that stays there tells.
bool IsMountPointOfItsOwn(const fs::path& folder) {
    std::error_code error;
    const Os::UniqueFd parent = Os::OpenFolderChain(folder.parent_path(), {},
                                                    {.checkBase = true, .callersOwn = true, .createMissing = false}, error);
    Os::MountPlace place;
    return parent && Os::ReadMountPlace(parent.get(), place) &&
           Os::EntryOnOtherFileSystem(parent.get(), folder.filename().string(), place);
}

// The user data, only after its own confirmation, goes before the root's
// outcome is decided: with the default root, the launcher's per-user files
// and its logs lie in it.
UninstallOutcome RemoveConfirmedUserData(const SetupUninstallRequest& request, SetupUninstallResult& result) {
    if (!request.removeUserData) {
        return std::nullopt;
    }
    if (Core::ReachStep(UninstallStep::RemoveUserData)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, "Explicitly confirmed user data could not be removed."};
    }
    const bool removedUserData = RemoveCallersEntry(request.userDataRoot, true, &result.keptUserDataMounts);
    if (!RemoveLauncherUserData() || !removedUserData) {
        return UninstallFailure{UninstallStatus::RemovalFailed, "Explicitly confirmed user data could not be removed."};
    }
    result.userDataRemoved = !CallersEntryExists(request.userDataRoot);
    result.userDataRetained = !result.userDataRemoved;
    result.userDataRootMounted =
        result.userDataRetained && result.keptUserDataMounts.empty() && IsMountPointOfItsOwn(request.userDataRoot);
    return std::nullopt;
}

// The lock files go last, while they are held: a run that waited for one
// then finds no file of its own and makes a new one, in an install that is
// gone rather than half-removed.
UninstallOutcome RemoveInstallLockFile(const UninstallPlan& plan) {
    if (Core::ReachStep(UninstallStep::RemoveLockFile) || Os::RemoveHeldLockFile(plan.hold.windows) ||
        Os::RemoveHeldLockFile(plan.hold.install)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, std::string(kTrackedRemovalFailed)};
    }
    return std::nullopt;
}

// Whether the retained entry leads only to a kept mount (the folders that
// hold one stay with it) or lies in one, which its own line names.
bool HoldsKeptMount(const std::string& entry, const std::vector<fs::path>& kept) {
    return std::any_of(kept.begin(), kept.end(), [&entry](const fs::path& mount) {
        const std::string path = mount.generic_string();
        return path == entry || path.starts_with(entry + "/") || entry.starts_with(path + "/");
    });
}

// Only empty folders go, the root from the folder that holds it and only
// while it is still the folder held (one put in its place stays); what the
// root still holds is named in the log. An empty root that is busy is a
// mount point of its own (a second disk mounted there): it stays.
UninstallOutcome RemoveEmptyInstallRoot(const UninstallPlan& plan, SetupUninstallResult& result) {
    if (Core::ReachStep(UninstallStep::RemoveInstallRoot)) {
        return UninstallFailure{UninstallStatus::RemovalFailed, "Install root cleanup failed."};
    }
    std::error_code error;
    ::unlinkat(plan.install.root.get(), "config", AT_REMOVEDIR);
    if (const std::error_code removal = Os::RemoveInstallRoot(plan.install);
        removal && Os::ListFolder(plan.install.root.get(), error).empty()) {
        if (removal != std::errc::device_or_resource_busy) {
            return UninstallFailure{UninstallStatus::RemovalFailed, "Install root cleanup failed."};
        }
        result.installRootMounted = true;
    }
    // The folder held is gone once no name leads to it.
    struct stat held {};
    result.installRootRemoved = ::fstat(plan.install.root.get(), &held) == 0 && held.st_nlink == 0;
    if (!result.installRootRemoved && !result.installRootMounted) {
        std::vector<std::string> remaining = RemainingEntries(plan.install.root.get());
        std::erase_if(remaining,
                      [&result](const std::string& entry) { return HoldsKeptMount(entry, result.keptInstallMounts); });
        result.untrackedDataRetained = !remaining.empty() || result.keptInstallMounts.empty();
        result.retainedEntries = std::move(remaining);
    }
    if (!result.retainedEntries.empty()) {
        Core::LogInfo(Core::LogCategory::Launcher, FormatRetainedEntriesLine(result));
    }
    return std::nullopt;
}

SetupUninstallResult FinishUninstalled(SetupUninstallResult& result) {
    for (const std::string& line : FormatKeptMountLines(result)) {
        Core::LogWarning(Core::LogCategory::Launcher, line);
    }
    if (!result.keptInstallMounts.empty() || !result.keptUserDataMounts.empty()) {
        return Core::FinishStatus(result, UninstallStatus::RemovalFailed,
                                  "Tracked Gloamvale files were removed; a folder where another file system is "
                                  "mounted was kept with all it holds.");
    }
    result.ok = true;
    result.status = UninstallStatus::Uninstalled;
    result.message = result.untrackedDataRetained
                         ? "Tracked Gloamvale files were removed; untracked install data was retained."
                         : "Gloamvale launcher install was removed.";
    if (result.installRootMounted) {
        result.message += " The install folder stays: another file system is mounted there.";
    }
    if (result.userDataRootMounted) {
        result.message += " The user data folder was emptied and stays: another file system is mounted there.";
    }
    result.validationToken = std::string(kUninstallValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace

SetupUninstallResult SetupUninstall(const SetupUninstallRequest& request) {
    SetupUninstallResult result;
    UninstallPlan plan;
    if (const UninstallOutcome failed = ValidateUninstallRequest(request)) {
        return Core::FinishStatus(result, *failed);
    }
    // Only an install of the caller's own, reached through folders no other
    // account can change; refused before any lock or write. A folder shared
    // with other accounts on the way (an earlier build installed there) is
    // walked through: removing the install and its entry is what leaves no
    // name there for another account to take.
    if (const UninstallOutcome failed =
            OpenSetupInstallRoot(request.installRoot, "Uninstall", UninstallStatus::InstallUnavailable,
                                 {.refuseSharedFolders = false, .holdAncestors = true}, plan.install)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = CheckUninstallEntryFolders(request, plan.install.ancestors, plan.shortcuts)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RequireUninstallRoot(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = JudgeInstallFolders(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = LockUninstalledInstall(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = ReadTrackedPaths(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = CheckTrackedPaths(plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = JudgeTrackedFolders(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveProgramsRuntimeEntries(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveTrackedFiles(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveInstallManifest(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveShortcutEntries(request, plan.shortcuts, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveConfirmedUserData(request, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveInstallLockFile(plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const UninstallOutcome failed = RemoveEmptyInstallRoot(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    return FinishUninstalled(result);
}

}  // namespace Gloamvale::Setup
