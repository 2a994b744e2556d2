#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The points of an uninstall where it removes something, in the order they
// run, and the one before it opens the entry folders (see core/step_hooks.h).
namespace Gloamvale::Setup {

enum class UninstallStep : std::uint32_t {
    RootOpened,  // the install root held, the menu and desktop folders not yet opened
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
    "uninstall-root-opened",         "uninstall-lock-taken",       "uninstall-remove-runtime-entries",
    "uninstall-remove-tracked-file", "uninstall-remove-manifest",  "uninstall-remove-shortcuts",
    "uninstall-remove-user-data",    "uninstall-remove-lock-file", "uninstall-remove-install-root",
};

constexpr const Core::StepNames<UninstallStep>& StepNamesOf(UninstallStep) { return kUninstallStepNames; }

}  // namespace Gloamvale::Setup
