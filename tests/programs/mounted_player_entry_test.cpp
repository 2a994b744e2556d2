// A player on an ordinary account, whose install root (an admin) mounts
// folders and files of the player's into: one onto a folder the game
// update's unpacking has just made, while it runs; a file bound over a file
// of the game or over a file setup tracks. The programs run as the player;
// the mounts live in the test process's own mount namespace, which the
// programs it starts share. No byte of the player's mounted entries changes,
// and every program names the entry in its one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/path_output.h"
#include "tests/support/game_release.h"
#include "tests/support/nginx_server.h"
#include "tests/support/player_account.h"
#include "tests/support/player_session.h"
#include "tests/support/private_mounts.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;
using Core::FormatQuotedPath;

constexpr const char* kPlayerManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";
constexpr const char* kMountedRemedy = ": another file system is mounted there; unmount it";

// The launcher built with the step hook that stops it once the entry
// GLOAMVALE_TEST_PAUSE_AT names exists while it unpacks the game.
fs::path PausedLauncher() {
    return BuiltProgram("GloamvaleLauncher.exe").parent_path().parent_path() / "tools" / "paused" /
           "GloamvaleLauncher.exe";
}

// The player's files, each with its bytes, below one folder of theirs.
struct PlayersFiles {
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> files;

    void Write() const {
        fs::create_directories(folder);
        ASSERT_TRUE(GiveToPlayer(folder, 0755));
        for (const auto& [name, bytes] : files) {
            WriteFile(folder / name, bytes);
            ASSERT_TRUE(GiveToPlayer(folder / name, 0644));
        }
    }
    // Every file as it was, and nothing else there.
    void ExpectUnchanged() const {
        EXPECT_EQ(ListTree(folder).size(), files.size()) << folder;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(ReadFile(folder / name), bytes) << name;
        }
    }
};

class MountedPlayerEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // First: the namespace is entered while the test process has one thread.
        const PrivateMounts probe;
        if (!probe.usable()) {
            GTEST_SKIP() << probe.why();
        }
        ASSERT_TRUE(PlayerIdsUnused()) << "the id pair " << kPlayerUid << ":" << kPlayerGid << " is in use here";
        ASSERT_TRUE(host_.running());
        ASSERT_TRUE(LayOutPlayerSession(box_.path()));
        Publish("180", {{"build.txt", "180"}});
        ProgramRun run = Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        run = GameUpdate();
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        ASSERT_EQ(Client(), "client of build 180");
    }

    void Publish(const std::string& build, std::vector<VdpSourceFile> files) const {
        files.insert(files.begin(), {"GloamvaleClient.exe", "client of build " + build});
        PublishGameRelease(content_.path(), std::string(Update::CurrentPlatformName()), build, files);
    }

    // The player's session, its releases from the test's host.
    ProgramOptions AsPlayer() const {
        ProgramOptions options = PlayerSessionOptions(box_.path());
        options.setEnv.push_back(std::string("GLOAMVALE_TEST_MANIFEST_URL=") + host_.Url(kPlayerManifestPath));
        options.unsetEnv.insert(
            options.unsetEnv.end(),
            {"GLOAMVALE_TEST_PAUSE_AT", "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS", "DISPLAY", "WAYLAND_DISPLAY"});
        return options;
    }
    ProgramRun Setup(const std::vector<std::string>& args) const {
        return RunProgram(payload_ / "GloamvaleSetup.exe", args, AsPlayer());
    }
    ProgramRun GameUpdate() const {
        return RunProgram(installRoot_ / "GloamvaleLauncher.exe", {"--game-update"}, AsPlayer());
    }
    std::string Client() const { return ReadFile(installRoot_ / "Game" / "GloamvaleClient.exe"); }

    // The installed launcher's "--game-update" as the player, run by the
    // launcher with the pausing hook in its place, which stops once `at`
    // (below the install) exists; `whileStopped` runs then, and the run goes
    // on to its end.
    ProgramRun GameUpdateStoppedAt(const std::string& at, std::function<void()> whileStopped) const {
        fs::copy_file(PausedLauncher(), installRoot_ / "GloamvaleLauncher.exe", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(GiveToPlayer(installRoot_ / "GloamvaleLauncher.exe", 0755));
        ProgramOptions options = AsPlayer();
        options.setEnv.push_back("GLOAMVALE_TEST_PAUSE_AT=" + at);
        options.whileStopped = std::move(whileStopped);
        return RunProgram(installRoot_ / "GloamvaleLauncher.exe", {"--game-update"}, options);
    }

    TempDir box_{"gloamvale-player-mounts"};
    fs::path home_ = box_ / "home";
    fs::path local_ = home_ / ".local" / "share";
    fs::path payload_ = box_ / "payload";
    fs::path installRoot_ = local_ / "Gloamvale";
    TempDir content_{"gloamvale-content"};
    NginxServer host_{content_.path()};
};

