/*
 * Turns setup's command line into an install, repair or uninstall request, hands it to the
 * matching operation, then prints the summary, key paths and message. Exit code is 0 when the
 * result is ok and 1 otherwise. Path options left unset fall back to per-user defaults built from
 * the user's folders. Repair and uninstall share a lock wait time and a notice callback that
 * prints and flushes before they wait. Uninstall reads typed confirmations from standard input
 * unless flags already give them. Without a command flag, the common application shell handles the
 * arguments.
 */
#include "apps/setup/setup_app.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

#include "apps/setup/first_install.h"
#include "apps/setup/repair.h"
#include "apps/setup/setup_paths.h"
#include "apps/setup/uninstall.h"
#include "core/app_shell.h"
#include "core/arguments.h"
#include "core/environment.h"
#include "core/os/executable_path.h"
#include "core/os/user_folders.h"
#include "core/path_output.h"
#include "core/program_names.h"
#include "handoff/command_line_paths.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShortcutFileName = "Gloamvale.desktop";

// An empty base means the user folder is unknown, and the result stays empty rather than becoming
// a relative path made only of the names. For example, Below("", {"Gloamvale"}) is empty, not
// "Gloamvale".
fs::path Below(const fs::path& base, std::initializer_list<std::string_view> names) {
    if (base.empty()) {
        return {};
    }
    fs::path path = base;
    for (const std::string_view name : names) {
        path /= name;
    }
    return path;
}

// A missing or empty --channel value gives "dev". The text is passed on without any check here.
std::string ChannelOption(int argc, const char* const* argv) {
    const std::string_view value = Core::GetOptionValue(argc, argv, "--channel");
    return value.empty() ? std::string("dev") : std::string(value);
}

fs::path PathOption(int argc, const char* const* argv, std::string_view name, const fs::path& fallback) {
    return PathOptionOrDefault(Core::GetOptionValue(argc, argv, name), fallback);
}

void PrintPathLine(std::string_view key, const fs::path& path) {
    std::cout << key << Core::FormatQuotedPath(path) << '\n';
}

// symlink_status makes a dangling link count as present. When the status cannot be read, the error
// yields a status that fs::exists reports as absent, so nothing throws.
bool SetupEntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// How long repair and uninstall wait for a run that holds the install.
std::uint32_t InstallLockWaitMs() {
#if defined(GLOAMVALE_TEST_BUILD)
    // Test builds only: tests that hold the lock need not wait half a minute.
    if (const std::string value = Core::ReadEnvironmentVariable("GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"); !value.empty()) {
        // Parsed in base 10. Text with no leading digits gives 0, which means no wait at all.
        return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    }
#endif
    // Default wait of 30000 ms, that is 30 seconds.
    return 30000;
}

// Said at once, before the wait: output redirected to a file is buffered.
void PrintWaitLine(const std::string& line) { std::cout << line << '\n' << std::flush; }

}  // namespace

std::string BuildSetupNote() {
    return std::string("Setup repair and uninstall validated") + " Commands: --install, --repair, or --uninstall.";
}

fs::path DefaultInstallRoot() { return Below(Core::Os::LocalAppDataFolder(), {"Gloamvale"}); }

fs::path DefaultStartMenuShortcutPath() {
    return Below(Core::Os::LocalAppDataFolder(), {"applications", kMenuFolderName, kShortcutFileName});
}

fs::path DefaultDesktopShortcutPath() { return Below(Core::Os::DesktopFolder(), {kShortcutFileName}); }

fs::path DefaultUserDataRoot() { return Below(Core::Os::RoamingAppDataFolder(), {"Gloamvale"}); }

fs::path PathOptionOrDefault(std::string_view optionValue, const fs::path& fallback) {
    if (optionValue.empty()) {
        return fallback;
    }
    // Without a current folder the value stays relative, and every operation
    // refuses it as an invalid request.
    return Handoff::AbsoluteCommandLinePath(optionValue);
}

