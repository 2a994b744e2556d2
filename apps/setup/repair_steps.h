#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The points of a repair where it changes something on disk, in the order
// they run (see core/step_hooks.h). They are only interrupted, never failed.
namespace Gloamvale::Setup {

enum class RepairStep : std::uint32_t {
    LockTaken,
    RemoveLeftovers,
    RecordLauncherBuild,
    RestorePayloadFile,  // reached before each payload file
    BackUpConfig,
    WriteConfig,
    WriteManifest,
    WriteMenuEntry,
    WriteDesktopEntry,
    RemoveUnfinishedMark,
    Count,
};

inline constexpr Core::StepNames<RepairStep> kRepairStepNames = {
    "repair-lock-taken",
    "repair-remove-leftovers",
    "repair-record-launcher-build",
    "repair-restore-payload-file",
    "repair-back-up-config",
    "repair-write-config",
    "repair-write-manifest",
    "repair-write-menu-entry",
    "repair-write-desktop-entry",
    "repair-remove-unfinished-mark",
};

constexpr const Core::StepNames<RepairStep>& StepNamesOf(RepairStep) { return kRepairStepNames; }

}  // namespace Gloamvale::Setup
