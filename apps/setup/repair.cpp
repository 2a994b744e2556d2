#include "apps/setup/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "apps/setup/maintenance_files.h"
#include "apps/setup/maintenance_lock.h"
#include "apps/setup/payload_source.h"
#include "apps/setup/repair_steps.h"
#include "apps/setup/setup_files.h"
#include "apps/setup/setup_paths.h"
#include "core/install_folder_names.h"
#include "core/logging.h"
#include "core/os/folder_tree.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/lock_file.h"
#include "core/os/ownership.h"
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

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
using RepairStatus = SetupRepairStatus;

constexpr std::string_view kRepairValidationToken = "Setup repair and uninstall validated";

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

bool IsValidRepairRequest(const SetupRepairRequest& request) {
    return Handoff::IsNonEmptyAbsolutePath(request.sourceRoot) && IsUsableRootPath(request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.sourceRoot) &&
           Handoff::IsNonEmptyAbsolutePath(request.startMenuShortcutPath) && IsValidChannelName(request.channel) &&
           (!request.createDesktopShortcut || Handoff::IsNonEmptyAbsolutePath(request.desktopShortcutPath));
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

// The launcher a repair puts back is setup's own build. The install state must
// say so: still naming the newer launcher it replaced, it would keep the
// update check from ever offering that launcher again. Only the state of
// this install is changed: the one whose root names the folder held open.
void RecordRestoredLauncherBuild(int rootFd) {
    const fs::path statePath = Update::GetLocalProductPaths().stateFile;
    const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(statePath);
    struct stat named {};
    struct stat held {};
    if (!loaded.ok || loaded.state.installRoot.empty() || ::stat(loaded.state.installRoot.c_str(), &named) != 0 ||
        ::fstat(rootFd, &held) != 0 || !Os::SameFile(named, held)) {
        return;
    }
    Update::LocalInstallState state = loaded.state;
    state.installedLauncherBuild = Update::CompiledBuildIdentity(state.channel).installedLauncherBuild;
    if (state.installedLauncherBuild != loaded.state.installedLauncherBuild &&
        !Update::SaveLocalInstallState(statePath, state).ok) {
        Core::LogWarning(Core::LogCategory::Launcher,
                         "Repair could not record the restored launcher's build in the install state.");
    }
}

}  // namespace

std::string_view SetupRepairStatusName(SetupRepairStatus status) { return kRepairStatusWords(status); }

std::string FormatSetupRepairSummary(const SetupRepairResult& result) {
    using Core::Word;
    const std::string inspected = std::to_string(result.inspected);
    const std::string restored = std::to_string(result.restored);
    return Core::FormatStatusSummary(
        "Setup repair", SetupRepairStatusName(result.status),
        {
            {"inspected", inspected},
            {"restored", restored},
            {"config", result.configPreserved
                           ? "preserved"
                           : Word(result.configRewritten, "rewritten", Word(result.configReached, "blocked", "none"))},
            {"manifest", Word(result.manifestWritten, "written", "none")},
            {"shortcut", Word(result.startMenuShortcutReady, "ready", "none")},
        },
        result.ok ? kRepairValidationToken : "");
}

