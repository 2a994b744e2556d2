/*
 * Runs a dedicated game server on one thread with a poll loop. The loop accepts TCP connections
 * and wraps them in TLS when configured, advancing handshakes a step per cycle. It reads client
 * lines and steps a simple ship simulation at the configured tick rate, sending each joined client
 * a state line per step. RunDedicatedGameServer prepares TLS and the listener, then repeats
 * WaitForReadiness, AdvanceHandshakes, AcceptConnection, ServeClients and StepWorld until
 * shouldStop returns true. ServerRun carries the config, limits, event sink and result through
 * these steps, and ServerConnections owns the sockets and TLS objects, closing them when the run
 * ends. Output is queued per client and flushed as each socket takes it.
 */
#include "net/game_server_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/os/unique_fd.h"
#include "net/game_protocol.h"

namespace Gloamvale::Net {

namespace {

using Clock = std::chrono::steady_clock;

// The listener's backlog passed to listen.
constexpr int kListenBacklog = 8;
// Longest poll wait in milliseconds, so stop requests and handshake deadlines are checked at least
// this often.
constexpr int kReadinessWaitMs = 10;
// Heading change in radians per second at turn 1.0.
constexpr float kTurnRate = 2.5f;
// Distance per second at thrust 1.0.
constexpr float kSpeed = 220.0f;
// Players spawn along x at id times this spacing: player 3 starts at x = 120.
constexpr float kSpawnSpacing = 40.0f;
// Largest single SSL_write, which keeps the length within SSL_write's int parameter.
constexpr std::size_t kTlsWriteSlice = 16 * 1024;

// A TLS connection whose handshake runs over several cycles, so a slow client never holds the loop.
struct PendingHandshake {
    int socket = kInvalidSocket;
    SSL* tls = nullptr;
    Clock::time_point deadline{};
    // Poll events that SSL_accept last asked for; WaitForReadiness watches the socket for these.
    short wantEvents = POLLIN;
    // IPv4 address in host byte order, used to count unjoined connections per address.
    std::uint32_t remoteAddress = 0;
};

enum class HandshakeStep { Done, Waiting, Failed };

// Makes one non-blocking SSL_accept call. WANT_READ and WANT_WRITE become poll events and Waiting,
// and any other error is Failed. The queue is cleared first, so SSL_get_error sees only this
// call's errors.
HandshakeStep StepHandshake(PendingHandshake& handshake) {
    ERR_clear_error();
    const int result = SSL_accept(handshake.tls);
    if (result == 1) {
        return HandshakeStep::Done;
    }
    switch (SSL_get_error(handshake.tls, result)) {
        case SSL_ERROR_WANT_READ:
            handshake.wantEvents = POLLIN;
            return HandshakeStep::Waiting;
        case SSL_ERROR_WANT_WRITE:
            handshake.wantEvents = POLLOUT;
            return HandshakeStep::Waiting;
        default:
            ERR_clear_error();
            return HandshakeStep::Failed;
    }
}

void DropHandshake(PendingHandshake& handshake) {
    SSL_free(handshake.tls);
    handshake.tls = nullptr;
    CloseSocket(handshake.socket);
}

// SSL_pending counts decrypted bytes held inside OpenSSL, which poll cannot see on the socket.
bool ConnectionHasBufferedTls(const GameServerClient& client) {
    return client.tls != nullptr && SSL_pending(client.tls) > 0;
}

void Emit(const std::function<void(const std::string&)>& onEvent, const std::string& text) {
    if (onEvent) {
        onEvent(text);
    }
}

}  // namespace

// Each failure fills code and message and returns null. Load errors append the OpenSSL error text.
TlsServerContext CreateGameServerTlsContext(const GameServerConfig& config, std::string& code, std::string& message) {
    OPENSSL_init_ssl(0, nullptr);
    ERR_clear_error();
    TlsServerContext context(SSL_CTX_new(TLS_server_method()));
    if (context == nullptr) {
        code = "GV-GAME-TLS-001";
        message = "Could not create the TLS server context.";
        return nullptr;
    }
    // Allows only TLS 1.2 and later, with compression off.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
    // Output is queued per client and written as the socket takes it.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context.get(), config.certificateChainPath.c_str()) != 1) {
        code = "GV-GAME-TLS-002";
        message = "Could not load the TLS certificate chain: " + TakeTlsErrorText();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), config.privateKeyPath.c_str(), SSL_FILETYPE_PEM) != 1) {
        code = "GV-GAME-TLS-003";
        message = "Could not load the TLS private key: " + TakeTlsErrorText();
        return nullptr;
    }
    // Checks that the key belongs to the loaded certificate.
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        ERR_clear_error();
        code = "GV-GAME-TLS-004";
        message = "TLS certificate and private key do not match.";
        return nullptr;
    }
    return context;
}