fs::path SetupSourceRoot(const char* const* argv) {
    // With no argv, or an empty program name, there is no folder to derive, so the root is empty.
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        return {};
    }
    // Any "/" means argv[0] names a path, relative or absolute, that can be resolved without
    // asking the system.
    if (std::strchr(argv[0], '/') == nullptr) {
        // Started through PATH: argv[0] names no folder.
        return Core::Os::CurrentExecutablePath().parent_path();
    }
    std::error_code error;
    // For example, "./setup" started from /opt/g resolves to /opt/g/setup, whose parent /opt/g is
    // the root. A normalization error gives an empty root instead.
    const fs::path program = Trust::NormalizeAbsolutePath(fs::path(argv[0]), error);
    return error ? fs::path() : program.parent_path();
}

bool ReadTypedConfirmation(std::string_view prompt, std::string_view expected) {
    // The prompt is flushed so it shows before getchar blocks.
    std::cout << prompt << "\n> " << std::flush;
    std::string line;
    bool readAny = false;
    for (;;) {
        // The input is read one byte at a time, and the newline ends the line without being kept.
        // A last line without a newline still counts, because readAny is set by its bytes.
        const int c = std::getchar();
        if (c == EOF) {
            // A read error rejects the input even if some bytes were read. A plain end of input
            // keeps what was read.
            if (std::ferror(stdin) != 0) {
                return false;
            }
            break;
        }
        readAny = true;
        if (c == '\n') {
            break;
        }
        line += static_cast<char>(c);
    }
    return readAny && line == expected;
}

int RunSetupInstall(int argc, const char* const* argv) {
    SetupInstallRequest request;
    request.sourceRoot = SetupSourceRoot(argv);
    request.installRoot = PathOption(argc, argv, "--dir", DefaultInstallRoot());
    request.startMenuShortcutPath = PathOption(argc, argv, "--start-menu-shortcut", DefaultStartMenuShortcutPath());
    request.desktopShortcutPath = PathOption(argc, argv, "--desktop-shortcut-path", DefaultDesktopShortcutPath());
    request.channel = ChannelOption(argc, argv);
    // The desktop shortcut is made only on request, while its location comes from
    // --desktop-shortcut-path either way. Launching is the default, and --no-launch turns it off.
    request.createDesktopShortcut = Core::HasArgument(argc, argv, "--desktop-shortcut");
    request.launchAfterInstall = !Core::HasArgument(argc, argv, "--no-launch");
    request.launcherHeadless = Core::HasArgument(argc, argv, "--launcher-headless");

    const SetupInstallResult result = SetupFirstInstall(request, {}, {});
    // Summary first, then the paths, then the message. Flushing at the end keeps the output in
    // order when it is redirected.
    std::cout << FormatSetupInstallSummary(result) << '\n';
    PrintPathLine("install-root=", request.installRoot);
    PrintPathLine("manifest=", result.manifestPath);
    std::cout << result.message << '\n' << std::flush;
    return result.ok ? 0 : 1;
}

int RunSetupRepair(int argc, const char* const* argv) {
    // Computed once so that the same path both fills the request and is checked for an existing
    // shortcut.
    const fs::path desktopShortcut = PathOption(argc, argv, "--desktop-shortcut-path", DefaultDesktopShortcutPath());
    SetupRepairRequest request;
    request.sourceRoot = SetupSourceRoot(argv);
    request.installRoot = PathOption(argc, argv, "--dir", DefaultInstallRoot());
    request.startMenuShortcutPath = PathOption(argc, argv, "--start-menu-shortcut", DefaultStartMenuShortcutPath());
    request.desktopShortcutPath = desktopShortcut;
    request.channel = ChannelOption(argc, argv);
    // An existing desktop shortcut is written anew.
    request.createDesktopShortcut = Core::HasArgument(argc, argv, "--desktop-shortcut") ||
                                    (!desktopShortcut.empty() && SetupEntryExists(desktopShortcut));
    request.installLockWaitMs = InstallLockWaitMs();
    // The notice lets the operation announce a wait on the install lock before it blocks.
    request.waitNotice = PrintWaitLine;

    const SetupRepairResult result = SetupRepair(request, {});
    std::cout << FormatSetupRepairSummary(result) << '\n';
    PrintPathLine("install-root=", request.installRoot);
    PrintPathLine("manifest=", result.manifestPath);
    // The backup line appears only when repair saved the old config and reported where.
    if (!result.configBackupPath.empty()) {
        PrintPathLine("config-backup=", result.configBackupPath);
    }
    std::cout << result.message << '\n' << std::flush;
    return result.ok ? 0 : 1;
}

