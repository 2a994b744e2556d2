/*
 * Exercises the shared status-result helpers on a three-value sample enum: word lookup with
 * fallback, FinishStatus, and the summary line's layout.
 */
#include "core/status_result.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Gloamvale::Core {
namespace {

enum class Sample : std::uint32_t { Done = 0, Refused = 1, Broken = 2 };

// Refused is the fallback, so any number past 2 reads as "refused".
constexpr StatusWords<Sample, 3> kSampleWords{{"done", "refused", "broken"}, Sample::Refused};

struct SampleResult {
    Sample status = Sample::Broken;
    std::string message;
};

TEST(StatusWords, NamesEachValueAndReadsOutsideValuesAsTheFallback) {
    EXPECT_EQ(kSampleWords(Sample::Done), "done");
    EXPECT_EQ(kSampleWords(Sample::Refused), "refused");
    EXPECT_EQ(kSampleWords(Sample::Broken), "broken");
    // 3 is one past the table and 0xffffffff the largest value; both take the fallback's index 1.
    EXPECT_EQ(kSampleWords(static_cast<Sample>(3)), "refused");
    EXPECT_EQ(kSampleWords(static_cast<Sample>(0xffffffffu)), "refused");
}

TEST(FinishStatus, SetsStatusAndMessageOnTheWorkingResultAndReturnsIt) {
    SampleResult result;
    // Both the working result and the returned copy must carry the new status and message.
    const SampleResult returned = FinishStatus(result, Sample::Refused, "why");
    EXPECT_EQ(result.status, Sample::Refused);
    EXPECT_EQ(result.message, "why");
    EXPECT_EQ(returned.status, Sample::Refused);
    EXPECT_EQ(returned.message, "why");
}

TEST(FinishStatus, TakesTheStatusAndMessageOfAFailedStep) {
    SampleResult result;
    const StepOutcome<Sample> failed = StepFailure<Sample>{Sample::Broken, "step broke"};
    ASSERT_TRUE(failed);
    FinishStatus(result, *failed);
    EXPECT_EQ(result.status, Sample::Broken);
    EXPECT_EQ(result.message, "step broke");
}

TEST(FormatStatusSummary, WritesTitleStatusFieldsAndTheTokenOnlyWhenGiven) {
    // Word(false, "x", "y") picks "y"; the non-empty token follows the period after a space.
    EXPECT_EQ(FormatStatusSummary("Run", "done", {{"a", "yes"}, {"b", Word(false, "x", "y")}}, "Run validated"),
              "Run: done (a=yes, b=y). Run validated");
    // An empty token leaves the line ending at the period.
    EXPECT_EQ(FormatStatusSummary("Run", "refused", {{"a", "no"}}, ""), "Run: refused (a=no).");
}

}  // namespace
}  // namespace Gloamvale::Core