void CloseServerClient(GameServerClient& client) {
    if (client.tls != nullptr) {
        SSL_shutdown(client.tls);  // best effort: the socket is non-blocking
        SSL_free(client.tls);
        client.tls = nullptr;
        ERR_clear_error();
    }
    CloseSocket(client.socket);
}

// Writes from the front of sendBuffer until the socket would block, then drops what was written.
// Returns false once sending has failed, which clears the buffer and sticks through sendFailed, or
// when more than maxPending bytes remain. With a limit of 1000 bytes and 1500 still queued, it
// returns false while the connection stays open.
bool FlushPendingOutput(GameServerClient& client, std::size_t maxPending) {
    if (client.sendFailed) {
        return false;
    }
    std::size_t written = 0;
    while (written < client.sendBuffer.size()) {
        const std::size_t left = client.sendBuffer.size() - written;
        const char* data = client.sendBuffer.data() + written;
        if (client.tls != nullptr) {
            ERR_clear_error();
            const int result = SSL_write(client.tls, data, static_cast<int>(std::min(left, kTlsWriteSlice)));
            if (result > 0) {
                written += static_cast<std::size_t>(result);
                continue;
            }
            const int error = SSL_get_error(client.tls, result);
            // WANT_READ is treated like WANT_WRITE: stop and wait for the next poll.
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                break;
            }
            ERR_clear_error();
            client.sendFailed = true;
            break;
        }
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
        const ssize_t result = ::send(client.socket, data, left, MSG_NOSIGNAL);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // A zero result or any other errno marks the connection as failed.
        client.sendFailed = true;
        break;
    }
    if (client.sendFailed) {
        client.sendBuffer.clear();
        return false;
    }
    client.sendBuffer.erase(0, written);
    return client.sendBuffer.size() <= maxPending;
}

// Nothing is queued after a failure; otherwise the text joins the queue and the whole queue is
// flushed.
bool SendLine(GameServerClient& client, std::string_view text, std::size_t maxPending) {
    if (client.sendFailed) {
        return false;
    }
    client.sendBuffer.append(text);
    return FlushPendingOutput(client, maxPending);
}

