/*
 * Checks that Ed25519phPrehash gives libsodium a state matching libsodium's own SHA-512 of the
 * same bytes, for many lengths and Update splits. It also checks that signatures made by
 * libsodium's Ed25519ph signer verify through it, and that a one-bit change makes verification
 * fail.
 */
#include "trust/ed25519ph_prehash.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace Gloamvale::Trust {
namespace {

// Reference digest computed wholly by libsodium, to compare against what the handed-over state
// finishes to.
std::array<std::uint8_t, 64> LibsodiumDigest(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, bytes.data(), bytes.size());
    std::array<std::uint8_t, 64> digest{};
    crypto_hash_sha512_final(&state, digest.data());
    return digest;
}

// The verifier's state must finish to libsodium's own SHA-512 of the same
// bytes, whatever the lengths and however the bytes arrive.
TEST(Ed25519phPrehash, HandsLibsodiumTheDigestOfExactlyTheBytesGiven) {
    ASSERT_GE(sodium_init(), 0);
    // 3 MiB + 129 bytes, so the largest case ends 1 byte past a 128-byte SHA-512 block.
    std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 129);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    }
    struct Case {
        std::size_t length;
        std::size_t split;  // bytes per Update call
    } cases[] = {
        {0, 1},
        {1, 1},
        {112, 7},
        {127, 127},
        {128, 64},
        {129, 128},
        {1000, 333},
        {1 << 20, 1 << 20},
        {(1 << 20) + 1, 1 << 20},
        {bytes.size(), 1 << 20},
        {bytes.size(), 4093},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Ed25519phPrehash prehash;
        // Expects the OpenSSL path, so this test fails if the state handover was not proven for
        // this libsodium build.
        EXPECT_TRUE(prehash.Accelerated());
        // The last Update takes the remainder: length 1000 with split 333 sends 333, 333, 333 and
        // 1.
        for (std::size_t at = 0; at < c.length; at += c.split) {
            prehash.Update(std::span(bytes).subspan(at, std::min(c.split, c.length - at)));
        }
        crypto_sign_ed25519ph_state state;
        prehash.Finish(state);
        std::array<std::uint8_t, 64> digest{};
        // Finishing state.hs gives the prehash digest that crypto_sign_ed25519ph_final_verify
        // would check.
        crypto_hash_sha512_final(&state.hs, digest.data());
        EXPECT_EQ(digest, LibsodiumDigest(std::span(bytes).first(c.length)));
    }
}

TEST(Ed25519phPrehash, SignaturesOfLibsodiumVerifyAndTamperedMessagesDoNot) {
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    crypto_sign_keypair(publicKey.data(), secretKey.data());
    std::vector<std::uint8_t> message(200000, 0x5a);

    crypto_sign_ed25519ph_state signer;
    crypto_sign_ed25519ph_init(&signer);
    crypto_sign_ed25519ph_update(&signer, message.data(), message.size());
    std::array<std::uint8_t, 64> signature{};
    // The signature comes from libsodium's own Ed25519ph signer, so verification shows that the
    // two prehash paths agree.
    crypto_sign_ed25519ph_final_create(&signer, signature.data(), nullptr, secretKey.data());

    for (const bool tamper : {false, true}) {
        std::vector<std::uint8_t> seen = message;
        if (tamper) {
            // One bit flipped in the middle of the message must make verification fail.
            seen[123456] ^= 1;
        }
        Ed25519phPrehash prehash;
        prehash.Update(seen);
        crypto_sign_ed25519ph_state state;
        prehash.Finish(state);
        EXPECT_EQ(crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0, !tamper);
    }
}

}  // namespace
}  // namespace Gloamvale::Trust
