#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The named steps of a transaction that changes something on disk. Each
// transaction owns its list: an enum ending in `Count`, and beside it, in
// the enum's namespace, `StepNamesOf(Step)` giving one name per step (found
// by argument-dependent lookup). The transaction calls `ReachStep` before
// each step and fails the step when it answers true. In test builds a hook can fail the step or stop the run there,
// and a program started with GLOAMVALE_TEST_CRASH_STEP set to a step's name
// ends itself on reaching it, so tests can show that every interruption is
// recoverable; other builds carry no hook and reaching a step does nothing.
namespace Gloamvale::Core {

template <typename Step>
using StepNames = std::array<std::string_view, static_cast<std::size_t>(Step::Count)>;

// The step's name from its transaction's table, "unknown" for a value
// outside it.
template <typename Step>
constexpr std::string_view StepName(Step step) {
    const StepNames<Step>& names = StepNamesOf(step);
    const auto index = static_cast<std::size_t>(step);
    return index < names.size() ? names[index] : "unknown";
}

#ifdef GLOAMVALE_TEST_BUILD
// One hook per step enum; it answers true to make the step fail as if the
// file system had refused it.
template <typename Step>
struct StepHook {
    using Function = bool (*)(Step step, void* context);
    Function function = nullptr;
    void* context = nullptr;
};

template <typename Step>
StepHook<Step>& StepHookOf() {
    static StepHook<Step> hook;
    return hook;
}

// Pass nullptr to remove the hook.
template <typename Step>
void SetStepHook(typename StepHook<Step>::Function function, void* context) {
    StepHookOf<Step>() = {function, context};
}

// Ends a program started with GLOAMVALE_TEST_CRASH_STEP set to `name` with
// SIGKILL: an abrupt end (no destructors, no flushing, no clean-up).
void EndProcessAtNamedStep(std::string_view name);
#endif

// Called before each named step, always as `Core::ReachStep(step)` in the
// condition that fails the step: true when the step is to fail, and the
// caller then goes the way the step's own failure goes. In test builds the
// step's hook answers when one is set; otherwise a run asked to end at this
// step's name ends here. Other builds: always false.
template <typename Step>
[[nodiscard]] inline bool ReachStep([[maybe_unused]] Step step) {
#ifdef GLOAMVALE_TEST_BUILD
    if (const StepHook<Step>& hook = StepHookOf<Step>(); hook.function != nullptr) {
        return hook.function(step, hook.context);
    }
    EndProcessAtNamedStep(StepName(step));
#endif
    return false;
}

}  // namespace Gloamvale::Core
