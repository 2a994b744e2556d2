/*
 * Unit tests for the protocol helpers alone, with no sockets. They cover line framing and the
 * overlong-buffer check, integer, float and token lookups, the exact form of each message,
 * FormatFixed2 rounding and cutting, and state-line parsing, including malformed ship lists.
 * Table-driven cases print their input on failure.
 */
#include "net/game_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Gloamvale::Net {
namespace {

TEST(GameProtocolFramingTest, LinesCompleteAcrossReadsAndKeepCarriageReturn) {
    std::string buffer;
    std::string line;
    // An empty buffer yields no line.
    EXPECT_FALSE(PopLine(buffer, line));

    buffer += "GV_STA";
    EXPECT_FALSE(PopLine(buffer, line));
    // CR LF keeps the CR, two line feeds in a row give an empty line, and the unfinished "GV_ST"
    // has to stay in the buffer.
    buffer += "TE tick=1\r\nGV_WELCOME id=2\n\nGV_ST";
    ASSERT_TRUE(PopLine(buffer, line));
    EXPECT_EQ(line, "GV_STATE tick=1\r");
    ASSERT_TRUE(PopLine(buffer, line));
    EXPECT_EQ(line, "GV_WELCOME id=2");
    ASSERT_TRUE(PopLine(buffer, line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(PopLine(buffer, line));
    EXPECT_EQ(buffer, "GV_ST");
}

TEST(GameProtocolFramingTest, OverlongUnterminatedRemainderIsDetected) {
    // Exactly kMaxLineBytes is still allowed, because the check is strictly greater.
    std::string buffer(kMaxLineBytes, 'a');
    EXPECT_FALSE(IsReceiveBufferOverlong(buffer));
    buffer += 'a';
    EXPECT_TRUE(IsReceiveBufferOverlong(buffer));
}

TEST(GameProtocolValuesTest, IntegersFollowStrtolAndSaturateAt32Bits) {
    struct Case {
        const char* line;
        const char* key;
        std::int32_t expected;
    };
    // strtol rules: leading blanks and a plus sign are accepted, trailing junk is ignored, and no
    // digits give 0. Values past either 32-bit limit saturate. The minimum is written as
    // -2147483647 - 1 because 2147483648 does not fit in an int literal.
    const std::vector<Case> cases = {
        {"GV_STATE tick=7 you=2", "tick=", 7},
        {"GV_STATE tick=7 you=2", "you=", 2},
        {"tick=  -12x", "tick=", -12},
        {"tick=+5", "tick=", 5},
        {"tick=abc", "tick=", 0},
        {"tick=", "tick=", 0},
        {"you=3", "tick=", 0},
        {"tick=2147483647", "tick=", 2147483647},
        {"tick=2147483648", "tick=", 2147483647},
        {"tick=99999999999999999999999", "tick=", 2147483647},
        {"tick=-2147483649", "tick=", -2147483647 - 1},
        {"a tick=1 tick=2", "tick=", 1},
        {"ship=4\r", "ship=", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindIntValue(c.line, c.key), c.expected) << c.line << " / " << c.key;
    }
}

TEST(GameProtocolValuesTest, FloatsAndTokens) {
    EXPECT_FLOAT_EQ(FindFloatValue("GV_INPUT thrust=0.50 turn=-1.25", "thrust="), 0.5f);
    EXPECT_FLOAT_EQ(FindFloatValue("GV_INPUT thrust=0.50 turn=-1.25", "turn="), -1.25f);
    // strtof accepts exponents.
    EXPECT_FLOAT_EQ(FindFloatValue("turn=1e2", "turn="), 100.0f);
    EXPECT_FLOAT_EQ(FindFloatValue("turn=x", "turn="), 0.0f);
    EXPECT_FLOAT_EQ(FindFloatValue("thrust=1", "turn="), 0.0f);

    EXPECT_EQ(FindTokenValue("GV_JOIN client=abc token=t0k ship=1", "client="), "abc");
    EXPECT_EQ(FindTokenValue("GV_JOIN client=abc token=t0k ship=1", "token="), "t0k");
    EXPECT_EQ(FindTokenValue("GV_JOIN client=abc\r", "client="), "abc");
    EXPECT_EQ(FindTokenValue("GV_JOIN client=", "client="), "");
    EXPECT_EQ(FindTokenValue("GV_JOIN ship=1", "token="), "");
}

TEST(GameProtocolFormatTest, MessagesHaveTheirExactForms) {
    EXPECT_EQ(FormatJoinLine("launcher-status-probe", "", 0), "GV_JOIN client=launcher-status-probe ship=0\n");
    EXPECT_EQ(FormatJoinLine("pilot", "abc", -3), "GV_JOIN client=pilot token=abc ship=-3\n");
    EXPECT_EQ(FormatInputLine(1.0f, -0.5f), "GV_INPUT thrust=1.00 turn=-0.50\n");
    // The seed is unsigned, so its maximum prints without wrapping; the same holds for the 64-bit
    // tick below.
    EXPECT_EQ(FormatWelcomeLine(3, 4294967295u), "GV_WELCOME id=3 seed=4294967295\n");
    EXPECT_EQ(FormatShipEntry({1, 40.0f, -2.5f, 1.5708f, 3}), "1:40.00:-2.50:1.57:3");
    EXPECT_EQ(FormatStateLine(18446744073709551615ull, 2, "1:0.00:0.00:0.00:0"),
              "GV_STATE tick=18446744073709551615 you=2 ships=1:0.00:0.00:0.00:0\n");
    EXPECT_EQ(FormatStateLine(1, 1, ""), "GV_STATE tick=1 you=1 ships=\n");
}

TEST(GameProtocolFormatTest, Fixed2RoundsAndCutsAt31Characters) {
    EXPECT_EQ(FormatFixed2(0.0f), "0.00");
    // Rounding toward zero keeps the minus sign.
    EXPECT_EQ(FormatFixed2(-0.004f), "-0.00");
    EXPECT_EQ(FormatFixed2(2.675f), "2.67");     // the float is just below 2.675
    EXPECT_EQ(FormatFixed2(1e26f).size(), 30u);  // 27 digits and ".00": not cut
    char full[64];
    // The expected text comes from the same snprintf call, so the digits of 3.0e38 are not written
    // out here.
    std::snprintf(full, sizeof full, "%.2f", static_cast<double>(3.0e38f));
    const std::string huge = FormatFixed2(3.0e38f);
    EXPECT_EQ(huge, std::string(full).substr(0, 31));
    // The minus sign makes the text longer still, and it is cut at 31 as well.
    EXPECT_EQ(FormatFixed2(-3.0e38f).size(), 31u);
}

// The CR left by PopLine sits at the end of the last ship's ship field, where integer parsing
// stops before it.
TEST(GameProtocolStateTest, ReadsTickYouAndShipsEndedByCrLf) {
    std::string buffer = "GV_STATE tick=7 you=2 ships=1:40.00:0.00:0.00:3,2:80.00:0.00:1.57:0\r\n";
    std::string line;
    ASSERT_TRUE(PopLine(buffer, line));
    const StateLine state = ParseStateLine(line);
    EXPECT_EQ(state.tick, 7);
    EXPECT_EQ(state.you, 2);
    ASSERT_EQ(state.ships.size(), 2u);
    EXPECT_EQ(state.ships[0].id, 1);
    EXPECT_FLOAT_EQ(state.ships[0].x, 40.0f);
    EXPECT_EQ(state.ships[0].ship, 3);
    EXPECT_EQ(state.ships[1].id, 2);
    EXPECT_FLOAT_EQ(state.ships[1].x, 80.0f);
    EXPECT_FLOAT_EQ(state.ships[1].heading, 1.57f);
    EXPECT_EQ(state.ships[1].ship, 0);
}

TEST(GameProtocolStateTest, ShipListShapes) {
    struct Case {
        const char* line;
        std::vector<std::int32_t> ids;
    };
    const std::vector<Case> cases = {
        {"GV_STATE tick=1 you=1", {}},
        {"GV_STATE tick=1 you=1 ships=", {}},
        {"GV_STATE tick=1 you=1 ships=5:1:2:3:4,", {5}},
        {"GV_STATE tick=1 you=1 ships=5:1:2:3:4,,6:1:2:3", {5, 0, 6}},
        {"GV_STATE tick=1 you=1 ships=,7", {0, 7}},
        {"xGV_STATE ships=9 tick=3", {9}},
    };
    for (const Case& c : cases) {
        const StateLine state = ParseStateLine(c.line);
        std::vector<std::int32_t> ids;
        for (const ShipState& ship : state.ships) {
            ids.push_back(ship.id);
        }
        EXPECT_EQ(ids, c.ids) << c.line;
    }
}

TEST(GameProtocolStateTest, ShortEntriesReadAsZeros) {
    const StateLine twoColons = ParseStateLine("GV_STATE ships=4:10.00:20.00");
    ASSERT_EQ(twoColons.ships.size(), 1u);
    EXPECT_EQ(twoColons.ships[0].id, 4);
    EXPECT_EQ(twoColons.ships[0].x, 0.0f);
    EXPECT_EQ(twoColons.ships[0].y, 0.0f);
    EXPECT_EQ(twoColons.ships[0].heading, 0.0f);
    EXPECT_EQ(twoColons.ships[0].ship, 0);

    const StateLine noShip = ParseStateLine("GV_STATE ships=4:10.00:20.00:0.50");
    ASSERT_EQ(noShip.ships.size(), 1u);
    EXPECT_FLOAT_EQ(noShip.ships[0].y, 20.0f);
    EXPECT_FLOAT_EQ(noShip.ships[0].heading, 0.5f);
    EXPECT_EQ(noShip.ships[0].ship, 0);

    // Saturated at 32 bits even though StateLine::tick is 64-bit.
    const StateLine bigTick = ParseStateLine("GV_STATE tick=4294967296 you=1 ships=");
    EXPECT_EQ(bigTick.tick, 2147483647);
}

}  // namespace
}  // namespace Gloamvale::Net
