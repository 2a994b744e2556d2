/*
 * Checks the launcher window configuration from its pure parts up to the whole. ApplyUiFrame is
 * driven through a table of probe and snapshot cases, and RunUiFrame through a scripted update
 * whose start throws. The dev marker and remembered e-mail helpers run on temporary folders, two
 * of those tests only as root. The fixture then points the environment at a sandbox, an account
 * service double and a refusing port, so CreateLauncherGuiConfig and its callbacks run end to end:
 * only a successful sign-in starts the game update, and the account callbacks reach their paths
 * without throwing.
 */
#include "apps/launcher/launcher_gui_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/os/unique_fd.h"
#include "tests/support/account_service_double.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

using Platform::LauncherUiState;

TEST(LauncherUiFrame, MirrorsTheProbeAndTheDriver) {
    // Each case pairs one input to ApplyUiFrame with the window state it must leave. The fields
    // after the comment are expectations, and updateFailure defaults to empty, so only the failing
    // cases spell it out.
    struct Case {
        const char* name;
        ServiceStatus status;
        bool started;
        GameUpdateSnapshot snapshot;
        bool tokenHeld;
        // expected
        std::string serviceStatus;
        std::string downloadStatus;
        std::uint64_t totalBytes;
        bool downloading;
        bool ready;
        std::string updateFailure = {};
    };
    // A download in progress with 10 bytes received and no total yet; the case that uses it
    // expects totalBytes to stay at initial.totalBytes.
    GameUpdateSnapshot running;
    running.phase = GameUpdatePhase::Downloading;
    running.status = "Downloading game";
    running.bytesReceived = 10;
    running.bytesTotal = 0;  // not announced yet: the window keeps its value
    // Finished, succeeded and play-ready with 500 of 500 bytes. Whether PLAY is offered then
    // depends only on tokenHeld, as the two "ready" cases show.
    GameUpdateSnapshot ready;
    ready.status = "Ready to play";
    ready.bytesReceived = 500;
    ready.bytesTotal = 500;
    ready.finished = true;
    ready.succeeded = true;
    ready.playReady = true;
    // A current game being checked and unpacked: nothing is downloaded.
    GameUpdateSnapshot checking;
    checking.phase = GameUpdatePhase::PreparingDownload;
    checking.status = std::string(kPreparingGameFilesStatus);
    // Finished without playReady. Its error is expected in updateFailure, while downloadStatus
    // takes the status text.
    GameUpdateSnapshot failed;
    failed.phase = GameUpdatePhase::Failed;
    failed.status = "Update failed";
    failed.error = "Could not reach the update server.";
    failed.finished = true;
    // An update that could not run beside a game that is installed and
    // verifies: the failure shows and PLAY stays.
    GameUpdateSnapshot failedBesideAGame = failed;
    failedBesideAGame.error = "The game download failed. down";
    failedBesideAGame.playReady = true;
    failedBesideAGame.clientPath = "Game/GloamvaleClient.exe";

    // A default state supplies the expected values for every field a case must leave alone, so the
    // table follows LauncherUiState's defaults instead of fixing them.
    const LauncherUiState initial;
    // The braces give hasResult, then the account flag, then the game server flag, as the expected
    // texts show. In the first three cases the driver is not started, so the download fields keep
    // their defaults even when "both offline" passes the running snapshot. The "unpacking" case
    // expects totalBytes 0 while still downloading. "Ready without a token" turns the status into
    // "Sign in required" and withholds PLAY. "Failed beside a playable game" keeps PLAY while
    // showing the failure.
    const std::vector<Case> cases = {
        {"no probe answer yet, driver not started", {}, false, {}, false, "Checking services...",
         initial.downloadStatus, initial.totalBytes, initial.downloading, initial.readyToLaunch},
        {"both online", {true, true, true}, false, {}, false, "Account: online    Game server: online",
         initial.downloadStatus, initial.totalBytes, initial.downloading, initial.readyToLaunch},
        {"both offline", {true, false, false}, false, running, true, "Account: offline    Game server: offline",
         initial.downloadStatus, initial.totalBytes, initial.downloading, initial.readyToLaunch},
        {"download without a size", {true, true, false}, true, running, true,
         "Account: online    Game server: offline", "Downloading game", initial.totalBytes, true, false},
        {"unpacking a current game", {true, true, true}, true, checking, true,
         "Account: online    Game server: online", "Preparing game files...", 0, true, false},
        {"ready with a token", {true, true, true}, true, ready, true, "Account: online    Game server: online",
         "Ready to play", 500, false, true},
        {"ready without a token", {true, true, true}, true, ready, false, "Account: online    Game server: online",
         "Sign in required", 500, false, false},
        {"failed", {true, true, true}, true, failed, true, "Account: online    Game server: online",
         "Update failed", initial.totalBytes, false, false, "Could not reach the update server."},
        {"failed beside a playable game", {true, true, true}, true, failedBesideAGame, true,
         "Account: online    Game server: online", "Update failed", initial.totalBytes, false, true,
         "The game download failed. down"},
    };
    // Each case gets a fresh state, so no case sees what an earlier one left behind.
    for (const Case& c : cases) {
        LauncherUiState state;
        ApplyUiFrame(state, c.status, c.started, c.snapshot, c.tokenHeld);
        EXPECT_EQ(state.serviceStatus, c.serviceStatus) << c.name;
        EXPECT_EQ(state.downloadStatus, c.downloadStatus) << c.name;
        EXPECT_EQ(state.totalBytes, c.totalBytes) << c.name;
        EXPECT_EQ(state.downloading, c.downloading) << c.name;
        EXPECT_EQ(state.readyToLaunch, c.ready) << c.name;
        EXPECT_EQ(state.updateFailure, c.updateFailure) << c.name;
        // The online flags are compared only when the probe answered; the next test covers a
        // missing answer.
        if (c.status.hasResult) {
            EXPECT_EQ(state.accountOnline, c.status.accountOnline) << c.name;
            EXPECT_EQ(state.gameServerOnline, c.status.gameServerOnline) << c.name;
        }
    }
}

