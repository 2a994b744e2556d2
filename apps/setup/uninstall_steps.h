#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The points of an uninstall where it removes something, in the order they
// run (see core/step_hooks.h).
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

inline constexpr Core::StepNames<UninstallStep> kUninstallStepNames = {
    "uninstall-lock-taken",       "uninstall-remove-runtime-entries", "uninstall-remove-tracked-file",
    "uninstall-remove-manifest",  "uninstall-remove-shortcuts",       "uninstall-remove-user-data",
    "uninstall-remove-lock-file", "uninstall-remove-install-root",
};

constexpr const Core::StepNames<UninstallStep>& StepNamesOf(UninstallStep) { return kUninstallStepNames; }

}  // namespace Gloamvale::Setup
