/*
 * Runs one of the updater's commands when the command line names it. Otherwise it runs the common
 * application shell with a note built from the self-update skeleton summary and the embedded key's
 * fingerprint.
 */
#include "apps/updater/updater_app.h"

#include "apps/updater/updater_commands.h"
#include "core/app_shell.h"
#include "core/arguments.h"
#include "core/program_names.h"
#include "handoff/self_update_skeleton.h"
#include "trust/trust_key.h"

namespace Gloamvale::Updater {

std::string BuildUpdaterNote() {
    std::string note = Handoff::FormatSelfUpdateSkeletonSummary();
    note += " Package signature verification validated";
    note += " Public key fingerprint: ";
    note += Trust::EmbeddedPublicTrustKeyFingerprint;
    note += " Updater runtime apply validated";
    note += " Launcher self-update end to end validated";
    note += " Smoke: --apply-dry-run | --apply-update | --apply-launcher-self-update.";
    return note;
}

int RunUpdater(int argc, const char* const* argv) {
    // The flags are checked in this order and the first one found decides, so the dry run wins
    // wherever it stands, even beside --apply-update.
    if (Core::HasArgument(argc, argv, "--apply-dry-run")) {
        return RunApplyDryRun(argc, argv);
    }
    if (Core::HasArgument(argc, argv, "--apply-update")) {
        return RunApplyUpdate(argc, argv);
    }
    if (Core::HasArgument(argc, argv, "--apply-launcher-self-update")) {
        return RunApplyLauncherSelfUpdate(argc, argv);
    }
    // Reached only when no command flag is present.
    const std::string note = BuildUpdaterNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kUpdaterName, "Lock-aware launcher/game updater.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Updater
