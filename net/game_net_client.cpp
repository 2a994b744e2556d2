/*
 * Runs a game-server client over TCP, optionally wrapped in TLS, that sends one join line and then
 * input lines, while a background thread reads state lines into the client. ConnectGameServer goes
 * through these stages in order: it checks the join values, resolves IPv4 addresses, connects,
 * does the TLS setup and handshake, sends the join line and finally starts RunGameNetReceiveLoop.
 * Every read and write on the socket or TLS object takes ioMutex, so the caller's sends and the
 * thread's reads take turns. Parsed state lives behind stateMutex and is copied out by
 * GetGameNetSnapshot. Disconnect raises stopRequested, shuts the socket down, joins the thread and
 * only then frees the socket and TLS objects.
 */
#include "net/game_net_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Gloamvale::Net {

namespace {

using Clock = std::chrono::steady_clock;

// How long the receive thread waits for data before it looks at the stop flag again; disconnect
// also wakes it at once by shutting the socket down.
constexpr int kReceivePollMs = 100;

bool IsIpLiteral(const std::string& name) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.c_str(), address) == 1 || ::inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// A receiver cuts the values of the join line at a blank, CR or LF, so such a character would
// let the value forge further fields or lines.
bool IsJoinValueSafe(std::string_view value) { return value.find_first_of(" \r\n") == std::string_view::npos; }

// Returns IPv4 addresses only, in resolver order, and an empty vector when resolution fails. The
// port is passed as its decimal service string, so 7777 becomes "7777".
std::vector<sockaddr_in> ResolveIpv4(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    std::vector<sockaddr_in> addresses;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // The length check keeps the memcpy below inside the entry's address.
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Waits for what OpenSSL asked for; false on any other error or when the deadline passes.
bool WaitForTls(SSL* tls, int socket, int result, SteadyTime deadline) {
    // SSL_get_error reports what the failed call needs: WANT_READ means wait until the socket is
    // readable, WANT_WRITE means wait until it is writable.
    switch (SSL_get_error(tls, result)) {
        case SSL_ERROR_WANT_READ:
            return WaitForSocket(socket, POLLIN, deadline);
        case SSL_ERROR_WANT_WRITE:
            return WaitForSocket(socket, POLLOUT, deadline);
        default:
            return false;
    }
}

bool TlsHandshake(SSL* tls, int socket, SteadyTime deadline) {
    for (;;) {
        // SSL_get_error also reads the thread's OpenSSL error queue, so stale entries from earlier
        // calls are cleared before each attempt; otherwise a retryable result could be read as
        // fatal.
        ERR_clear_error();
        const int result = SSL_connect(tls);
        if (result == 1) {
            return true;
        }
        // Each retry waits on the socket, and the shared deadline bounds the whole handshake.
        if (!WaitForTls(tls, socket, result, deadline)) {
            return false;
        }
    }
}

// Writes all of `text` before the deadline; the caller holds ioMutex.
bool SendAllLocked(GameNetClient& client, std::string_view text, SteadyTime deadline) {
    // Partial writes move the offset forward. For example, if a 40-byte line first writes 25
    // bytes, the next round sends the last 15 bytes from offset 25.
    std::size_t sent = 0;
    while (sent < text.size()) {
        const char* data = text.data() + sent;
        const std::size_t left = text.size() - sent;
        if (client.tls != nullptr) {
            ERR_clear_error();
            const int written = SSL_write(client.tls, data, static_cast<int>(left));
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                continue;
            }
            // Because `sent` is unchanged here, the retry passes the same buffer and length again,
            // as OpenSSL expects after a WANT result.
            if (!WaitForTls(client.tls, client.socket, written, deadline)) {
                return false;
            }
            continue;
        }
        // MSG_NOSIGNAL turns a peer reset into an error return instead of a SIGPIPE.
        const ssize_t written = ::send(client.socket, data, left, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitForSocket(client.socket, POLLOUT, deadline)) {
            continue;
        }
        // A zero return, or any error other than EINTR or a wait that succeeded, ends the send as
        // a failure.
        return false;
    }
    return true;
}

bool SendAll(GameNetClient& client, std::string_view text, SteadyTime deadline) {
    std::lock_guard<std::mutex> lock(client.ioMutex);
    // The check runs under the lock, so a send never starts on a connection that
    // DisconnectGameNetClient has already torn down while holding ioMutex.
    if (client.socket == kInvalidSocket) {
        return false;
    }
    return SendAllLocked(client, text, deadline);
}

enum class ReadOutcome { Data, NothingYet, Closed };

