#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The named steps of a transaction that changes something on disk (an enum
// ending in `Count`, with one name per step). In test builds a hook runs
// before each step, so tests can fail it or end the process right there and
// show that every interruption is recoverable; other builds carry no hook.
namespace Gloamvale::Core {

template <typename Step>
using StepNames = std::array<std::string_view, static_cast<std::size_t>(Step::Count)>;

// The step's name from its table, "unknown" for a value outside it.
template <typename Step>
std::string_view StepName(const StepNames<Step>& names, Step step) {
    const auto index = static_cast<std::size_t>(step);
    return index < names.size() ? names[index] : "unknown";
}

#ifdef GLOAMVALE_TEST_BUILD
// One hook per step enum; `Result` is what the hook tells the step.
template <typename Step, typename Result>
struct StepHook {
    using Function = Result (*)(Step step, void* context);
    Function function = nullptr;
    void* context = nullptr;
};

template <typename Step, typename Result>
StepHook<Step, Result>& StepHookOf() {
    static StepHook<Step, Result> hook;
    return hook;
}

// Pass nullptr to remove the hook.
template <typename Step, typename Result>
void SetStepHook(typename StepHook<Step, Result>::Function function, void* context) {
    StepHookOf<Step, Result>() = {function, context};
}

// Ends a program started with GLOAMVALE_TEST_CRASH_STEP set to `name` with
// SIGKILL: an abrupt end (no destructors, no flushing, no clean-up), so that
// tests can stop a real run at any named step of any transaction.
void EndProcessAtNamedStep(std::string_view name);
#endif

}  // namespace Gloamvale::Core
