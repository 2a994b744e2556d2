/*
 * Tests ServiceStatusProbe's lifecycle with in-process probes: the interval floor, silence before
 * Start, whole-cycle publishing, a single worker and a prompt close. Also tests ProbeGameServer
 * against a real loopback game server, a silent listener and a refusing port. GatedProbe holds a
 * probe call open so a test can observe the probe in the middle of a cycle.
 */
#include "apps/launcher/services/service_status_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/launcher/services/service_probes.h"
#include "net/game_net_client.h"
#include "tests/support/env_guard.h"
#include "tests/support/game_server_runner.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_https_server.h"

namespace Gloamvale::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::EventuallyTrue;

// An interval no test ever sits out: closing must not wait for it.
constexpr std::int32_t kLongInterval = 600000;

// Elapsed time in whole milliseconds, truncated by duration_cast, for the closing-time bounds.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A probe that blocks in its call until released, counting calls.
struct GatedProbe {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
    bool answer = true;

    // Each call counts itself and notifies before it blocks, so WaitForCalls sees a call that is
    // still waiting. After Release, every call returns `answer` at once.
    ServiceProbeFunction Function() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            return answer;
        };
    }
    // Waits until at least `count` calls have begun, not finished.
    void WaitForCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return calls >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// INT32_MIN shows the floor is a plain max, with no arithmetic on the given value that could
// overflow.
TEST(ServiceStatusProbeTest, IntervalHasAFloorOf250Ms) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 250}, {-1, 250}, {249, 250}, {250, 250}, {5000, 5000}, {INT32_MIN, 250},
    };
    for (const auto& [given, kept] : cases) {
        // Each probe is built and destroyed within the expression without Start, so its null
        // probes are never called.
        EXPECT_EQ(ServiceStatusProbe(nullptr, nullptr, given).intervalMs(), kept) << given;
    }
}

TEST(ServiceStatusProbeTest, NothingIsPublishedOrCalledBeforeStart) {
    std::atomic<int> calls{0};
    {
        ServiceStatusProbe probe([&] { return ++calls > 0; }, [&] { return ++calls > 0; }, 250);
        const ServiceStatus status = probe.GetStatus();
        EXPECT_FALSE(status.hasResult);
        EXPECT_FALSE(status.accountOnline);
        EXPECT_FALSE(status.gameServerOnline);
    }
    EXPECT_EQ(calls.load(), 0) << "a probe destroyed unstarted never probes";
}

TEST(ServiceStatusProbeTest, FirstCycleIsPublishedAsOnePairAndEmptyProbesReadFalse) {
    GatedProbe game;
    ServiceStatusProbe probe(nullptr, game.Function(), kLongInterval);
    probe.Start();
    game.WaitForCalls(1);
    // The account probe has already answered, since it runs first in the cycle, yet nothing is
    // published while the game probe is blocked.
    EXPECT_FALSE(probe.GetStatus().hasResult) << "nothing until the cycle is complete";
    game.Release();
    ASSERT_TRUE(EventuallyTrue([&] { return probe.GetStatus().hasResult; }, 30s));
    const ServiceStatus status = probe.GetStatus();
    EXPECT_FALSE(status.accountOnline);
    EXPECT_TRUE(status.gameServerOnline);
}

TEST(ServiceStatusProbeTest, AnswersChangeOnlyAtCycleBoundaries) {
    // Each cycle answers (n odd, n odd) for its cycle number n: a status that
    // mixes two cycles shows two different flags.
    std::atomic<int> cycle{0};
    // The account probe advances the counter and the game probe reads it in the same cycle, so
    // both answer by the same parity: cycle 1 gives (true, true) and cycle 2 gives (false, false).
    ServiceStatusProbe probe([&] { return (++cycle % 2) == 1; }, [&] { return (cycle.load() % 2) == 1; }, 250);
    probe.Start();
    bool sawOnline = false;
    bool sawOffline = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!sawOnline || !sawOffline) && std::chrono::steady_clock::now() < deadline) {
        const ServiceStatus status = probe.GetStatus();
        if (status.hasResult) {
            // A status that mixed two cycles would show unequal flags; ASSERT stops the test at
            // the first one.
            ASSERT_EQ(status.accountOnline, status.gameServerOnline);
            (status.accountOnline ? sawOnline : sawOffline) = true;
        }
        Testing::WaitBriefly();
    }
    EXPECT_TRUE(sawOnline);
    EXPECT_TRUE(sawOffline) << "cycles go on after the interval";
}