// Reads at most one chunk. Returns false only when the connection has to close: a fatal TLS error,
// a TLS close, an orderly TCP close or a socket error. Having nothing to read returns true with
// gotData false.
bool ReceiveChunk(GameServerClient& client, bool& gotData) {
    gotData = false;
    char chunk[kReceiveChunkBytes];
    if (client.tls != nullptr) {
        ERR_clear_error();
        const int result = SSL_read(client.tls, chunk, static_cast<int>(sizeof chunk));
        if (result > 0) {
            client.receiveBuffer.append(chunk, static_cast<std::size_t>(result));
            gotData = true;
            return true;
        }
        const int error = SSL_get_error(client.tls, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            return true;
        }
        ERR_clear_error();
        return false;
    }
    const ssize_t result = ::recv(client.socket, chunk, sizeof chunk, 0);
    if (result > 0) {
        client.receiveBuffer.append(chunk, static_cast<std::size_t>(result));
        gotData = true;
        return true;
    }
    // A result of 0 is an orderly close and yields false.
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// A tick rate below 1 falls back to 20 per second; 30 per second gives 33,333,333 ns.
std::chrono::nanoseconds StepInterval(std::int32_t tickRate) {
    return std::chrono::nanoseconds(1'000'000'000LL / (tickRate < 1 ? 20 : tickRate));
}

// Turns first and then moves along the new heading; thrust 1 over dt 0.05 moves 11 units.
void AdvanceShip(GameServerClient& client, float dt) {
    client.heading += client.turn * kTurnRate * dt;
    const float speed = client.thrust * kSpeed;
    client.x += std::cos(client.heading) * speed * dt;
    client.y += std::sin(client.heading) * speed * dt;
}

// Commands are found as substrings anywhere in the line. A join sets the ship each time, even
// after admission. An unadmitted client's first join is handled as follows: the probe id gets the
// status line and a close, and a failed token check gets the reject line and a close. Otherwise
// the client is admitted with a welcome line. With no validator set, every join is admitted. Input
// is ignored until admission.
ClientLineOutcome HandleClientLine(GameServerClient& client, std::string_view line, const GameServerConfig& config) {
    ClientLineOutcome outcome;
    const bool isJoin = line.find("GV_JOIN") != std::string_view::npos;
    if (isJoin) {
        client.ship = FindIntValue(line, "ship=");
    }
    if (!client.authenticated && isJoin) {
        if (FindTokenValue(line, "client=") == kStatusProbeClientId) {
            outcome.reply = kStatusLine;
            outcome.close = true;
            return outcome;
        }
        const std::string token = FindTokenValue(line, "token=");
        std::string detail;
        // The validator runs only when one is set, and the detail it fills in goes into the event
        // text.
        const bool validated = config.tokenValidator && config.tokenValidator(token, detail);
        if (config.tokenValidator && !validated) {
            outcome.reply = kRejectLine;
            outcome.close = true;
            return outcome;
        }
        client.authenticated = true;
        outcome.admitted = true;
        outcome.reply = FormatWelcomeLine(client.id, config.seed);
        outcome.event = config.tokenValidator
                            ? "Player " + std::to_string(client.id) + " authenticated (" + detail + ")."
                            : "Player " + std::to_string(client.id) + " joined.";
    }
    // Checked after the join on purpose: a line that admits may also carry an input.
    if (client.authenticated && line.find("GV_INPUT") != std::string_view::npos) {
        client.thrust = FindFloatValue(line, "thrust=");
        client.turn = FindFloatValue(line, "turn=");
    }
    return outcome;
}

std::uint32_t CountAuthenticatedPlayers(const std::vector<GameServerClient>& clients) {
    return static_cast<std::uint32_t>(
        std::count_if(clients.begin(), clients.end(), [](const GameServerClient& c) { return c.authenticated; }));
}

// Only admitted players count towards the peak.
void UpdatePeakPlayers(GameServerResult& result, const std::vector<GameServerClient>& clients) {
    result.peakPlayers = std::max(result.peakPlayers, CountAuthenticatedPlayers(clients));
}

namespace {

// The server's connections, closed together when the run ends, however it ends.
struct ServerConnections {
    std::vector<GameServerClient> clients;
    std::vector<short> readiness;  // poll results, one per client, taken before this cycle's accept
    std::vector<PendingHandshake> handshakes;
    // Laid out as the listener first, then each handshake, then each client, in their vector
    // order; WaitForReadiness and the main loop index into it by that layout.
    std::vector<pollfd> watched;
    // Ids start at 1 and are never reused within a run.
    std::int32_t nextPlayerId = 1;

    ServerConnections() = default;
    // Copies are forbidden because the destructor closes every socket, so a copy would close them
    // twice.
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;
    ~ServerConnections() {
        for (GameServerClient& client : clients) {
            CloseServerClient(client);
        }
        for (PendingHandshake& handshake : handshakes) {
            DropHandshake(handshake);
        }
    }
};

// Holds references to RunDedicatedGameServer's arguments and result, so it cannot outlive that
// call.
struct ServerRun {
    const GameServerConfig& config;
    const GameServerLimits& limits;
    const std::function<void(const std::string&)>& onEvent;
    GameServerResult& result;
    ServerConnections connections;
};

// The TLS context when TLS is on; without a chain and key the server does
// not start rather than serve in the clear.
bool PrepareTls(const GameServerConfig& config, GameServerResult& result, TlsServerContext& context) {
    if (!config.tlsEnabled) {
        return true;
    }
    if (config.certificateChainPath.empty() || config.privateKeyPath.empty()) {
        result.code = "GV-GAME-TLS-000";
        result.message = "TLS is enabled but certificate/key paths were not provided.";
        return false;
    }
    // On failure the code and message are already in the result.
    context = CreateGameServerTlsContext(config, result.code, result.message);
    return context != nullptr;
}

// A non-blocking socket listening on the configured port (loopback only when
// asked), or an invalid one with the failure in the result.
Core::Os::UniqueFd OpenListener(const GameServerConfig& config, GameServerResult& result) {
    Core::Os::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listener) {
        result.code = "GV-GAME-HOST-002";
        result.message = "Could not create the listener socket.";
        return listener;
    }
    const int reuse = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.port);
    address.sin_addr.s_addr = htonl(config.loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), kListenBacklog) != 0 || !SetNonBlocking(listener.get())) {
        result.code = "GV-GAME-HOST-003";
        result.message = "Could not bind/listen on the requested port.";
        return Core::Os::UniqueFd();
    }
    return listener;
}

