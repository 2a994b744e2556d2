/*
 * Tests the game network client end to end, against fake servers on loopback sockets and against
 * the real dedicated server with TLS. PlainSession pairs a client with a listener. Its Connect
 * runs ConnectGameServer first and accepts the server's end only afterwards, and ServerReadLine
 * reads back what the client wrote, keeping leftover bytes in serverBuffer between calls. Tests
 * then write protocol lines from the server side and poll the client with EventuallyTrue, because
 * the client takes in server lines asynchronously. The TLS fixture starts a GameServerRunner with
 * the test certificate, and SniRecorder is a one-connection OpenSSL server that records the server
 * name the client asked for.
 */
#include "net/game_net_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/game_server_runner.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_paths.h"

namespace Gloamvale::Net {
namespace {

using namespace std::chrono_literals;
using Testing::AcceptWithin;
using Testing::EventuallyTrue;
using Testing::ListenOnLoopback;
using Testing::LoopbackListener;
using Testing::ReadLineWithin;
using Testing::ScopedSocket;
using Testing::SendAllText;

// Value-initialised TLS settings, used by every test here that talks plain TCP.
const GameTlsSettings kPlain{};

// A client connected to a fake server on loopback, with the server's end of the connection.
struct PlainSession {
    LoopbackListener listener = ListenOnLoopback();
    GameNetClientPtr client = CreateGameNetClient();
    ScopedSocket server;
    std::string serverBuffer;

