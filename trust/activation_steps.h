/*
 * Lists the activation steps as an enum that ends in Count, with a table of their names in the
 * same order. StepNamesOf hands that table to the step-hook code in core/step_hooks.h.
 */
#pragma once

#include <cstdint>

#include "core/step_hooks.h"

// The steps of a package activation that change something on disk, in the
// order they run (see core/step_hooks.h).
namespace Gloamvale::Trust {

enum class ActivationStep : std::uint32_t {
    RecordActivePackage,
    CreatePendingFolder,
    CopyPending,
    HashPending,
    MountPending,
    CreateRollbackRoot,
    CopySnapshotStaging,
    MountSnapshotStaging,
    FinalizeSnapshot,
    SaveSnapshotSidecar,
    CopyPreActivationState,
    MoveActiveToPrevious,
    MovePendingToActive,
    MountActive,
    CommitState,
    RemovePrevious,
    RemovePreActivationState,
    Count,
};

// One name for each of the 17 steps before Count, in the same order. The table must stay aligned
// with the enum.
inline constexpr Core::StepNames<ActivationStep> kActivationStepNames = {
    "record-active-package",
    "create-pending-folder",
    "copy-pending",
    "hash-pending",
    "mount-pending",
    "create-rollback-root",
    "copy-snapshot-staging",
    "mount-snapshot-staging",
    "finalize-snapshot",
    "save-snapshot-sidecar",
    "copy-pre-activation-state",
    "move-active-to-previous",
    "move-pending-to-active",
    "mount-active",
    "commit-state",
    "remove-previous",
    "remove-pre-activation-state",
};

// The unnamed parameter only selects this overload by type, so code written for any step type can
// find this table from a value of that type.
constexpr const Core::StepNames<ActivationStep>& StepNamesOf(ActivationStep) { return kActivationStepNames; }

}  // namespace Gloamvale::Trust
