/*
 * Pins the rounding rules: byte counts floor to whole MiB, and rates keep one decimal, with zero
 * giving "0.0".
 */
#include "core/amount_text.h"

#include <gtest/gtest.h>

namespace Gloamvale::Core {
namespace {

TEST(AmountText, MegabytesRoundDownAndRatesKeepOneDecimal) {
    EXPECT_EQ(FormatMegabytes(0), "0 MB");
    EXPECT_EQ(FormatMegabytes(1048575), "0 MB");
    EXPECT_EQ(FormatMegabytes(1048576), "1 MB");
    // 980 × 1048576 = 1027604480 exactly.
    EXPECT_EQ(FormatMegabytes(1027604480), "980 MB");
    EXPECT_EQ(FormatMegabytesPerSecond(3984588.8), "3.8 MB/s");
    EXPECT_EQ(FormatMegabytesPerSecond(0.0), "0.0 MB/s");
}

}  // namespace
}  // namespace Gloamvale::Core