    // The defaults give a join with no token and ship 0. The accept runs only after
    // ConnectGameServer returns, so the connect has to complete while the connection still waits
    // in the listener's backlog. True only when the client reports success and a server socket was
    // also accepted within five seconds.
    bool Connect(const std::string& clientId = "pilot", const std::string& token = "", std::int32_t ship = 0) {
        const bool connected = ConnectGameServer(*client, "127.0.0.1", listener.port, clientId, token, kPlain, ship);
        server = AcceptWithin(listener.socket.get(), 5s);
        return connected && server.valid();
    }
    // Lines are taken through serverBuffer, so bytes after the first line feed are kept for the
    // next call; a timeout records a non-fatal test failure.
    std::string ServerReadLine() {
        std::string line;
        EXPECT_TRUE(ReadLineWithin(server.get(), serverBuffer, line, 5s));
        return line;
    }
};

// A status probe has no reply until the server answers. GV_STATUS followed by a close has to leave
// the client disconnected but marked as replied, with no state, and DestroyGameNetClient has to
// null the pointer.
TEST(GameNetClientTest, StatusReplyCountsAsReplyWithoutStateAndCloseEndsConnection) {
    PlainSession session;
    // kStatusProbeClientId is a string_view, and Connect takes a std::string.
    ASSERT_TRUE(session.Connect(std::string(kStatusProbeClientId)));
    EXPECT_TRUE(IsGameNetConnected(*session.client));
    // The token field is absent because the token is empty.
    EXPECT_EQ(session.ServerReadLine(), "GV_JOIN client=launcher-status-probe ship=0");
    EXPECT_FALSE(HasGameNetReply(*session.client));

    ASSERT_TRUE(SendAllText(session.server.get(), kStatusLine));
    // Closing the server's end lets the client see end of stream after the status line.
    session.server.reset();
    // Polled, because the client notices the close on its own schedule.
    EXPECT_TRUE(EventuallyTrue([&] { return !IsGameNetConnected(*session.client); }, 5s));
    EXPECT_TRUE(HasGameNetReply(*session.client));
    EXPECT_FALSE(GetGameNetSnapshot(*session.client).hasState);

    DestroyGameNetClient(session.client);
    EXPECT_EQ(session.client, nullptr);
}

TEST(GameNetClientTest, JoinLineCarriesTokenAndShip) {
    PlainSession session;
    // The negative ship checks that ship numbers go out as signed decimals.
    ASSERT_TRUE(session.Connect("pilot-7", "tok3n", -2));
    EXPECT_EQ(session.ServerReadLine(), "GV_JOIN client=pilot-7 token=tok3n ship=-2");
}

// Each case holds a line feed, a carriage return or a blank that would end the join line early or
// add a forged field to it. The client has to refuse before opening any connection.
TEST(GameNetClientTest, IdsAndTokensThatWouldBreakTheJoinLineAreRefusedBeforeConnecting) {
    struct Case {
        std::string clientId;
        std::string token;
    };
    const std::vector<Case> cases = {
        {"pilot\nGV_INPUT thrust=1.00 turn=0.00", ""},
        {"pilot", "t0k\r"},
        {"pilot", "t0k ship=9"},
        {"pilot token=forged", ""},
        {"pilot", "line\nGV_JOIN client=launcher-status-probe"},
    };
    // A fresh listener and client per case, so a stray connect from one case cannot be seen by
    // another.
    for (const Case& c : cases) {
        LoopbackListener listener = ListenOnLoopback();
        GameNetClientPtr client = CreateGameNetClient();
        EXPECT_FALSE(ConnectGameServer(*client, "127.0.0.1", listener.port, c.clientId, c.token, kPlain, 0))
            << c.clientId << " / " << c.token;
        EXPECT_FALSE(IsGameNetConnected(*client));
        // A connect would already be queued on the listener when the call returns.
        EXPECT_FALSE(AcceptWithin(listener.socket.get(), 0ms).valid()) << c.clientId << " / " << c.token;
    }
}

// The welcome line and the first half of a state line arrive in one write, and the state line is
// finished by a second write.
TEST(GameNetClientTest, StateLinesSplitAcrossWritesReplaceTheSnapshot) {
    PlainSession session;
    ASSERT_TRUE(session.Connect());
    session.ServerReadLine();

    const int server = session.server.get();
    // The first write ends right after the first ship entry and its comma, so no line feed ends
    // the state line yet.
    ASSERT_TRUE(SendAllText(server, "GV_WELCOME id=2 seed=9\nGV_STATE tick=7 you=2 ships=1:40.00:0.00:0.00:3,"));
    // The welcome counts as a reply, so waiting for it shows that the first write was taken in.
    ASSERT_TRUE(EventuallyTrue([&] { return HasGameNetReply(*session.client); }, 5s));
    EXPECT_FALSE(GetGameNetSnapshot(*session.client).hasState);  // the state line is not complete yet
    // The line ends in CR LF, and the CR stays on the last field; "0\r" still reads as ship 0,
    // because parsing stops at the first non-digit.
    ASSERT_TRUE(SendAllText(server, "2:80.00:0.00:1.57:0\r\n"));
    ASSERT_TRUE(EventuallyTrue([&] { return GetGameNetSnapshot(*session.client).hasState; }, 5s));
    GameNetSnapshot snapshot = GetGameNetSnapshot(*session.client);
    EXPECT_EQ(snapshot.tick, 7);
    EXPECT_EQ(snapshot.you, 2);
    ASSERT_EQ(snapshot.ships.size(), 2u);
    EXPECT_EQ(snapshot.ships[0].ship, 3);
    EXPECT_FLOAT_EQ(snapshot.ships[1].heading, 1.57f);

    // Other lines leave the state alone; a state line without ships empties the list.
    ASSERT_TRUE(SendAllText(server, "GV_STATUS ok\nGV_REJECT reason=auth-failed\nGV_STATE tick=8 you=2\n"));
    // Waiting for tick 8 shows that all three lines were handled in order. The status and reject
    // lines in between must not end the connection or touch the snapshot.
    ASSERT_TRUE(EventuallyTrue([&] { return GetGameNetSnapshot(*session.client).tick == 8; }, 5s));
    snapshot = GetGameNetSnapshot(*session.client);
    EXPECT_TRUE(snapshot.hasState);
    // A state line with no ships= field parses to an empty list, and that list replaces the
    // previous two ships.
    EXPECT_TRUE(snapshot.ships.empty());
    EXPECT_TRUE(IsGameNetConnected(*session.client));
}

// The server only reads, so no reply ever comes. Disconnecting has to stop the receiver, clear the
// socket and make the server see the close. Repeated or empty-pointer calls have to do nothing.
TEST(GameNetClientTest, SilentServerGivesNoReplyAndDisconnectWakesTheReceiver) {
    PlainSession session;
    ASSERT_TRUE(session.Connect());
    session.ServerReadLine();
    EXPECT_FALSE(HasGameNetReply(*session.client));
    EXPECT_TRUE(IsGameNetConnected(*session.client));

    DisconnectGameNetClient(session.client);
    EXPECT_FALSE(IsGameNetConnected(*session.client));
    EXPECT_FALSE(HasGameNetReply(*session.client));
    // The test reads client internals directly: after a disconnect the receiver is expected to be
    // no longer joinable.
    EXPECT_FALSE(session.client->receiver.joinable());
    EXPECT_EQ(session.client->socket, kInvalidSocket);
    EXPECT_TRUE(Testing::WaitForPeerClose(session.server.get(), 5s));
    DisconnectGameNetClient(session.client);  // a second disconnect does nothing
    // A default GameNetClientPtr holds nothing; Disconnect and Destroy have to accept it.
    GameNetClientPtr empty;
    DisconnectGameNetClient(empty);
    DestroyGameNetClient(empty);
}

// The server's end closes before it reads the join. Connect's result is not checked, only that the
// client ends disconnected with no reply.
TEST(GameNetClientTest, ServerThatClosesBeforeTheJoinEndsTheConnection) {
    PlainSession session;
    session.Connect();
    session.server.reset();
    EXPECT_TRUE(EventuallyTrue([&] { return !IsGameNetConnected(*session.client); }, 5s));
    EXPECT_FALSE(HasGameNetReply(*session.client));
}

// Three refusals: a loopback port with no listener, a name under the reserved .invalid domain that
// never resolves, and a client whose wsaStarted flag is cleared even though a listener is ready.
TEST(GameNetClientTest, UnreachableOrUnknownHostsAreRefused) {
    const std::uint16_t closedPort = Testing::PickFreeLoopbackPort();
    GameNetClientPtr client = CreateGameNetClient();
    EXPECT_FALSE(ConnectGameServer(*client, "127.0.0.1", closedPort, "pilot", "", kPlain, 0));
    EXPECT_FALSE(IsGameNetConnected(*client));
    EXPECT_EQ(client->socket, kInvalidSocket);

    GameNetClientPtr unknown = CreateGameNetClient();
    EXPECT_FALSE(ConnectGameServer(*unknown, "host.invalid", closedPort, "pilot", "", kPlain, 0));

    GameNetClientPtr noNetwork = CreateGameNetClient();
    // With this flag cleared, the connect has to fail even though the port below accepts
    // connections.
    noNetwork->wsaStarted = false;
    LoopbackListener listener = ListenOnLoopback();
    EXPECT_FALSE(ConnectGameServer(*noNetwork, "127.0.0.1", listener.port, "pilot", "", kPlain, 0));
}

// ConnectFirstReachable tries the addresses in order: the first port refuses and the second is
// listening.
TEST(GameNetClientTest, NextAddressIsTriedWhenTheFirstRefuses) {
    LoopbackListener listener = ListenOnLoopback();
    // Builds an IPv4 loopback address with the port and address in network byte order.
    const auto address = [](std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    };
    int socket = ConnectFirstReachable({address(Testing::PickFreeLoopbackPort()), address(listener.port)},
                                       std::chrono::steady_clock::now() + 5s);
    ASSERT_NE(socket, kInvalidSocket);
    EXPECT_TRUE(AcceptWithin(listener.socket.get(), 5s).valid());
    // CloseSocket takes the descriptor by reference and resets it, as the next check requires.
    CloseSocket(socket);
    EXPECT_EQ(socket, kInvalidSocket);

    // A list whose only address refuses yields kInvalidSocket.
    EXPECT_EQ(ConnectFirstReachable({address(Testing::PickFreeLoopbackPort())}, std::chrono::steady_clock::now() + 5s),
              kInvalidSocket);
}

TEST(GameNetClientTest, InputIsSentOnlyWhileConnected) {
    GameNetClientPtr never = CreateGameNetClient();
    // The client never connected, so the call has no socket to use.
    SendGameInput(*never, 1.0f, 1.0f);  // nothing to send on, nothing happens
    EXPECT_FALSE(IsGameNetConnected(*never));

    PlainSession session;
    ASSERT_TRUE(session.Connect());
    session.ServerReadLine();
    SendGameInput(*session.client, 1.0f, -0.5f);
    // %.2f rounding: 12345.678 is sent as "12345.68", and 0.004 is sent as "0.00".
    SendGameInput(*session.client, 12345.678f, 0.004f);
    EXPECT_EQ(session.ServerReadLine(), "GV_INPUT thrust=1.00 turn=-0.50");
    EXPECT_EQ(session.ServerReadLine(), "GV_INPUT thrust=12345.68 turn=0.00");

    DisconnectGameNetClient(session.client);
    // After a disconnect, input has to be dropped rather than sent.
    SendGameInput(*session.client, 1.0f, 1.0f);
    std::string rest;
    EXPECT_TRUE(Testing::WaitForPeerClose(session.server.get(), 5s, &rest));
    // Anything still unread in serverBuffer counts as well, so the server has to have received
    // nothing after the two input lines.
    EXPECT_EQ(rest + session.serverBuffer, "");
}

// A server that sends bytes with no line feed has to be cut off once the client's buffer passes
// kMaxLineBytes.
TEST(GameNetClientTest, EndlessLineClosesTheConnection) {
    PlainSession session;
    ASSERT_TRUE(session.Connect());
    session.ServerReadLine();
    const std::string chunk(8192, 'x');
    // With kMaxLineBytes at 65536, the loop runs for sent = 0, 8192, …, 65536. That is nine
    // chunks, or 73728 bytes, which is past the limit.
    for (std::size_t sent = 0; sent <= kMaxLineBytes; sent += chunk.size()) {
        ASSERT_TRUE(SendAllText(session.server.get(), chunk));
    }
    EXPECT_TRUE(EventuallyTrue([&] { return !IsGameNetConnected(*session.client); }, 5s));
    EXPECT_TRUE(Testing::WaitForPeerClose(session.server.get(), 5s));
}

// TLS against the real host, trusting the test CA whose server certificate names localhost,
// 127.0.0.1 and ::1.
class GameNetClientTlsTest : public ::testing::Test {
protected:
    // Each call picks a new free port. The server listens on loopback only, with room for 8
    // players, and uses the test certificate and key for TLS.
    static Net::GameServerConfig TlsConfig() {
        GameServerConfig config;
        config.port = Testing::PickFreeLoopbackPort();
        config.loopbackOnly = true;
        config.maxPlayers = 8;
        config.tlsEnabled = true;
        config.certificateChainPath = std::string(Testing::kServerCertFile);
        config.privateKeyPath = std::string(Testing::kServerKeyFile);
        return config;
    }
    // Connects as the status probe and waits for the answer; false when the connect fails.
    static bool ProbeOverTls(const std::string& host, std::uint16_t port, const GameTlsSettings& tls) {
        GameNetClientPtr client = CreateGameNetClient();
        // A failed connect has to leave neither a socket nor a TLS object behind.
        if (!ConnectGameServer(*client, host, port, std::string(kStatusProbeClientId), "", tls, 0)) {
            EXPECT_EQ(client->socket, kInvalidSocket);
            EXPECT_EQ(client->tls, nullptr);
            return false;
        }
        // The status answer is the reply that the probe waits for.
        EXPECT_TRUE(EventuallyTrue([&] { return HasGameNetReply(*client); }, 5s));
        DestroyGameNetClient(client);
        return true;
    }
};

// Each case starts a fresh probe against the same server.
TEST_F(GameNetClientTlsTest, VerificationAcceptsTheRightNameAndRefusesOthers) {
    Testing::GameServerRunner server(TlsConfig());
    ASSERT_TRUE(server.running());
    const std::string ca(Testing::kCaCertFile);
    struct Case {
        std::string host;
        GameTlsSettings tls;
        bool connects;
    };
    // With verification on, the explicit name or the host has to match the certificate, and the
    // test CA has to be loaded from a readable file. With verification off, the name and CA file
    // are not checked.
    const std::vector<Case> cases = {
        {"127.0.0.1", {true, true, "localhost", ca}, true},
        {"localhost", {true, true, "", ca}, true},
        {"127.0.0.1", {true, true, "", ca}, true},  // checked as an address
        {"127.0.0.1", {true, true, "wrong.example", ca}, false},
        {"127.0.0.1", {true, true, "127.0.0.2", ca}, false},
        {"127.0.0.1", {true, true, "localhost", ""}, false},  // the test CA is not a system root
        {"127.0.0.1", {true, true, "localhost", "/nonexistent/ca.pem"}, false},
        {"127.0.0.1", {true, false, "wrong.example", ""}, true},
        {"127.0.0.1", {true, false, "", "/nonexistent/ca.pem"}, true},  // no trust material is loaded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProbeOverTls(c.host, server.port(), c.tls), c.connects)
            << c.host << " name=" << c.tls.serverName << " verify=" << c.tls.verifyPeer << " ca=" << c.tls.caFile;
    }
}

// With maxPlayers 0, the server refuses every connection by writing GV_FULL in the clear before
// any handshake. The client has to take that as a failed handshake.
TEST_F(GameNetClientTlsTest, PlainFullAnswerFailsTheHandshake) {
    GameServerConfig config = TlsConfig();
    config.maxPlayers = 0;
    Testing::GameServerRunner server(config);
    ASSERT_TRUE(server.running());
    EXPECT_FALSE(ProbeOverTls("127.0.0.1", server.port(), {true, false, "", ""}));
}

// The listener never accepts, so no handshake bytes ever arrive. The 200 ms handshake limit has to
// end the connect with a failure and no socket kept.
TEST_F(GameNetClientTlsTest, SilentServerDuringHandshakeIsBounded) {
    LoopbackListener listener = ListenOnLoopback();
    GameNetClientPtr client = CreateGameNetClient();
    client->timeouts.tlsHandshake = 200ms;
    EXPECT_FALSE(ConnectGameServer(*client, "127.0.0.1", listener.port, "pilot", "", {true, false, "", ""}, 0));
    EXPECT_EQ(client->socket, kInvalidSocket);
}

// A one-connection TLS server on a thread that records the name the client asked for.
struct SniRecorder {
    LoopbackListener listener = ListenOnLoopback();
    std::string serverName = "<none>";
    bool handshook = false;
    std::thread thread;

