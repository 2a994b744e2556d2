#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_io.h"

namespace Gloamvale::Net {

struct GameServerConfig {
    std::uint16_t port = 0;
    bool loopbackOnly = false;
    std::int32_t tickRate = 20;    // steps per second; below 1 means 20
    std::uint32_t maxPlayers = 0;  // connections held at once, admitted or not
    std::uint32_t seed = 0;
    // Decides whether a join is admitted; may fill the detail text. Empty admits every join.
    std::function<bool(std::string_view token, std::string& detail)> tokenValidator;
    bool tlsEnabled = false;
    std::string certificateChainPath;
    std::string privateKeyPath;
};

struct GameServerResult {
    bool listening = false;
    std::uint16_t port = 0;
    std::uint32_t peakPlayers = 0;
    std::uint64_t ticks = 0;
    std::string code = "GV-GAME-HOST-000";
    std::string message;
};

// Limits that keep one client from holding the loop or the server's memory.
struct GameServerLimits {
    // A TLS client that has not finished its handshake by then is dropped.
    std::chrono::milliseconds handshakeTimeout{5000};
    // A connection that has not been admitted by then is closed.
    std::chrono::milliseconds joinIdleTimeout{10000};
    // Output a client has not taken yet; a client that falls this far behind is dropped.
    std::size_t maxPendingOutputBytes = 64 * 1024;
    // Kernel send buffer per client, so a client that stops reading is noticed early.
    int clientSendBufferBytes = 64 * 1024;
    // Connections from one remote address that have not joined yet (TLS
    // handshakes included); one more is answered "GV_FULL" and closed, so
    // idle connections from one address cannot lock every player out.
    std::uint32_t maxUnjoinedPerAddress = 4;
};

// One accepted connection, in order of acceptance.
struct GameServerClient {
    int socket = kInvalidSocket;
    std::int32_t id = 0;
    std::string receiveBuffer;
    std::string sendBuffer;  // bytes a non-blocking send could not write yet
    bool sendFailed = false;
    float x = 0.0f;
    float y = 0.0f;
    float heading = 0.0f;
    float thrust = 0.0f;
    float turn = 0.0f;
    bool authenticated = false;
    bool welcomed = false;
    std::int32_t ship = 0;
    SSL* tls = nullptr;
    std::chrono::steady_clock::time_point acceptedAt{};
    std::uint32_t remoteAddress = 0;  // IPv4, host order
};

// Runs the game server on the calling thread until `shouldStop` returns true.
GameServerResult RunDedicatedGameServer(const GameServerConfig& config, const std::function<bool()>& shouldStop,
                                        const std::function<void(const std::string&)>& onEvent,
                                        const GameServerLimits& limits = {});

struct TlsContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
// An SSL_CTX freed when its holder goes, on every path.
using TlsServerContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// TLS server context for the configured chain and key, or null with code and message set.
TlsServerContext CreateGameServerTlsContext(const GameServerConfig& config, std::string& code, std::string& message);

void CloseServerClient(GameServerClient& client);
// Queues the text and writes what the socket takes now; false once the client is beyond saving
// (write error, or more than `maxPending` bytes waiting).
bool SendLine(GameServerClient& client, std::string_view text, std::size_t maxPending);
// Writes queued output; false as SendLine.
bool FlushPendingOutput(GameServerClient& client, std::size_t maxPending);
// One read of at most one chunk into the receive buffer; false when the connection has ended.
// `gotData` tells whether bytes arrived (a non-blocking read may find none).
bool ReceiveChunk(GameServerClient& client, bool& gotData);

// Time between simulation steps: 1 / tickRate seconds, 20 steps per second below 1.
std::chrono::nanoseconds StepInterval(std::int32_t tickRate);
// Moves one ship by its latest input over `dt` seconds.
void AdvanceShip(GameServerClient& client, float dt);

// What the server does about one complete line from a client.
struct ClientLineOutcome {
    std::string reply;      // line to send back; empty for none
    bool close = false;     // the connection ends after the reply (status answer or rejection)
    bool admitted = false;  // the line admitted the client: it is authenticated now
    std::string event;      // the join event of an admission
};

// Handles one line (without its line feed) from `client`: a join admits, answers the status
// probe or rejects; an input from an admitted client sets thrust and turn; a join always sets
// the ship number. Every other line changes nothing.
ClientLineOutcome HandleClientLine(GameServerClient& client, std::string_view line, const GameServerConfig& config);

std::uint32_t CountAuthenticatedPlayers(const std::vector<GameServerClient>& clients);
void UpdatePeakPlayers(GameServerResult& result, const std::vector<GameServerClient>& clients);

}  // namespace Gloamvale::Net
