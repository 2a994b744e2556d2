/*
 * Gives each update step a printable name and, in test builds, a point where a test can make that
 * step fail or stop the process. Other builds compile ActivationFaultInjected to a constant false,
 * so step code can call it on every path without a build check of its own.
 */
#include "trust/activation_faults.h"

#include "core/step_hooks.h"

namespace Gloamvale::Trust {
namespace {

// One name per ActivationStep, in the enum's order. A step added to the enum needs its name at the
// same position.
constexpr Core::StepNames<ActivationStep> kStepNames = {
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
    "write-manifest-signature-cache",
    "write-manifest-cache",
    "save-initial-install-state",
    "record-manifest-snapshot",
    "copy-first-install-pending",
    "move-first-install-into-place",
    "save-first-install-state",
    "recover-interrupted-install",
    "remove-stale-game-folders",
    "write-game-file",
    "move-game-aside",
    "move-pending-game-into-place",
    "remove-previous-game",
    "remove-staged-package",
};

}  // namespace

std::string_view ActivationStepName(ActivationStep step) { return Core::StepName(kStepNames, step); }

#ifdef GLOAMVALE_TEST_BUILD
void SetActivationFaultHook(ActivationFaultHook hook, void* context) {
    Core::SetStepHook<ActivationStep, bool>(hook, context);
}

bool ActivationFaultInjected(ActivationStep step) {
    // A set hook decides on its own. The named-step crash is checked only when no hook is set.
    if (const auto& hook = Core::StepHookOf<ActivationStep, bool>(); hook.function != nullptr) {
        return hook.function(step, hook.context);
    }
    Core::EndProcessAtNamedStep(ActivationStepName(step));
    return false;
}
#else
bool ActivationFaultInjected(ActivationStep) { return false; }
#endif

}  // namespace Gloamvale::Trust