// Root binds the player's mods folder (two names of which the package has
// too) onto "Game.pending/mods" as soon as the unpacking of a package of
// 3,000 mods has made it: the update writes nothing into it, fails naming
// the folder, and the installed game stays as it was. The next update,
// the mount still there, refuses it up front; once unmounted, it goes in.
TEST_F(MountedPlayerEntryTest, TheUnpackingWritesNothingIntoAFolderMountedWhileItRuns) {
    std::vector<VdpSourceFile> mods;
    for (int i = 1; i <= 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "mods/f%04d", i);
        mods.push_back({name, "package file " + std::to_string(i)});
    }
    Publish("181", mods);
    const PlayersFiles players{
        home_ / "src" / "MODS",
        {{"f2999", "the player's f2999"}, {"f3000", "the player's f3000"}, {"player.txt", "the player's notes"}}};
    players.Write();
    const fs::path mountPoint = installRoot_ / "Game.pending" / "mods";
    {
        PrivateMounts mounts;
        ProgramRun run =
            GameUpdateStoppedAt("Game.pending/mods", [&] { ASSERT_TRUE(mounts.Bind(players.folder, mountPoint)); });
        ASSERT_TRUE(run.stopped) << run.out;
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("finished: succeeded=false"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Could not unpack the game files: " + FormatQuotedPath(mountPoint) + kMountedRemedy),
                  std::string::npos)
            << run.out;
        players.ExpectUnchanged();
        EXPECT_EQ(Client(), "client of build 180");
        EXPECT_FALSE(fs::exists(installRoot_ / "Game" / "mods"));

        run = GameUpdate();
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("Game update refused the folder " + FormatQuotedPath(mountPoint) + kMountedRemedy),
                  std::string::npos)
            << run.out;
        players.ExpectUnchanged();
        EXPECT_EQ(Client(), "client of build 180");
    }
    const ProgramRun run = GameUpdate();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Client(), "client of build 181");
    EXPECT_EQ(ReadFile(installRoot_ / "Game" / "mods" / "f3000"), "package file 3000");
    players.ExpectUnchanged();
}

// A file of the player's bound over a file of the install: a file of the
// game, which the update would move aside and remove with the game, or one
// that setup tracks. The update (for the game's file) and repair refuse
// before they change anything, naming the file; uninstall keeps it, names it
// as it names a mounted folder, and removes everything else it tracks.
TEST_F(MountedPlayerEntryTest, AFileBoundOverAFileOfTheInstallIsRefusedOrKeptByName) {
    struct Case {
        const char* entry;  // below the install folder
        bool game;          // a file the game update clears
    };
    const Case cases[] = {
        {"Game/build.txt", true},
        {"GloamvaleLauncher.exe.sig", false},
        {"config/launcher.json", false},
        {"install_manifest.json", false},
    };
    Publish("181", {{"build.txt", "181"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const PlayersFiles players{home_ / "notes" / fs::path(c.entry).filename(),
                                   {{"notes.txt", "the player's notes"}}};
        players.Write();
        const fs::path target = installRoot_ / c.entry;
        {
            PrivateMounts mounts;
            ASSERT_TRUE(mounts.Bind(players.folder / "notes.txt", target));

            if (c.game) {
                const ProgramRun run = GameUpdate();
                EXPECT_EQ(run.exitCode, 1) << run.out;
                EXPECT_NE(run.out.find("Game update refused the file " + FormatQuotedPath(target) + kMountedRemedy),
                          std::string::npos)
                    << run.out;
                EXPECT_EQ(Client(), "client of build 180") << "the installed game stays";
                EXPECT_FALSE(fs::exists(installRoot_ / "Game.previous"));
            }
            ProgramRun run = Setup({"--repair"});
            EXPECT_NE(run.exitCode, 0) << run.out;
            EXPECT_NE(run.out.find("Repair refused the file " + FormatQuotedPath(target) + kMountedRemedy),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("Setup repair: install-unavailable (inspected=0, restored=0"), std::string::npos)
                << run.out;

            run = Setup({"--uninstall", "--confirm-uninstall"});
            EXPECT_EQ(run.exitCode, 1) << run.out;
            EXPECT_NE(run.out.find("Uninstall kept in the install folder: " + FormatQuotedPath(c.entry) +
                                   ": another file system is mounted there.\n"),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("Device or resource busy"), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(installRoot_ / "GloamvaleUpdater.exe")) << "all else it tracks goes";
            EXPECT_EQ(ReadFile(target), "the player's notes") << "still mounted there";
            players.ExpectUnchanged();
        }
        // The next case starts from a fresh install.
        fs::remove_all(installRoot_);
        ProgramRun run = Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        Publish("180", {{"build.txt", "180"}});
        run = GameUpdate();
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        Publish("181", {{"build.txt", "181"}});
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
