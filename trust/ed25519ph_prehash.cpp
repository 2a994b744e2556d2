// The low-level SHA-512 calls are deprecated in OpenSSL 3, but they are the
// only ones that expose the running hash state that libsodium can take over.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "trust/ed25519ph_prehash.h"

#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace Gloamvale::Trust {
namespace {

// libsodium keeps the SHA-512 state as eight chaining words, the message
// length in bits (count[0] high, count[1] low) and the unprocessed tail.
void LoadSodiumState(const SHA512_CTX& from, crypto_hash_sha512_state& to) {
    for (int i = 0; i < 8; ++i) {
        to.state[i] = from.h[i];
    }
    to.count[0] = from.Nh;
    to.count[1] = from.Nl;
    std::memset(to.buf, 0, sizeof to.buf);
    std::memcpy(to.buf, from.u.p, from.num);
}

// Proves once per process that handing the state over yields libsodium's own
// digest (lengths around the block size included); if not, libsodium hashes.
bool HandoverMatchesLibsodium() {
    static const bool matches = [] {
        std::array<std::uint8_t, 300> message{};
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        for (const std::size_t length : {0u, 1u, 111u, 112u, 127u, 128u, 129u, 255u, 256u, 300u}) {
            crypto_hash_sha512_state expected;
            crypto_hash_sha512_init(&expected);
            crypto_hash_sha512_update(&expected, message.data(), length);
            std::array<std::uint8_t, 64> expectedDigest{};
            crypto_hash_sha512_final(&expected, expectedDigest.data());

            SHA512_CTX context;
            SHA512_Init(&context);
            SHA512_Update(&context, message.data(), length);
            crypto_hash_sha512_state handed;
            LoadSodiumState(context, handed);
            std::array<std::uint8_t, 64> handedDigest{};
            crypto_hash_sha512_final(&handed, handedDigest.data());
            if (handedDigest != expectedDigest) {
                return false;
            }
        }
        return true;
    }();
    return matches;
}

}  // namespace

struct Ed25519phPrehash::OpenSslState {
    SHA512_CTX context;
};

Ed25519phPrehash::Ed25519phPrehash() {
    if (HandoverMatchesLibsodium()) {
        openssl_ = std::make_unique<OpenSslState>();
        SHA512_Init(&openssl_->context);
    } else {
        crypto_sign_ed25519ph_init(&sodium_);
    }
}

Ed25519phPrehash::~Ed25519phPrehash() = default;

void Ed25519phPrehash::Update(std::span<const std::uint8_t> bytes) {
    if (openssl_) {
        SHA512_Update(&openssl_->context, bytes.data(), bytes.size());
    } else {
        crypto_sign_ed25519ph_update(&sodium_, bytes.data(), bytes.size());
    }
}

void Ed25519phPrehash::Finish(crypto_sign_ed25519ph_state& state) {
    if (openssl_) {
        crypto_sign_ed25519ph_init(&state);
        LoadSodiumState(openssl_->context, state.hs);
    } else {
        state = sodium_;
    }
}

}  // namespace Gloamvale::Trust
