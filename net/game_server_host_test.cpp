/*
 * Exercises the dedicated game server end to end. Start-up tests call RunDedicatedGameServer
 * directly with a stop callback that is already true, so only the listen or TLS set-up runs.
 * Simulation tests call StepInterval and AdvanceShip on their own. Host tests run the server on a
 * background runner and drive it over loopback sockets: RawPlayer speaks the line protocol by
 * hand, and the game net client covers the probe and TLS paths. Events reported through onEvent
 * are read back from the runner to check joins, leaves and handshake failures.
 */
#include "net/game_server_host.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "net/game_net_client.h"
#include "net/game_protocol.h"
#include "tests/support/game_server_runner.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace Gloamvale::Net {
namespace {

using namespace std::chrono_literals;
using Testing::EventuallyTrue;
using Testing::GameServerRunner;
using Testing::ScopedSocket;

// Seed 42 is what every welcome line echoes. A tick rate of 50 gives 20 ms steps, so state lines
// arrive quickly. maxPlayers caps connections held at once, whether joined or not.
GameServerConfig PlainConfig(std::uint32_t maxPlayers = 8) {
    GameServerConfig config;
    config.port = Testing::PickFreeLoopbackPort();
    config.loopbackOnly = true;
    config.maxPlayers = maxPlayers;
    config.seed = 42;
    config.tickRate = 50;
    return config;
}

// A player speaking the line protocol over a plain loopback connection.
struct RawPlayer {
    ScopedSocket socket;
    std::string buffer;

    // Connects at once. A failed connect leaves an invalid socket, which some tests check with
    // valid().
    explicit RawPlayer(std::uint16_t port) : socket(Testing::ConnectToLoopback(port)) {}
    explicit RawPlayer(ScopedSocket connected) : socket(std::move(connected)) {}

