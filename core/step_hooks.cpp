/*
 * Test builds only: ends the process with SIGKILL when a step's name matches
 * GLOAMVALE_TEST_CRASH_STEP.
 */
#include "core/step_hooks.h"

#ifdef GLOAMVALE_TEST_BUILD
#include <csignal>
#include <cstdlib>
#include <string>
#endif

namespace Gloamvale::Core {

#ifdef GLOAMVALE_TEST_BUILD
void EndProcessAtNamedStep(std::string_view name) {
    // Read once, on the first call; later changes to the variable go unseen.
    static const std::string crashStep = [] {
        const char* value = std::getenv("GLOAMVALE_TEST_CRASH_STEP");
        return std::string(value == nullptr ? "" : value);
    }();
    if (!crashStep.empty() && crashStep == name) {
        ::raise(SIGKILL);
    }
}
#endif

}  // namespace Gloamvale::Core