// Only welcomed players raise a "left" event. readiness is erased at the same index to stay
// parallel to clients, and callers must not advance past the removed index.
void RemoveClient(ServerRun& run, std::size_t index) {
    ServerConnections& c = run.connections;
    if (run.onEvent && c.clients[index].welcomed) {
        run.onEvent("Player " + std::to_string(c.clients[index].id) + " left.");
    }
    CloseServerClient(c.clients[index]);
    c.clients.erase(c.clients.begin() + static_cast<std::ptrdiff_t>(index));
    c.readiness.erase(c.readiness.begin() + static_cast<std::ptrdiff_t>(index));
}

// Takes ownership of the socket and TLS object. A readiness of 0 means a client admitted during
// this cycle is not served on another connection's poll result.
void AdmitConnection(ServerRun& run, int socket, SSL* tls, std::uint32_t remoteAddress) {
    ServerConnections& c = run.connections;
    GameServerClient client;
    client.socket = socket;
    client.tls = tls;
    client.remoteAddress = remoteAddress;
    client.id = c.nextPlayerId++;
    client.x = kSpawnSpacing * static_cast<float>(client.id);
    client.acceptedAt = Clock::now();
    c.clients.push_back(std::move(client));
    c.readiness.push_back(0);
    UpdatePeakPlayers(run.result, c.clients);
}

// Every connection is watched: poll has no fixed set size. The wait ends by
// the next world step, at once when decrypted bytes wait inside OpenSSL
// rather than on the socket; an interrupted or failed wait counts as nothing
// ready.
void WaitForReadiness(ServerRun& run, int listener, Clock::time_point nextStep) {
    ServerConnections& c = run.connections;
    c.watched.clear();
    c.watched.push_back({listener, POLLIN, 0});
    for (const PendingHandshake& handshake : c.handshakes) {
        c.watched.push_back({handshake.socket, handshake.wantEvents, 0});
    }
    bool bufferedTls = false;
    for (const GameServerClient& client : c.clients) {
        // POLLOUT is watched only while output waits; otherwise every writable socket would end
        // the wait at once.
        const short events = client.sendBuffer.empty() ? POLLIN : static_cast<short>(POLLIN | POLLOUT);
        c.watched.push_back({client.socket, events, 0});
        bufferedTls = bufferedTls || ConnectionHasBufferedTls(client);
    }
    // Waits at most 10 ms, less when the next step is sooner, and not at all when OpenSSL already
    // holds decrypted bytes.
    const int waitMs = bufferedTls ? 0 : std::min(kReadinessWaitMs, MillisecondsUntil(nextStep));
    // Clearing revents after a timeout or error means no stale results from an earlier cycle are
    // read.
    if (::poll(c.watched.data(), c.watched.size(), waitMs) <= 0) {
        for (pollfd& entry : c.watched) {
            entry.revents = 0;
        }
    }
    for (std::size_t i = 0; i < c.clients.size(); ++i) {
        // Client results start after the listener and all handshakes.
        c.readiness[i] = c.watched[1 + c.handshakes.size() + i].revents;
    }
}