    // ASSERT_TRUE only ends this helper, not the calling test, so a failed send is recorded but
    // the test goes on.
    void Send(const std::string& text) { ASSERT_TRUE(Testing::SendAllText(socket.get(), text)); }
    // Partial data between calls stays in `buffer`, so one read can yield several lines over
    // successive calls. After five seconds without a full line it returns the "<nothing>" marker
    // instead of failing.
    std::string ReadLine() {
        std::string line;
        if (!Testing::ReadLineWithin(socket.get(), buffer, line, 5s)) {
            return "<nothing>";
        }
        return line;
    }
    // The next state line, skipping anything else.
    StateLine NextState() {
        // Lines are bounded at 1000 so a stream of other traffic cannot hang the test. Running out
        // of lines or time falls through to the failure below.
        for (int i = 0; i < 1000; ++i) {
            const std::string line = ReadLine();
            if (line == "<nothing>") {
                break;
            }
            if (line.find("GV_STATE") != std::string::npos) {
                return ParseStateLine(line);
            }
        }
        ADD_FAILURE() << "no state line";
        return {};
    }
    // The next state line whose tick is at least `tick`.
    StateLine StateFromTick(std::int64_t tick) {
        // Older states still queued in the socket are skipped until the wanted tick. A zero tick
        // also ends the search, so an empty result from NextState returns at once instead of
        // reading on.
        for (int i = 0; i < 1000; ++i) {
            StateLine state = NextState();
            if (state.tick >= tick || state.tick == 0) {
                return state;
            }
        }
        return {};
    }
    bool ClosedByServer(std::string* rest = nullptr) { return Testing::WaitForPeerClose(socket.get(), 5s, rest); }
};

// Returns a pointer into `state.ships`. It stays valid only while that StateLine lives, which is
// why the rvalue overload is deleted.
const ShipState* FindShip(const StateLine& state, std::int32_t id) {
    for (const ShipState& ship : state.ships) {
        if (ship.id == id) {
            return &ship;
        }
    }
    return nullptr;
}
const ShipState* FindShip(StateLine&& state, std::int32_t id) = delete;  // would point into a temporary

TEST(GameServerStartTest, StartFailuresReportTheirCodeWithoutListening) {
    Testing::TempDir dir;
    // A key that does not belong to the server certificate, made for this test.
    const std::filesystem::path otherKey = dir / "other.key";
    {
        // A fresh P-256 key never matches the server certificate, which gives the GV-GAME-TLS-004
        // mismatch case.
        EVP_PKEY* key = EVP_EC_gen("P-256");
        ASSERT_NE(key, nullptr);
        FILE* file = std::fopen(otherKey.c_str(), "w");
        ASSERT_NE(file, nullptr);
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(file);
        EVP_PKEY_free(key);
    }
    Testing::WriteFile(dir / "garbage.pem", "not a certificate\n");
    const std::string cert(Testing::kServerCertFile);
    const std::string key(Testing::kServerKeyFile);

    struct Case {
        std::string certificate;
        std::string privateKey;
        std::string code;
        std::string messageStart;
    };
    // An empty certificate path or an empty key path each yield TLS-000 before any file is read.
    // The chain is loaded before the key, so a bad chain with a good key reports TLS-002.
    const std::vector<Case> cases = {
        {cert, "", "GV-GAME-TLS-000", "TLS is enabled but certificate/key paths were not provided."},
        {"", key, "GV-GAME-TLS-000", "TLS is enabled but certificate/key paths were not provided."},
        {(dir / "missing.pem").string(), key, "GV-GAME-TLS-002", "Could not load the TLS certificate chain: "},
        {(dir / "garbage.pem").string(), key, "GV-GAME-TLS-002", "Could not load the TLS certificate chain: "},
        {cert, (dir / "missing.key").string(), "GV-GAME-TLS-003", "Could not load the TLS private key: "},
        {cert, otherKey.string(), "GV-GAME-TLS-004", "TLS certificate and private key do not match."},
    };
    for (const Case& c : cases) {
        GameServerConfig config = PlainConfig();
        config.tlsEnabled = true;
        config.certificateChainPath = c.certificate;
        config.privateKeyPath = c.privateKey;
        // The stop callback is already true and onEvent is null, so each case checks only the
        // start-up outcome. The configured port is still echoed in the result.
        const GameServerResult result = RunDedicatedGameServer(
            config, [] { return true; }, nullptr);
        EXPECT_FALSE(result.listening) << c.code;
        EXPECT_EQ(result.port, config.port);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message.rfind(c.messageStart, 0), 0u) << result.message;
        // An expected message that ends in a space is only a prefix, and text must follow it. Any
        // other expected message must match exactly.
        if (c.messageStart.back() == ' ') {
            EXPECT_GT(result.message.size(), c.messageStart.size()) << "the OpenSSL reason follows";
        } else {
            EXPECT_EQ(result.message, c.messageStart);
        }
    }
}

TEST(GameServerStartTest, PortHeldByAnotherListenerFailsToBind) {
    // The holder keeps the port bound, so binding fails with GV-GAME-HOST-003.
    Testing::LoopbackListener holder = Testing::ListenOnLoopback();
    GameServerConfig config = PlainConfig();
    config.port = holder.port;
    const GameServerResult result = RunDedicatedGameServer(
        config, [] { return true; }, nullptr);
    EXPECT_FALSE(result.listening);
    EXPECT_EQ(result.port, holder.port);
    EXPECT_EQ(result.code, "GV-GAME-HOST-003");
    EXPECT_EQ(result.message, "Could not bind/listen on the requested port.");
}

TEST(GameServerStartTest, ImmediateStopStillListenedAndRanNoStep) {
    int asked = 0;
    // The callback is true on its first call. `asked` == 1 and zero ticks show that stop is
    // checked once, after listening and before the first step.
    const GameServerResult result = RunDedicatedGameServer(
        PlainConfig(), [&] { return ++asked > 0; }, nullptr);
    EXPECT_TRUE(result.listening);
    EXPECT_EQ(result.code, "GV-GAME-HOST-OK");
    EXPECT_EQ(result.message, "Dedicated game server listening.");
    EXPECT_EQ(result.ticks, 0u);
    EXPECT_EQ(result.peakPlayers, 0u);
    EXPECT_EQ(asked, 1);
}

