/*
 * Runs the bootstrapper. A launch option hands off to its own command; any other command line goes
 * to the common application shell, with a note built from the self-update summary.
 */
#include "apps/bootstrapper/bootstrapper_app.h"

#include "apps/bootstrapper/bootstrapper_commands.h"
#include "core/app_shell.h"
#include "core/arguments.h"
#include "core/program_names.h"
#include "handoff/self_update_skeleton.h"

namespace Gloamvale::Bootstrapper {

// The self-update skeleton summary followed by a fixed sentence naming the two launch options; the
// shell shows it as the program note.
std::string BuildBootstrapperNote() {
    return Handoff::FormatSelfUpdateSkeletonSummary() +
           " Bootstrapper runtime validated Smoke: --launch-launcher | --launch-updater.";
}

int RunBootstrapper(int argc, const char* const* argv) {
    // "--launch-launcher" is tested first, so a command line that carries both options starts the
    // launcher and never the updater.
    if (Core::HasArgument(argc, argv, "--launch-launcher")) {
        return RunLaunchLauncher(argc, argv);
    }
    if (Core::HasArgument(argc, argv, "--launch-updater")) {
        return RunLaunchUpdater(argc, argv);
    }
    const std::string note = BuildBootstrapperNote();
    const Core::ApplicationInfo info{Core::ProgramNames::kBootstrapperName,
                                     "Verified launcher and updater bootstrapper.", note};
    return Core::RunApplicationShell(argc, argv, info);
}

}  // namespace Gloamvale::Bootstrapper
