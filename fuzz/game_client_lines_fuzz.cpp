// The game network client's reading of what a server sends, fed the bytes of
// one connection in reads of the client's chunk size. The snapshot holds the
// last complete state line, with one ship per entry of its list, and ships
// written back in the protocol's own form read back the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net/game_net_client.h"
#include "net/game_protocol.h"

namespace {

using namespace Gloamvale::Net;

// Entries of a ship list: one per comma-separated piece, and one after the last comma only when text follows.
std::size_t ExpectedShipCount(std::string_view line) {
    const std::size_t at = line.find("ships=");
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view list = line.substr(at + 6);
    const std::size_t commas = static_cast<std::size_t>(std::count(list.begin(), list.end(), ','));
    const std::size_t lastComma = list.rfind(',');
    const bool textAfterLast = lastComma == std::string_view::npos ? !list.empty() : lastComma + 1 < list.size();
    return commas + (textAfterLast ? 1 : 0);
}

// "%.2f" keeps a value whose text fits in 31 characters; longer ones are cut and change.
bool FitsFixed2(float value) { return std::isnan(value) || std::isinf(value) || std::fabs(value) < 1e29f; }

std::string ShipListText(const std::vector<ShipState>& ships) {
    std::string list;
    for (const ShipState& ship : ships) {
        if (!list.empty()) {
            list += ',';
        }
        list += FormatShipEntry(ship);
    }
    return list;
}

void CheckSnapshot(const GameNetSnapshot& snapshot, const std::string& lastStateLine) {
    FUZZ_CHECK(snapshot.ships.size() == ExpectedShipCount(lastStateLine));
    FUZZ_CHECK(snapshot.tick == FindIntValue(lastStateLine, "tick="));
    for (const ShipState& ship : snapshot.ships) {
        if (!FitsFixed2(ship.x) || !FitsFixed2(ship.y) || !FitsFixed2(ship.heading)) {
            return;
        }
    }
    // What a server would write for these ships reads back as the same ships.
    const std::string list = ShipListText(snapshot.ships);
    std::string line = FormatStateLine(7, snapshot.you, list);
    line.pop_back();  // the line feed ends the line; a reader never sees it
    const StateLine reread = ParseStateLine(line);
    FUZZ_CHECK(reread.tick == 7 && reread.you == snapshot.you);
    FUZZ_CHECK_MSG(ShipListText(reread.ships) == list, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    GameNetClient client;
    std::string buffer;
    std::string lastStateLine;
    bool sawState = false;
    for (std::size_t at = 0; at < received.size(); at += kReceiveChunkBytes) {
        const std::string_view chunk = received.substr(at, kReceiveChunkBytes);
        // The lines this read completes, found apart from the client.
        std::string pending = buffer + std::string(chunk);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.find("GV_STATE") != std::string::npos) {
                lastStateLine = line;
                sawState = true;
            }
        }
        buffer.append(chunk);
        const bool keepReading = ApplyReceivedLines(client, buffer);
        FUZZ_CHECK(buffer == pending);
        const GameNetSnapshot snapshot = GetGameNetSnapshot(client);
        FUZZ_CHECK(snapshot.hasState == sawState);
        if (sawState) {
            CheckSnapshot(snapshot, lastStateLine);
        }
        if (!keepReading) {
            FUZZ_CHECK(buffer.size() > kMaxLineBytes);
            break;
        }
    }
    return 0;
}