TEST(GameServerSimulationTest, StepIntervalAndShipMotion) {
    // Rates below 1 fall back to 20 per second, i.e. 50 ms. At 1000 per second the interval is 1
    // ms.
    EXPECT_EQ(StepInterval(0), 50ms);
    EXPECT_EQ(StepInterval(-5), 50ms);
    EXPECT_EQ(StepInterval(20), 50ms);
    EXPECT_EQ(StepInterval(1000), 1ms);

    GameServerClient ship;
    ship.x = 40.0f;
    ship.thrust = 1.0f;
    AdvanceShip(ship, 1.0f);
    // Thrust 1 for one second moves 220 units along heading 0, so x goes from 40 to 260.
    EXPECT_FLOAT_EQ(ship.x, 260.0f);
    EXPECT_FLOAT_EQ(ship.y, 0.0f);
    EXPECT_FLOAT_EQ(ship.heading, 0.0f);

    GameServerClient turning;
    turning.turn = 1.0f;
    turning.thrust = 1.0f;
    AdvanceShip(turning, 0.5f);  // the new heading is used for this step's motion
    // Turn 1 for 0.5 s adds 1.25 rad, a turn rate of 2.5 rad/s. Motion is 220 × 0.5 = 110 units
    // along that new heading.
    EXPECT_FLOAT_EQ(turning.heading, 1.25f);
    EXPECT_NEAR(turning.x, std::cos(1.25f) * 110.0f, 1e-3);
    EXPECT_NEAR(turning.y, std::sin(1.25f) * 110.0f, 1e-3);
}

TEST(GameServerHostTest, JoinWelcomesAndStatesFollowWithEveryAdmittedShip) {
    GameServerRunner server(PlainConfig());
    ASSERT_TRUE(server.running());
    RawPlayer first(server.port());
    first.Send("GV_INPUT thrust=1.00 turn=0.00\n");  // before admission: ignored
    first.Send("GV_JOIN client=alpha ship=5\n");
    EXPECT_EQ(first.ReadLine(), "GV_WELCOME id=1 seed=42");
    // With no token validator the join event reads "Player N joined." rather than the
    // authenticated form.
    ASSERT_TRUE(server.WaitForEvent("Player 1 joined."));

    RawPlayer second(server.port());
    second.Send("GV_JOIN client=beta\n");
    EXPECT_EQ(second.ReadLine(), "GV_WELCOME id=2 seed=42");
    // The first state seen by the newcomer already lists both admitted ships in id order. Spawn x
    // is 40 × id, and a join without ship= keeps ship 0.
    const StateLine seenBySecond = second.NextState();
    EXPECT_EQ(seenBySecond.you, 2);
    ASSERT_EQ(seenBySecond.ships.size(), 2u);
    EXPECT_EQ(seenBySecond.ships[0].id, 1);
    EXPECT_FLOAT_EQ(seenBySecond.ships[0].x, 40.0f);  // the early input did not move it
    EXPECT_EQ(seenBySecond.ships[0].ship, 5);
    EXPECT_EQ(seenBySecond.ships[1].id, 2);
    EXPECT_FLOAT_EQ(seenBySecond.ships[1].x, 80.0f);
    EXPECT_EQ(seenBySecond.ships[1].ship, 0);

    // Both players receive each step's state, so the first player can be brought to the tick the
    // second saw.
    const StateLine seenByFirst = first.StateFromTick(seenBySecond.tick);
    EXPECT_EQ(seenByFirst.tick, seenBySecond.tick);
    EXPECT_EQ(seenByFirst.you, 1);
    EXPECT_EQ(seenByFirst.ships.size(), 2u);

    // A second join changes only the ship number; the reply is the next state, not a welcome.
    first.Send("xGV_JOIN client=other token=t ship=9\n");
    StateLine later = first.NextState();
    // The changed ship number shows up only in a later step's state, so states are read until ship
    // 1 reports 9. A missing ship ends the loop early and fails the assert below.
    for (int i = 0; i < 100 && FindShip(later, 1) != nullptr && FindShip(later, 1)->ship != 9; ++i) {
        later = first.NextState();
    }
    ASSERT_NE(FindShip(later, 1), nullptr);
    EXPECT_EQ(FindShip(later, 1)->ship, 9);
    EXPECT_EQ(later.you, 1);

    // Closing the socket is enough for the server to drop the player and report it as left.
    first.socket.reset();
    ASSERT_TRUE(server.WaitForEvent("Player 1 left."));
    const GameServerResult& result = server.Stop();
    EXPECT_EQ(result.code, "GV-GAME-HOST-OK");
    // Peak counts admitted players only, two here, even though one has left by the end.
    EXPECT_EQ(result.peakPlayers, 2u);
    EXPECT_GT(result.ticks, 0u);
    EXPECT_EQ(server.events(), (std::vector<std::string>{"Player 1 joined.", "Player 2 joined.", "Player 1 left."}));
}

