#pragma once

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <span>

// The SHA-512 prehash of an Ed25519ph verification. libsodium's own SHA-512
// is portable C; OpenSSL's uses the CPU's vector units and is about 1.6x
// faster here, which matters on gigabyte packages. The hash state is handed
// to libsodium for the final verification, so the signature check itself
// stays libsodium's.
namespace Gloamvale::Trust {

class Ed25519phPrehash {
public:
    Ed25519phPrehash();
    ~Ed25519phPrehash();
    Ed25519phPrehash(const Ed25519phPrehash&) = delete;
    Ed25519phPrehash& operator=(const Ed25519phPrehash&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    // Fills a verifier state that has absorbed exactly the bytes given to
    // Update, ready for crypto_sign_ed25519ph_final_verify.
    void Finish(crypto_sign_ed25519ph_state& state);
    // False when this libsodium's state layout did not take the handover and
    // libsodium hashes by itself (slower, same result).
    bool Accelerated() const { return openssl_ != nullptr; }

private:
    struct OpenSslState;
    std::unique_ptr<OpenSslState> openssl_;  // null: libsodium hashes
    crypto_sign_ed25519ph_state sodium_{};
};

}  // namespace Gloamvale::Trust
