// A folder of the player's mounted into the install or the user data (a mods
// folder bind-mounted into the game, say) as the built programs meet it: no
// removal of theirs reaches into it. Every mount lives in the test process's
// own mount namespace, so a test that dies leaves none on the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/path_output.h"
#include "tests/support/game_release.h"
#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_payload.h"
#include "tests/support/temp_dir.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;
using Core::FormatQuotedPath;

// The game's builds on loopback, for every install of a test.
class MountedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // First: the namespace is entered while the test process has one thread.
        const PrivateMounts probe;
        if (!probe.usable()) {
            GTEST_SKIP() << probe.why();
        }
        ASSERT_TRUE(host_.running()) << host_.ErrorLog();
    }

    void Publish(const std::string& build) const {
        PublishGameRelease(content_, std::string(Update::CurrentPlatformName()), build,
                           {{"GloamvaleClient.exe", "client of build " + build}, {"data/sectors.txt", "sector map"}});
    }

    TempDir dir_;
    fs::path content_ = dir_ / "content";
    NginxServer host_{content_};
};

// One sandboxed install, run as a player runs the programs.
struct PlayerInstall {
    const NginxServer& host;
    SetupSandbox box{true};

    std::vector<std::string> UserFolders() const {
        return {"LOCALAPPDATA=" + (box.dir / "local").string(), "APPDATA=" + (box.dir / "roaming").string(),
                "USERPROFILE=" + box.dir.path().string(), "HOME=" + box.dir.path().string()};
    }
    static std::vector<std::string> Unset() {
        return {"GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME", "GLOAMVALE_UPDATE_STAGING_DIR",
                "XDG_CACHE_HOME",      "XDG_DATA_HOME",          "XDG_CONFIG_HOME"};
    }
    ProgramRun Setup(const std::vector<std::string>& args) const {
        return RunProgram(box.payload / "GloamvaleSetup.exe", args,
                          {.workingDirectory = box.payload, .setEnv = UserFolders(), .unsetEnv = Unset()});
    }
    ProgramRun GameUpdate() const {
        std::vector<std::string> env = UserFolders();
        env.push_back("GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json"));
        return RunProgram(box.installRoot / "GloamvaleLauncher.exe", {"--game-update"},
                          {.workingDirectory = box.installRoot, .setEnv = std::move(env), .unsetEnv = Unset()});
    }
    std::string Client() const { return ReadFile(box.installRoot / "Game/GloamvaleClient.exe"); }
};

enum class Command { Uninstall, RemoveUserData, GameUpdate, Repair };
enum class Place { Game, Packages, UserData };

struct Case {
    Command command;
    Place place;
    // With a mount there: the exit status, and the line naming it (empty:
    // the run goes on as without one, and the mount stays untouched).
    int mountedExit;
    std::string mountedLine;
};

// The folder `place` names, in the install or the user data.
fs::path PlayersFolder(const SetupSandbox& box, Place place) {
    switch (place) {
        case Place::Game:
            return box.installRoot / "Game" / "mods";
        case Place::Packages:
            return box.installRoot / "Packages" / "mods";
        case Place::UserData:
            break;
    }
    return box.userData / "shots";
}

ProgramRun RunCommand(const PlayerInstall& install, Command command) {
    switch (command) {
        case Command::Uninstall:
            return install.Setup({"--uninstall", "--confirm-uninstall"});
        case Command::RemoveUserData:
            return install.Setup(
                {"--uninstall", "--confirm-uninstall", "--remove-user-data", "--confirm-remove-user-data"});
        case Command::GameUpdate:
            return install.GameUpdate();
        case Command::Repair:
            break;
    }
    return install.Setup({"--repair"});
}

// Whether the command removes a plain folder of the player's at `place`:
// the install's folders go with an uninstall, the game's with the game it
// replaces, the user data only when its removal is confirmed.
bool RemovesPlainFolder(Command command, Place place) {
    switch (command) {
        case Command::Uninstall:
            return place != Place::UserData;
        case Command::RemoveUserData:
            return true;
        case Command::GameUpdate:
            return place == Place::Game;
        case Command::Repair:
            break;
    }
    return false;
}