TEST(LauncherUiFrame, WithoutAProbeAnswerTheOnlineFlagsStayAsTheyWere) {
    // The two flags are preset to opposite values, so an overwrite in either direction would show.
    // A default ServiceStatus carries no result.
    LauncherUiState state;
    state.accountOnline = false;
    state.gameServerOnline = true;
    ApplyUiFrame(state, ServiceStatus{}, false, {}, false);
    EXPECT_FALSE(state.accountOnline);
    EXPECT_TRUE(state.gameServerOnline);
}

// The worker thread cannot be created: the start throws and, as with the
// real driver, the run counts as started from then on with an idle snapshot.
TEST(LauncherUiFrame, AnUpdateThatCannotStartShowsItsFailureOnEveryFrame) {
    // The start counts itself and marks the run started before throwing, so isStarted reports true
    // afterwards, as the test's comment describes.
    int starts = 0;
    bool started = false;
    UiFrameUpdate update{[&] {
                             ++starts;
                             started = true;
                             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                         },
                         [&] { return started; }, [] { return GameUpdateSnapshot{}; }};
    LauncherUiState state;
    // Without a sign-in held, the frame must not call start.
    RunUiFrame(state, {}, false, false, update);
    EXPECT_EQ(starts, 0) << "no start before a sign-in";
    // Three signed-in frames: only the first tries the start, and each one shows "Update failed"
    // with neither download nor PLAY. The count checked after the loop proves there was no retry.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        RunUiFrame(state, {true, true, true}, true, true, update);
        EXPECT_EQ(state.downloadStatus, "Update failed");
        EXPECT_FALSE(state.downloading);
        EXPECT_FALSE(state.readyToLaunch);
        EXPECT_EQ(state.serviceStatus, "Account: online    Game server: online");
    }
    EXPECT_EQ(starts, 1);
}

