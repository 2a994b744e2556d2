#pragma once

// What of a text the window draws: the text renderer bakes and draws the
// printable ASCII codes 32 to 127 and skips every other byte. Whatever asks
// what the player will see on screen (the password echo filter) asks here.
namespace Gloamvale::Platform {

inline constexpr int kFirstDrawnByte = 32;
inline constexpr int kDrawnByteCount = 96;  // codes 32 to 127

constexpr bool IsDrawnTextByte(char c) {
    const int code = static_cast<unsigned char>(c);
    return code >= kFirstDrawnByte && code < kFirstDrawnByte + kDrawnByteCount;
}

}  // namespace Gloamvale::Platform
