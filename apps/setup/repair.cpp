#include "apps/setup/repair.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "apps/setup/maintenance_files.h"
#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/install_owner.h"
#include "core/os/lock_file.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "core/program_names.h"
#include "core/status_result.h"
#include "handoff/absolute_path.h"
#include "handoff/self_update_recovery.h"
#include "trust/trust_key.h"
#include "update/install_state.h"
#include "update/installed_build.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
using Status = SetupRepairStatus;

constexpr std::string_view kValidationToken = "Setup repair and uninstall validated";

constexpr Core::StatusWords<SetupRepairStatus, 8> kRepairStatusWords = {
    {
        "repaired",
        "invalid-request",
        "install-unavailable",
        "payload-unavailable",
        "repair-failed",
        "config-backup-failed",
        "manifest-write-failed",
        "shortcut-failed",
    },
    SetupRepairStatus::InvalidRequest,
};

bool IsValidRequest(const SetupRepairRequest& request) {
    return IsNonEmptyAbsolutePath(request.sourceRoot) && IsUsableRootPath(request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.sourceRoot) &&
           IsNonEmptyAbsolutePath(request.startMenuShortcutPath) && IsValidChannelName(request.channel) &&
           (!request.createDesktopShortcut || IsNonEmptyAbsolutePath(request.desktopShortcutPath));
}

std::string SteadyNanoseconds() {
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

// Copies the invalid configuration aside into a file created new. Only a
// regular file is copied: a FIFO or a link in its place fails the backup
// without being opened through.
bool BackUpConfig(int configFolder, const std::string& name, const std::string& backupName) {
    std::error_code error;
    const Os::UniqueFd config = Os::OpenRegularFileAt(configFolder, name.c_str(), O_RDONLY, error);
    return config && CopyIntoNewFileAt(config.get(), configFolder, backupName, 0644);
}

// The launcher repair put back is setup's own build. The install state must
// say so: still naming the newer launcher it replaced, it would keep the
// update check from ever offering that launcher again. Only the state of
// this install is changed.
void RecordRestoredLauncherBuild(const fs::path& installRoot) {
    const fs::path statePath = GetLocalProductPaths().stateFile;
    const LocalInstallStateResult loaded = LoadLocalInstallState(statePath);
    std::error_code error;
    if (!loaded.ok || loaded.state.installRoot.empty() ||
        !fs::equivalent(loaded.state.installRoot, installRoot, error) || error) {
        return;
    }
    LocalInstallState state = loaded.state;
    state.installedLauncherBuild = CompiledBuildIdentity(state.channel).installedLauncherBuild;
    if (state.installedLauncherBuild != loaded.state.installedLauncherBuild &&
        !SaveLocalInstallState(statePath, state).ok) {
        Core::LogWarning(Core::LogCategory::Launcher,
                         "Repair could not record the restored launcher's build in the install state.");
    }
}

}  // namespace

std::string_view SetupRepairStatusName(SetupRepairStatus status) { return kRepairStatusWords(status); }

