/*
 * Parses fixed-length hex text into byte arrays and writes bytes back as lowercase hex. Both
 * parsers share ParseFixedHex, which needs exactly two characters per byte and accepts either
 * letter case through HexDigitValue.
 */
#include "trust/hex_text.h"

namespace Gloamvale::Trust {
namespace {

// The length is checked first, so 63 characters for N=32 fail before any byte is read. On a later
// bad digit, the bytes already written stay in out.
template <std::size_t N>
bool ParseFixedHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The high nibble comes first: "a5" gives 10 * 16 + 5 = 165.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

int HexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

bool ParseHexDigest(std::string_view text, std::array<std::uint8_t, 32>& out) { return ParseFixedHex(text, out); }

bool ParseSignatureHex(std::string_view text, std::array<std::uint8_t, 64>& out) { return ParseFixedHex(text, out); }

bool SameHexText(std::string_view a, std::string_view b) {
    // Only 'A' to 'Z' are folded, so punctuation such as "[" and "{" must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string EncodeLowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace Gloamvale::Trust
