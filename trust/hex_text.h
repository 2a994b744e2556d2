#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Hex forms of digests, keys and signatures. Input accepts either letter case
// and nothing else (no blanks, prefixes or separators); output is lowercase.
namespace Gloamvale::Trust {

// 0..15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for any other byte.
int HexDigitValue(char ch);

// True only for exactly 64 hex characters; `out` is unusable on false.
bool ParseHexDigest(std::string_view text, std::array<std::uint8_t, 32>& out);

// True only for exactly 128 hex characters; `out` is unusable on false.
bool ParseSignatureHex(std::string_view text, std::array<std::uint8_t, 64>& out);

// The same hex text in either letter case ("ABc" and "abC"); other bytes
// must match exactly.
bool SameHexText(std::string_view a, std::string_view b);

// Two lowercase characters per byte, high nibble first.
std::string EncodeLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace Gloamvale::Trust
