#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/game_protocol.h"
#include "net/game_tls_settings.h"
#include "net/socket_io.h"

namespace Gloamvale::Net {

// A copy of the client's latest state line.
struct GameNetSnapshot {
    bool hasState = false;
    std::int64_t tick = 0;
    std::int32_t you = 0;
    std::vector<ShipState> ships;
};

// Time limits that keep a slow or silent server from holding the caller.
struct GameNetTimeouts {
    std::chrono::milliseconds connect{5000};  // TCP connect, over all addresses
    std::chrono::milliseconds tlsHandshake{5000};
    std::chrono::milliseconds send{5000};  // one whole line
};

// One connection to a game server with its receive thread. Serves one connection only.
struct GameNetClient {
    GameNetClient() = default;
    GameNetClient(const GameNetClient&) = delete;
    GameNetClient& operator=(const GameNetClient&) = delete;
    // Ends a connection the owner forgot to disconnect, so the thread is never left running.
    ~GameNetClient();

    GameNetTimeouts timeouts;
    bool wsaStarted = false;  // the network layer is ready (SIGPIPE cannot end the process)
    SSL_CTX* tlsContext = nullptr;
    SSL* tls = nullptr;
    int socket = kInvalidSocket;
    std::thread receiver;
    std::atomic<bool> connected{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> receivedData{false};
    // One OpenSSL connection must not be used by two threads at once: reads and writes take turns.
    std::mutex ioMutex;

    std::mutex stateMutex;
    bool hasState = false;
    std::int64_t tick = 0;
    std::int32_t you = 0;
    std::vector<ShipState> ships;
};

using GameNetClientPtr = std::unique_ptr<GameNetClient>;

GameNetClientPtr CreateGameNetClient();

// Connects (TCP, then TLS when enabled), sends the join line and starts the receive thread.
// Every failure gives false; each stage is bounded in time. A client id or token holding a blank,
// CR or LF is refused before connecting, since it would forge join fields or lines.
bool ConnectGameServer(GameNetClient& client, const std::string& host, std::uint16_t port, const std::string& clientId,
                       const std::string& token, const GameTlsSettings& tls, std::int32_t ship);

// Takes every complete line off `buffer` (bytes received, in order) and keeps the content of
// the latest state line as the client's snapshot; other lines are dropped. False when what is
// left can never become a line, so the connection must end.
bool ApplyReceivedLines(GameNetClient& client, std::string& buffer);

bool IsGameNetConnected(const GameNetClient& client);
// Some bytes have arrived since the connect.
bool HasGameNetReply(const GameNetClient& client);
GameNetSnapshot GetGameNetSnapshot(GameNetClient& client);
// Sends an input line while connected; a failed send clears the connected flag.
void SendGameInput(GameNetClient& client, float thrust, float turn);

// Ends the connection and joins the receive thread; returns promptly. An empty pointer does nothing.
void DisconnectGameNetClient(const GameNetClientPtr& client);
// Disconnects and frees the client; the pointer is empty afterwards.
void DestroyGameNetClient(GameNetClientPtr& client);

// TLS client context for the settings, or null.
SSL_CTX* CreateGameClientTlsContext(const GameTlsSettings& settings);
// Adds the system's root certificate store (OpenSSL's default verify paths on this platform).
void ImportWindowsRootCertificates(SSL_CTX* context);

}  // namespace Gloamvale::Net
