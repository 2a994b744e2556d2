#include "update/number_parsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Gloamvale::Launcher {
namespace {

TEST(ParseNonNegativeInt32Test, Table) {
    using namespace std::string_literals;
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
        EXPECT_EQ(out, c.value.value_or(-42)) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