TEST(GameServerHostTest, InputsMoveAndTurnTheShip) {
    GameServerRunner server(PlainConfig());
    RawPlayer player(server.port());
    player.Send("GV_JOIN client=alpha ship=1\n");
    ASSERT_EQ(player.ReadLine(), "GV_WELCOME id=1 seed=42");
    // Leading junk and keys in the other order are still taken as an input. Movement past x = 60
    // with y and heading still 0 shows pure thrust.
    player.Send("junk GV_INPUT turn=0.00 thrust=1.00\n");
    const auto movedAlongX = [&] {
        const StateLine state = player.NextState();
        const ShipState* ship = FindShip(state, 1);
        return ship != nullptr && ship->x > 60.0f && ship->y == 0.0f && ship->heading == 0.0f;
    };
    EXPECT_TRUE(EventuallyTrue(movedAlongX, 5s));

    player.Send("GV_INPUT thrust=0.00 turn=1.00\n");
    const auto turned = [&] {
        const StateLine state = player.NextState();
        const ShipState* ship = FindShip(state, 1);
        return ship != nullptr && ship->heading > 0.2f;
    };
    EXPECT_TRUE(EventuallyTrue(turned, 5s));
}

TEST(GameServerHostTest, InputOnTheAdmittingJoinLineIsTaken) {
    GameServerRunner server(PlainConfig());
    RawPlayer player(server.port());
    // Input written after the join on the same line applies from the admitting line onward,
    // without a separate input line.
    player.Send("GV_JOIN client=alpha ship=1 GV_INPUT thrust=1.00 turn=0.00\n");
    ASSERT_EQ(player.ReadLine(), "GV_WELCOME id=1 seed=42");
    const auto moved = [&] {
        const StateLine state = player.NextState();
        const ShipState* ship = FindShip(state, 1);
        return ship != nullptr && ship->x > 60.0f;
    };
    EXPECT_TRUE(EventuallyTrue(moved, 5s));
}

TEST(GameServerHostTest, ValidatorDecidesAndRefusedJoinsAreClosedQuietly) {
    GameServerConfig config = PlainConfig();
    std::vector<std::string> tokensSeen;
    // The validator sees the bare token and may fill `detail`. Refusing gives an auth-failed
    // reject, and the connection is then closed.
    config.tokenValidator = [&](std::string_view token, std::string& detail) {
        tokensSeen.emplace_back(token);
        if (token == "good") {
            detail = "user=alice";
            return true;
        }
        return token == "quiet";
    };
    GameServerRunner server(config);

    RawPlayer refused(server.port());
    refused.Send("GV_JOIN client=mallory token=bad ship=1\n");
    EXPECT_EQ(refused.ReadLine(), "GV_REJECT reason=auth-failed");
    EXPECT_TRUE(refused.ClosedByServer());

    RawPlayer missing(server.port());
    // A join with no token still calls the validator, with an empty token, as the recorded tokens
    // show.
    missing.Send("GV_JOIN client=nobody ship=1\n");
    EXPECT_EQ(missing.ReadLine(), "GV_REJECT reason=auth-failed");

    RawPlayer admitted(server.port());
    admitted.Send("GV_JOIN client=alice token=good ship=1\n");
    // The two refused connections used ids 1 and 2, so this admission gets id 3.
    EXPECT_EQ(admitted.ReadLine(), "GV_WELCOME id=3 seed=42");
    // With a validator the event reads "authenticated (detail)". An empty detail leaves empty
    // parentheses, as player 4 shows.
    ASSERT_TRUE(server.WaitForEvent("Player 3 authenticated (user=alice)."));

    RawPlayer noDetail(server.port());
    noDetail.Send("GV_JOIN client=bob token=quiet\n");
    EXPECT_EQ(noDetail.ReadLine(), "GV_WELCOME id=4 seed=42");
    ASSERT_TRUE(server.WaitForEvent("Player 4 authenticated ()."));

    server.Stop();
    // Rejections raise no event, so only the two admissions appear.
    EXPECT_EQ(tokensSeen, (std::vector<std::string>{"bad", "", "good", "quiet"}));
    EXPECT_EQ(server.events(),
              (std::vector<std::string>{"Player 3 authenticated (user=alice).", "Player 4 authenticated ()."}));
}

