#include "apps/setup/first_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "apps/setup/maintenance_files.h"
#include "apps/setup/setup_paths.h"
#include "core/logging.h"
#include "handoff/absolute_path.h"
#include "core/os/atomic_file.h"
#include "core/os/root_folder.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
namespace Os = Core::Os;
using Status = SetupInstallStatus;

constexpr std::string_view kValidationToken = "Setup first install validated";

constexpr std::array<std::string_view, 10> kStatusWords = {
    "installed",          "installed-launch-failed", "invalid-request",
    "already-installed",  "payload-unavailable",     "staging-failed",
    "payload-verification-failed", "manifest-write-failed", "activation-failed",
    "shortcut-failed",
};

bool IsValidRequest(const SetupInstallRequest& request) {
    return IsNonEmptyAbsolutePath(request.sourceRoot) && IsNonEmptyAbsolutePath(request.installRoot) &&
           !IsPathInsideRoot(request.installRoot, request.sourceRoot) &&
           IsNonEmptyAbsolutePath(request.startMenuShortcutPath) && IsValidChannelName(request.channel) &&
           (!request.createDesktopShortcut || IsNonEmptyAbsolutePath(request.desktopShortcutPath));
}

bool HasPayloadPrograms(const fs::path& sourceRoot) {
    for (const std::string_view name : kPayloadExecutables) {
        std::error_code error;
        if (!fs::is_regular_file(sourceRoot / name, error)) {
            return false;
        }
    }
    return true;
}

void RemoveTree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// The folder that holds the install root: the user's own, links followed.
Os::UniqueFd OpenFolder(const fs::path& folder) {
    return Os::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool IsPendingRootName(std::string_view name, std::string_view rootName) {
    constexpr std::string_view kInfix = ".pending.";
    if (!name.starts_with(rootName) || name.substr(rootName.size()).substr(0, kInfix.size()) != kInfix) {
        return false;
    }
    const std::string_view digits = name.substr(rootName.size() + kInfix.size());
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Holds an exclusive lock on the install's own pending root while it runs, so
// that another install never takes it for a leftover.
Os::UniqueFd LockFolder(int parentFd, const std::string& name) {
    Os::UniqueFd folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        return {};
    }
    return folder;
}

// Removes the pending roots that earlier installs of this root left when they
// were cut short; one that another install still holds stays.
void RemovePendingLeftovers(const fs::path& installRoot) {
    const Os::UniqueFd parent = OpenFolder(installRoot.parent_path());
    if (!parent) {
        return;
    }
    std::error_code error;
    const std::string rootName = installRoot.filename().string();
    for (const std::string& name : Os::ListFolder(parent.get(), error)) {
        if (IsPendingRootName(name, rootName)) {
            if (const Os::UniqueFd held = LockFolder(parent.get(), name)) {
                Os::RemoveTreeAt(parent.get(), name, error);
            }
        }
    }
}

fs::path PendingRootFor(const fs::path& installRoot) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return WithSuffix(installRoot, ".pending." + std::to_string(nanoseconds.count()));
}

}  // namespace

std::string_view SetupInstallStatusName(SetupInstallStatus status) {
    const auto index = static_cast<std::uint32_t>(status);
    return index < kStatusWords.size() ? kStatusWords[index] : kStatusWords[2];
}

SetupInstallResult FailSetupInstall(SetupInstallResult result, SetupInstallStatus status, std::string_view message) {
    result.status = status;
    result.message = std::string(message);
    return result;
}

std::string FormatSetupInstallSummary(const SetupInstallResult& result) {
    std::string line = "Setup first install: ";
    line += SetupInstallStatusName(result.status);
    line += " (pending=";
    line += result.pendingCreated ? "ready" : "none";
    line += ", payload=";
    line += result.payloadVerified ? "verified" : "blocked";
    line += ", manifest=";
    line += result.manifestWritten ? "written" : "none";
    line += ", activated=";
    line += result.activated ? "yes" : "no";
    line += ", shortcut=";
    line += result.startMenuShortcutCreated ? "created" : "none";
    line += ", launcher=";
    line += result.launcherStarted ? "started" : "not-started";
    line += ").";
    if (result.ok) {
        line += ' ';
        line += kValidationToken;
    }
    return line;
}

bool CopyVerifiedPayloadFile(const fs::path& source, const fs::path& target, SetupFileRecord& record) {
    const std::string sourceDigest = ComputeFileSha256(source);
    if (sourceDigest.empty()) {
        return false;
    }
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error || Core::Os::CopyFileSynced(source, target) ||
        ::chmod(target.c_str(), InstalledFileMode(target.filename().string())) != 0) {
        return false;
    }
    const std::string targetDigest = ComputeFileSha256(target);
    if (targetDigest != sourceDigest) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(target, error);
    if (error) {
        return false;
    }
    record.size = static_cast<std::uint64_t>(size);
    record.sha256 = targetDigest;
    return true;
}

