/*
 * Gives each uninstall step its name and, in test builds only, hands that name to
 * Core::EndProcessAtNamedStep whenever the step is reached; other builds make reaching a step do
 * nothing.
 */
#include "apps/setup/uninstall_steps.h"

#include "core/step_hooks.h"

namespace Gloamvale::Setup {
namespace {

constexpr Core::StepNames<UninstallStep> kStepNames = {
    "uninstall-lock-taken",       "uninstall-remove-runtime-entries", "uninstall-remove-tracked-file",
    "uninstall-remove-manifest",  "uninstall-remove-shortcuts",       "uninstall-remove-user-data",
    "uninstall-remove-lock-file", "uninstall-remove-install-root",
};

}  // namespace

std::string_view UninstallStepName(UninstallStep step) { return Core::StepName(kStepNames, step); }

#ifdef GLOAMVALE_TEST_BUILD
// The step is turned into its name first, so the test hook matches on names, not on enum values.
void ReachUninstallStep(UninstallStep step) { Core::EndProcessAtNamedStep(UninstallStepName(step)); }
#else
void ReachUninstallStep(UninstallStep) {}
#endif

}  // namespace Gloamvale::Setup