SetupRepairResult FailSetupRepair(SetupRepairResult result, SetupRepairStatus status, std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

std::string FormatSetupRepairSummary(const SetupRepairResult& result) {
    using Core::Word;
    const std::string inspected = std::to_string(result.inspected);
    const std::string restored = std::to_string(result.restored);
    return Core::FormatStatusSummary(
        "Setup repair", SetupRepairStatusName(result.status),
        {
            {"inspected", inspected},
            {"restored", restored},
            {"config", result.configPreserved ? "preserved" : Word(result.configRewritten, "rewritten", "blocked")},
            {"manifest", Word(result.manifestWritten, "written", "none")},
            {"shortcut", Word(result.startMenuShortcutReady, "ready", "none")},
        },
        result.ok ? kValidationToken : "");
}

SetupRepairResult SetupRepair(const SetupRepairRequest& request, const ShortcutCreator& shortcutCreator) {
    SetupRepairResult result;
    if (!IsValidRequest(request)) {
        return FailSetupRepair(result, Status::InvalidRequest,
                               "Repair source, install, shortcut, or channel values are invalid.");
    }
    // Everything below the root is reached through this one descriptor, never
    // through a link, so a folder swapped for a link while the repair runs
    // cannot carry a write out of the install.
    // Only an install of the caller's own, reached through folders no other
    // account can change; refused before any lock or write.
    if (const Os::InstallPathCheck path = Os::CheckInstallPath(request.installRoot); path.refused) {
        return FailSetupRepair(result, Status::InstallUnavailable, Os::InstallPathRefusalMessage("Repair", path));
    }
    std::error_code error;
    const Os::UniqueFd root = Os::OpenRootFolder(request.installRoot, error);
    if (!root) {
        return FailSetupRepair(result, Status::InstallUnavailable,
                               error == std::errc::too_many_symbolic_link_levels
                                   ? LinkedInstallRootMessage("Repair", request.installRoot)
                                   : "Repair requires an existing install root.");
    }
    // Nothing is restored under a running launcher update or game update:
    // repair holds the install lock to its end. A launcher update that was cut
    // off is finished or undone first.
    const Os::LockFile lock = Os::TakeLockFile(request.installRoot, Core::InstallFolderNames::kInstallLock,
                                               std::chrono::milliseconds(request.installLockWaitMs));
    if (!lock.held()) {
        return FailSetupRepair(result, Status::InstallUnavailable,
                               lock.refusal + (lock.busy ? " Repair changed nothing; run it again when that run has finished."
                                                         : " Repair changed nothing."));
    }
    RecoverInterruptedSelfUpdateUnderLock(request.installRoot / Core::ProgramNames::kLauncherExe,
                                          EmbeddedPublicTrustKey);
    std::vector<fs::path> payload;
    if (!CollectRepairPayload(request.sourceRoot, payload)) {
        return FailSetupRepair(result, Status::PayloadUnavailable, "Repair source is missing required setup payload.");
    }
    RemoveRepairLeftovers(root.get());

    std::vector<SetupFileRecord> records;
    for (const fs::path& source : payload) {
        const std::string name = source.filename().string();
        const mode_t mode = InstalledFileMode(name);
        const std::string sourceDigest = ComputeFileSha256(source);
        const bool differs = sourceDigest.empty() || !InstalledCopyMatches(root.get(), name, sourceDigest, mode);
        ++result.inspected;
        if (sourceDigest.empty() || !RestorePayloadFileAt(source, root.get(), name, mode)) {
            return FailSetupRepair(result, Status::RepairFailed,
                                   "Setup repair could not atomically restore a payload file.");
        }
        if (differs) {
            ++result.restored;
            if (name == Core::ProgramNames::kLauncherExe) {
                RecordRestoredLauncherBuild(request.installRoot);
            }
        }
        SetupFileRecord record;
        if (!MakeSetupFileRecordAt(root.get(), name, source.filename().generic_string(), record)) {
            return FailSetupRepair(result, Status::RepairFailed, "Repaired payload could not be recorded.");
        }
        records.push_back(std::move(record));
    }

    const fs::path configPath = LauncherConfigPath(request.installRoot);
    const std::string configName = configPath.filename().string();
    std::string channel = request.channel;
    nlohmann::json config;
    Os::UniqueFd configFolder = Os::OpenFolderBelow(root.get(), configPath.parent_path().filename(), error);
    if (configFolder && IsValidLauncherConfigAt(configFolder.get(), configName.c_str(), config)) {
        result.configPreserved = true;
        channel = config["channel"].get<std::string>();
    } else {
        // A "config" that is a link or a file may hide an entry; it is never
        // opened through, so its backup fails.
        struct stat entry {};
        const bool entryExists =
            configFolder ? ::fstatat(configFolder.get(), configName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                         : error != std::errc::no_such_file_or_directory;
        if (entryExists) {
            result.configBackupPath = WithSuffix(configPath, ".backup." + SteadyNanoseconds());
            if (!configFolder ||
                !BackUpConfig(configFolder.get(), configName, result.configBackupPath.filename().string())) {
                return FailSetupRepair(result, Status::ConfigBackupFailed,
                                       "Invalid launcher config could not be backed up.");
            }
            result.configBackedUp = true;
        }
        const std::optional<std::string> text =
            SerializeSetupJson(MakeDefaultLauncherConfig(request.installRoot, channel));
        configFolder = Os::MakeFoldersBelow(root.get(), configPath.parent_path().filename(), 0755, error);
        if (!configFolder || !text || !WriteSetupTextFileAt(configFolder.get(), configName, *text)) {
            return FailSetupRepair(result, Status::RepairFailed, "Default launcher config could not be restored.");
        }
        result.configRewritten = true;
    }
    SetupFileRecord configRecord;
    if (!configFolder || !MakeSetupFileRecordAt(configFolder.get(), configName, kLauncherConfigRelative, configRecord)) {
        return FailSetupRepair(result, Status::RepairFailed, "Launcher config could not be recorded.");
    }
    records.push_back(std::move(configRecord));

    result.manifestPath = request.installRoot / kInstallManifestName;
    const std::optional<std::string> manifest =
        SerializeSetupJson(MakeInstallManifest(channel, records, request.installRoot));
    if (!manifest || !WriteSetupTextFileAt(root.get(), std::string(kInstallManifestName), *manifest)) {
        return FailSetupRepair(result, Status::ManifestWriteFailed, "Repair install manifest could not be written.");
    }
    result.manifestWritten = true;

    const ShortcutCreator creator = OrDefaultShortcutCreator(shortcutCreator);
    SetupShortcutRequest shortcut = MakeLauncherShortcutRequest(request.installRoot, request.startMenuShortcutPath);
    std::string message;
    if (!creator(shortcut, message)) {
        return FailSetupRepair(result, Status::ShortcutFailed, message);
    }
    result.startMenuShortcutReady = true;
    if (request.createDesktopShortcut) {
        shortcut.shortcutPath = request.desktopShortcutPath;
        if (!creator(shortcut, message)) {
            return FailSetupRepair(result, Status::ShortcutFailed, message);
        }
        result.desktopShortcutReady = true;
    }

    result.ok = true;
    result.status = Status::Repaired;
    result.message = "Gloamvale launcher install repaired and verified.";
    result.validationToken = std::string(kValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace Gloamvale::Launcher