    SniRecorder() {
        // Runs one accept, handshake and read on its own thread, so the test thread can run the
        // client connect at the same time.
        thread = std::thread([this] {
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(context, std::string(Testing::kServerCertFile).c_str());
            SSL_CTX_use_PrivateKey_file(context, std::string(Testing::kServerKeyFile).c_str(), SSL_FILETYPE_PEM);
            ScopedSocket socket = AcceptWithin(listener.socket.get(), 5s);
            if (socket.valid()) {
                // The five-second receive limit bounds SSL_accept and SSL_read, so a client that
                // stalls cannot keep the thread, and with it the join, waiting for ever.
                timeval limit{5, 0};
                setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                SSL* tls = SSL_new(context);
                SSL_set_fd(tls, socket.get());
                if (SSL_accept(tls) == 1) {
                    handshook = true;
                    const char* name = SSL_get_servername(tls, TLSEXT_NAMETYPE_host_name);
                    // SSL_get_servername gives null when the client sent no name; that is recorded
                    // as "".
                    serverName = name != nullptr ? name : "";
                    char buffer[256];
                    SSL_read(tls, buffer, sizeof buffer);  // the join line
                }
                SSL_free(tls);
            }
            SSL_CTX_free(context);
            // Clears this thread's OpenSSL error queue before the thread ends.
            ERR_clear_error();
        });
    }
    // Joins the thread when Finish was not called, for example after an assertion failure.
    ~SniRecorder() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Has to run before handshook or serverName is read: the join makes the thread's writes
    // visible to the caller.
    void Finish() { thread.join(); }
};

// An explicit serverName is sent as given, and a host name is sent when no name is set, whether or
// not verification is on; an address host sends no name.
TEST(GameNetClientSniTest, ServerNameIsSentForNamesButNotForAddresses) {
    struct Case {
        std::string host;
        std::string serverName;
        bool verify;
        std::string expectedSni;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "arena-7", false, "arena-7"},
        {"localhost", "", false, "localhost"},
        {"localhost", "", true, "localhost"},
        {"127.0.0.1", "", false, ""},
        {"127.0.0.1", "", true, ""},
    };
    for (const Case& c : cases) {
        SniRecorder recorder;
        GameNetClientPtr client = CreateGameNetClient();
        const GameTlsSettings tls{true, c.verify, c.serverName, std::string(Testing::kCaCertFile)};
        EXPECT_TRUE(ConnectGameServer(*client, c.host, recorder.listener.port, "pilot", "", tls, 0)) << c.host;
        // Waits until the recorder has read the join line, so the client is still connected while
        // it does.
        recorder.Finish();
        DestroyGameNetClient(client);
        EXPECT_TRUE(recorder.handshook);
        EXPECT_EQ(recorder.serverName, c.expectedSni) << c.host << " / " << c.serverName;
    }
}

}  // namespace
}  // namespace Gloamvale::Net
