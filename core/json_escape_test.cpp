/*
 * Tests EscapeJsonString against fixed expected escapes, and by a round trip of every ASCII byte
 * through nlohmann's parser.
 */
#include "core/json_escape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Gloamvale::Core {
namespace {

TEST(EscapeJsonString, EscapesExactlyTheControlBytesQuoteAndBackslash) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\x00", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001F"},
        {"\x0b", "\\u000B"},
        {"/", "/"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},  // UTF-8 passes unchanged
        {"{}", "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeJsonString(c.input), c.expected);
    }
}

TEST(EscapeJsonString, EveryByteBelow0x80RoundTripsThroughAJsonParser) {
    std::string all;
    for (int b = 0; b < 0x80; ++b) {
        all += static_cast<char>(b);
    }
    // NUL through DEL, escaped and quoted, must parse back to the same bytes: a raw control byte
    // or a wrong escape would fail the parse or change the text.
    const auto parsed = nlohmann::json::parse("\"" + EscapeJsonString(all) + "\"");
    EXPECT_EQ(parsed.get<std::string>(), all);
}

}  // namespace
}  // namespace Gloamvale::Core
