/*
 * Builds and reads the line-based text protocol shared by the game client and server. Each message
 * is one line ended by a line feed, and its key=value fields are found by substring search.
 * Readers give zero or empty for missing or malformed fields instead of failing, and they saturate
 * integers to 32 bits. PopLine frames a receive buffer into lines and leaves any unfinished tail
 * in place for the next read. Writers print floats with two decimals through FormatFixed2.
 */
#include "net/game_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Gloamvale::Net {

namespace {

// strtol on the text from `offset` to the end; needs a terminated copy because the view may not be.
std::int32_t ParseInt32At(std::string_view text, std::size_t offset) {
    // An offset at or past the end, as in "tick=" with nothing after it, reads as 0.
    if (offset >= text.size()) {
        return 0;
    }
    const std::string rest(text.substr(offset));
    errno = 0;
    const long value = std::strtol(rest.c_str(), nullptr, 10);
    // long is 64-bit here, so the 32-bit limits are applied by hand.
    if (value > INT32_MAX) {
        // strtol itself clamps to LONG_MAX, so "99999999999999999999999" becomes LONG_MAX and then
        // INT32_MAX.
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}

// Same shape as ParseInt32At, using strtof; text with no number reads as 0.
float ParseFloatAt(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return 0.0f;
    }
    const std::string rest(text.substr(offset));
    return std::strtof(rest.c_str(), nullptr);
}

// The id is read from the start, and strtol stops at the first colon. Position, heading and ship
// need three colons, and ship needs a fourth; "4:10.00:20.00" has only two, so it yields id 4 with
// everything else zero.
ShipState ParseShipEntry(std::string_view entry) {
    ShipState ship;
    ship.id = ParseInt32At(entry, 0);
    const std::size_t first = entry.find(':');
    // npos is carried forward instead of searching from npos + 1, which would wrap to 0 and search
    // from the start again.
    const std::size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    const std::size_t third = second == std::string_view::npos ? second : entry.find(':', second + 1);
    if (third == std::string_view::npos) {
        return ship;
    }
    ship.x = ParseFloatAt(entry, first + 1);
    ship.y = ParseFloatAt(entry, second + 1);
    ship.heading = ParseFloatAt(entry, third + 1);
    const std::size_t fourth = entry.find(':', third + 1);
    if (fourth != std::string_view::npos) {
        ship.ship = ParseInt32At(entry, fourth + 1);
    }
    return ship;
}

}  // namespace

// Matches the key as a substring anywhere, with no word boundary, and takes the first match: "a
// tick=1 tick=2" gives 1.
std::int32_t FindIntValue(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return 0;
    }
    return ParseInt32At(line, at + key.size());
}

float FindFloatValue(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return 0.0f;
    }
    return ParseFloatAt(line, at + key.size());
}

std::string FindTokenValue(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = line.substr(at + key.size());
    // The token stops at a blank, CR or LF, so "client=abc\r" gives "abc".
    return std::string(rest.substr(0, rest.find_first_of(" \r\n")));
}

// Only the line feed is removed, so a CR before it stays in the line. A buffer with no line feed
// is left as it is.
bool PopLine(std::string& buffer, std::string& line) {
    const std::size_t end = buffer.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    line.assign(buffer, 0, end);
    buffer.erase(0, end + 1);
    return true;
}

std::string FormatFixed2(float value) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    if (length <= 0) {
        return {};
    }
    // snprintf reports the full length; at most 31 characters are kept, which cuts a huge value
    // such as -3.0e38.
    return std::string(text, static_cast<std::size_t>(length < 31 ? length : 31));
}

// The id and token are inserted verbatim, and the token field is left out when the token is empty.
std::string FormatJoinLine(std::string_view clientId, std::string_view token, std::int32_t ship) {
    std::string line = "GV_JOIN client=";
    line += clientId;
    if (!token.empty()) {
        line += " token=";
        line += token;
    }
    line += " ship=" + std::to_string(ship) + "\n";
    return line;
}

std::string FormatInputLine(float thrust, float turn) {
    return "GV_INPUT thrust=" + FormatFixed2(thrust) + " turn=" + FormatFixed2(turn) + "\n";
}

std::string FormatWelcomeLine(std::int32_t playerId, std::uint32_t seed) {
    return "GV_WELCOME id=" + std::to_string(playerId) + " seed=" + std::to_string(seed) + "\n";
}

std::string FormatShipEntry(const ShipState& ship) {
    return std::to_string(ship.id) + ":" + FormatFixed2(ship.x) + ":" + FormatFixed2(ship.y) + ":" +
           FormatFixed2(ship.heading) + ":" + std::to_string(ship.ship);
}

// The ship list is inserted as given; an empty list yields "ships=" followed by the line feed.
std::string FormatStateLine(std::uint64_t tick, std::int32_t you, std::string_view shipList) {
    std::string line = "GV_STATE tick=" + std::to_string(tick) + " you=" + std::to_string(you) + " ships=";
    line += shipList;
    line += '\n';
    return line;
}

// tick goes through FindIntValue, so it saturates at 32 bits even though the field is 64-bit. The
// ship list runs from "ships=" to the end of the line and is split at commas. "5:1:2:3:4," yields
// one ship, because the loop ends when start reaches the end, while ",7" yields an all-zero ship
// and then ship 7.
StateLine ParseStateLine(std::string_view line) {
    StateLine state;
    state.tick = FindIntValue(line, "tick=");
    state.you = FindIntValue(line, "you=");
    constexpr std::string_view kShipsKey = "ships=";
    const std::size_t at = line.find(kShipsKey);
    if (at == std::string_view::npos) {
        return state;
    }
    std::string_view list = line.substr(at + kShipsKey.size());
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            state.ships.push_back(ParseShipEntry(list.substr(start)));
            break;
        }
        state.ships.push_back(ParseShipEntry(list.substr(start, comma - start)));
        start = comma + 1;
    }
    return state;
}

}  // namespace Gloamvale::Net
