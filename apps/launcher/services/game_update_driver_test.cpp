/*
 * Tests of the update driver. They cover the phase status texts and an unstarted snapshot, and
 * show that concurrent Start calls make one run that fails to a Failed snapshot when the server
 * can't be reached. A run stuck waiting on a busy install lock gives up quickly once its driver is
 * destroyed and leaves the install untouched. The cases of BytesLeft are checked too. Runs are
 * steered through environment variables for the manifest URL, cache folder and local app data, all
 * pointed into a temporary sandbox.
 */
#include "apps/launcher/services/game_update_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/os/install_owner.h"
#include "core/os/lock_file.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

using namespace std::chrono_literals;

// Idle's text equals the default status of a fresh GameUpdateSnapshot, which the unstarted check
// below relies on.
TEST(GameUpdateDriverTest, PhaseTextsAndTheUnstartedSnapshot) {
    const std::pair<GameUpdatePhase, const char*> phases[] = {
        {GameUpdatePhase::Idle, "Preparing..."},
        {GameUpdatePhase::CheckingForUpdates, "Checking for updates..."},
        {GameUpdatePhase::PreparingDownload, "Preparing download..."},
        {GameUpdatePhase::Downloading, "Downloading game"},
        {GameUpdatePhase::Verifying, "Verifying download..."},
        {GameUpdatePhase::Installing, "Installing..."},
        {GameUpdatePhase::ReadyToPlay, "Ready to play"},
        {GameUpdatePhase::UpToDate, "Up to date"},
        {GameUpdatePhase::Failed, "Update failed"},
    };
    for (const auto& [phase, text] : phases) {
        EXPECT_EQ(GameUpdatePhaseStatus(phase), text);
    }

    GameUpdateDriver driver;  // destroyed unstarted: nothing to wait for
    EXPECT_FALSE(driver.IsStarted());
    const GameUpdateSnapshot snapshot = driver.GetSnapshot();
    EXPECT_EQ(snapshot.phase, GameUpdatePhase::Idle);
    EXPECT_EQ(snapshot.status, "Preparing...");
    EXPECT_FALSE(snapshot.finished);
    EXPECT_FALSE(snapshot.playReady);
}

// The manifest URL points at a port that refuses connections, so the run fails early with the
// unreachable-server error; four threads racing Start must still produce a single run.
TEST(GameUpdateDriverTest, StartsFromManyThreadsRunOnceAndAFailureIsASnapshot) {
    Testing::TempDir sandbox;
    Testing::RefusingPort refusing;
    Testing::EnvGuard env;
    env.Set("GLOAMVALE_TEST_MANIFEST_URL", refusing.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
    env.Set("GLOAMVALE_CACHE_DIR", (sandbox / "cache").string());
    env.Set("LOCALAPPDATA", (sandbox / "local").string());

    GameUpdateDriver driver;
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i) {
        starters.emplace_back([&driver] { driver.Start(); });
    }
    for (std::thread& starter : starters) {
        starter.join();
    }
    EXPECT_TRUE(driver.IsStarted());
    // The run ends on its own worker, so the test polls the snapshot for up to 120 seconds rather
    // than waiting on the driver.
    ASSERT_TRUE(Testing::EventuallyTrue([&] { return driver.GetSnapshot().finished; }, 120s));
    const GameUpdateSnapshot snapshot = driver.GetSnapshot();
    EXPECT_EQ(snapshot.phase, GameUpdatePhase::Failed);
    EXPECT_EQ(snapshot.status, "Update failed");
    EXPECT_EQ(snapshot.error, "Could not reach the update server.");
    EXPECT_FALSE(snapshot.succeeded);
    EXPECT_FALSE(snapshot.playReady);
    EXPECT_TRUE(snapshot.clientPath.empty());
    // Start after the run has ended must not begin another one: the error stays the first run's.
    driver.Start();
    EXPECT_EQ(driver.GetSnapshot().error, snapshot.error) << "no second run";
}

