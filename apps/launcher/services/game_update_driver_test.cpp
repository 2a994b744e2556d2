#include "apps/launcher/services/game_update_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/env_guard.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_TRUE(Testing::EventuallyTrue([&] { return driver.GetSnapshot().finished; }, 120s));
    const GameUpdateSnapshot snapshot = driver.GetSnapshot();
    EXPECT_EQ(snapshot.phase, GameUpdatePhase::Failed);
    EXPECT_EQ(snapshot.status, "Update failed");
    EXPECT_EQ(snapshot.error, "Could not reach the update server.");
    EXPECT_FALSE(snapshot.succeeded);
    EXPECT_FALSE(snapshot.playReady);
    EXPECT_TRUE(snapshot.clientPath.empty());
    driver.Start();
    EXPECT_EQ(driver.GetSnapshot().error, snapshot.error) << "no second run";
}

}  // namespace
}  // namespace Gloamvale::Launcher