SetupInstallResult SetupFirstInstall(const SetupInstallRequest& request,
                                     const BootstrapperProcessLauncher& processLauncher,
                                     const ShortcutCreator& shortcutCreator) {
    SetupInstallResult result;
    if (!IsValidRequest(request)) {
        return FailSetupInstall(result, Status::InvalidRequest,
                                "Setup source, install, shortcut, or channel values are invalid.");
    }
    RemovePendingLeftovers(request.installRoot);
    std::error_code error;
    if (fs::exists(fs::symlink_status(request.installRoot, error))) {
        return FailSetupInstall(result, Status::AlreadyInstalled,
                                "First install refused an existing install root; use repair or uninstall.");
    }
    if (!HasPayloadPrograms(request.sourceRoot)) {
        return FailSetupInstall(result, Status::PayloadUnavailable,
                                "Setup source is missing launcher, updater, or bootstrapper payload.");
    }

    const fs::path pendingRoot = PendingRootFor(request.installRoot);
    RemoveTree(pendingRoot);
    fs::create_directories(pendingRoot, error);
    if (error) {
        return FailSetupInstall(result, Status::StagingFailed, "Setup pending install directory could not be created.");
    }
    const Os::UniqueFd pendingLock =
        LockFolder(OpenFolder(pendingRoot.parent_path()).get(), pendingRoot.filename().string());
    if (!pendingLock) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::StagingFailed, "Setup pending install directory could not be created.");
    }
    result.pendingCreated = true;

    std::vector<fs::path> payload;
    if (!CollectRepairPayload(request.sourceRoot, payload)) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::StagingFailed, "Setup source payload could not be enumerated.");
    }
    std::vector<SetupFileRecord> records;
    for (const fs::path& source : payload) {
        SetupFileRecord record;
        record.path = source.filename().generic_string();
        if (!CopyVerifiedPayloadFile(source, pendingRoot / source.filename(), record)) {
            RemoveTree(pendingRoot);
            return FailSetupInstall(result, Status::PayloadVerificationFailed,
                                    "Setup payload copy failed SHA-256 verification.");
        }
        records.push_back(std::move(record));
    }
    result.payloadVerified = true;

    const fs::path pendingConfig = LauncherConfigPath(pendingRoot);
    const std::optional<std::string> config =
        SerializeSetupJson(MakeDefaultLauncherConfig(request.installRoot, request.channel));
    if (!config || !WriteTextFile(pendingConfig, *config)) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::StagingFailed, "Default launcher config could not be written.");
    }
    result.configWritten = true;
    SetupFileRecord configRecord;
    if (!MakeSetupFileRecord(pendingConfig, kLauncherConfigRelative, configRecord)) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::PayloadVerificationFailed,
                                "Generated launcher config could not be verified.");
    }
    records.push_back(std::move(configRecord));

    const std::optional<std::string> manifest =
        SerializeSetupJson(MakeInstallManifest(request.channel, records, request.installRoot));
    if (!manifest || !WriteTextFile(pendingRoot / kInstallManifestName, *manifest)) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::ManifestWriteFailed, "Install manifest could not be written.");
    }
    result.manifestWritten = true;

    // Never replaces: whatever appeared at the install root since it was
    // found free stays untouched.
    if (Core::Os::MoveNoReplace(pendingRoot, request.installRoot)) {
        RemoveTree(pendingRoot);
        return FailSetupInstall(result, Status::ActivationFailed, "Pending install could not be atomically activated.");
    }
    result.activated = true;
    result.fileCount = records.size();
    result.manifestPath = request.installRoot / kInstallManifestName;

    const ShortcutCreator creator = OrDefaultShortcutCreator(shortcutCreator);
    SetupShortcutRequest shortcut = MakeLauncherShortcutRequest(request.installRoot, request.startMenuShortcutPath);
    std::string message;
    result.startMenuShortcutCreated = creator(shortcut, message);
    if (!result.startMenuShortcutCreated) {
        RemoveTree(request.installRoot);
        return FailSetupInstall(result, Status::ShortcutFailed, message);
    }
    if (request.createDesktopShortcut) {
        shortcut.shortcutPath = request.desktopShortcutPath;
        message.clear();
        result.desktopShortcutCreated = creator(shortcut, message);
        if (!result.desktopShortcutCreated) {
            fs::remove(request.startMenuShortcutPath, error);
            RemoveTree(request.installRoot);
            return FailSetupInstall(result, Status::ShortcutFailed, message);
        }
    }

    if (request.launchAfterInstall) {
        BootstrapperProcessRequest start;
        start.executable = request.installRoot / kPayloadExecutables[0];
        start.workingDirectory = request.installRoot;
        start.arguments = {request.launcherHeadless ? "--launcher-gui-headless" : "--launcher-gui"};
        result.launcherProcess = processLauncher ? processLauncher(start) : LaunchProcess(start);
        result.launcherStarted = result.launcherProcess.started;
        if (!result.launcherStarted) {
            return FailSetupInstall(result, Status::InstalledLaunchFailed,
                                    "Install completed, but the launcher did not start.");
        }
    }

    result.ok = true;
    result.status = Status::Installed;
    result.message = "Gloamvale launcher foundation installed and verified.";
    result.validationToken = std::string(kValidationToken);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

}  // namespace Gloamvale::Launcher
