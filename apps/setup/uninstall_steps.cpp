#include "apps/setup/uninstall_steps.h"

#include <array>

#ifdef GLOAMVALE_TEST_BUILD
#include <csignal>
#include <cstdlib>
#include <string>
#endif

namespace Gloamvale::Setup {
namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(UninstallStep::Count)> kStepNames = {
    "uninstall-lock-taken",       "uninstall-remove-runtime-entries", "uninstall-remove-tracked-file",
    "uninstall-remove-manifest",  "uninstall-remove-shortcuts",       "uninstall-remove-user-data",
    "uninstall-remove-lock-file", "uninstall-remove-install-root",
};

}  // namespace

std::string_view UninstallStepName(UninstallStep step) {
    const auto index = static_cast<std::size_t>(step);
    return index < kStepNames.size() ? kStepNames[index] : "unknown";
}

#ifdef GLOAMVALE_TEST_BUILD
void ReachUninstallStep(UninstallStep step) {
    static const std::string crashStep = [] {
        const char* value = std::getenv("GLOAMVALE_TEST_CRASH_STEP");
        return std::string(value == nullptr ? "" : value);
    }();
    if (!crashStep.empty() && crashStep == UninstallStepName(step)) {
        // An abrupt end: no destructors, no flushing, no clean-up.
        ::raise(SIGKILL);
    }
}
#else
void ReachUninstallStep(UninstallStep) {}
#endif

}  // namespace Gloamvale::Setup