// One non-blocking read of at most one chunk.
ReadOutcome ReadChunk(GameNetClient& client, char* buffer, std::size_t& length) {
    std::lock_guard<std::mutex> lock(client.ioMutex);
    if (client.tls != nullptr) {
        ERR_clear_error();
        // WANT_READ can follow a readable poll when only part of a TLS record has arrived yet, so
        // that case is NothingYet rather than Closed.
        const int result = SSL_read(client.tls, buffer, static_cast<int>(kReceiveChunkBytes));
        if (result > 0) {
            length = static_cast<std::size_t>(result);
            return ReadOutcome::Data;
        }
        const int error = SSL_get_error(client.tls, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? ReadOutcome::NothingYet
                                                                             : ReadOutcome::Closed;
    }
    const ssize_t result = ::recv(client.socket, buffer, kReceiveChunkBytes, 0);
    if (result > 0) {
        length = static_cast<std::size_t>(result);
        return ReadOutcome::Data;
    }
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return ReadOutcome::NothingYet;
    }
    // Both an orderly close (0) and a hard error end the loop.
    return ReadOutcome::Closed;
}

bool ClientHasBufferedTls(GameNetClient& client) {
    std::lock_guard<std::mutex> lock(client.ioMutex);
    // Bytes already decrypted inside OpenSSL do not show up in poll on the socket, so without this
    // check the loop could stall on data it already holds.
    return client.tls != nullptr && SSL_pending(client.tls) > 0;
}

void RunGameNetReceiveLoop(GameNetClient& client) {
    std::string buffer;
    char chunk[kReceiveChunkBytes];
    // The stop flag is checked at least every kReceivePollMs, because each wait returns after that
    // long.
    while (!client.stopRequested.load()) {
        if (!ClientHasBufferedTls(client)) {
            pollfd entry{client.socket, POLLIN, 0};
            const int ready = ::poll(&entry, 1, kReceivePollMs);
            if (ready <= 0) {
                continue;  // nothing yet, or an interrupted wait
            }
        }
        std::size_t length = 0;
        const ReadOutcome outcome = ReadChunk(client, chunk, length);
        if (outcome == ReadOutcome::NothingYet) {
            continue;
        }
        if (outcome == ReadOutcome::Closed) {
            break;
        }
        client.receivedData.store(true);
        // `buffer` persists across chunks, so a line split between two reads is completed by the
        // next chunk.
        buffer.append(chunk, length);
        if (!ApplyReceivedLines(client, buffer)) {
            // Disconnect closes the socket after joining this thread, so shutting it down here is safe.
            ::shutdown(client.socket, SHUT_RDWR);
            break;
        }
    }
    // Every exit from the loop clears the flag, whether the peer closed, the buffer grew too long
    // or a stop was requested.
    client.connected.store(false);
}

// Ends a connection that has no receive thread; the client is not used again.
void ReleaseConnection(GameNetClient& client) {
    // With no thread to join, the socket and TLS objects can be freed at once. The stop flag stays
    // raised.
    client.stopRequested.store(true);
    client.connected.store(false);
    CloseSocket(client.socket);
    SSL_free(client.tls);
    client.tls = nullptr;
    SSL_CTX_free(client.tlsContext);
    client.tlsContext = nullptr;
}

}  // namespace

GameNetClient::~GameNetClient() {
    stopRequested.store(true);
    connected.store(false);
    if (socket != kInvalidSocket) {
        ::shutdown(socket, SHUT_RDWR);
    }
    // The thread-id check avoids a self-join, which would deadlock.
    if (receiver.joinable() && receiver.get_id() != std::this_thread::get_id()) {
        receiver.join();
    }
    CloseSocket(socket);
    SSL_free(tls);
    SSL_CTX_free(tlsContext);
}

GameNetClientPtr CreateGameNetClient() {
    auto client = std::make_unique<GameNetClient>();
    // ConnectGameServer refuses to run while this flag is false.
    client->wsaStarted = IgnoreBrokenPipeSignal();
    return client;
}

void ImportWindowsRootCertificates(SSL_CTX* context) {
    if (context != nullptr) {
        SSL_CTX_set_default_verify_paths(context);
    }
}