TEST(GameServerHostTest, StatusProbeIsAnsweredNeverAdmittedButTakesAnId) {
    GameServerConfig config = PlainConfig();
    // The validator refuses everything, yet the probe is still answered. The probe's client id is
    // handled before any token check.
    config.tokenValidator = [](std::string_view, std::string&) { return false; };
    GameServerRunner server(config);

    GameNetClientPtr probe = CreateGameNetClient();
    ASSERT_TRUE(ConnectGameServer(*probe, "127.0.0.1", server.port(), std::string(kStatusProbeClientId), "any-token",
                                  GameTlsSettings{}, 0));
    // The probe client counts as done once it has a reply and the server has closed it. It never
    // receives a state.
    EXPECT_TRUE(EventuallyTrue([&] { return HasGameNetReply(*probe) && !IsGameNetConnected(*probe); }, 5s));
    EXPECT_FALSE(GetGameNetSnapshot(*probe).hasState);
    DestroyGameNetClient(probe);

    RawPlayer raw(server.port());
    raw.Send("GV_JOIN client=launcher-status-probe ship=3\n");
    std::string rest;
    EXPECT_TRUE(raw.ClosedByServer(&rest));
    // The whole server output to the probe is one status line followed by close. Bytes already
    // buffered are joined with what arrived before close.
    EXPECT_EQ(raw.buffer + rest, "GV_STATUS ok\n");

    const GameServerResult& result = server.Stop();
    // Probes are never authenticated, so the peak stays 0 and no event is raised.
    EXPECT_EQ(result.peakPlayers, 0u);
    EXPECT_TRUE(server.events().empty());
}

TEST(GameServerHostTest, SpawnPositionsFollowConnectionIds) {
    GameServerRunner server(PlainConfig());
    RawPlayer first(server.port());
    first.Send("GV_JOIN client=a\n");
    ASSERT_EQ(first.ReadLine(), "GV_WELCOME id=1 seed=42");
    RawPlayer probe(server.port());
    probe.Send("GV_JOIN client=launcher-status-probe\n");
    ASSERT_TRUE(probe.ClosedByServer());
    RawPlayer third(server.port());
    third.Send("GV_JOIN client=c\n");
    // The probe took id 2 even though it was never admitted, so the next player is 3.
    ASSERT_EQ(third.ReadLine(), "GV_WELCOME id=3 seed=42");
    const StateLine state = third.NextState();
    ASSERT_EQ(state.ships.size(), 2u);
    EXPECT_FLOAT_EQ(state.ships[0].x, 40.0f);
    EXPECT_EQ(state.ships[1].id, 3);
    // Spawn x follows the id (3 × 40 = 120), not the count of ships present.
    EXPECT_FLOAT_EQ(state.ships[1].x, 120.0f);
}

TEST(GameServerHostTest, FullServerAnswersInPlainTextUntilASlotFrees) {
    GameServerRunner server(PlainConfig(2));
    RawPlayer admitted(server.port());
    admitted.Send("GV_JOIN client=a\n");
    ASSERT_EQ(admitted.ReadLine(), "GV_WELCOME id=1 seed=42");
    RawPlayer waiting(server.port());  // connected, never joins: still holds a slot
    // Waiting a few loop cycles makes sure the server has accepted the idle connection before the
    // third one arrives.
    ASSERT_TRUE(server.WaitForCycles(5));

    RawPlayer third(server.port());
    std::string received;
    EXPECT_TRUE(third.ClosedByServer(&received));
    // With both slots held, the new connection gets GV_FULL and a close without having sent
    // anything.
    EXPECT_EQ(received, "GV_FULL\n");

    waiting.socket.reset();
    ASSERT_TRUE(server.WaitForCycles(5));
    RawPlayer fourth(server.port());
    fourth.Send("GV_JOIN client=d\n");
    // The connection refused as full took no id: the idle one had 2, so this one gets 3.
    EXPECT_EQ(fourth.ReadLine(), "GV_WELCOME id=3 seed=42");
}