TEST(LauncherDevMarker, AnyEntryCountsAndNothingElse) {
    // An empty file, a directory and a dangling link each count as the marker, so only the entry's
    // presence matters. A folder that does not exist reads false rather than failing.
    Testing::TempDir dir;
    EXPECT_FALSE(HasDevMarkerIn(dir.path()));
    Testing::WriteFile(dir / kDevMarkerName, "");
    EXPECT_TRUE(HasDevMarkerIn(dir.path()));
    std::filesystem::remove(dir / kDevMarkerName);
    std::filesystem::create_directory(dir / kDevMarkerName);
    EXPECT_TRUE(HasDevMarkerIn(dir.path()));
    std::filesystem::remove(dir / kDevMarkerName);
    // The link points at nothing; it still counts, so the check looks at the entry itself and does
    // not follow it.
    std::filesystem::create_symlink(dir / "nowhere", dir / kDevMarkerName);
    EXPECT_TRUE(HasDevMarkerIn(dir.path()));
    EXPECT_FALSE(HasDevMarkerIn(dir / "missing-folder"));
}

TEST(LauncherRememberedEmail, ReadsTheFirstLineWritesOwnerOnlyWithoutLineEndAndForgets) {
    Testing::TempDir dir;
    const auto path = dir / "Gloamvale" / "remember_email.txt";
    // Neither the file nor its folder exists yet: the read gives "" rather than an error.
    EXPECT_EQ(ReadRememberedEmail(path), "");

    Testing::WriteFile(path, "first@example.com\nsecond@example.com\n");
    // Only the first line comes back, without its line end.
    EXPECT_EQ(ReadRememberedEmail(path), "first@example.com");

    // The folder is removed first, so RememberEmailAt has to create the missing folder on its own.
    std::filesystem::remove_all(dir / "Gloamvale");
    RememberEmailAt(path, "pilot@example.com", true);
    EXPECT_EQ(Testing::ReadFile(path), "pilot@example.com");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Forgetting deletes the file, and remembering an empty address deletes it too, so an empty
    // address is never stored.
    RememberEmailAt(path, "pilot@example.com", false);
    EXPECT_FALSE(std::filesystem::exists(path));
    RememberEmailAt(path, "other@example.com", true);
    RememberEmailAt(path, "", true);
    EXPECT_FALSE(std::filesystem::exists(path));
    RememberEmailAt(path, "", false);  // nothing to delete: no error
}

// The remembered address is per-user data: root with a player's folders
// leaves no folder of its own there and removes nothing of the player's, and
// the player writes nothing into a folder root left.
TEST(LauncherRememberedEmail, AFolderOfAnotherAccountIsNeitherWrittenNorEmptied) {
    // The test acts as a second account, which only root can do.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second account needs root";
    }
    Testing::TempDir dir;
    // Opens the temporary folder to other accounts so the player's run below can reach the folders
    // under it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto players = dir / "players";
    std::filesystem::create_directory(players);
    ASSERT_TRUE(Testing::GiveToPlayer(players, 0775));
    // Root writing into the player's folder must leave no Gloamvale folder of its own behind.
    RememberEmailAt(players / "Gloamvale" / "remember_email.txt", "root@example.com", true);
    EXPECT_FALSE(std::filesystem::exists(players / "Gloamvale"));

    // The Kept folder and file belong to the player and are closed to others; forgetting as root
    // must leave the file's contents as they were.
    const auto kept = players / "Kept" / "remember_email.txt";
    Testing::WriteFile(kept, "player@example.com");
    ASSERT_TRUE(Testing::GiveToPlayer(kept.parent_path(), 0700));
    ASSERT_TRUE(Testing::GiveToPlayer(kept, 0600));
    RememberEmailAt(kept, "", false);
    EXPECT_EQ(Testing::ReadFile(kept), "player@example.com");

    // A folder root creates and keeps; the player's run must put nothing in it, yet must still
    // update its own Kept file.
    const auto roots = players / "RootsLeftover";
    std::filesystem::create_directory(roots);
    ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
    EXPECT_EQ(Testing::RunAsPlayer(002,
                                   [&] {
                                       RememberEmailAt(roots / "remember_email.txt", "player@example.com", true);
                                       RememberEmailAt(kept, "player@example.com", true);
                                       return 0;
                                   }),
              0);
    EXPECT_TRUE(std::filesystem::is_empty(roots));
    EXPECT_EQ(Testing::ReadFile(kept), "player@example.com") << "the player's own folder still takes it";
}

