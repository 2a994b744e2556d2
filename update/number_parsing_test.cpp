/*
 * Table tests for the decimal parsers. Each row gives an input text and its expected result, and
 * std::nullopt means the parse must fail. The output starts at a marker value, so each failing row
 * also checks that the output is left untouched. The rows cover leading zeros, each type's maximum
 * and one past it, signs, blanks, prefixes, points and an embedded NUL.
 */
#include "update/number_parsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Gloamvale::Update {
namespace {

// "-0" and "-00" pass because a minus is allowed on zero. "-1" and "-2147483648" fail even though
// both fit std::int32_t.
TEST(ParseNonNegativeInt32Test, Table) {
    using namespace std::string_literals;
    // The s suffix on "1\0" keeps the NUL inside the std::string, so the parser sees two
    // characters and must reject the second.
    const struct {
        std::string text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"0", 0},
        {"172", 172},
        {"007", 7},
        {"-0", 0},
        {"-00", 0},
        {"2147483647", 2147483647},
        {"0000000000002147483647", 2147483647},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"-2147483648", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999", std::nullopt},
        {"18446744073709551617", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1\0"s, std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        std::int32_t out = -42;
        const bool parsed = ParseNonNegativeInt32(c.text, out);
        EXPECT_EQ(parsed, c.value.has_value()) << '"' << c.text << '"';
        // value_or(-42) turns each failing row into a check that out kept its starting value.
        EXPECT_EQ(out, c.value.value_or(-42)) << '"' << c.text << '"';
    }
}

// Each text is parsed at both widths. "4294967296" and "18446744073709551615" show where the
// 32-bit overload stops while the 64-bit one still accepts, and "-0" fails at both because these
// parsers take no sign.
TEST(ParseUnsignedOptionTest, BothWidthsTable) {
    using namespace std::string_literals;
    constexpr std::uint64_t kUntouched = 42;
    const struct {
        std::string text;
        // Both expected columns are 64-bit, so one type serves both widths and the 32-bit result
        // is compared after widening.
        std::optional<std::uint64_t> as32;
        std::optional<std::uint64_t> as64;
    } cases[] = {
        {"0", 0, 0},
        {"007", 7, 7},
        {"0012", 12, 12},
        {"4294967295", 4294967295ull, 4294967295ull},
        {"4294967296", std::nullopt, 4294967296ull},
        {"18446744073709551615", std::nullopt, 18446744073709551615ull},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {"5ms", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"5\0"s, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each width gets a fresh variable starting at kUntouched, so a write made at one width
        // cannot hide a failure at the other.
        std::uint32_t narrow = kUntouched;
        EXPECT_EQ(ParseUnsignedOption(c.text, narrow), c.as32.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(narrow, c.as32.value_or(kUntouched)) << '"' << c.text << '"';
        std::uint64_t wide = kUntouched;
        EXPECT_EQ(ParseUnsignedOption(c.text, wide), c.as64.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(wide, c.as64.value_or(kUntouched)) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace Gloamvale::Update
