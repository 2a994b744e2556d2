/*
 * Checks that StepResult keeps a value and a failure of the same type apart and can carry a value
 * that only moves.
 */
#include "core/step_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace Gloamvale::Core {
namespace {

using TextStep = StepResult<std::string, std::string>;

TEST(StepResultTest, AValueAndAFailureOfOneTypeStayApart) {
    const TextStep value = std::string("client path");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "client path");
    // Reading the wrong side throws std::bad_variant_access rather than handing back the other
    // side.
    EXPECT_THROW((void)value.failure(), std::bad_variant_access);

    // StepFailed wraps the string so it takes the failure constructor, not the value one.
    const TextStep failed = StepFailed(std::string("why not"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure(), "why not");
    EXPECT_THROW((void)*failed, std::bad_variant_access);
}

TEST(StepResultTest, CarriesAValueThatOnlyMoves) {
    // A step may hand on what it holds open (a lock, a descriptor).
    StepResult<std::unique_ptr<int>, std::string> held = std::make_unique<int>(7);
    ASSERT_TRUE(held);
    const std::unique_ptr<int> taken = std::move(*held);
    EXPECT_EQ(*taken, 7);

    const StepResult<StepDone, const char*> done = StepDone{};
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace Gloamvale::Core