// Idle connections from one address cannot lock everyone out: beyond four
// that have not joined, that address is answered "GV_FULL"; other addresses
// and its own admitted players are unaffected.
TEST(GameServerHostTest, OneAddressHoldsAtMostFourConnectionsThatHaveNotJoined) {
    GameServerRunner server(PlainConfig(8));
    std::vector<RawPlayer> idle;
    for (int i = 0; i < 4; ++i) {
        idle.emplace_back(server.port());
        ASSERT_TRUE(idle.back().socket.valid());
    }
    // The fifth connection must arrive only after the server holds all four unjoined ones.
    ASSERT_TRUE(server.WaitForCycles(5));

    RawPlayer fifth(server.port());
    std::string received;
    EXPECT_TRUE(fifth.ClosedByServer(&received));
    EXPECT_EQ(received, "GV_FULL\n");

    // Connecting from another loopback source address shows the limit is kept per remote address.
    RawPlayer elsewhere(Testing::ConnectToLoopbackFrom(server.port(), "127.0.0.2"));
    ASSERT_TRUE(elsewhere.socket.valid());
    elsewhere.Send("GV_JOIN client=b\n");
    EXPECT_EQ(elsewhere.ReadLine().rfind("GV_WELCOME id=", 0), 0u);

    // One of the four joins: a place for one more that has not joined yet.
    idle[0].Send("GV_JOIN client=a\n");
    EXPECT_EQ(idle[0].ReadLine().rfind("GV_WELCOME id=", 0), 0u);
    // The cycles let the server count the joined connection as admitted before the next one from
    // the same address arrives.
    ASSERT_TRUE(server.WaitForCycles(5));
    RawPlayer again(server.port());
    again.Send("GV_JOIN client=c\n");
    EXPECT_EQ(again.ReadLine().rfind("GV_WELCOME id=", 0), 0u);
}

TEST(GameServerHostTest, ConnectionsThatNeverJoinAreClosedAfterTheIdleTime) {
    GameServerLimits limits;
    limits.joinIdleTimeout = 1s;
    GameServerRunner server(PlainConfig(), limits);
    RawPlayer silent(server.port());
    // With the idle time cut to one second, a connection that never joins is closed without any
    // input.
    EXPECT_TRUE(silent.ClosedByServer());
    RawPlayer joined(server.port());
    joined.Send("GV_JOIN client=a\n");
    // The silent connection used id 1, so this one gets 2.
    EXPECT_EQ(joined.ReadLine(), "GV_WELCOME id=2 seed=42");
    EXPECT_TRUE(server.WaitForCycles(30));
    joined.NextState();  // still served after the idle time
}

TEST(GameServerHostTest, EndlessLineClosesThatClientOnly) {
    GameServerRunner server(PlainConfig());
    RawPlayer player(server.port());
    player.Send("GV_JOIN client=a\n");
    ASSERT_EQ(player.ReadLine(), "GV_WELCOME id=1 seed=42");
    const std::string chunk(8192, 'x');
    bool writeFailed = false;
    // Sending more than twice the line limit without a line feed makes the server drop the client.
    // A failed write means it already has, so sending stops.
    for (std::size_t sent = 0; sent <= 2 * kMaxLineBytes && !writeFailed; sent += chunk.size()) {
        writeFailed = !Testing::SendAllText(player.socket.get(), chunk);
    }
    // The overlong line closes only this admitted player, which is reported as left like any other
    // disconnect.
    EXPECT_TRUE(server.WaitForEvent("Player 1 left."));
    EXPECT_TRUE(player.ClosedByServer());
}

TEST(GameServerHostTest, ClientThatStopsReadingIsDropped) {
    GameServerLimits limits;
    limits.clientSendBufferBytes = 4096;
    limits.maxPendingOutputBytes = 4096;
    GameServerConfig config = PlainConfig();
    // At 1000 steps per second, state lines fill the 4096-byte pending limit quickly once the
    // client stops reading.
    config.tickRate = 1000;
    GameServerRunner server(config, limits);
    ScopedSocket stalled = Testing::ConnectToLoopback(server.port(), 4096);
    // The stalled socket joins first and so is player 1. It never reads, so its queued output
    // grows until it is dropped.
    ASSERT_TRUE(Testing::SendAllText(stalled.get(), "GV_JOIN client=stalled\n"));
    RawPlayer reader(server.port());
    reader.Send("GV_JOIN client=reader\n");
    ASSERT_TRUE(server.WaitForEvent("Player 1 left.", 20s));
    // The one that reads is still served.
    const std::int64_t tick = reader.NextState().tick;
    EXPECT_GT(reader.StateFromTick(tick + 5).tick, tick);
}