// The whole configuration against an account service double: the texts, the
// remembered e-mail, and the callbacks' shared session.
class LauncherGuiConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Local app data and the cache go into the sandbox, the account API to the double, and the
        // game server to loopback. The manifest goes to the refusing port, so any update that
        // starts ends in failure. The product name is unset, so the surrounding environment cannot
        // feed a value into the expected texts.
        env.Set("LOCALAPPDATA", (sandbox / "local").string());
        env.Set("GLOAMVALE_CACHE_DIR", (sandbox / "cache").string());
        env.Set("GLOAMVALE_API_BASE_URL", account.baseUrl());
        env.Set("GLOAMVALE_GAME_SERVER_HOST", "127.0.0.1");
        env.Set("GLOAMVALE_TEST_MANIFEST_URL", refusing.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
        env.Unset("GLOAMVALE_PRODUCT_NAME");
    }

    Testing::TempDir sandbox;
    Testing::EnvGuard env;
    Testing::AccountServiceDouble account;
    Testing::RefusingPort refusing;
};

TEST_F(LauncherGuiConfigTest, FillsTheLauncherTexts) {
    // The file has a second line; the config must keep only the first.
    Testing::WriteFile(sandbox / "local" / "Gloamvale" / "remember_email.txt", "pilot@example.com\nrest");
    const Platform::LauncherWindowConfig config = CreateLauncherGuiConfig();
    // The version line and news are compared as whole strings, so any change to these texts must
    // change these expectations too.
    EXPECT_EQ(config.versionLine, "Launcher 0.1.0-dev  -  build 172  -  Phase 0.11.22.1");
    ASSERT_EQ(config.news.size(), 2u);
    EXPECT_EQ(config.news[0].title, "Phase 0.11.22.1 - first ship flight");
    EXPECT_EQ(config.news[0].body, "Fly the starter scout in a live sector.");
    EXPECT_EQ(config.news[1].title, "Closed beta signups are open");
    EXPECT_EQ(config.news[1].body, "Welcome aboard, pilot.");
    EXPECT_EQ(config.rememberedEmail, "pilot@example.com");
    EXPECT_EQ(config.serverHost, "127.0.0.1");
    EXPECT_FALSE(config.simulateDownload);
    // An empty std::function converts to false, so this checks that every callback slot is bound.
    EXPECT_TRUE(config.onLogin && config.onCreateAccount && config.onResendVerification && config.onVerifyEmail &&
                config.onRequestPasswordReset && config.onCompletePasswordReset && config.onPlay && config.onFrame &&
                config.onRememberEmail);
}