// Handshakes in progress: advance each, admit the finished, drop the failed
// and the late.
void AdvanceHandshakes(ServerRun& run, Clock::time_point now) {
    std::vector<PendingHandshake>& handshakes = run.connections.handshakes;
    for (std::size_t i = 0; i < handshakes.size();) {
        PendingHandshake& handshake = handshakes[i];
        const HandshakeStep step = StepHandshake(handshake);
        if (step == HandshakeStep::Done) {
            AdmitConnection(run, handshake.socket, handshake.tls, handshake.remoteAddress);
        } else if (step == HandshakeStep::Failed || now >= handshake.deadline) {
            Emit(run.onEvent, "TLS handshake failed for incoming game client.");
            DropHandshake(handshake);
        } else {
            ++i;
            continue;
        }
        handshakes.erase(handshakes.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Connections not yet joined from one address, handshakes included.
std::uint32_t UnjoinedFrom(const ServerConnections& c, std::uint32_t remoteAddress) {
    std::uint32_t unjoined = 0;
    for (const GameServerClient& client : c.clients) {
        unjoined += !client.authenticated && client.remoteAddress == remoteAddress ? 1 : 0;
    }
    for (const PendingHandshake& handshake : c.handshakes) {
        unjoined += handshake.remoteAddress == remoteAddress ? 1 : 0;
    }
    return unjoined;
}

// One waiting connection: refused when the server or its address has no
// room, admitted at once without TLS, else its handshake starts.
void AcceptConnection(ServerRun& run, int listener, SSL_CTX* context, Clock::time_point now) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int socket = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
        return;
    }
    ServerConnections& c = run.connections;
    const std::uint32_t remoteAddress = ntohl(peer.sin_addr.s_addr);
    if (c.clients.size() + c.handshakes.size() >= run.config.maxPlayers ||
        UnjoinedFrom(c, remoteAddress) >= run.limits.maxUnjoinedPerAddress) {
        // Raw on purpose: a server without room answers before any handshake.
        ::send(socket, kFullLine.data(), kFullLine.size(), MSG_NOSIGNAL);
        CloseSocket(socket);
        return;
    }
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &run.limits.clientSendBufferBytes,
                 sizeof run.limits.clientSendBufferBytes);
    if (context == nullptr) {
        AdmitConnection(run, socket, nullptr, remoteAddress);
        return;
    }
    PendingHandshake handshake;
    handshake.socket = socket;
    handshake.remoteAddress = remoteAddress;
    handshake.tls = SSL_new(context);
    handshake.deadline = now + run.limits.handshakeTimeout;
    // SSL_free accepts null, so both failures share one cleanup.
    if (handshake.tls == nullptr || SSL_set_fd(handshake.tls, socket) != 1) {
        SSL_free(handshake.tls);
        ERR_clear_error();
        CloseSocket(socket);
        return;
    }
    // Puts the TLS object in server mode before its first SSL_accept.
    SSL_set_accept_state(handshake.tls);
    c.handshakes.push_back(handshake);
}

// Writes what waits for the client and handles the lines it sent; whether it
// must go (a broken or stalled connection, a refused join, an endless line,
// or no join in time).
bool ServeClient(ServerRun& run, GameServerClient& client, short events, Clock::time_point now) {
    const std::size_t maxPending = run.limits.maxPendingOutputBytes;
    if ((events & POLLOUT) != 0 && !FlushPendingOutput(client, maxPending)) {
        return true;
    }
    // POLLHUP and POLLERR also lead to a read, which is where the close or error shows up; bytes
    // already decrypted are read even without a poll event.
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 || ConnectionHasBufferedTls(client)) {
        bool gotData = false;
        bool remove = !ReceiveChunk(client, gotData);
        std::string line;
        while (!remove && PopLine(client.receiveBuffer, line)) {
            const ClientLineOutcome outcome = HandleClientLine(client, line, run.config);
            if (!outcome.reply.empty()) {
                SendLine(client, outcome.reply, maxPending);
            }
            remove = outcome.close;
            if (outcome.admitted) {
                client.welcomed = true;
                UpdatePeakPlayers(run.result, run.connections.clients);
                Emit(run.onEvent, outcome.event);
            }
        }
        // A line that can never end would otherwise grow the buffer without bound.
        if (remove || IsReceiveBufferOverlong(client.receiveBuffer)) {
            return true;
        }
    }
    // A connection that has not joined by joinIdleTimeout after its accept is removed.
    return !client.authenticated && now - client.acceptedAt >= run.limits.joinIdleTimeout;
}

