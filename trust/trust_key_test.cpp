/*
 * Tests the trust key helpers. A compile-time SHA-256 is checked by static_assert against fixed
 * vectors and at run time against the runtime digest. The key fingerprint is checked to be the
 * digest of the raw key bytes. The embedded public key must be lowercase hex of 32 bytes, carry
 * its own fingerprint and equal this build's test signing key.
 */
#include "trust/trust_key.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/signing.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Trust {
namespace {

// Wraps the fixed 64-character hex array as a view, so that static_assert can compare it with a
// string literal; both steps are constexpr.
constexpr std::string_view HexView(const std::array<char, 64>& text) { return {text.data(), text.size()}; }

// The compile-time digest is checked at compile time against the standard
// vectors (empty input, one block, two blocks).
static_assert(HexView(CompileTime::LowerHexText(CompileTime::Sha256(""))) ==
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
static_assert(HexView(CompileTime::LowerHexText(CompileTime::Sha256("abc"))) ==
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
static_assert(HexView(CompileTime::LowerHexText(
                  CompileTime::Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))) ==
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

TEST(CompileTimeSha256, AgreesWithTheRuntimeDigestAcrossPaddingBoundaries) {
    std::string input;
    // The digest is taken before the byte is appended, so each pass hashes exactly `length` bytes,
    // 0 through 200. That crosses the SHA-256 padding edges at 55/56 and 119/120 bytes, where the
    // padding spills into one more block.
    for (std::size_t length = 0; length <= 200; ++length) {
        const auto expected = Sha256OfBytes(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
        EXPECT_EQ(CompileTime::Sha256(input), expected) << "length " << length;
        // Byte values follow length*37+11 cut to a char, so the input is not one repeated byte.
        input.push_back(static_cast<char>(length * 37 + 11));
    }
}

TEST(PublicKeyFingerprint, IsTheSha256OfTheRawKeyBytes) {
    for (int i = 0; i < 4; ++i) {
        const Testing::SigningKey key = Testing::GenerateSigningKey();
        const std::string raw(key.publicKey.begin(), key.publicKey.end());
        EXPECT_EQ(PublicKeyFingerprint(key.publicKey), Testing::Sha256Hex(raw));
        // Not the digest of the hex text.
        EXPECT_NE(PublicKeyFingerprint(key.publicKey), Testing::Sha256Hex(Testing::PublicKeyHex(key)));
    }
}

TEST(EmbeddedPublicTrustKey, CarriesTheFingerprintOfItsOwnKey) {
    std::array<std::uint8_t, 32> key{};
    ASSERT_TRUE(ParseHexDigest(EmbeddedPublicTrustKey, key));
    EXPECT_EQ(EncodeLowerHex(key), EmbeddedPublicTrustKey) << "the embedded key is lowercase";
    EXPECT_EQ(EmbeddedPublicTrustKeyFingerprint, PublicKeyFingerprint(key));
    EXPECT_EQ(EmbeddedPublicTrustKeyFingerprint.size(), 64u);
}

TEST(EmbeddedPublicTrustKey, IsThePublicHalfOfTheTestSigningSeed) {
    // The test build trusts the generated test key, never the production one.
    EXPECT_EQ(EmbeddedPublicTrustKey, Testing::PublicKeyHex(Testing::TestSigningKey()));
    EXPECT_EQ(EmbeddedPublicTrustKey, BuildSettings::kEmbeddedPublicTrustKeyHex);
}

}  // namespace
}  // namespace Gloamvale::Trust
