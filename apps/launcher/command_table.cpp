/*
 * Dispatches launcher commands. A fixed table pairs each option with its handler. The lookup walks
 * the table in order and returns the first row whose option is present. The entry point runs that
 * handler, or falls back to the common shell when none matches. Handlers that take no arguments
 * are wrapped in adapters with the common signature.
 */
#include "apps/launcher/command_table.h"

#include <string>
#include <vector>

#include "apps/launcher/diagnostics/beta_rehearsal_report.h"
#include "apps/launcher/diagnostics/beta_review_gate.h"
#include "apps/launcher/diagnostics/debug_beta_report.h"
#include "apps/launcher/diagnostics/diagnostics_bundle.h"
#include "apps/launcher/diagnostics/security_review.h"
#include "apps/launcher/install_state_command.h"
#include "apps/launcher/launcher_descriptors.h"
#include "apps/launcher/launcher_gui_commands.h"
#include "apps/launcher/package_install_commands.h"
#include "apps/launcher/package_verify_commands.h"
#include "apps/launcher/retrieval_commands.h"
#include "apps/launcher/self_update_commands.h"
#include "apps/launcher/services/game_update_driver.h"
#include "apps/launcher/window_check_commands.h"
#include "core/app_shell.h"
#include "core/arguments.h"
#include "core/program_names.h"
#include "handoff/session_handoff.h"

namespace Gloamvale::Launcher {
namespace {

// Adapters that drop argc and argv so runners without parameters fit the LauncherRunner signature.
int RunLauncherWindowSmokeCommand(int, const char* const*) { return RunLauncherWindowSmoke(); }
int RunLauncherAuthUiSmokeCommand(int, const char* const*) { return RunLauncherAuthUiSmoke(); }
int RunSessionHandoffSmokeCommand(int, const char* const*) { return Handoff::RunSessionHandoffSmoke(); }
int RunGameUpdateCommand(int, const char* const*) { return RunGameUpdate(); }
int RunManifestFetchCommand(int, const char* const*) { return RunManifestFetch(); }
int RunManifestParseCommand(int, const char* const*) { return RunManifestParse(); }
int RunUpdateDecisionCommand(int, const char* const*) { return RunUpdateDecision(); }
int RunPackageDownloadCommand(int, const char* const*) { return RunPackageDownload(); }
int RunLauncherUpdateCommand(int, const char* const*) { return RunLauncherUpdate(); }

// Used when no row matches: the common shell gets the launcher name, purpose and note, and handles
// the whole command line itself.
int RunShellFallback(int argc, const char* const* argv) {
    const std::string note = BuildLauncherNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kLauncherName, kLauncherPurpose, note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace

std::span<const LauncherCommand> LauncherCommands() {
    // One row per command, in the order the entry point tests them.
    static const std::vector<LauncherCommand> commands = {
        {"--self-update-restarted", &RunSelfUpdateRestarted},
        {"--self-update", &RunSelfUpdate},
        {"--launcher-window-smoke", &RunLauncherWindowSmokeCommand},
        {"--launcher-auth-ui-smoke", &RunLauncherAuthUiSmokeCommand},
        {"--session-handoff-smoke", &RunSessionHandoffSmokeCommand},
        {"--collect-diagnostics", &RunDiagnosticsCollection},
        {"--security-hardening-review", &RunSecurityHardeningReview},
        {"--debug-beta-build-report", &RunDebugBetaBuildReport},
        {"--beta-rehearsal-report", &RunBetaRehearsalReport},
        {"--launcher-beta-review-gate", &RunLauncherBetaReviewGate},
        {"--text-smoke", &RunTextRenderCheck},
        {"--game-update", &RunGameUpdateCommand},
        {"--launcher-update", &RunLauncherUpdateCommand},
        {"--launcher-gui", &RunLauncherWindowStart, true},
        {"--launcher-gui-headless", &RunLauncherGuiHeadless},
        {"--net-smoke", &RunNetSmoke},
        {"--download-smoke", &RunDownloadSmoke},
        {"--manifest-fetch", &RunManifestFetchCommand},
        {"--manifest-parse", &RunManifestParseCommand},
        {"--update-decision", &RunUpdateDecisionCommand},
        {"--package-download", &RunPackageDownloadCommand},
        {"--package-verify-hash", &RunPackageVerifyHash},
        {"--package-verify-signature", &RunPackageVerifySignature},
        {"--install-state", RunInstallState},
        {"--package-install", &RunPackageInstall},
        {"--rollback-smoke", &RunRollbackSmoke},
    };
    return commands;
}

const LauncherCommand* FindLauncherCommand(int argc, const char* const* argv) {
    for (const LauncherCommand& command : LauncherCommands()) {
        // A row matches when its exact option appears anywhere on the line. The "--launcher-gui"
        // row, the only one flagged alsoWithoutArguments, also matches when argc < 2, meaning only
        // the program name was given; no earlier row can match then, so the window starts.
        if (Core::HasArgument(argc, argv, command.option) || (command.alsoWithoutArguments && argc < 2)) {
            return &command;
        }
    }
    return nullptr;
}

int RunLauncher(int argc, const char* const* argv) {
    const LauncherCommand* command = FindLauncherCommand(argc, argv);
    // Null means no row matched, and the shell receives the full command line.
    return command != nullptr ? command->run(argc, argv) : RunShellFallback(argc, argv);
}

}  // namespace Gloamvale::Launcher
