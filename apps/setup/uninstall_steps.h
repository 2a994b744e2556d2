#pragma once

#include <cstdint>
#include <string_view>

// The points of an uninstall where it removes something, in the order they
// run. In test builds a program started with GLOAMVALE_TEST_CRASH_STEP set to
// a point's name ends itself with SIGKILL on reaching it, so tests can stop a
// real uninstall anywhere and show that one more uninstall finishes it;
// other builds carry no hook at all.
namespace Gloamvale::Setup {

enum class UninstallStep : std::uint32_t {
    LockTaken,
    RemoveRuntimeEntries,
    RemoveTrackedFile,  // reached before each tracked file
    RemoveManifest,
    RemoveShortcuts,
    RemoveUserData,
    RemoveLockFile,
    RemoveInstallRoot,
    Count,
};

std::string_view UninstallStepName(UninstallStep step);

void ReachUninstallStep(UninstallStep step);

}  // namespace Gloamvale::Setup
