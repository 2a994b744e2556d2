#pragma once

#include <string>
#include <string_view>

namespace Gloamvale::Handoff {

// The fixed descriptor of the self-update design; its values never change.
struct LauncherSelfUpdateSkeleton {
    std::string_view bootstrapperExecutable;
    std::string_view updaterExecutable;
    std::string_view selfUpdateDecision;
    std::string_view validationToken;
};

LauncherSelfUpdateSkeleton DefaultLauncherSelfUpdateSkeleton();

// "Launcher self-update bootstrapper skeleton validated Bootstrapper=... FileSwap=false Relaunch=false."
std::string FormatSelfUpdateSkeletonSummary();

// The launcher window shell's title: the package stage line, " | SelfUpdate="
// and the skeleton's decision word.
std::string FormatSelfUpdateShellLine();

}  // namespace Gloamvale::Handoff
