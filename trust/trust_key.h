#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "trust/constexpr_sha256.h"

// The Ed25519 public key compiled into every program, and its fingerprint.
// Both come from the one build setting, so they always change together.
namespace Gloamvale::Trust {

namespace TrustKeyDetail {

constexpr bool IsLowerHex64(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (const char ch : text) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) {
            return false;
        }
    }
    return true;
}

constexpr std::uint8_t NibbleOf(char ch) { return static_cast<std::uint8_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10); }

// SHA-256 of the 32 key bytes (not of the hex text), as lowercase hex.
constexpr std::array<char, 64> FingerprintOfKeyHex(std::string_view keyHex) {
    return CompileTime::LowerHexText(CompileTime::Sha256(32, [keyHex](std::size_t i) {
        return static_cast<std::uint8_t>(NibbleOf(keyHex[2 * i]) * 16 + NibbleOf(keyHex[2 * i + 1]));
    }));
}

inline constexpr std::array<char, 64> kEmbeddedFingerprintChars =
    FingerprintOfKeyHex(BuildSettings::kEmbeddedPublicTrustKeyHex);

}  // namespace TrustKeyDetail

static_assert(TrustKeyDetail::IsLowerHex64(BuildSettings::kEmbeddedPublicTrustKeyHex),
              "the embedded trust key must be 64 lowercase hex characters");

// The default key of every trust check (64 lowercase hex characters).
inline constexpr std::string_view EmbeddedPublicTrustKey = BuildSettings::kEmbeddedPublicTrustKeyHex;

// PublicKeyFingerprint(EmbeddedPublicTrustKey), fixed at compile time.
inline constexpr std::string_view EmbeddedPublicTrustKeyFingerprint{TrustKeyDetail::kEmbeddedFingerprintChars.data(),
                                                                    TrustKeyDetail::kEmbeddedFingerprintChars.size()};

// Lowercase hex SHA-256 of the 32 raw key bytes.
std::string PublicKeyFingerprint(const std::array<std::uint8_t, 32>& key);

}  // namespace Gloamvale::Trust
