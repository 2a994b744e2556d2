/*
 * Checks FormatUtcTimestampSeconds at the epoch, at a leap-day second that carries a fraction to
 * be dropped, and at a date a century later.
 */
#include "handoff/utc_timestamp.h"

#include <gtest/gtest.h>

namespace Gloamvale::Handoff {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UtcTimestampTest, WritesWholeSecondsInUtc) {
    struct Case {
        system_clock::time_point time;
        const char* text;
    };
    // Each expected string is the whole output, so any trailing fraction or offset would fail the
    // comparison.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
        // 2024-02-29 23:59:59 UTC plus 999 ms: the fraction is dropped, not rounded.
        {system_clock::time_point{seconds{1709251199}} + std::chrono::milliseconds{999}, "2024-02-29T23:59:59Z"},
        {system_clock::time_point{seconds{4102444800}}, "2100-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatUtcTimestampSeconds(c.time), c.text);
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
