#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Gloamvale::Net {

// The launcher's status probe joins under this id and is answered, never admitted.
inline constexpr std::string_view kStatusProbeClientId = "launcher-status-probe";
inline constexpr std::uint16_t kStatusProbePort = 27015;

// Bytes taken per read; both ends read at most this much at a time.
inline constexpr std::size_t kReceiveChunkBytes = 2048;
// A peer that sends more than this without a line feed is cut off, so a receive buffer
// never grows without bound.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

inline constexpr std::string_view kStatusLine = "GV_STATUS ok\n";
inline constexpr std::string_view kFullLine = "GV_FULL\n";
inline constexpr std::string_view kRejectLine = "GV_REJECT reason=auth-failed\n";

// One ship of a state line.
struct ShipState {
    std::int32_t id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float heading = 0.0f;
    std::int32_t ship = 0;
};

// What a client reads out of one "GV_STATE" line.
struct StateLine {
    std::int64_t tick = 0;
    std::int32_t you = 0;
    std::vector<ShipState> ships;
};

// The integer after the first occurrence of `key` (strtol rules, saturated to 32 bits); 0 when absent.
std::int32_t FindIntValue(std::string_view line, std::string_view key);
// The float after the first occurrence of `key` (strtof rules); 0 when absent.
float FindFloatValue(std::string_view line, std::string_view key);
// The text after `key` up to a blank, CR, LF or the end; empty when absent.
std::string FindTokenValue(std::string_view line, std::string_view key);

// Takes the next line (without its line feed) off the front of `buffer`; false when no line
// feed is buffered.
bool PopLine(std::string& buffer, std::string& line);
// True when what is left after taking every line is too long to ever become a line.
inline bool IsReceiveBufferOverlong(const std::string& buffer) { return buffer.size() > kMaxLineBytes; }

// "%.2f", cut to at most 31 characters.
std::string FormatFixed2(float value);

std::string FormatJoinLine(std::string_view clientId, std::string_view token, std::int32_t ship);
std::string FormatInputLine(float thrust, float turn);
std::string FormatWelcomeLine(std::int32_t playerId, std::uint32_t seed);
// "id:x:y:heading:ship"
std::string FormatShipEntry(const ShipState& ship);
std::string FormatStateLine(std::uint64_t tick, std::int32_t you, std::string_view shipList);

// Reads tick, you and the ship list of a state line.
StateLine ParseStateLine(std::string_view line);

}  // namespace Gloamvale::Net
