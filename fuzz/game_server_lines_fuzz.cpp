// The dedicated server's handling of what a client sends, fed the bytes of one
// connection. The first byte picks the server's token check; the rest arrives
// in reads of the server's chunk size. Only a join answers, only an admitted
// client steers, and every answer is one of the protocol's own lines.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/game_protocol.h"
#include "net/game_server_host.h"

namespace {

using namespace Gloamvale::Net;

enum class TokenCheck { None, AdmitAll, OnlyGood, RefuseAll };

constexpr std::uint32_t kSeed = 4242;
constexpr std::int32_t kPlayerId = 7;

bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

GameServerConfig MakeConfig(TokenCheck check) {
    GameServerConfig config;
    config.seed = kSeed;
    if (check == TokenCheck::None) {
        return config;
    }
    config.tokenValidator = [check](std::string_view token, std::string& detail) {
        // A token is cut at a blank, CR or LF: none of them can reach the check.
        FUZZ_CHECK(token.find_first_of(" \r\n") == std::string_view::npos);
        detail = "checked";
        return check == TokenCheck::AdmitAll || (check == TokenCheck::OnlyGood && token == "good");
    };
    return config;
}

// Handles one line and checks the outcome against the protocol; false when the connection ends.
bool HandleAndCheck(GameServerClient& client, const std::string& line, const GameServerConfig& config,
                    TokenCheck check) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    const GameServerClient before = client;
    const ClientLineOutcome outcome = HandleClientLine(client, line, config);
    const bool isJoin = line.find("GV_JOIN") != std::string::npos;

    FUZZ_CHECK(client.ship == (isJoin ? FindIntValue(line, "ship=") : before.ship));
    FUZZ_CHECK(client.authenticated == (before.authenticated || outcome.admitted));
    FUZZ_CHECK(outcome.reply.empty() || (outcome.reply.back() == '\n' &&
                                         outcome.reply.find('\n') == outcome.reply.size() - 1));
    if (before.authenticated || !isJoin) {
        // Nothing but a first join gets an answer or ends the connection.
        FUZZ_CHECK(outcome.reply.empty() && !outcome.close && !outcome.admitted);
    } else {
        const std::string clientId = FindTokenValue(line, "client=");
        const std::string token = FindTokenValue(line, "token=");
        if (clientId == kStatusProbeClientId) {
            FUZZ_CHECK(outcome.reply == kStatusLine && outcome.close && !outcome.admitted);
        } else if (check == TokenCheck::RefuseAll || (check == TokenCheck::OnlyGood && token != "good")) {
            FUZZ_CHECK(outcome.reply == kRejectLine && outcome.close && !outcome.admitted);
        } else {
            FUZZ_CHECK(outcome.admitted && !outcome.close);
            FUZZ_CHECK(outcome.reply == FormatWelcomeLine(kPlayerId, kSeed));
            FUZZ_CHECK(outcome.event == (check == TokenCheck::None ? "Player 7 joined."
                                                                    : "Player 7 authenticated (checked)."));
        }
    }
    if (client.authenticated && line.find("GV_INPUT") != std::string::npos) {
        FUZZ_CHECK(SameFloat(client.thrust, FindFloatValue(line, "thrust=")));
        FUZZ_CHECK(SameFloat(client.turn, FindFloatValue(line, "turn=")));
    } else {
        // Input before admission is ignored.
        FUZZ_CHECK(SameFloat(client.thrust, before.thrust) && SameFloat(client.turn, before.turn));
    }
    FUZZ_CHECK(SameFloat(client.x, before.x) && SameFloat(client.y, before.y));
    FUZZ_CHECK(client.id == before.id);
    return !outcome.close;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto check = static_cast<TokenCheck>(data[0] % 4);
    const GameServerConfig config = MakeConfig(check);
    const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);

    GameServerClient client;
    client.id = kPlayerId;
    client.x = 40.0f * kPlayerId;
    std::string taken;  // every line handled, each with its line feed, in order
    for (std::size_t at = 0; at < sent.size(); at += kReceiveChunkBytes) {
        client.receiveBuffer.append(sent.substr(at, kReceiveChunkBytes));
        std::string line;
        bool open = true;
        while (open && PopLine(client.receiveBuffer, line)) {
            taken += line + "\n";
            open = HandleAndCheck(client, line, config, check);
        }
        if (!open || IsReceiveBufferOverlong(client.receiveBuffer)) {
            break;
        }
        // Lines are taken whole and in order: what was handled and what waits is what was sent.
        FUZZ_CHECK(taken + client.receiveBuffer == sent.substr(0, std::min(sent.size(), at + kReceiveChunkBytes)));
    }
    return 0;
}