// The window start reads the remembered e-mail only from the file itself: a
// link there is not followed, a FIFO is neither waited on (no writer) nor
// read (a writer holding it open with a line in it), and a file longer than
// any address holds none.
TEST_F(LauncherGuiConfigTest, TheRememberedEmailIsOnlyTheFileItself) {
    // Each case plants one kind of entry at the path the config reads. The entry is removed
    // afterwards, so the next case starts clean.
    const std::filesystem::path remembered = sandbox / "local" / "Gloamvale" / "remember_email.txt";
    Testing::WriteFile(sandbox / "elsewhere.txt", "elsewhere@example.com\n");
    // Declared outside the cases, so the FIFO's open end outlives the plant and is still open
    // while the config reads.
    Core::Os::UniqueFd writer;
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"link", [&] { std::filesystem::create_symlink(sandbox / "elsewhere.txt", remembered); }},
        {"fifo without a writer", [&] { ASSERT_EQ(::mkfifo(remembered.c_str(), 0600), 0); }},
        {"fifo with a line waiting",
         [&] {
             ASSERT_EQ(::mkfifo(remembered.c_str(), 0600), 0);
             // Opened for reading and writing, so the open does not wait for another end; the
             // 20-byte line then sits in the FIFO.
             writer = Core::Os::UniqueFd(::open(remembered.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
             ASSERT_TRUE(writer);
             ASSERT_EQ(::write(writer.get(), "planted@example.com\n", 20), 20);
         }},
        {"longer than any address",
         [&] { Testing::WriteFile(remembered, std::string(kMaxRememberedEmailBytes + 1, 'a')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(remembered.parent_path());
        c.plant();
        // Each plant must give an empty address, and the call must return at all: a read that
        // waited on the FIFO would hang here.
        EXPECT_EQ(CreateLauncherGuiConfig().rememberedEmail, "");
        std::filesystem::remove(remembered);
    }
}

TEST_F(LauncherGuiConfigTest, OnlyASuccessfulSignInStartsTheGameUpdate) {
    Platform::LauncherWindowConfig config = CreateLauncherGuiConfig();
    LauncherUiState state;
    // The default text is kept, so the frames after a refused sign-in can be shown to leave it
    // alone.
    const std::string untouched = state.downloadStatus;

    // The 401 refuses the sign-in, so no session is held and the five frames after it must not
    // start the driver.
    account.Answer("/api/auth/login", {401, R"({"status":"invalid-credentials"})", {}});
    const Platform::LauncherLoginOutcome refused = config.onLogin("pilot@example.com", "Silver Meadows 73", false);
    EXPECT_FALSE(refused.success);
    for (int frame = 0; frame < 5; ++frame) {
        config.onFrame(state, 1.0 / 60.0);
    }
    EXPECT_EQ(state.downloadStatus, untouched) << "no session: the driver must not start";

    // A 200 with a session body makes the sign-in succeed; the next frame starts the update.
    account.Answer("/api/auth/login", {200, Testing::AccountSessionBody("session-1", "token-1"), {}});
    const Platform::LauncherLoginOutcome accepted = config.onLogin("pilot@example.com", "Silver Meadows 73", false);
    EXPECT_TRUE(accepted.success) << accepted.message;

    // The content host refuses: the started update ends in its failure text.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        config.onFrame(state, 1.0 / 60.0);
    } while (state.downloadStatus != "Update failed" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(state.downloadStatus, "Update failed");
    EXPECT_FALSE(state.downloading);
    EXPECT_FALSE(state.readyToLaunch);
}

TEST_F(LauncherGuiConfigTest, AccountCallbacksPostToTheirPathsAndNeverThrow) {
    Platform::LauncherWindowConfig config = CreateLauncherGuiConfig();
    // Each account endpoint is answered with its own success status before any callback runs.
    account.Answer("/api/auth/register", {200, R"({"status":"verification-required"})", {}});
    account.Answer("/api/auth/request-verification", {200, R"({"status":"verification-sent"})", {}});
    account.Answer("/api/auth/verify-email", {200, R"({"status":"email-verified"})", {}});
    account.Answer("/api/auth/request-reset", {200, R"({"status":"reset-sent"})", {}});
    account.Answer("/api/auth/reset", {200, R"({"status":"password-reset"})", {}});

    // The outcomes are not examined; the test needs only that each callback returns and sends its
    // request.
    config.onCreateAccount("pilot@example.com", "Pilot", "Silver Meadows 73", "Silver Meadows 73");
    config.onResendVerification("pilot@example.com");
    config.onVerifyEmail("verification-token-1234");
    config.onRequestPasswordReset("pilot@example.com");
    config.onCompletePasswordReset("reset-token-1234", "Silver Meadows 73", "Silver Meadows 73");
    // Half a character left by a Backspace: a finding, not an exception.
    const auto outcome = config.onLogin("pilot@example.com\xC3", "Silver Meadows 73", false);
    EXPECT_FALSE(outcome.success);

    std::vector<std::string> paths;
    // Only POST requests are collected, in the order the double received them, and they must match
    // the order of the calls above.
    for (const Testing::ScriptedRequest& request : account.requests()) {
        if (request.method == "POST") {
            paths.push_back(request.target);
        }
    }
    const std::vector<std::string> expected = {"/api/auth/register", "/api/auth/request-verification",
                                               "/api/auth/verify-email", "/api/auth/request-reset",
                                               "/api/auth/reset"};
    EXPECT_EQ(paths, expected);
}

}  // namespace
}  // namespace Gloamvale::Launcher
