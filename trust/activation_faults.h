#pragma once

#include <cstdint>
#include <string_view>

// The steps of a package activation that change something on disk, in the
// order they run. In test builds a hook can fail any of them (or end the
// process right there) to show that every interruption is recoverable; other
// builds carry no hook at all.
namespace Gloamvale::Launcher {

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

std::string_view ActivationStepName(ActivationStep step);

// True when a test asked for this step to fail.
bool ActivationFaultInjected(ActivationStep step);

#ifdef GLOAMVALE_TEST_BUILD
// Called before each step; returning true makes the step fail as if the file
// system had refused it. Pass nullptr to remove the hook.
using ActivationFaultHook = bool (*)(ActivationStep step, void* context);
void SetActivationFaultHook(ActivationFaultHook hook, void* context);
#endif

}  // namespace Gloamvale::Launcher
