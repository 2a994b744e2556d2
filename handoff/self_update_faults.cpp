#include "handoff/self_update_faults.h"

#include <array>

namespace Gloamvale::Launcher {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(SelfUpdateStep::Count)> kStepNames = {
    "remove-old-pending", "create-pending",        "remove-old-result", "write-record",
    "remove-old-rollback", "link-rollback",        "write-rollback-sidecar", "swap-launcher",
    "write-active-sidecar", "remove-old-proof",    "start-restarted",   "wait-for-proof",
    "start-final",         "restore-launcher",     "restore-sidecar",   "remove-rollback-sidecar",
    "write-result",        "remove-record",        "start-restored",
};

#ifdef GLOAMVALE_TEST_BUILD
SelfUpdateStepHook g_hook = nullptr;
void* g_context = nullptr;
#endif

}  // namespace

std::string_view SelfUpdateStepName(SelfUpdateStep step) {
    const auto index = static_cast<std::size_t>(step);
    return index < kStepNames.size() ? kStepNames[index] : "unknown";
}

#ifdef GLOAMVALE_TEST_BUILD
void SetSelfUpdateStepHook(SelfUpdateStepHook hook, void* context) {
    g_hook = hook;
    g_context = context;
}

void ReachSelfUpdateStep(SelfUpdateStep step) {
    if (g_hook != nullptr) {
        g_hook(step, g_context);
    }
}
#else
void ReachSelfUpdateStep(SelfUpdateStep) {}
#endif

}  // namespace Gloamvale::Launcher
