/*
 * Gives each self-update step a printable name and, in test builds, passes each reached step to
 * the hook kept in Core's step-hook store; other builds turn the reach call into an empty
 * function.
 */
#include "handoff/self_update_faults.h"

#include "core/step_hooks.h"

namespace Gloamvale::Handoff {
namespace {

// One name per step, in the enum's order up to Count, so a new step needs its name at the same
// position.
constexpr Core::StepNames<SelfUpdateStep> kStepNames = {
    "remove-old-pending", "create-pending",        "remove-old-result", "write-record",
    "remove-old-rollback", "link-rollback",        "write-rollback-sidecar", "swap-launcher",
    "write-active-sidecar", "remove-old-proof",    "start-restarted",   "wait-for-proof",
    "start-final",         "restore-launcher",     "restore-sidecar",   "remove-rollback-sidecar",
    "write-result",        "remove-record",        "start-restored",
};

}  // namespace

std::string_view SelfUpdateStepName(SelfUpdateStep step) { return Core::StepName(kStepNames, step); }

#ifdef GLOAMVALE_TEST_BUILD
void SetSelfUpdateStepHook(SelfUpdateStepHook hook, void* context) {
    Core::SetStepHook<SelfUpdateStep, void>(hook, context);
}

void ReachSelfUpdateStep(SelfUpdateStep step) {
    // The hook's return value is dropped here, so only a hook that ends the process can cut the
    // apply short at this point.
    if (const auto& hook = Core::StepHookOf<SelfUpdateStep, void>(); hook.function != nullptr) {
        hook.function(step, hook.context);
    }
}
#else
void ReachSelfUpdateStep(SelfUpdateStep) {}
#endif

}  // namespace Gloamvale::Handoff