SSL_CTX* CreateGameClientTlsContext(const GameTlsSettings& settings) {
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        return nullptr;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return nullptr;
    }
    // Refuses protocol versions below TLS 1.2 and turns off TLS compression.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    // Without peer verification, no CA store is loaded and the context is returned right away.
    if (!settings.verifyPeer) {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        return context;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (settings.caFile.empty()) {
        if (SSL_CTX_set_default_verify_paths(context) != 1) {
            // The context is freed on every failure path, so a null return never leaks one.
            SSL_CTX_free(context);
            return nullptr;
        }
        ImportWindowsRootCertificates(context);
    } else if (SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

bool ConnectGameServer(GameNetClient& client, const std::string& host, std::uint16_t port, const std::string& clientId,
                       const std::string& token, const GameTlsSettings& tls, std::int32_t ship) {
    // Refuses to connect while a socket is held or a receive thread exists, because one client
    // carries only one connection.
    if (!client.wsaStarted || client.socket != kInvalidSocket || client.receiver.joinable()) {
        return false;
    }
    if (!IsJoinValueSafe(clientId) || !IsJoinValueSafe(token)) {
        return false;
    }
    const std::vector<sockaddr_in> addresses = ResolveIpv4(host, port);
    if (addresses.empty()) {
        return false;
    }
    const int socket = ConnectFirstReachable(addresses, Clock::now() + client.timeouts.connect);
    if (socket == kInvalidSocket) {
        return false;
    }
    client.socket = socket;

    if (tls.enabled) {
        client.tlsContext = CreateGameClientTlsContext(tls);
        if (client.tlsContext == nullptr) {
            // No SSL object exists yet, so only the socket needs releasing here.
            CloseSocket(client.socket);
            return false;
        }
        // Gives back everything this attempt set up; the client stays reusable.
        const auto abandon = [&client] {
            SSL_free(client.tls);
            client.tls = nullptr;
            SSL_CTX_free(client.tlsContext);
            client.tlsContext = nullptr;
            CloseSocket(client.socket);
            return false;
        };
        client.tls = SSL_new(client.tlsContext);
        if (client.tls == nullptr || SSL_set_fd(client.tls, client.socket) != 1) {
            return abandon();
        }
        const std::string& name = tls.serverName.empty() ? host : tls.serverName;
        bool named = true;
        if (!name.empty()) {
            if (IsIpLiteral(name)) {
                // Addresses are not sent as SNI and are checked against the certificate's IP entries.
                if (tls.verifyPeer) {
                    // This makes verification require the certificate's IP entry to match the
                    // address.
                    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(client.tls), name.c_str()) == 1;
                }
            } else {
                // SNI is sent whenever the name is a hostname. SSL_set1_host adds the certificate
                // name check only when verification is on.
                named = SSL_set_tlsext_host_name(client.tls, name.c_str()) == 1;
                if (named && tls.verifyPeer) {
                    named = SSL_set1_host(client.tls, name.c_str()) == 1;
                }
            }
        }
        if (!named || !TlsHandshake(client.tls, client.socket, Clock::now() + client.timeouts.tlsHandshake)) {
            return abandon();
        }
    }

    if (!SendAll(client, FormatJoinLine(clientId, token, ship), Clock::now() + client.timeouts.send)) {
        // ReleaseConnection also frees the TLS objects that were set up above.
        ReleaseConnection(client);
        return false;
    }
    // The flag is set before the thread starts, so a thread that ends at once is still able to
    // clear it afterward.
    client.connected.store(true);
    try {
        client.receiver = std::thread(RunGameNetReceiveLoop, std::ref(client));
    } catch (const std::system_error&) {
        // Failures stay inside the network layer: no thread means no connection.
        ReleaseConnection(client);
        return false;
    }
    return true;
}

bool IsGameNetConnected(const GameNetClient& client) { return client.connected.load(); }

bool HasGameNetReply(const GameNetClient& client) { return client.receivedData.load(); }

bool ApplyReceivedLines(GameNetClient& client, std::string& buffer) {
    std::string line;
    while (PopLine(buffer, line)) {
        // A line counts if "GV_STATE" appears anywhere in it, not only at its start.
        if (line.find("GV_STATE") == std::string::npos) {
            continue;
        }
        StateLine state = ParseStateLine(line);
        // The lock is held for each whole update, so a snapshot never mixes the tick of one line
        // with the ships of another.
        std::lock_guard<std::mutex> lock(client.stateMutex);
        client.hasState = true;
        client.tick = state.tick;
        client.you = state.you;
        client.ships = std::move(state.ships);
    }
    // Any partial tail stays in `buffer` for the next chunk; only a tail that has grown too long
    // makes this return false.
    return !IsReceiveBufferOverlong(buffer);
}

GameNetSnapshot GetGameNetSnapshot(GameNetClient& client) {
    // Copies under the same lock as the receive thread, so `ships` is never copied while it is
    // being replaced.
    std::lock_guard<std::mutex> lock(client.stateMutex);
    GameNetSnapshot snapshot;
    snapshot.hasState = client.hasState;
    snapshot.tick = client.tick;
    snapshot.you = client.you;
    snapshot.ships = client.ships;
    return snapshot;
}

void SendGameInput(GameNetClient& client, float thrust, float turn) {
    if (!client.connected.load()) {
        return;
    }
    if (!SendAll(client, FormatInputLine(thrust, turn), Clock::now() + client.timeouts.send)) {
        // Only the flag is cleared; the receive thread keeps running until disconnect.
        client.connected.store(false);
    }
}

void DisconnectGameNetClient(const GameNetClientPtr& client) {
    if (!client) {
        return;
    }
    client->stopRequested.store(true);
    client->connected.store(false);
    if (client->socket != kInvalidSocket) {
        ::shutdown(client->socket, SHUT_RDWR);
    }
    if (client->receiver.joinable()) {
        client->receiver.join();
    }
    // Taking ioMutex waits for any send still in progress before the socket and TLS objects are
    // freed.
    std::lock_guard<std::mutex> lock(client->ioMutex);
    CloseSocket(client->socket);
    SSL_free(client->tls);
    client->tls = nullptr;
    SSL_CTX_free(client->tlsContext);
    client->tlsContext = nullptr;
}

void DestroyGameNetClient(GameNetClientPtr& client) {
    if (!client) {
        return;
    }
    DisconnectGameNetClient(client);
    // The destructor then runs on a client whose connection is already released.
    client.reset();
}

}  // namespace Gloamvale::Net
