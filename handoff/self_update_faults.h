#pragma once

#include <cstdint>
#include <string_view>

#include "core/step_hooks.h"

// The points of a launcher self-update apply where it changes something on
// disk or starts a process, in the order they run. In test builds a hook
// runs before each of them (to end the process right there and show that
// every interruption is recoverable); other builds carry no hook at all.
namespace Gloamvale::Handoff {

enum class SelfUpdateStep : std::uint32_t {
    RemoveOldPending,
    CreatePending,
    RemoveOldResult,
    WriteRecord,
    RemoveOldRollback,
    LinkRollback,
    WriteRollbackSidecar,
    SwapLauncher,
    WriteActiveSidecar,
    RemoveOldProof,
    StartRestarted,
    WaitForProof,
    StartFinal,
    RestoreLauncher,
    RestoreSidecar,
    RemoveRollbackSidecar,
    WriteResult,
    RemoveRecord,
    StartRestored,
    Count,
};

std::string_view SelfUpdateStepName(SelfUpdateStep step);

// Runs the test hook, if any, for this step.
void ReachSelfUpdateStep(SelfUpdateStep step);

#ifdef GLOAMVALE_TEST_BUILD
using SelfUpdateStepHook = Core::StepHook<SelfUpdateStep, void>::Function;
// Pass nullptr to remove the hook.
void SetSelfUpdateStepHook(SelfUpdateStepHook hook, void* context);
#endif

}  // namespace Gloamvale::Handoff
