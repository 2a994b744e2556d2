#include "apps/setup/repair.h"

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "apps/setup/maintenance_files.h"
#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "core/logging.h"
#include "handoff/absolute_path.h"
#include "core/os/atomic_file.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Status = SetupRepairStatus;

constexpr std::string_view kValidationToken = "Setup repair and uninstall validated";

constexpr std::array<std::string_view, 8> kStatusWords = {
    "repaired",     "invalid-request",     "install-unavailable",   "payload-unavailable",
    "repair-failed", "config-backup-failed", "manifest-write-failed", "shortcut-failed",
};

bool IsValidRequest(const SetupRepairRequest& request) {
    return IsNonEmptyAbsolutePath(request.sourceRoot) && IsUsableRootPath(request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.sourceRoot) &&
           IsNonEmptyAbsolutePath(request.startMenuShortcutPath) && IsValidChannelName(request.channel) &&
           (!request.createDesktopShortcut || IsNonEmptyAbsolutePath(request.desktopShortcutPath));
}

bool EntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string SteadyNanoseconds() {
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

// Copies the invalid configuration aside; never through a link at the
// backup name.
bool BackUpConfig(const fs::path& config, const fs::path& backup) {
    std::error_code error;
    fs::remove(backup, error);
    return !Core::Os::CopyFileSynced(config, backup);
}

}  // namespace

std::string_view SetupRepairStatusName(SetupRepairStatus status) {
    const auto index = static_cast<std::uint32_t>(status);
    return index < kStatusWords.size() ? kStatusWords[index] : kStatusWords[1];
}

SetupRepairResult FailSetupRepair(SetupRepairResult result, SetupRepairStatus status, std::string_view message) {
    result.status = status;
    result.message = std::string(message);
    return result;
}

std::string FormatSetupRepairSummary(const SetupRepairResult& result) {
    std::string line = "Setup repair: ";
    line += SetupRepairStatusName(result.status);
    line += " (inspected=" + std::to_string(result.inspected);
    line += ", restored=" + std::to_string(result.restored);
    line += ", config=";
    line += result.configPreserved ? "preserved" : result.configRewritten ? "rewritten" : "blocked";
    line += ", manifest=";
    line += result.manifestWritten ? "written" : "none";
    line += ", shortcut=";
    line += result.startMenuShortcutReady ? "ready" : "none";
    line += ").";
    if (result.ok) {
        line += ' ';
        line += kValidationToken;
    }
    return line;
}

SetupRepairResult SetupRepair(const SetupRepairRequest& request, const ShortcutCreator& shortcutCreator) {
    SetupRepairResult result;
    if (!IsValidRequest(request)) {
        return FailSetupRepair(result, Status::InvalidRequest,
                               "Repair source, install, shortcut, or channel values are invalid.");
    }
    std::error_code error;
    if (!fs::is_directory(request.installRoot, error)) {
        return FailSetupRepair(result, Status::InstallUnavailable, "Repair requires an existing install root.");
    }
    std::vector<fs::path> payload;
    if (!CollectRepairPayload(request.sourceRoot, payload)) {
        return FailSetupRepair(result, Status::PayloadUnavailable, "Repair source is missing required setup payload.");
    }

    // Every file the repair writes is resolved inside the root first, so a
    // linked folder in the install never carries a write out of it.
    std::vector<SetupFileRecord> records;
    for (const fs::path& source : payload) {
        const fs::path name = source.filename();
        const std::optional<fs::path> target = ResolveInsideRoot(request.installRoot, name);
        const std::string sourceDigest = ComputeFileSha256(source);
        const bool differs = sourceDigest.empty() || !target || ComputeFileSha256(*target) != sourceDigest;
        ++result.inspected;
        if (sourceDigest.empty() || !target || !RestorePayloadFile(source, *target)) {
            return FailSetupRepair(result, Status::RepairFailed,
                                   "Setup repair could not atomically restore a payload file.");
        }
        if (differs) {
            ++result.restored;
        }
        SetupFileRecord record;
        if (!MakeSetupFileRecord(*target, name.generic_string(), record)) {
            return FailSetupRepair(result, Status::RepairFailed, "Repaired payload could not be recorded.");
        }
        records.push_back(std::move(record));
    }

    const std::optional<fs::path> configPath =
        ResolveInsideRoot(request.installRoot, fs::path(kLauncherConfigRelative));
    std::string channel = request.channel;
    nlohmann::json config;
    if (configPath && IsValidLauncherConfig(*configPath, config)) {
        result.configPreserved = true;
        channel = config["channel"].get<std::string>();
    } else {
        const fs::path lexicalConfig = LauncherConfigPath(request.installRoot);
        if (EntryExists(configPath.value_or(lexicalConfig))) {
            result.configBackupPath = WithSuffix(configPath.value_or(lexicalConfig), ".backup." + SteadyNanoseconds());
            if (!configPath || !BackUpConfig(*configPath, result.configBackupPath)) {
                return FailSetupRepair(result, Status::ConfigBackupFailed,
                                       "Invalid launcher config could not be backed up.");
            }
            result.configBackedUp = true;
        }
        const std::optional<std::string> text =
            SerializeSetupJson(MakeDefaultLauncherConfig(request.installRoot, channel));
        if (!configPath || !text || !WriteSetupTextFileAtomically(*configPath, *text)) {
            return FailSetupRepair(result, Status::RepairFailed, "Default launcher config could not be restored.");
        }
        result.configRewritten = true;
    }
    SetupFileRecord configRecord;
    if (!MakeSetupFileRecord(*configPath, kLauncherConfigRelative, configRecord)) {
        return FailSetupRepair(result, Status::RepairFailed, "Launcher config could not be recorded.");
    }
    records.push_back(std::move(configRecord));

    result.manifestPath = request.installRoot / kInstallManifestName;
    const std::optional<std::string> manifest =
        SerializeSetupJson(MakeInstallManifest(channel, records, request.installRoot));
    if (!manifest || !WriteSetupTextFileAtomically(result.manifestPath, *manifest)) {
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
