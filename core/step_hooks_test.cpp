#include "core/step_hooks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Gloamvale::Core {
namespace {

// A transaction's list of steps, as each transaction keeps its own.
enum class SampleStep : std::uint32_t { First, Second, Count };

constexpr StepNames<SampleStep> kSampleStepNames = {"sample-first", "sample-second"};

constexpr const StepNames<SampleStep>& StepNamesOf(SampleStep) { return kSampleStepNames; }

// Another list, whose hook is its own.
enum class OtherStep : std::uint32_t { Only, Count };

constexpr StepNames<OtherStep> kOtherStepNames = {"other-only"};

constexpr const StepNames<OtherStep>& StepNamesOf(OtherStep) { return kOtherStepNames; }

struct Seen {
    std::vector<SampleStep> steps;
    SampleStep failing = SampleStep::Second;
};

bool Record(SampleStep step, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->steps.push_back(step);
    return step == seen->failing;
}

TEST(StepHooks, NameEachStepFromItsTransactionsList) {
    EXPECT_EQ(StepName(SampleStep::First), "sample-first");
    EXPECT_EQ(StepName(SampleStep::Second), "sample-second");
    EXPECT_EQ(StepName(SampleStep::Count), "unknown");
    EXPECT_EQ(StepName(OtherStep::Only), "other-only");
}

// The hook of the step's own list answers; one list's hook never sees
// another's steps; without a hook (and no step to end at) nothing fails.
TEST(StepHooks, TheStepsHookDecidesWhetherItFails) {
    Seen seen;
    SetStepHook<SampleStep>(&Record, &seen);
    EXPECT_FALSE(ReachStep(SampleStep::First));
    EXPECT_TRUE(ReachStep(SampleStep::Second));
    EXPECT_FALSE(ReachStep(OtherStep::Only));
    SetStepHook<SampleStep>(nullptr, nullptr);
    EXPECT_FALSE(ReachStep(SampleStep::Second));
    EXPECT_EQ(seen.steps, (std::vector<SampleStep>{SampleStep::First, SampleStep::Second}));
}

// A run asked to end at a step's name ends there with SIGKILL, at that step
// only, whichever transaction's list names it. Each case runs in a fresh
// process (the name is read once per process).
TEST(StepHooks, ARunEndsAtTheNamedStepOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto runTo = [](const char* crashStep, auto step) {
        ::setenv("GLOAMVALE_TEST_CRASH_STEP", crashStep, 1);
        if (ReachStep(SampleStep::First) || ReachStep(step)) {
            std::_Exit(4);
        }
        std::_Exit(3);
    };
    EXPECT_EXIT(runTo("sample-second", SampleStep::Second), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EXIT(runTo("other-only", OtherStep::Only), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EXIT(runTo("sample-second", OtherStep::Only), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(runTo("", SampleStep::Second), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace Gloamvale::Core
