#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Ed25519 keys and Ed25519ph signatures (SHA-512 prehash, empty context) made
// the way the release side makes them, for tests that need signed manifests,
// packages or executables.
namespace Gloamvale::Testing {

struct SigningKey {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, 64> secretKey{};  // libsodium form: seed then public key
};

// A fresh random key pair; no build trusts it.
SigningKey GenerateSigningKey();

// The key pair of a 32-byte seed written as 64 hex characters.
SigningKey SigningKeyFromSeedHex(std::string_view seedHex);

// The test configuration's key pair, read from kSigningSeedHexFile; its
// public half is the embedded trust key of the test build.
const SigningKey& TestSigningKey();

// The public key as 64 lowercase hex characters.
std::string PublicKeyHex(const SigningKey& key);

// Ed25519ph signatures as 128 lowercase hex characters.
std::string SignBytes(const SigningKey& key, std::string_view bytes);
std::string SignFile(const SigningKey& key, const std::filesystem::path& file);

// Signs `file` and writes "<file>.sig" as the programs read it: the
// signature hex and one line feed. Returns the ".sig" path.
std::filesystem::path WriteSignatureFile(const SigningKey& key, const std::filesystem::path& file);

// The ".sig" path of a signed file: its full path text followed by ".sig".
std::filesystem::path SignaturePathFor(const std::filesystem::path& file);

// Lowercase hex SHA-256 of a file's bytes, computed apart from the code
// under test (bytes in memory: Sha256Hex in vdp_builder.h).
std::string Sha256HexOfFile(const std::filesystem::path& file);

}  // namespace Gloamvale::Testing