// Every command over a folder of the player's at each place. Mounted there,
// it keeps every file and is named in one line: an uninstall keeps it,
// removes all else and says the removal was not whole; the game update and
// repair refuse before they change anything, and the installed game stays
// as it was. The game update never clears the packages or the user data,
// and repair never touches the user data: their mounts stay and the run
// goes on. A plain folder there is the install's (or the user data's) and
// goes with it as ever.
TEST_F(MountedFolderTest, NoCommandEmptiesAFolderMountedInTheInstallOrTheUserData) {
    // The refusal names the folder that holds the mount.
    const auto refused = [](const fs::path& folder) {
        return ": another file system is mounted there; unmount it or move it out of the " +
               FormatQuotedPath(folder.parent_path().filename()) + " folder.";
    };
    const auto keptIn = [](const std::string& folder, const std::string& entry) {
        return "Uninstall kept in the " + folder + ": " + FormatQuotedPath(entry) +
               ": another file system is mounted there.";
    };
    const Case cases[] = {
        {Command::Uninstall, Place::Game, 1, keptIn("install folder", "Game/mods")},
        {Command::Uninstall, Place::Packages, 1, keptIn("install folder", "Packages/mods")},
        {Command::Uninstall, Place::UserData, 0, ""},
        {Command::RemoveUserData, Place::Game, 1, keptIn("install folder", "Game/mods")},
        {Command::RemoveUserData, Place::Packages, 1, keptIn("install folder", "Packages/mods")},
        {Command::RemoveUserData, Place::UserData, 1, keptIn("user data folder", "shots")},
        {Command::GameUpdate, Place::Game, 1, "Game update refused the folder "},
        {Command::GameUpdate, Place::Packages, 0, ""},
        {Command::GameUpdate, Place::UserData, 0, ""},
        {Command::Repair, Place::Game, 1, "Repair refused the folder "},
        {Command::Repair, Place::Packages, 1, "Repair refused the folder "},
        {Command::Repair, Place::UserData, 0, ""},
    };
    for (const bool mounted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "command " << static_cast<int>(c.command) << ", place "
                                              << static_cast<int>(c.place) << (mounted ? ", mounted" : ", plain"));
            Publish("180");
            const PlayerInstall install{host_};
            ProgramRun run = install.Setup({"--install", "--no-launch"});
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            run = install.GameUpdate();
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            Publish("181");

            const fs::path documents = install.box.dir / "Documents";
            const fs::path folder = PlayersFolder(install.box, c.place);
            fs::create_directories(mounted ? documents / "sub" : folder / "sub");
            fs::create_directories(folder);
            PrivateMounts mounts;  // undone before the sandbox goes
            if (mounted) {
                ASSERT_TRUE(mounts.Bind(documents, folder));
            }
            WriteFile(folder / "notes.txt", "the player's notes");
            WriteFile(folder / "sub" / "shot.png", "the player's shot");

            run = RunCommand(install, c.command);
            if (!mounted) {
                EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
                EXPECT_EQ(fs::exists(folder), !RemovesPlainFolder(c.command, c.place)) << run.out;
                continue;
            }
            EXPECT_EQ(run.exitCode, c.mountedExit) << run.out << run.err;
            EXPECT_EQ(ReadFile(documents / "notes.txt"), "the player's notes") << run.out;
            EXPECT_EQ(ReadFile(documents / "sub" / "shot.png"), "the player's shot");
            const std::string relative = folder.lexically_relative(install.box.installRoot).generic_string();
            if (c.mountedLine.ends_with("refused the folder ")) {
                EXPECT_NE(run.out.find(c.mountedLine + FormatQuotedPath(folder) + refused(folder)), std::string::npos)
                    << run.out;
                EXPECT_EQ(install.Client(), "client of build 180") << "the installed game stays as it was";
                EXPECT_TRUE(fs::exists(install.box.installRoot / "GloamvaleLauncher.exe"));
            } else if (!c.mountedLine.empty()) {
                EXPECT_NE(run.out.find(c.mountedLine + "\n"), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("Setup uninstall: removal-failed ("), std::string::npos) << run.out;
            }
            if (c.command == Command::GameUpdate && c.place != Place::Game) {
                EXPECT_EQ(install.Client(), "client of build 181") << run.out;
            }
            if (c.mountedExit == 1 && c.place != Place::UserData && c.command != Command::Repair &&
                c.command != Command::GameUpdate) {
                // Everything else of the install went; only the way to the mount stays.
                const fs::path top = *fs::path(relative).begin();
                std::vector<fs::path> expected = {top, top / "mods", top / "mods/notes.txt", top / "mods/sub",
                                                  top / "mods/sub/shot.png"};
                EXPECT_EQ(ListTree(install.box.installRoot), expected);
                EXPECT_NE(run.out.find("install-root=kept-mount"), std::string::npos) << run.out;
            }
        }
    }
}

// An install on a file system of its own installs, updates, repairs and
// uninstalls as any other: below a second disk mounted above it (the
// folder that holds it), and when the install folder is itself a mount
// point (bound onto itself once installed), where the uninstall empties it
// and the mount point stays, named in the summary.
TEST_F(MountedFolderTest, AnInstallOnAFileSystemOfItsOwnWorksAsAnyOther) {
    struct Mount {
        const char* name;
        bool atRoot;
        const char* summary;
    };
    const Mount cases[] = {
        {"a second disk above", false,
         "Setup uninstall: uninstalled (removed=7, install-root=removed, user-data=retained, shortcuts=removed)."},
        {"the install folder itself", true,
         "Setup uninstall: uninstalled (removed=7, install-root=kept-mount, user-data=retained, shortcuts=removed)."},
    };
    for (const Mount& c : cases) {
        SCOPED_TRACE(c.name);
        Publish("180");
        const PlayerInstall install{host_};
        PrivateMounts mounts;
        const fs::path disk = install.box.installRoot.parent_path();
        if (!c.atRoot) {
            fs::create_directories(disk);
            ASSERT_TRUE(mounts.Tmpfs(disk));
        }
        ProgramRun run = install.Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        run = install.GameUpdate();
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        if (c.atRoot) {
            ASSERT_TRUE(mounts.Bind(install.box.installRoot, install.box.installRoot));
        }
        Publish("181");
        run = install.GameUpdate();
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(install.Client(), "client of build 181");
        run = install.Setup({"--repair"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

        run = install.Setup({"--uninstall", "--confirm-uninstall"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        EXPECT_EQ(ListTree(install.box.installRoot), std::vector<fs::path>{});
        EXPECT_EQ(fs::exists(install.box.installRoot), c.atRoot);
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