TEST(ServiceStatusProbeTest, SecondStartStartsNothingAndClosingWakesTheWait) {
    std::atomic<int> accountCalls{0};
    auto probe = std::make_unique<ServiceStatusProbe>([&] { return ++accountCalls > 0; }, nullptr, kLongInterval);
    probe->Start();
    ASSERT_TRUE(EventuallyTrue([&] { return probe->GetStatus().hasResult; }, 30s));
    probe->Start();
    probe->Start();
    const auto start = std::chrono::steady_clock::now();
    probe.reset();
    // Half the 600 s interval is a loose bound; a close that sat out the interval would take the
    // full 600 s.
    EXPECT_LT(Since(start), std::chrono::milliseconds(kLongInterval / 2)) << "closing must not sit out the interval";
    // The long interval keeps the one worker from starting a second cycle, so any extra call could
    // only come from a second worker.
    EXPECT_EQ(accountCalls.load(), 1) << "one worker, one cycle";
}

TEST(ServiceStatusProbeTest, ClosingDuringAProbeWaitsForItAndStartsNoFurtherCycle) {
    GatedProbe account;
    std::atomic<int> gameCalls{0};
    auto probe = std::make_unique<ServiceStatusProbe>(
        account.Function(), [&] { return ++gameCalls > 0; }, 250);
    probe->Start();
    account.WaitForCalls(1);

    std::atomic<bool> closed{false};
    // The close runs on another thread because the destructor joins the worker, which is blocked
    // inside the gated account probe.
    std::thread closer([&] {
        probe.reset();
        closed = true;
    });
    // Read before Release, while the account call still blocks the worker, so the destructor
    // cannot have finished its join yet.
    EXPECT_FALSE(closed.load()) << "the probe call is still running";
    account.Release();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(account.Calls(), 1);
    // The game probe follows the account probe in the same cycle, so it may run once after the
    // release. A second call would mean a new cycle began after stop was requested.
    EXPECT_LE(gameCalls.load(), 1) << "the cycle in progress may finish; no further one begins";
}

class GameServerProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"GLOAMVALE_GAME_TLS", "GLOAMVALE_GAME_TLS_VERIFY", "GLOAMVALE_GAME_TLS_SERVER_NAME",
                                 "GLOAMVALE_GAME_TLS_CA_FILE"}) {
            env_.Unset(name);
        }
    }
    Testing::EnvGuard env_;
};

TEST_F(GameServerProbeTest, DedicatedHostIsOnlineSilentAndMissingServersAreNot) {
    Net::GameServerConfig config;
    config.port = Testing::PickFreeLoopbackPort();
    config.loopbackOnly = true;
    Testing::GameServerRunner server(config);
    ASSERT_TRUE(server.running());
    EXPECT_TRUE(ProbeGameServer("127.0.0.1", server.port()));

    Testing::LoopbackListener silent = Testing::ListenOnLoopback();
    // The listener accepts the connection but sends nothing, so all 12 polls pass without a reply.
    EXPECT_FALSE(ProbeGameServer("127.0.0.1", silent.port)) << "accepted but never answered";

    Testing::RefusingPort refusing;
    EXPECT_FALSE(ProbeGameServer("127.0.0.1", refusing.port()));
}

TEST_F(GameServerProbeTest, ClosingWithASilentServerWaitsAtMostTheProbeInProgress) {
    Testing::LoopbackListener silent = Testing::ListenOnLoopback();
    const std::uint16_t port = silent.port;
    std::atomic<int> calls{0};
    auto probe = std::make_unique<ServiceStatusProbe>(
        nullptr,
        [&calls, port] {
            ++calls;
            return ProbeGameServer("127.0.0.1", port);
        },
        kLongInterval);
    probe->Start();
    ASSERT_TRUE(EventuallyTrue([&] { return calls.load() > 0; }, 30s));
    const auto start = std::chrono::steady_clock::now();
    probe.reset();
    // One probe lasts the client's bounded connect plus 12 polls of 100 ms.
    const auto bound = Net::GameNetTimeouts{}.connect + Net::GameNetTimeouts{}.tlsHandshake + 1200ms + 20s;
    // The bound adds the client's default connect and TLS handshake timeouts, the 1.2 s of polls,
    // and 20 s of slack.
    EXPECT_LT(Since(start), bound);
    // The long interval means the probe function ran exactly once before the close.
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace Gloamvale::Launcher