// The index advances only when the client stays.
void ServeClients(ServerRun& run, Clock::time_point now) {
    ServerConnections& c = run.connections;
    for (std::size_t i = 0; i < c.clients.size();) {
        if (ServeClient(run, c.clients[i], c.readiness[i], now)) {
            RemoveClient(run, i);
        } else {
            ++i;
        }
    }
}

// One world step: every joined ship moves by the time since the last step,
// and every joined client gets the state of all of them.
void StepWorld(ServerRun& run, float dt) {
    ServerConnections& c = run.connections;
    std::string shipList;
    // The ship list is built once and sent to every admitted client.
    for (GameServerClient& client : c.clients) {
        if (!client.authenticated) {
            continue;
        }
        AdvanceShip(client, dt);
        if (!shipList.empty()) {
            shipList += ',';
        }
        shipList += FormatShipEntry({client.id, client.x, client.y, client.heading, client.ship});
    }
    // The counter is raised before sending, so the first state line carries tick 1.
    ++run.result.ticks;
    for (std::size_t i = 0; i < c.clients.size();) {
        if (c.clients[i].authenticated &&
            !SendLine(c.clients[i], FormatStateLine(run.result.ticks, c.clients[i].id, shipList),
                      run.limits.maxPendingOutputBytes)) {
            // It stopped reading or its connection broke: it must not hold the others back.
            RemoveClient(run, i);
            // The next client has moved into index i.
            continue;
        }
        ++i;
    }
}

}  // namespace

// On failure it returns early with a code and listening still false. After a normal stop the code
// is GV-GAME-HOST-OK.
GameServerResult RunDedicatedGameServer(const GameServerConfig& config, const std::function<bool()>& shouldStop,
                                        const std::function<void(const std::string&)>& onEvent,
                                        const GameServerLimits& limits) {
    GameServerResult result;
    result.port = config.port;
    if (!IgnoreBrokenPipeSignal()) {
        result.code = "GV-GAME-HOST-001";
        result.message = "Network initialization failed.";
        return result;
    }
    TlsServerContext context;
    if (!PrepareTls(config, result, context)) {
        return result;
    }
    const Core::Os::UniqueFd listener = OpenListener(config, result);
    if (!listener) {
        return result;
    }

    result.listening = true;
    result.message = "Dedicated game server listening.";
    {
        // The block scope closes every connection before the result is returned; the listener
        // stays open until the function returns.
        ServerRun run{config, limits, onEvent, result, {}};
        const std::chrono::nanoseconds interval = StepInterval(config.tickRate);
        Clock::time_point lastStep = Clock::now();
        // With no shouldStop, the loop never ends.
        while (!(shouldStop && shouldStop())) {
            WaitForReadiness(run, listener.get(), lastStep + interval);
            const Clock::time_point now = Clock::now();
            AdvanceHandshakes(run, now);
            // Entry 0 is the listener.
            if ((run.connections.watched[0].revents & POLLIN) != 0) {
                AcceptConnection(run, listener.get(), context.get(), now);
            }
            ServeClients(run, now);
            const Clock::time_point stepStart = Clock::now();
            // A step happens only once the interval has passed. dt is the real elapsed time, so at
            // 20 per second a step that comes 62 ms after the last one moves the ships by 0.062 s.
            if (stepStart - lastStep >= interval) {
                StepWorld(run, std::chrono::duration<float>(stepStart - lastStep).count());
                lastStep = stepStart;
            }
        }
    }
    result.code = "GV-GAME-HOST-OK";
    return result;
}

}  // namespace Gloamvale::Net
