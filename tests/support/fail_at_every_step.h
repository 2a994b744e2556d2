#pragma once

#include <gtest/gtest.h>

#include "core/step_hooks.h"
#include "tests/support/enum_words.h"

// The sweep that shows a transaction recoverable whichever step fails.
namespace Gloamvale::Testing {

// For each step of `Step` in turn: `run()` (which sets up what it needs and
// runs the transaction once) with that step, and only it, failing through
// the step's hook; then, with the hook removed, `check(step, reached,
// result)`: whether the run reached the step, and what `run` returned. A
// fatal failure in `check` ends the sweep.
template <typename Step, typename Run, typename Check>
void FailAtEveryStep(Run run, Check check) {
    struct FailAt {
        Step step;
        bool reached = false;
    };
    const auto failAt = +[](Step step, void* context) {
        auto* plan = static_cast<FailAt*>(context);
        plan->reached = plan->reached || step == plan->step;
        return step == plan->step;
    };
    for (const Step step : EnumValues<Step>()) {
        SCOPED_TRACE(Core::StepName(step));
        FailAt plan{step};
        Core::SetStepHook<Step>(failAt, &plan);
        const auto result = run();
        Core::SetStepHook<Step>(nullptr, nullptr);
        check(step, plan.reached, result);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace Gloamvale::Testing
