#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/setup/setup_files.h"
#include "apps/setup/setup_shortcut.h"
#include "handoff/process_start.h"

// The first per-user install: stages the payload beside the install root,
// verifies every copy, writes the launcher configuration and the install
// manifest, moves the staging folder into place in one rename, writes the
// shortcuts and may start the launcher. A failure before the launcher start
// leaves neither install root nor shortcuts behind.
namespace Gloamvale::Setup {

struct SetupInstallRequest {
    std::filesystem::path sourceRoot;
    std::filesystem::path installRoot;
    std::filesystem::path startMenuShortcutPath;
    std::filesystem::path desktopShortcutPath;
    std::string channel = "dev";
    bool createDesktopShortcut = false;
    bool launchAfterInstall = true;
    bool launcherHeadless = false;  // "--launcher-gui-headless" instead of "--launcher-gui"
};

enum class SetupInstallStatus : std::uint32_t {
    Installed = 0,
    InstalledLaunchFailed = 1,
    InvalidRequest = 2,
    AlreadyInstalled = 3,
    PayloadUnavailable = 4,
    StagingFailed = 5,
    PayloadVerificationFailed = 6,
    ManifestWriteFailed = 7,
    ActivationFailed = 8,
    ShortcutFailed = 9,
};

// Each flag records a step that ran and succeeded; none is cleared when a
// later step fails and removes what was made.
struct SetupInstallResult {
    bool ok = false;
    SetupInstallStatus status = SetupInstallStatus::InvalidRequest;
    bool pendingCreated = false;
    bool payloadVerified = false;
    bool configWritten = false;
    bool manifestWritten = false;
    bool activated = false;
    bool startMenuShortcutCreated = false;
    bool desktopShortcutCreated = false;
    bool launcherStarted = false;
    std::uint64_t fileCount = 0;
    std::filesystem::path manifestPath;
    Handoff::BootstrapperProcessResult launcherProcess;
    std::string message;
    std::string validationToken;
};

// Empty function objects select the plain process start and the built-in
// desktop entry writer.
SetupInstallResult SetupFirstInstall(const SetupInstallRequest& request,
                                     const Handoff::BootstrapperProcessLauncher& processLauncher,
                                     const ShortcutCreator& shortcutCreator);

// "invalid-request" for values outside the table.
std::string_view SetupInstallStatusName(SetupInstallStatus status);

// "Setup first install: <status> (pending=.., payload=.., manifest=..,
// activated=.., shortcut=.., launcher=..)." plus " Setup first install
// validated" when ok.
std::string FormatSetupInstallSummary(const SetupInstallResult& result);

// Copies one payload file and checks the copy's digest against the source's;
// fills the record's size and digest. CopyVerifiedPayloadFileAt in the
// target's folder, made when missing and opened once.
bool CopyVerifiedPayloadFile(const std::filesystem::path& source, const std::filesystem::path& target,
                             SetupFileRecord& record);
// The same from the regular file held open as `sourceFd` (read from its first
// byte) into a file created new (O_CREAT|O_EXCL|O_NOFOLLOW, the mode
// InstalledFileMode names) as the entry `name` of an open folder; the
// record's path is kept.
bool CopyVerifiedPayloadFileAt(int sourceFd, int folderFd, const std::string& name, SetupFileRecord& record);

}  // namespace Gloamvale::Setup
