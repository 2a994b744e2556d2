/*
 * Makes Ed25519 key pairs, Ed25519ph signatures and SHA-256 file digests with libsodium for tests.
 * Every key pair comes from a 32-byte seed through KeyFromSeed. Signing feeds bytes into one
 * prehash state, either whole or in chunks read from a file, and FinishSignature turns that state
 * into 128 hex characters. WriteSignatureFile stores the result beside the file. Entries that use
 * libsodium's random, key or hash functions run InitSodium first.
 */
#include "tests/support/signing.h"

#include <sodium.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/test_paths.h"

namespace Gloamvale::Testing {
namespace {

void InitSodium() {
    // sodium_init gives 0 on first success and 1 when already initialised, so only a negative
    // result is a failure and calling it before each use is allowed.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium initialization failed");
    }
}

std::string LowerHex(const std::uint8_t* bytes, std::size_t size) {
    // sodium_bin2hex needs room for a terminating NUL, hence size*2+1. The pop_back drops that
    // NUL, so 32 bytes give 64 characters.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

SigningKey KeyFromSeed(const std::array<std::uint8_t, 32>& seed) {
    SigningKey key;
    key.seed = seed;
    // The 64-byte secret key is derived from the seed alone, so the same seed always gives the
    // same pair.
    crypto_sign_seed_keypair(key.publicKey.data(), key.secretKey.data(), seed.data());
    return key;
}

std::string FinishSignature(crypto_sign_ed25519ph_state& state, const SigningKey& key) {
    std::array<std::uint8_t, 64> signature{};
    // Finalises the SHA-512 prehash of everything fed into the state and signs it. The length
    // out-parameter is skipped because an Ed25519 signature is always 64 bytes.
    crypto_sign_ed25519ph_final_create(&state, signature.data(), nullptr, key.secretKey.data());
    return LowerHex(signature.data(), signature.size());
}

// Reads a file in chunks and hands them on, failing the test on a read error.
template <typename Consume>
void ForEachChunk(const std::filesystem::path& file, Consume consume) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    std::vector<char> buffer(1 << 20);
    // The last short read sets eof and fail, but gcount still holds its bytes, so they are
    // consumed before the loop ends. An empty file consumes nothing.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) {
            consume(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
        }
    }
    // Only end of file stops the loop cleanly; a stream that stopped for any other reason hit a
    // read error.
    if (!in.eof()) {
        throw std::runtime_error("cannot read " + file.string());
    }
}

}  // namespace

SigningKey GenerateSigningKey() {
    InitSodium();
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    return KeyFromSeed(seed);
}

SigningKey SigningKeyFromSeedHex(std::string_view seedHex) {
    InitSodium();
    std::array<std::uint8_t, 32> seed{};
    std::size_t length = 0;
    const char* end = nullptr;
    // With no ignore characters, hex2bin stops at the first non-hex character, so end must reach
    // the input's end. The decoded length must be exactly 32, so 62 hex characters (31 bytes) are
    // rejected. Input longer than 64 characters does not fit the 32-byte buffer, so the call
    // fails.
    if (sodium_hex2bin(seed.data(), seed.size(), seedHex.data(), seedHex.size(), nullptr, &length, &end) != 0 ||
        length != seed.size() || end != seedHex.data() + seedHex.size()) {
        throw std::invalid_argument("seed must be 64 hex characters");
    }
    return KeyFromSeed(seed);
}

const SigningKey& TestSigningKey() {
    // Initialised once, on first use; the language makes that thread-safe. A missing or short seed
    // file makes this call throw, and a later call tries again.
    static const SigningKey key = [] {
        std::ifstream in{std::filesystem::path(kSigningSeedHexFile)};
        std::string seedHex;
        in >> seedHex;
        return SigningKeyFromSeedHex(seedHex);
    }();
    return key;
}

std::string PublicKeyHex(const SigningKey& key) { return LowerHex(key.publicKey.data(), key.publicKey.size()); }

std::string SignBytes(const SigningKey& key, std::string_view bytes) {
    InitSodium();
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    crypto_sign_ed25519ph_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return FinishSignature(state, key);
}

// Gives the same signature as SignBytes on the file's contents, because the prehash does not
// depend on how the bytes are split into chunks.
std::string SignFile(const SigningKey& key, const std::filesystem::path& file) {
    InitSodium();
    crypto_sign_ed25519ph_state state;
    crypto_sign_ed25519ph_init(&state);
    ForEachChunk(file, [&state](const unsigned char* data, std::size_t size) {
        crypto_sign_ed25519ph_update(&state, data, size);
    });
    return FinishSignature(state, key);
}

std::filesystem::path SignaturePathFor(const std::filesystem::path& file) {
    std::filesystem::path signature = file;
    signature += ".sig";
    return signature;
}

std::filesystem::path WriteSignatureFile(const SigningKey& key, const std::filesystem::path& file) {
    const std::filesystem::path signature = SignaturePathFor(file);
    std::ofstream out(signature, std::ios::binary | std::ios::trunc);
    out << SignFile(key, file) << '\n';
    // A stream that failed to open also fails this test, so an unwritable ".sig" path throws.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + signature.string());
    }
    return signature;
}

std::string Sha256HexOfFile(const std::filesystem::path& file) {
    InitSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    ForEachChunk(
        file, [&state](const unsigned char* data, std::size_t size) { crypto_hash_sha256_update(&state, data, size); });
    // crypto_hash_sha256_BYTES is 32, so the result has 64 hex characters.
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return LowerHex(digest.data(), digest.size());
}

}  // namespace Gloamvale::Testing
