/*
 * Runs a load test of the game server on loopback: sixty joined players send inputs at 20 Hz while
 * three other connections misbehave, one never speaking, one never reading and one sending a
 * single line with no end. One loop on one thread paces the inputs, pushes the endless line, polls
 * every good socket for at most 5 ms and times the gaps between the GV_STATE lines each player
 * receives. Afterwards it checks that no good player was dropped or went more than a second
 * without a state, and that both bounded misbehavers were cut off.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/game_protocol.h"
#include "net/game_server_host.h"
#include "tests/support/game_server_runner.h"
#include "tests/support/loopback_socket.h"

namespace Gloamvale::Net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::ScopedSocket;

// Read-side state of one well-behaved player; `buffer` holds bytes until PopLine can split off
// whole lines.
struct GoodClient {
    ScopedSocket socket;
    std::string buffer;
    Clock::time_point lastState{};
    bool sawState = false;
    bool closed = false;
};

// Sixty players sending inputs at 20 Hz share the server with a silent connection, a player
// that never reads and a connection streaming one endless line. The misbehaving ones must be
// cut off by the server's bounds while every well-behaved player keeps getting its states.
TEST(GameServerLoadTest, MisbehavingClientsNeverStallWellBehavedPlayers) {
    constexpr int kGoodClients = 60;
    GameServerConfig config;
    config.port = Testing::PickFreeLoopbackPort();
    config.loopbackOnly = true;
    config.maxPlayers = 64;
    config.tickRate = 20;
    GameServerLimits limits;
    // Small enough that the player that never reads is found out within the run.
    limits.clientSendBufferBytes = 16 * 1024;
    limits.maxPendingOutputBytes = 16 * 1024;
    Testing::GameServerRunner server(config, limits);
    ASSERT_TRUE(server.running());

    ScopedSocket silent = Testing::ConnectToLoopback(server.port());  // id 1
    ASSERT_TRUE(silent.valid());
    ScopedSocket nonReader = Testing::ConnectToLoopback(server.port(), 4096);  // id 2
    ASSERT_TRUE(Testing::SendAllText(nonReader.get(), "GV_JOIN client=never-reads ship=1\n"));
    ScopedSocket endless = Testing::ConnectToLoopback(server.port());  // id 3
    ASSERT_TRUE(endless.valid());

    std::vector<GoodClient> good(kGoodClients);
    for (int i = 0; i < kGoodClients; ++i) {
        good[i].socket = Testing::ConnectToLoopback(server.port());
        ASSERT_TRUE(good[i].socket.valid()) << i;
        ASSERT_TRUE(Testing::SendAllText(good[i].socket.get(), "GV_JOIN client=p" + std::to_string(i) + " ship=2\n"));
    }

    const std::string endlessChunk(4096, 'x');
    bool endlessCut = false;
    Clock::duration worstGap{};
    const Clock::time_point start = Clock::now();
    const Clock::time_point hardStop = start + 30s;
    Clock::time_point nextInput = start;
    std::vector<pollfd> watched(kGoodClients);
    std::string line;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool misbehavingCutOff = endlessCut && server.HasEvent("Player 2 left.");
        // Ends at the 30 s cap, or once both misbehavers are gone and at least 3 s of state flow
        // have been measured.
        if (now >= hardStop || (misbehavingCutOff && now - start >= 3s)) {
            break;
        }
        if (now >= nextInput) {
            for (GoodClient& client : good) {
                if (!client.closed) {
                    ::send(client.socket.get(), "GV_INPUT thrust=0.50 turn=0.25\n", 31, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            // Moves by a fixed step rather than from `now`, so a late iteration sends again on the
            // next pass and the 20 Hz average holds.
            nextInput += 50ms;
        }
        if (!endlessCut) {
            const ssize_t sent =
                ::send(endless.get(), endlessChunk.data(), endlessChunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // EAGAIN only means the socket's buffers are full; the line counts as cut off only on
            // a real send error, after which it is never sent again.
            endlessCut = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
        for (int i = 0; i < kGoodClients; ++i) {
            watched[i] = {good[i].socket.get(), POLLIN, 0};
        }
        ::poll(watched.data(), watched.size(), 5);
        for (int i = 0; i < kGoodClients; ++i) {
            GoodClient& client = good[i];
            // Hang-up and error also wake the read, so recv reports the close.
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || client.closed) {
                continue;
            }
            char chunk[16384];
            const ssize_t got = ::recv(client.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) {
                // A return of 0 is an orderly close; EAGAIN and EINTR leave the player open.
                client.closed = got == 0 || (errno != EAGAIN && errno != EINTR);
                continue;
            }
            client.buffer.append(chunk, static_cast<std::size_t>(got));
            // One arrival time for the whole chunk: states read together count as a gap of zero
            // between them.
            const Clock::time_point received = Clock::now();
            while (PopLine(client.buffer, line)) {
                // A prefix test, so only state lines are timed.
                if (line.rfind("GV_STATE", 0) != 0) {
                    continue;
                }
                if (client.sawState) {
                    // For example, states at 1.00 s and 1.40 s give a 400 ms gap.
                    worstGap = std::max(worstGap, received - client.lastState);
                }
                client.sawState = true;
                client.lastState = received;
            }
        }
    }
    // The gap still running at the end counts too.
    const Clock::time_point end = Clock::now();
    // A player whose states stopped early shows a gap up to the end of the loop instead of
    // escaping the 1 s check.
    for (int i = 0; i < kGoodClients; ++i) {
        EXPECT_FALSE(good[i].closed) << "player " << i << " was dropped";
        EXPECT_TRUE(good[i].sawState) << "player " << i << " got no state";
        if (good[i].sawState) {
            worstGap = std::max(worstGap, end - good[i].lastState);
        }
    }
    EXPECT_LE(worstGap, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(worstGap).count() << " ms";
    EXPECT_TRUE(endlessCut) << "the endless line was never cut off";
    EXPECT_TRUE(server.HasEvent("Player 2 left.")) << "the player that never reads was never dropped";

    const GameServerResult& result = server.Stop();
    // The player that never reads may be gone before the last good one joins.
    EXPECT_GE(result.peakPlayers, static_cast<std::uint32_t>(kGoodClients));
    for (const std::string& event : server.events()) {
        // Any leave event other than the non-reader's means a good player was dropped.
        EXPECT_TRUE(event.find("left") == std::string::npos || event == "Player 2 left.") << event;
    }
}

}  // namespace
}  // namespace Gloamvale::Net