// A driver that nobody watches any more (its window closed) gives up its
// wait for the install at once rather than after the whole wait, tells no
// one it holds anything, and leaves the install as it was. What left is
// while it downloads is told in each report.
TEST(GameUpdateDriverTest, ARunWaitingForTheInstallGivesUpOnceNobodyWatches) {
    Testing::TempDir sandbox;
    Testing::EnvGuard env;
    env.Set("GLOAMVALE_TEST_MANIFEST_URL", "https://127.0.0.1:9/gloamvale/manifests/dev/launcher_manifest_v1.json");
    env.Set("GLOAMVALE_CACHE_DIR", (sandbox / "cache").string());
    env.Set("LOCALAPPDATA", (sandbox / "local").string());
    // The lock wait is set to 600000 ms (ten minutes), so ending in under ten seconds can only
    // come from the driver's destruction, not from the wait running out.
    env.Set("GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS", "600000");
    std::filesystem::create_directories(sandbox / "install");

    std::atomic<int> takes = 0;
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::chrono::steady_clock::duration ended{};
    {
        std::optional<GameUpdateDriver> driver;
        // This taker sleeps for the whole wait it is handed and then reports the install busy.
        // Three takes within 60 seconds means the run asks in slices far shorter than the
        // configured total.
        driver.emplace(
            [&takes](int, const std::filesystem::path&, std::chrono::milliseconds wait) {
                ++takes;
                std::this_thread::sleep_for(wait);
                Core::Os::LockFile busy;
                busy.busy = true;
                busy.why = Core::Os::LockRefusal::Busy;
                busy.refusal = "Another run of this install holds its lock.";
                return busy;
            },
            [&sandbox](const std::filesystem::path&) { return Core::Os::OpenInstallRoot(sandbox / "install"); },
            [&](const GameUpdateSnapshot& snapshot) {
                const std::lock_guard<std::mutex> guard(mutex);
                statuses.push_back(snapshot.status);
            });
        driver->Start();
        ASSERT_TRUE(Testing::EventuallyTrue([&] { return takes.load() >= 3; }, 60s));
        const auto closing = std::chrono::steady_clock::now();
        // Resetting destroys the driver, which waits for the worker; the time this takes measures
        // how quickly the waiting run gives up.
        driver.reset();
        ended = std::chrono::steady_clock::now() - closing;
    }
    EXPECT_LT(ended, 10s) << "the run kept waiting for the install";
    const std::lock_guard<std::mutex> guard(mutex);
    // Each report carries the status text of the moment, so the waiting text must appear among
    // them, with the final report being the failure.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Waiting for another run to finish with this install..."),
              statuses.end());
    EXPECT_EQ(statuses.back(), "Update failed");
    // The install folder was created empty and must still be empty: a run that gave up wrote
    // nothing there.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox / "install")) << "the run changed the install";
}

TEST(GameUpdateDriverTest, BytesLeftOnlyWhileADownloadOfKnownSizeRuns) {
    struct Case {
        GameUpdatePhase phase;
        std::uint64_t received, total;
        bool finished;
        std::optional<std::uint64_t> left;
    };
    // 5u << 20 is 5,242,880 bytes, so with 1 received, 5,242,879 are left. Receiving 7 of a stated
    // 5 leaves 0. A total of 0 means the size is unknown, giving nothing, and so does any phase
    // other than Downloading or a finished snapshot.
    const Case cases[] = {
        {GameUpdatePhase::Downloading, 1, 5u << 20, false, (5u << 20) - 1},
        {GameUpdatePhase::Downloading, 7, 5, false, 0},  // more than stated: nothing left
        {GameUpdatePhase::Downloading, 1, 0, false, std::nullopt},  // size not known
        {GameUpdatePhase::Verifying, 5, 5, false, std::nullopt},
        {GameUpdatePhase::CheckingForUpdates, 0, 0, false, std::nullopt},
        {GameUpdatePhase::Downloading, 1, 5, true, std::nullopt},
    };
    for (const Case& c : cases) {
        GameUpdateSnapshot snapshot;
        snapshot.phase = c.phase;
        snapshot.bytesReceived = c.received;
        snapshot.bytesTotal = c.total;
        snapshot.finished = c.finished;
        EXPECT_EQ(BytesLeft(snapshot), c.left) << GameUpdatePhaseStatus(c.phase) << " " << c.received << "/" << c.total;
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
