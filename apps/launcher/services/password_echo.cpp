#include "apps/launcher/services/password_echo.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/ascii.h"
#include "core/secret_wipe.h"

namespace Gloamvale::Launcher {
namespace {

// A stretch of the password this long is enough to give it away; a shorter
// password counts only whole.
constexpr std::size_t kEchoStretchBytes = 4;

// An escape of an escape ("&amp;lt;", "%2541") is decoded again, a few times at most.
constexpr int kMaxDecodeRounds = 4;

struct NamedReference {
    std::string_view name;
    char c;
};

constexpr std::array<NamedReference, 6> kNamedReferences = {{
    {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
}};

using Core::Ascii::HexDigitValue;

void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character reference at `pos` ("&lt;", "&#64;", "&#x40;"): its length,
// 0 when none stands there, and what it stands for appended to `out`.
std::size_t CharacterReferenceAt(std::string_view text, std::size_t pos, std::string& out) {
    const std::size_t semicolon = text.find(';', pos);
    if (semicolon == std::string_view::npos || semicolon - pos > 10) {
        return 0;
    }
    const std::string_view body = text.substr(pos + 1, semicolon - pos - 1);
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        for (const char c : digits) {
            const int value = hex ? HexDigitValue(c) : (Core::Ascii::IsDigit(c) ? c - '0' : -1);
            if (value < 0) {
                return 0;
            }
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
        }
        if (digits.empty() || code > 0x10FFFF) {
            return 0;
        }
        AppendUtf8(out, code);
        return semicolon - pos + 1;
    }
    for (const NamedReference& reference : kNamedReferences) {
        if (body.size() == reference.name.size() &&
            std::equal(body.begin(), body.end(), reference.name.begin(),
                       [](char a, char b) { return Core::Ascii::ToLower(a) == b; })) {
            out += reference.c;
            return semicolon - pos + 1;
        }
    }
    return 0;
}

// One round of decoding; true when anything was decoded.
bool DecodeOnce(std::string_view text, std::string& out) {
    bool decoded = false;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '&') {
            if (const std::size_t length = CharacterReferenceAt(text, pos, out)) {
                pos += length;
                decoded = true;
                continue;
            }
        } else if (text[pos] == '%' && text.size() - pos >= 3 && HexDigitValue(text[pos + 1]) >= 0 &&
                   HexDigitValue(text[pos + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[pos + 1]) * 16 + HexDigitValue(text[pos + 2]));
            pos += 3;
            decoded = true;
            continue;
        }
        out += text[pos];
        ++pos;
    }
    return decoded;
}

bool HoldsStretchOf(std::string_view text, std::string_view password) {
    if (password.empty()) {
        return false;
    }
    const std::size_t stretch = std::min(password.size(), kEchoStretchBytes);
    for (std::size_t at = 0; at + stretch <= password.size(); ++at) {
        if (text.find(password.substr(at, stretch)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string NormaliseForEchoCheck(std::string_view text) {
    std::string decoded(text);
    for (int round = 0; round < kMaxDecodeRounds; ++round) {
        std::string next;
        next.reserve(decoded.size());
        const bool changed = DecodeOnce(decoded, next);
        // The text may be the password: no copy of it is left behind.
        Core::WipeSecret(decoded);
        decoded = std::move(next);
        if (!changed) {
            break;
        }
    }
    std::string normalised;
    normalised.reserve(decoded.size());
    for (const char c : decoded) {
        if (Core::Ascii::IsLetter(c) || Core::Ascii::IsDigit(c)) {
            normalised += Core::Ascii::ToLower(c);
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            normalised += c;
        }
    }
    Core::WipeSecret(decoded);
    return normalised;
}

bool EchoesPassword(std::string_view text, std::string_view password) {
    if (password.empty()) {
        return false;
    }
    // Byte for byte first: a password made only of punctuation normalises to nothing.
    if (HoldsStretchOf(text, password)) {
        return true;
    }
    std::string normalisedPassword = NormaliseForEchoCheck(password);
    const bool echoed = HoldsStretchOf(NormaliseForEchoCheck(text), normalisedPassword);
    Core::WipeSecret(normalisedPassword);
    return echoed;
}

}  // namespace Gloamvale::Launcher
