#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The points of a first install where it changes something on disk, in the
// order they run (see core/step_hooks.h). They are only interrupted, never
// failed.
namespace Gloamvale::Setup {

enum class InstallStep : std::uint32_t {
    RemoveLeftovers,
    CreateStaging,
    CopyPayloadFile,  // reached before each payload file
    WriteConfig,
    WriteManifest,
    ClearRoot,
    MoveIntoPlace,
    CreateMenuEntry,
    CreateDesktopEntry,
    RemoveUnfinishedMark,
    RemoveLockFile,
    Count,
};

inline constexpr Core::StepNames<InstallStep> kInstallStepNames = {
    "install-remove-leftovers",       "install-create-staging",    "install-copy-payload-file",
    "install-write-config",           "install-write-manifest",    "install-clear-root",
    "install-move-into-place",        "install-create-menu-entry", "install-create-desktop-entry",
    "install-remove-unfinished-mark", "install-remove-lock-file",
};

constexpr const Core::StepNames<InstallStep>& StepNamesOf(InstallStep) { return kInstallStepNames; }

}  // namespace Gloamvale::Setup