int RunSetupUninstall(int argc, const char* const* argv) {
    SetupUninstallRequest request;
    // Short-circuit evaluation means --confirm-uninstall skips the prompt entirely. Both prompts
    // run before any path option is read.
    request.uninstallConfirmed =
        Core::HasArgument(argc, argv, "--confirm-uninstall") ||
        ReadTypedConfirmation("Type UNINSTALL to remove tracked Gloamvale install files.", "UNINSTALL");
    request.removeUserData = Core::HasArgument(argc, argv, "--remove-user-data");
    request.userDataRemovalConfirmed = Core::HasArgument(argc, argv, "--confirm-remove-user-data");
    // The second prompt is shown only when uninstall is confirmed, user data removal is asked for,
    // and its flag is missing. Declining the first prompt therefore never leads to the second.
    if (!request.userDataRemovalConfirmed && request.uninstallConfirmed && request.removeUserData) {
        request.userDataRemovalConfirmed = ReadTypedConfirmation(
            "Type DELETE USER DATA to remove settings, logs, screenshots, and caches.", "DELETE USER DATA");
    }
    request.installRoot = PathOption(argc, argv, "--dir", DefaultInstallRoot());
    request.startMenuShortcutPath = PathOption(argc, argv, "--start-menu-shortcut", DefaultStartMenuShortcutPath());
    request.desktopShortcutPath = PathOption(argc, argv, "--desktop-shortcut-path", DefaultDesktopShortcutPath());
    request.userDataRoot = PathOption(argc, argv, "--user-data-dir", DefaultUserDataRoot());
    request.sourceRoot = SetupSourceRoot(argv);
    request.installLockWaitMs = InstallLockWaitMs();
    request.waitNotice = PrintWaitLine;

    const SetupUninstallResult result = SetupUninstall(request);
    std::cout << FormatSetupUninstallSummary(result) << '\n';
    PrintPathLine("install-root=", request.installRoot);
    PrintPathLine("user-data-root=", request.userDataRoot);
    std::cout << result.message << '\n';
    // Entries the uninstall left in place are listed only when there are any.
    if (!result.retainedEntries.empty()) {
        std::cout << FormatRetainedEntriesLine(result) << '\n';
    }
    for (const std::string& line : FormatKeptMountLines(result)) {
        std::cout << line << '\n';
    }
    // One flush after all lines, since the lines above end in '\n' without flushing.
    std::cout << std::flush;
    return result.ok ? 0 : 1;
}

int RunSetup(int argc, const char* const* argv) {
    // The checks run in order, so --install wins when several command flags are given.
    if (Core::HasArgument(argc, argv, "--install")) {
        return RunSetupInstall(argc, argv);
    }
    if (Core::HasArgument(argc, argv, "--repair")) {
        return RunSetupRepair(argc, argv);
    }
    if (Core::HasArgument(argc, argv, "--uninstall")) {
        return RunSetupUninstall(argc, argv);
    }
    const std::string note = BuildSetupNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kSetupName,
                                     "Per-user Gloamvale launcher installer and maintenance tool.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Setup
