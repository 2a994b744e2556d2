#pragma once

#include <cstdint>
#include <string_view>

#include "core/step_hooks.h"

// The steps of a game update that change something on disk: those of a
// package activation in the order they run, then those of the rest of the
// run (manifest cache, install state, first install, unpacking). In test
// builds a hook can fail any of them (or end the process right there) to show
// that every interruption is recoverable; other builds carry no hook at all.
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
    // The rest of a game update run.
    WriteManifestSignatureCache,
    WriteManifestCache,
    SaveInitialInstallState,
    RecordManifestSnapshot,
    CopyFirstInstallPending,
    MoveFirstInstallIntoPlace,
    SaveFirstInstallState,
    RecoverInterruptedInstall,
    RemoveStaleGameFolders,
    WriteGameFile,
    MoveGameAside,
    MovePendingGameIntoPlace,
    RemovePreviousGame,
    RemoveStagedPackage,
    Count,
};

std::string_view ActivationStepName(ActivationStep step);

// True when a test asked for this step to fail. In test builds a program
// started with GLOAMVALE_TEST_CRASH_STEP set to a step's name ends itself
// with SIGKILL on reaching that step (when no hook is set), so tests can stop
// a real run at any of them.
bool ActivationFaultInjected(ActivationStep step);

#ifdef GLOAMVALE_TEST_BUILD
// Called before each step; returning true makes the step fail as if the file
// system had refused it. Pass nullptr to remove the hook.
using ActivationFaultHook = Core::StepHook<ActivationStep, bool>::Function;
void SetActivationFaultHook(ActivationFaultHook hook, void* context);
#endif

}  // namespace Gloamvale::Trust