// TLS host: the test CA's server certificate, the client trusting that CA.
class GameServerTlsTest : public ::testing::Test {
protected:
    static GameServerConfig TlsConfig() {
        GameServerConfig config = PlainConfig();
        config.tlsEnabled = true;
        config.certificateChainPath = std::string(Testing::kServerCertFile);
        config.privateKeyPath = std::string(Testing::kServerKeyFile);
        return config;
    }
    static GameTlsSettings Trusting() { return {true, true, "localhost", std::string(Testing::kCaCertFile)}; }
};

TEST_F(GameServerTlsTest, PlayerJoinsAndReceivesStatesOverTls) {
    GameServerRunner server(TlsConfig());
    ASSERT_TRUE(server.running());
    GameNetClientPtr client = CreateGameNetClient();
    // The last argument is the ship number, which the snapshot later reports as 4. No validator is
    // set, so an empty token is admitted.
    ASSERT_TRUE(ConnectGameServer(*client, "127.0.0.1", server.port(), "pilot", "", Trusting(), 4));
    ASSERT_TRUE(EventuallyTrue([&] { return GetGameNetSnapshot(*client).hasState; }, 5s));
    SendGameInput(*client, 1.0f, 0.0f);
    const auto moved = [&] {
        const GameNetSnapshot snapshot = GetGameNetSnapshot(*client);
        return snapshot.you == 1 && snapshot.ships.size() == 1 && snapshot.ships[0].ship == 4 &&
               snapshot.ships[0].x > 60.0f;
    };
    EXPECT_TRUE(EventuallyTrue(moved, 5s));
    EXPECT_TRUE(IsGameNetConnected(*client));
    DestroyGameNetClient(client);
    EXPECT_TRUE(server.WaitForEvent("Player 1 left."));
}

TEST_F(GameServerTlsTest, FailedAndStalledHandshakesAreDroppedWithoutHoldingOthers) {
    GameServerLimits limits;
    limits.handshakeTimeout = 1500ms;  // long enough for a loaded machine, short for the test
    GameServerRunner server(TlsConfig(), limits);

    RawPlayer plain(server.port());  // speaks the protocol without TLS
    plain.Send("GV_JOIN client=a\n");
    // A plaintext join to the TLS port fails the handshake and the server closes that connection.
    EXPECT_TRUE(plain.ClosedByServer());
    ASSERT_TRUE(server.WaitForEvent("TLS handshake failed for incoming game client."));

    // This socket sends nothing, so its handshake can only end by the handshake timeout.
    RawPlayer silent(server.port());  // never starts its handshake
    GameNetClientPtr client = CreateGameNetClient();
    ASSERT_TRUE(ConnectGameServer(*client, "127.0.0.1", server.port(), "pilot", "", Trusting(), 0));
    // A TLS client reaching state while the silent connection still waits shows that a pending
    // handshake does not block the loop.
    EXPECT_TRUE(EventuallyTrue([&] { return GetGameNetSnapshot(*client).hasState; }, 5s));
    EXPECT_TRUE(silent.ClosedByServer());
    const auto failures = [&] {
        int count = 0;
        for (const std::string& event : server.events()) {
            count += event == "TLS handshake failed for incoming game client." ? 1 : 0;
        }
        return count;
    };
    // One failure comes from the plaintext join and one from the handshake that timed out.
    EXPECT_TRUE(EventuallyTrue([&] { return failures() == 2; }, 5s));
    EXPECT_EQ(server.events().front(), "TLS handshake failed for incoming game client.");
    EXPECT_TRUE(server.HasEvent("Player 1 joined."));  // the failed handshakes took no id
    DestroyGameNetClient(client);
}

}  // namespace
}  // namespace Gloamvale::Net
