#include "trust/activation_faults.h"

#include <array>

namespace Gloamvale::Launcher {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(ActivationStep::Count)> kStepNames = {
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

#ifdef GLOAMVALE_TEST_BUILD
ActivationFaultHook g_hook = nullptr;
void* g_context = nullptr;
#endif

}  // namespace

std::string_view ActivationStepName(ActivationStep step) {
    const auto index = static_cast<std::size_t>(step);
    return index < kStepNames.size() ? kStepNames[index] : "unknown";
}

#ifdef GLOAMVALE_TEST_BUILD
void SetActivationFaultHook(ActivationFaultHook hook, void* context) {
    g_hook = hook;
    g_context = context;
}

bool ActivationFaultInjected(ActivationStep step) { return g_hook != nullptr && g_hook(step, g_context); }
#else
bool ActivationFaultInjected(ActivationStep) { return false; }
#endif

}  // namespace Gloamvale::Launcher
