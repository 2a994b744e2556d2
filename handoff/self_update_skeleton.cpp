/*
 * Builds the fixed self-update descriptor from the shared program-name constants and two literal
 * words, then renders it as two text lines. The summary always reports no file swap and no
 * relaunch, and the shell line appends the decision word to the package stage line from the update
 * pipeline.
 */
#include "handoff/self_update_skeleton.h"

#include "core/program_names.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Handoff {

LauncherSelfUpdateSkeleton DefaultLauncherSelfUpdateSkeleton() {
    return LauncherSelfUpdateSkeleton{
        Core::ProgramNames::kBootstrapperExe,
        Core::ProgramNames::kUpdaterExe,
        "bootstrapper-required-not-applied",
        "Launcher self-update bootstrapper skeleton validated",
    };
}

std::string FormatSelfUpdateSkeletonSummary() {
    const LauncherSelfUpdateSkeleton skeleton = DefaultLauncherSelfUpdateSkeleton();
    // The summary opens with the validation token itself rather than with a key=value pair.
    std::string line(skeleton.validationToken);
    line += " Bootstrapper=";
    line += skeleton.bootstrapperExecutable;
    line += " Updater=";
    line += skeleton.updaterExecutable;
    line += " SelfUpdateDecision=";
    line += skeleton.selfUpdateDecision;
    line += " FileSwap=false Relaunch=false.";
    return line;
}

std::string FormatSelfUpdateShellLine() {
    std::string line = Update::FormatPackageStageLine();
    line += " | SelfUpdate=";
    line += DefaultLauncherSelfUpdateSkeleton().selfUpdateDecision;
    return line;
}

}  // namespace Gloamvale::Handoff
