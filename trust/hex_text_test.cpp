/*
 * Checks the hex helpers case by case: every byte value through HexDigitValue, digest and
 * signature text of right and wrong length and form, letter-case-insensitive comparison, and
 * lowercase encoding. The encoding test includes a round trip from uppercase text back to
 * kDigestHex.
 */
#include "trust/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace Gloamvale::Trust {
namespace {

TEST(HexDigitValue, MapsBothLetterCasesAndRefusesEverythingElse) {
    // All 256 byte values are tried, including those that may become negative as char; every byte
    // except the 22 hex digits must give -1.
    for (int ch = 0; ch < 256; ++ch) {
        int expected = -1;
        if (ch >= '0' && ch <= '9') {
            expected = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            expected = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            expected = ch - 'A' + 10;
        }
        EXPECT_EQ(HexDigitValue(static_cast<char>(ch)), expected) << "byte " << ch;
    }
}

// 64 characters whose first four bytes differ, so the parsed values below show byte order and
// nibble placement: "00ff10a5" gives 0x00, 0xff, 0x10, 0xa5, and each "77" pair gives 0x77.
const std::string kDigestHex = "00ff10a5" + std::string(56, '7');

struct DigestTextCase {
    const char* name;
    std::string text;
    bool parses;
};

TEST(ParseHexDigest, AcceptsExactlySixtyFourHexCharactersInEitherCase) {
    const DigestTextCase cases[] = {
        {"lowercase", kDigestHex, true},
        {"uppercase", "00FF10A5" + std::string(56, '7'), true},
        {"mixed case", "00Ff10a5" + std::string(56, '7'), true},
        {"63 characters", kDigestHex.substr(1), false},
        {"65 characters", kDigestHex + "0", false},
        {"leading blank", " " + kDigestHex.substr(1), false},
        {"trailing line feed", kDigestHex.substr(1) + "\n", false},
        {"hex prefix", "0x" + kDigestHex.substr(2), false},
        {"non-hex letter", "g" + kDigestHex.substr(1), false},
        {"empty", "", false},
    };
    for (const DigestTextCase& c : cases) {
        // Zeroed in every case, so the checked bytes can only come from a successful parse.
        std::array<std::uint8_t, 32> bytes{};
        EXPECT_EQ(ParseHexDigest(c.text, bytes), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(bytes[0], 0x00) << c.name;
            EXPECT_EQ(bytes[1], 0xff) << c.name;
            EXPECT_EQ(bytes[2], 0x10) << c.name;
            EXPECT_EQ(bytes[3], 0xa5) << c.name;
            EXPECT_EQ(bytes[31], 0x77) << c.name;
        }
    }
}

TEST(ParseSignatureHex, AcceptsExactly128HexCharacters) {
    std::array<std::uint8_t, 64> bytes{};
    const std::string signature = "A0" + std::string(126, 'b');
    ASSERT_TRUE(ParseSignatureHex(signature, bytes));
    EXPECT_EQ(bytes[0], 0xa0);
    EXPECT_EQ(bytes[63], 0xbb);
    EXPECT_FALSE(ParseSignatureHex(signature.substr(1), bytes));
    EXPECT_FALSE(ParseSignatureHex(signature + "b", bytes));
    EXPECT_FALSE(ParseSignatureHex(" " + signature.substr(1), bytes));
    // A valid 64-character digest is too short to be a 128-character signature.
    EXPECT_FALSE(ParseSignatureHex(kDigestHex, bytes));
}

TEST(SameHexText, IgnoresLetterCaseOnly) {
    EXPECT_TRUE(SameHexText("0aBc", "0AbC"));
    EXPECT_TRUE(SameHexText("", ""));
    EXPECT_FALSE(SameHexText("0abc", "0abd"));
    EXPECT_FALSE(SameHexText("0abc", "0abc0"));
    EXPECT_FALSE(SameHexText("[", "{")) << "only letters fold";
}

TEST(EncodeLowerHex, WritesHighNibbleFirstInLowercase) {
    const std::array<std::uint8_t, 5> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    EXPECT_EQ(EncodeLowerHex(bytes), "000fa0ff5c");
    EXPECT_EQ(EncodeLowerHex({}), "");

    std::array<std::uint8_t, 32> parsed{};
    // Uppercase input must encode back to lowercase text equal to kDigestHex.
    ASSERT_TRUE(ParseHexDigest("00FF10A5" + std::string(56, '7'), parsed));
    EXPECT_EQ(EncodeLowerHex(parsed), kDigestHex);
}

}  // namespace
}  // namespace Gloamvale::Trust