namespace {

using RepairOutcome = Core::StepOutcome<SetupRepairStatus>;
using RepairFailure = Core::StepFailure<SetupRepairStatus>;

// What the steps settle for the ones after them. The locks go before the
// root folder they lie in.
struct RepairPlan {
    fs::path resolvedRoot;      // what the records name: the root with every link resolved
    Os::OpenedInstall install;  // the root, with the folder that holds it
    MaintenanceHold hold;
    SetupPayload payload;
    std::vector<SetupFileRecord> records;
    std::string channel;  // the kept configuration's, else the request's
    Os::UniqueFd configFolder;
    EntryFolders entries;  // held from before anything changes until the entries are written
};

RepairOutcome ValidateRepairRequest(const SetupRepairRequest& request) {
    if (!IsValidRepairRequest(request)) {
        return RepairFailure{RepairStatus::InvalidRequest,
                             "Repair source, install, shortcut, or channel values are invalid."};
    }
    return std::nullopt;
}

// The menu entry's folder, and the desktop entry's when it is written
// again, are the caller's own (or not there yet), before anything changes;
// they are reached below the folders the install root's walk passed.
RepairOutcome CheckRepairEntryFolders(const SetupRepairRequest& request, RepairPlan& plan) {
    if (const std::optional<std::string> refused =
            OpenEntryFolders(plan.install.ancestors, request.startMenuShortcutPath,
                             request.createDesktopShortcut ? &request.desktopShortcutPath : nullptr, plan.entries)) {
        return RepairFailure{RepairStatus::ShortcutFailed, *refused};
    }
    return std::nullopt;
}

// An install root that is there, and not a link: the repair writes into
// the folder the name holds.
RepairOutcome RequireRepairRoot(const SetupRepairRequest& request, RepairPlan& plan) {
    if (plan.install.linked) {
        return RepairFailure{RepairStatus::InstallUnavailable,
                             LinkedInstallRootMessage("Repair", request.installRoot, plan.install)};
    }
    if (!plan.install.root) {
        return RepairFailure{RepairStatus::InstallUnavailable, "Repair requires an existing install root."};
    }
    plan.resolvedRoot = plan.install.resolved;
    return std::nullopt;
}

// Nothing is restored under a running launcher update or game update, nor
// under an open launcher window: repair holds the install to its end. A
// launcher update that was cut off is finished or undone first.
RepairOutcome LockRepairedInstall(const SetupRepairRequest& request, RepairPlan& plan) {
    plan.hold = HoldInstallForMaintenance(plan.install.root.get(), request.installRoot, "Repair",
                                          std::chrono::milliseconds(request.installLockWaitMs), request.waitNotice);
    if (!plan.hold.held()) {
        return RepairFailure{RepairStatus::InstallUnavailable, plan.hold.refusal};
    }
    if (Core::ReachStep(RepairStep::LockTaken)) {
        return RepairFailure{RepairStatus::InstallUnavailable, "Repair changed nothing."};
    }
    Handoff::RecoverInterruptedSelfUpdateUnderLock(
        Handoff::ShareHeldInstall(plan.install.root.get(), request.installRoot), Core::ProgramNames::kLauncherExe,
        Trust::EmbeddedPublicTrustKey);
    return std::nullopt;
}

// A repair verifies the install and writes again the menu entry that starts
// it: every folder of it the programs use (the game, its packages, the
// configuration...) is judged, with every entry below it, as the game
// update judges the folders it writes. One another account may write, or
// an entry where another file system is mounted (which a clean-up could
// empty, or a swap rename), refuses the repair before any lock or write;
// so does a mount over a file the repair writes at the root (the payload,
// the install manifest, the install state of a default install).
RepairOutcome JudgeRepairedFolders(const SetupRepairRequest& request, const RepairPlan& plan) {
    std::vector<std::string> names = InstallFolderNames();
    for (const PayloadFile& file : plan.payload.files) {
        names.push_back(file.name);
    }
    names.emplace_back(kInstallManifestName);
    names.emplace_back(Core::InstallFolderNames::kInstallState);
    if (const std::optional<std::string> refused = RefuseFoldersBelowRoot(plan.install.root.get(), request.installRoot,
                                                                          "Repair", names, Os::MountedFolder::Refuse)) {
        return RepairFailure{RepairStatus::InstallUnavailable, *refused};
    }
    return std::nullopt;
}

// The payload beside setup, judged and held open before the install is
// locked or written: a payload file that is not closed to others is refused
// by name and nothing is restored.
RepairOutcome CollectRepairSource(const SetupRepairRequest& request, RepairPlan& plan) {
    plan.payload = CollectRepairPayload(request.sourceRoot);
    switch (plan.payload.status) {
        case PayloadStatus::Collected:
            return std::nullopt;
        case PayloadStatus::Refused:
            return RepairFailure{RepairStatus::PayloadUnavailable, PayloadRefusalMessage("Repair", plan.payload)};
        case PayloadStatus::Missing:
        case PayloadStatus::Unreadable:
            break;
    }
    return RepairFailure{RepairStatus::PayloadUnavailable, "Repair source is missing required setup payload."};
}

// What an earlier repair cut short left in the install goes first. Every
// payload file is then put back in place atomically from the descriptor
// judged, and recorded as it now is. A launcher that differs is setup's own
// build put back, recorded as such before it is: a repair cut short between
// the two leaves the state naming the older build (the newer launcher is
// then offered again, and the next repair puts setup's back), never a state
// that names the newer build over setup's launcher, which no repair would
// correct since the launcher then no longer differs.
RepairOutcome RestorePayloadFiles(RepairPlan& plan, SetupRepairResult& result) {
    if (!Core::ReachStep(RepairStep::RemoveLeftovers)) {
        RemoveRepairLeftovers(plan.install.root.get());
    }
    for (const PayloadFile& source : plan.payload.files) {
        const std::string& name = source.name;
        const mode_t mode = InstalledFileMode(name);
        const std::string sourceDigest = ComputeDescriptorSha256(source.file.get());
        const bool differs =
            sourceDigest.empty() || !InstalledCopyMatches(plan.install.root.get(), name, sourceDigest, mode);
        ++result.inspected;
        if (differs && !sourceDigest.empty() && name == Core::ProgramNames::kLauncherExe &&
            !Core::ReachStep(RepairStep::RecordLauncherBuild)) {
            RecordRestoredLauncherBuild(plan.install.root.get());
        }
        if (Core::ReachStep(RepairStep::RestorePayloadFile) || sourceDigest.empty() ||
            !RestorePayloadFileAt(source.file.get(), plan.install.root.get(), name, mode)) {
            return RepairFailure{RepairStatus::RepairFailed,
                                 "Setup repair could not atomically restore a payload file."};
        }
        if (differs) {
            ++result.restored;
        }
        SetupFileRecord record;
        if (!MakeSetupFileRecordAt(plan.install.root.get(), name, name, record)) {
            return RepairFailure{RepairStatus::RepairFailed, "Repaired payload could not be recorded."};
        }
        plan.records.push_back(std::move(record));
    }
    return std::nullopt;
}

// An invalid configuration is copied aside first, then replaced by the
// default one for the channel; a "config" that is a link or a file may hide
// an entry, and is never opened through, so its backup fails. `openError`
// tells why the configuration folder did not open, when it did not.
RepairOutcome RewriteInvalidConfig(const SetupRepairRequest& request, RepairPlan& plan, SetupRepairResult& result,
                                   const std::error_code& openError) {
    const fs::path configPath = LauncherConfigPath(request.installRoot);
    const std::string configName = configPath.filename().string();
    const bool entryExists = plan.configFolder ? Os::EntryExistsAt(plan.configFolder.get(), configName)
                                               : openError != std::errc::no_such_file_or_directory;
    if (entryExists) {
        result.configBackupPath = Trust::WithSuffix(configPath, ".backup." + SteadyNanoseconds());
        if (Core::ReachStep(RepairStep::BackUpConfig) || !plan.configFolder ||
            !BackUpConfig(plan.configFolder.get(), configName, result.configBackupPath.filename().string())) {
            return RepairFailure{RepairStatus::ConfigBackupFailed, "Invalid launcher config could not be backed up."};
        }
        result.configBackedUp = true;
    }
    const std::optional<std::string> text =
        SerializeSetupJson(MakeDefaultLauncherConfig(plan.resolvedRoot, plan.channel));
    std::error_code error;
    if (Core::ReachStep(RepairStep::WriteConfig)) {
        return RepairFailure{RepairStatus::RepairFailed, "Default launcher config could not be restored."};
    }
    plan.configFolder =
        Os::OpenFolderBelow(plan.install.root.get(), configPath.parent_path().filename(),
                            {.check = Os::FolderCheck::None, .create = true, .createMode = 0755}, error);
    if (!plan.configFolder || !text || !WriteSetupTextFileAt(plan.configFolder.get(), configName, *text)) {
        return RepairFailure{RepairStatus::RepairFailed, "Default launcher config could not be restored."};
    }
    result.configRewritten = true;
    return std::nullopt;
}

// A valid launcher configuration is kept, and its channel is the install's;
// any other is rewritten. Either way it is recorded as it now is.
RepairOutcome SettleLauncherConfig(const SetupRepairRequest& request, RepairPlan& plan, SetupRepairResult& result) {
    const fs::path configPath = LauncherConfigPath(request.installRoot);
    const std::string configName = configPath.filename().string();
    plan.channel = request.channel;
    result.configReached = true;
    nlohmann::json config;
    std::error_code error;
    plan.configFolder = Os::OpenFolderBelow(plan.install.root.get(), configPath.parent_path().filename(),
                                            {.check = Os::FolderCheck::None}, error);
    if (plan.configFolder && IsValidLauncherConfigAt(plan.configFolder.get(), configName.c_str(), config)) {
        result.configPreserved = true;
        plan.channel = config["channel"].get<std::string>();
    } else if (const RepairOutcome failed = RewriteInvalidConfig(request, plan, result, error)) {
        return failed;
    }
    SetupFileRecord configRecord;
    if (!plan.configFolder ||
        !MakeSetupFileRecordAt(plan.configFolder.get(), configName, kLauncherConfigRelative, configRecord)) {
        return RepairFailure{RepairStatus::RepairFailed, "Launcher config could not be recorded."};
    }
    plan.records.push_back(std::move(configRecord));
    return std::nullopt;
}

RepairOutcome WriteRepairManifest(const SetupRepairRequest& request, const RepairPlan& plan,
                                  SetupRepairResult& result) {
    result.manifestPath = request.installRoot / kInstallManifestName;
    const std::optional<std::string> manifest =
        SerializeSetupJson(MakeInstallManifest(plan.channel, plan.records, plan.resolvedRoot));
    if (Core::ReachStep(RepairStep::WriteManifest) || !manifest ||
        !WriteSetupTextFileAt(plan.install.root.get(), std::string(kInstallManifestName), *manifest)) {
        return RepairFailure{RepairStatus::ManifestWriteFailed, "Repair install manifest could not be written."};
    }
    result.manifestWritten = true;
    return std::nullopt;
}

// The menu entry, and the desktop entry when one is asked for, written anew,
// each in the folder held for it (made now when it was not there).
RepairOutcome WriteRepairShortcuts(const SetupRepairRequest& request, RepairPlan& plan,
                                   const ShortcutCreator& shortcutCreator, SetupRepairResult& result) {
    const ShortcutCreator creator = OrDefaultShortcutCreator(shortcutCreator);
    SetupShortcutRequest shortcut = MakeLauncherShortcutRequest(plan.resolvedRoot, request.startMenuShortcutPath);
    std::string message;
    if (Core::ReachStep(RepairStep::WriteMenuEntry) ||
        !WriteShortcutInto(creator, plan.install.ancestors, plan.entries.menu, shortcut, message)) {
        return RepairFailure{RepairStatus::ShortcutFailed, message};
    }
    result.startMenuShortcutReady = true;
    if (request.createDesktopShortcut) {
        shortcut.shortcutPath = request.desktopShortcutPath;
        if (Core::ReachStep(RepairStep::WriteDesktopEntry) ||
            !WriteShortcutInto(creator, plan.install.ancestors, plan.entries.desktop, shortcut, message)) {
            return RepairFailure{RepairStatus::ShortcutFailed, message};
        }
        result.desktopShortcutReady = true;
    }
    return std::nullopt;
}

// A first install cut short after its rename is complete once repaired.
SetupRepairResult FinishRepaired(const RepairPlan& plan, SetupRepairResult& result) {
    std::error_code ignored;
    if (!Core::ReachStep(RepairStep::RemoveUnfinishedMark) &&
        Os::RemoveFileAt(plan.install.root.get(), std::string(Core::InstallFolderNames::kUnfinishedInstall), ignored)) {
        ::fsync(plan.install.root.get());
    }
    result.ok = true;
    result.status = RepairStatus::Repaired;
    result.message = "Gloamvale launcher install repaired and verified.";
    result.validationToken = std::string(kRepairValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace

SetupRepairResult SetupRepair(const SetupRepairRequest& request, const ShortcutCreator& shortcutCreator) {
    SetupRepairResult result;
    RepairPlan plan;
    if (const RepairOutcome failed = ValidateRepairRequest(request)) {
        return Core::FinishStatus(result, *failed);
    }
    // Only an install of the caller's own, reached through folders no other
    // account can change and none shared with other accounts (the menu
    // entry written again starts what lies there); refused before any lock
    // or write. A folder swapped for a link while the repair runs cannot
    // carry a write out of the install.
    if (const RepairOutcome failed =
            OpenSetupInstallRoot(request.installRoot, "Repair", RepairStatus::InstallUnavailable,
                                 {.refuseSharedFolders = true, .holdAncestors = true}, plan.install)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = CheckRepairEntryFolders(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = RequireRepairRoot(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = CollectRepairSource(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = JudgeRepairedFolders(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = LockRepairedInstall(request, plan)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = RestorePayloadFiles(plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = SettleLauncherConfig(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = WriteRepairManifest(request, plan, result)) {
        return Core::FinishStatus(result, *failed);
    }
    if (const RepairOutcome failed = WriteRepairShortcuts(request, plan, shortcutCreator, result)) {
        return Core::FinishStatus(result, *failed);
    }
    return FinishRepaired(plan, result);
}

}  // namespace Gloamvale::Setup
