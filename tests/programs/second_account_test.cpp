// The suite as a player on an ordinary desktop account runs it: a non-root
// account whose group is its own private group (an id pair no account uses,
// no supplementary group), umask 002, and per-user folders its group may
// write, as Debian, Ubuntu and Fedora leave them. Every step ends as it does
// for root. The programs run from folders that account owns.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/install_folder_names.h"
#include "core/os/closed_to_others.h"
#include "core/os/lock_file.h"
#include "tests/support/account_database.h"
#include "tests/support/game_release.h"
#include "tests/support/held_folder.h"
#include "tests/support/nginx_server.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/player_account.h"
#include "tests/support/player_session.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_payload.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

// The variables that could point a program's per-user folders elsewhere.
std::vector<std::string> PerUserVariables() {
    return {"LOCALAPPDATA",        "APPDATA",         "USERPROFILE",  "XDG_DATA_HOME",
            "XDG_CONFIG_HOME",     "XDG_CACHE_HOME",  "GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME",
            "GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_TEST_CRASH_STEP", "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"};
}

struct stat Stat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

class SecondAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "running the programs as a second account needs root";
        }
        ASSERT_TRUE(PlayerIdsUnused()) << "the id pair " << kPlayerUid << ":" << kPlayerGid << " is in use here";
        LayOutPlayerSession(box_.path());
    }

    static void Give(const fs::path& path, mode_t mode) { ASSERT_TRUE(GiveToPlayer(path, mode)) << path; }

    // Runs one of the programs as the player, from the player's home, with
    // only HOME and the runtime folder naming the per-user folders.
    ProgramRun AsPlayer(const fs::path& program, const std::vector<std::string>& args,
                        std::vector<std::string> extraEnv = {}, std::string input = {}) const {
        ProgramOptions options;
        options.workingDirectory = home_;
        options.setEnv = {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + runtime_.string(), "USER=player",
                          "LOGNAME=player"};
        options.setEnv.insert(options.setEnv.end(), extraEnv.begin(), extraEnv.end());
        options.unsetEnv = PerUserVariables();
        // No display: a launcher window started at the end of an update fails at once.
        options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
        options.input = std::move(input);
        options.account = ProgramOptions::Account{kPlayerUid, kPlayerGid, playerGroups_};
        options.umask = playerUmask_;
        return RunProgram(program, args, options);
    }

    ProgramRun Setup(const std::vector<std::string>& args, std::string input = {}) const {
        return AsPlayer(payload_ / "GloamvaleSetup.exe", args, {}, std::move(input));
    }
    ProgramRun Launcher(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) const {
        return AsPlayer(installRoot_ / "GloamvaleLauncher.exe", args, std::move(extraEnv));
    }

    TempDir box_{"gloamvale-player"};
    fs::path home_ = box_ / "home";
    fs::path local_ = home_ / ".local" / "share";
    fs::path runtime_ = box_ / "runtime";
    fs::path payload_ = box_ / "payload";
    fs::path installRoot_ = local_ / "Gloamvale";
    std::vector<gid_t> playerGroups_;  // the shared groups the player is a member of
    mode_t playerUmask_ = 002;
};

TEST_F(SecondAccountTest, InstallHandoffLogsDiagnosticsGameUpdateAndUninstallAsAPlayer) {
    ProgramRun run = Setup({"--install", "--no-launch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Setup first install: installed (pending=ready, payload=verified, manifest=written, "
                           "activated=yes, shortcut=created, launcher=not-started). Setup first install validated\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Stat(installRoot_ / "GloamvaleLauncher.exe").st_uid, kPlayerUid);

    // The handoff folder below the group-writable per-user folders.
    run = Launcher({"--session-handoff-smoke"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("status=handoff-ready, payload-written=yes, owner-private=yes"), std::string::npos)
        << run.out;
    const struct stat handoff = Stat(installRoot_ / "SessionHandoff");
    EXPECT_EQ(handoff.st_uid, kPlayerUid);
    EXPECT_EQ(handoff.st_mode & 07777, 0700u);

    // The logs of the diagnostics run go to files, not to standard error only.
    run = Launcher({"--collect-diagnostics"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("Logging to standard error only"), std::string::npos) << run.err;
    std::vector<fs::path> logs;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(home_ / "artifacts" / "logs" / "GloamvaleLauncher")) {
        if (entry.path().extension() == ".log") {
            logs.push_back(entry.path());
        }
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(Stat(logs[0]).st_uid, kPlayerUid);
    EXPECT_EQ(Stat(logs[0]).st_mode & 07777, 0600u);
    EXPECT_NE(ReadFile(logs[0]).find("diagnostics collection requested"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(home_ / "artifacts" / "diagnostics" / "gloamvale_launcher_diagnostics.zip"));

    // A game update against the content host, into the player's install.
    const TempDir content("gloamvale-content");
    PublishGameRelease(content.path(), std::string(Update::CurrentPlatformName()), "180",
                       {{"GloamvaleClient.exe", "client of build 180"}, {"data/sectors.txt", "sector map"}});
    const NginxServer host(content.path());
    ASSERT_TRUE(host.running());
    // A folder the update writes that the player's private group may write,
    // as "mkdir" leaves it under umask 002, is the player's alone: used as
    // it is. The folders the update makes are the player's, with their mode.
    fs::create_directory(installRoot_ / "Packages");
    Give(installRoot_ / "Packages", 0775);
    run = Launcher({"--game-update"},
                   {"GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("finished: succeeded=true play-ready=true"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(installRoot_ / "Game" / "GloamvaleClient.exe"), "client of build 180");
    EXPECT_EQ(Stat(installRoot_ / "Game" / "GloamvaleClient.exe").st_uid, kPlayerUid);
    EXPECT_EQ(Stat(installRoot_ / "Packages").st_mode & 07777, 0775u);
    for (const char* made : {"Updates", "Updates/Staging", "Updates/Staging/Packages", "Updates/ManifestSnapshots",
                             "Updates/Rollback"}) {
        EXPECT_EQ(Stat(installRoot_ / made).st_uid, kPlayerUid) << made;
        EXPECT_EQ(Stat(installRoot_ / made).st_mode & 07777, 0755u) << made;
    }

    // Root running the player's launcher changes nothing in the player's
    // install: no update is applied, nothing of root's is left there, and
    // the installed build stays playable.
    const std::vector<std::string> before = ListTreeWithOwners(installRoot_);
    const std::vector<std::string> rootEnv = {
        "HOME=" + (box_ / "root-home").string(), "XDG_RUNTIME_DIR=" + (box_ / "root-runtime").string(),
        "GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")};
    for (const char* folder : {"root-home", "root-runtime"}) {
        fs::create_directory(box_ / folder);
        fs::permissions(box_ / folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    run = RunProgram(installRoot_ / "GloamvaleLauncher.exe", {"--launcher-update"},
                     {.workingDirectory = box_ / "root-home", .setEnv = rootEnv, .unsetEnv = PerUserVariables()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nLauncher update refused the folder \"" + box_.path().string() +
                           "\": belongs to another account (" + std::to_string(kPlayerUid) + ").\n"),
              std::string::npos)
        << run.out;
    run = RunProgram(installRoot_ / "GloamvaleLauncher.exe", {"--game-update"},
                     {.workingDirectory = box_ / "root-home", .setEnv = rootEnv, .unsetEnv = PerUserVariables()});
    EXPECT_NE(run.out.find("play-ready=true active-package=" + (installRoot_ / "Game" / "GloamvaleClient.exe").string() +
                           "\nmessage=Game update refused the folder \"" + box_.path().string() +
                           "\": belongs to another account (" + std::to_string(kPlayerUid) + ").\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ListTreeWithOwners(installRoot_), before);

    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("Setup uninstall: uninstalled (", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(installRoot_ / "GloamvaleLauncher.exe"));
}

// A per-user folder whose group other accounts share (nogroup, the primary
// group of "nobody") is writable by another account: the handoff is refused
// there and nothing is written.
TEST_F(SecondAccountTest, AGroupOtherAccountsShareStillRefusesTheHandoff) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    ASSERT_EQ(::chown(local_.c_str(), kPlayerUid, kOtherGid), 0);
    ASSERT_EQ(::chmod(local_.c_str(), 0775), 0);
    const ProgramRun run = Launcher({"--session-handoff-smoke"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("status=payload-write-failed"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(installRoot_ / "SessionHandoff"));
}

// Root ran a program on the player's install and left its own lock file
// there, which the player cannot open: the player's game update and
// uninstall each say in one line whose file it is and to remove it, and do
// nothing else; once it is removed the uninstall runs.
TEST_F(SecondAccountTest, ALockFileRootLeftInThePlayersInstallIsNamedToBeRemoved) {
    ProgramRun run = Setup({"--install", "--no-launch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path lockFile = installRoot_ / Core::InstallFolderNames::kInstallLock;
    {
        const Core::Os::LockFile roots = Testing::TakeLockIn(installRoot_, Core::InstallFolderNames::kInstallLock);
        ASSERT_TRUE(roots.held()) << roots.refusal;
    }
    ASSERT_EQ(Stat(lockFile).st_uid, 0u);
    const std::string line = "The lock file \"" + lockFile.string() +
                             "\" belongs to the account \"root\"; it was not used. Remove it and try again.";

    run = Launcher({"--game-update"}, {"GLOAMVALE_TEST_MANIFEST_URL=https://127.0.0.1:9/none"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nmessage=Could not lock the install folder for the game update. " + line + "\n"),
              std::string::npos)
        << run.out;
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\n" + line + " Uninstall changed nothing.\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(installRoot_ / "GloamvaleLauncher.exe"));

    fs::remove(lockFile);
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(installRoot_));
}

// Root running setup's repair or uninstall on a player's install writes
// nothing there: a root menu entry that starts a launcher the player can
// replace would run the player's code as root, and a lock file of root's
// would stop the player's updates. A link the player put on the path to
// root's own install does not lead root's uninstall there either. The
// player's own repair, uninstall and reinstall still work.
TEST_F(SecondAccountTest, RootsRepairAndUninstallOfAPlayersInstallAreRefused) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    const std::vector<std::string> before = ListTreeWithOwners(installRoot_);
    const TempDir rootApps("gloamvale-root-apps");
    fs::permissions(rootApps.path(), static_cast<fs::perms>(0755));
    fs::create_directory(rootApps / "Gloamvale");
    WriteFile(rootApps / "Gloamvale" / "GloamvaleLauncher.exe", "root's launcher");
    fs::create_directory_symlink(rootApps.path(), home_ / ".local" / "linked");
    ASSERT_EQ(::lchown((home_ / ".local" / "linked").c_str(), kPlayerUid, kPlayerGid), 0);

    fs::create_directory(box_ / "root-home");
    const ProgramOptions asRoot{.workingDirectory = box_ / "root-home",
                                .setEnv = {"HOME=" + (box_ / "root-home").string()},
                                .unsetEnv = PerUserVariables()};
    const fs::path rootMenu = box_ / "root-home" / "Gloamvale.desktop";
    const std::string refused = "refused the folder \"" + box_.path().string() +
                                "\": belongs to another account (" + std::to_string(kPlayerUid) + ").\n";
    ProgramRun run = RunProgram(payload_ / "GloamvaleSetup.exe",
                                {"--repair", "--dir", installRoot_.string(), "--start-menu-shortcut", rootMenu.string()},
                                asRoot);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nRepair " + refused), std::string::npos) << run.out;
    for (const fs::path& root : {installRoot_, home_ / ".local" / "linked" / "Gloamvale"}) {
        run = RunProgram(payload_ / "GloamvaleSetup.exe",
                         {"--uninstall", "--confirm-uninstall", "--dir", root.string(), "--start-menu-shortcut",
                          rootMenu.string(), "--desktop-shortcut-path", (box_ / "root-home" / "desk").string()},
                         asRoot);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\nUninstall " + refused), std::string::npos) << run.out;
    }
    EXPECT_EQ(ListTreeWithOwners(installRoot_), before);
    EXPECT_FALSE(fs::exists(rootMenu));
    EXPECT_EQ(ReadFile(rootApps / "Gloamvale" / "GloamvaleLauncher.exe"), "root's launcher");

    run = Setup({"--repair"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    run = Setup({"--install", "--no-launch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Stat(installRoot_ / "GloamvaleLauncher.exe").st_uid, kPlayerUid);
}

// The player's launcher updates itself in the player's install below per-user
// folders its private group may write (umask 002): the check hands off, the
// updater swaps and proves the new build, and every file stays the player's.
// Reached through a link root made in a folder of root's, the same install
// updates by hand ("--self-update" from the link's path) as well.
TEST_F(SecondAccountTest, APlayerSelfUpdatesThroughPrivateGroupFoldersAndARootsLink) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    const fs::path launcher = installRoot_ / "GloamvaleLauncher.exe";
    const std::string previous = ReadFile(launcher);
    const std::string next = ReadFile(NextBuildLauncher());
    const TempDir content("gloamvale-content");
    PublishLauncherRelease(content.path(), std::string(Update::CurrentPlatformName()), "173", next);
    const NginxServer host(content.path());
    ASSERT_TRUE(host.running());
    ProgramRun run = Launcher(
        {"--launcher-update"},
        {"GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nLauncher self-update apply: applied-and-restarted ("), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(launcher), next);
    EXPECT_EQ(Stat(launcher).st_uid, kPlayerUid);

    // Back to the previous build; the staged launcher and its signed
    // manifest lie in the player's home.
    WriteFile(launcher, previous);
    fs::copy_file(payload_ / "GloamvaleLauncher.exe.sig", launcher.string() + ".sig",
                  fs::copy_options::overwrite_existing);
    const fs::path downloads = home_ / "downloads";
    WriteFile(downloads / "GloamvaleLauncher.exe", next);
    WriteSignatureFile(TestSigningKey(), downloads / "GloamvaleLauncher.exe");
    const fs::path manifest = content / "gloamvale/manifests/dev/launcher_manifest_v1.json";
    fs::copy_file(manifest, downloads / manifest.filename());
    fs::copy_file(manifest.string() + ".sig", downloads / (manifest.filename().string() + ".sig"));
    for (const fs::path& path : {launcher, fs::path(launcher.string() + ".sig"), downloads}) {
        Give(path, path == downloads ? 0775 : 0755);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(downloads)) {
        Give(entry.path(), 0755);
    }
    const TempDir rootLinks("gloamvale-root-links");
    fs::permissions(rootLinks.path(), static_cast<fs::perms>(0755));
    fs::create_directory_symlink(installRoot_, rootLinks / "Gloamvale");
    run = AsPlayer(rootLinks / "Gloamvale" / "GloamvaleLauncher.exe",
                   {"--self-update", "--staged-launcher", (downloads / "GloamvaleLauncher.exe").string(), "--sha256",
                    Sha256Hex(next), "--manifest-file", (downloads / manifest.filename()).string(),
                    "--target-launcher-build", "173", "--skip-final-launch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nLauncher self-update apply: applied-and-restarted ("), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(launcher), next);
    EXPECT_EQ(Stat(launcher).st_uid, kPlayerUid);
    EXPECT_EQ(Stat(installRoot_ / "launcher_self_update_result.json").st_uid, kPlayerUid);
}

// The player's group as the account database describes it: a group that
// lists a friend makes the player's group-writable home writable by another
// account, and setup installs nothing below it; the same folders with a
// private group take the install.
TEST_F(SecondAccountTest, SetupRefusesFoldersAGroupWithASecondMemberMayWrite) {
    const fs::path games = home_ / "Games";
    fs::create_directory(games);
    Give(games, 02775);
    AccountDatabase database{.passwd = "root:x:0:0::/root:/bin/sh\n" + PlayerPasswdLine() +
                                       "friend:x:54322:54322::/nonexistent:/bin/sh\n",
                             .group = "root:x:0:\nfriend:x:54322:\n" + PlayerGroupLine("friend")};
    const fs::path output = runtime_ / "setup.out";
    const auto install = [&] {
        ProgramOptions options;
        options.workingDirectory = home_;
        options.setEnv = {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + runtime_.string()};
        options.unsetEnv = PerUserVariables();
        const ProgramRun run = RunProgram(payload_ / "GloamvaleSetup.exe",
                                          {"--install", "--no-launch", "--dir", (games / "Gloamvale").string(),
                                           "--start-menu-shortcut", (runtime_ / "Gloamvale.desktop").string()},
                                          options);
        std::ofstream(output) << run.out << run.err;
        return run.exitCode;
    };
    EXPECT_EQ(RunWithAccountDatabase(database, kPlayerUid, kPlayerGid, 002, install), 1) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("First install refused the folder \"" + home_.string() +
                                    "\": writable by another account.\n"),
              std::string::npos)
        << ReadFile(output);
    EXPECT_TRUE(fs::is_empty(games));

    database.group = "root:x:0:\nfriend:x:54322:\n" + PlayerGroupLine();
    EXPECT_EQ(RunWithAccountDatabase(database, kPlayerUid, kPlayerGid, 002, install), 0) << ReadFile(output);
    EXPECT_EQ(Stat(games / "Gloamvale" / "GloamvaleLauncher.exe").st_uid, kPlayerUid);
}

// A file the friend (a third account beside the player) makes itself, with
// `mode` whatever its umask.
bool FriendWrites(const fs::path& file, std::string_view bytes, mode_t mode) {
    const OtherAccountProcess writer(kOtherUid, kOtherGid, [&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                             ::fchmod(fd, mode) == 0;
        return ::close(fd) == 0 && written;
    });
    return writer.succeeded();
}

// A link that another account left in a shared sticky folder (as /tmp), and
// may re-point at will, is not followed to the player's folder: setup names
// the link and writes nothing. A link of root's or of the player's own leads
// the install to its folder, and the menu entry, the install manifest and the
// launcher configuration record the folder the walk reached, so that no link
// stands between them and the installed programs.
TEST_F(SecondAccountTest, SetupFollowsNoLinkOfAnotherAccountAndRecordsTheFolderReached) {
    const fs::path shared = box_ / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path games = home_ / "games";
    fs::create_directory(games);
    Give(games, 0755);
    const fs::path friends = shared / "friends";
    {
        const OtherAccountProcess friendsLink(kOtherUid, kOtherGid,
                                              [&] { return ::symlink(games.c_str(), friends.c_str()) == 0; });
        ASSERT_TRUE(friendsLink.succeeded());
    }
    ASSERT_EQ(Stat(friends).st_uid, kOtherUid);
    const std::vector<std::string> before = ListTreeWithOwners(box_.path());
    ProgramRun run = Setup({"--install", "--no-launch", "--dir", (friends / "Gloamvale").string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nFirst install refused the folder \"" + friends.string() + "\": a link.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ListTreeWithOwners(box_.path()), before) << "nothing is written";

    const fs::path installed = games / "Gloamvale";
    const fs::path menu = local_ / "applications" / "Gloamvale" / "Gloamvale.desktop";
    fs::create_directory_symlink(games, shared / "roots");
    fs::create_directory_symlink(games, shared / "players");
    ASSERT_EQ(::lchown((shared / "players").c_str(), kPlayerUid, kPlayerGid), 0);
    for (const fs::path& link : {shared / "roots", shared / "players"}) {
        SCOPED_TRACE(link);
        run = Setup({"--install", "--no-launch", "--dir", (link / "Gloamvale").string()});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::string entry = ReadFile(menu);
        EXPECT_NE(entry.find("\nPath=" + installed.string() + "\n"), std::string::npos) << entry;
        EXPECT_EQ(entry.find(link.string()), std::string::npos) << entry;
        for (const fs::path& file : {installed / "install_manifest.json", installed / "config" / "launcher.json"}) {
            const std::string text = ReadFile(file);
            EXPECT_NE(text.find("\"installRoot\": \"" + installed.string() + "\""), std::string::npos) << text;
        }
        run = Setup({"--uninstall", "--confirm-uninstall", "--dir", installed.string()});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_FALSE(fs::exists(installed));
    }
}

// A root-owned sticky folder others may write (/tmp) is a folder to walk
// through, never a place for an install: for root and for a player, setup's
// install into a new folder there or below a private folder there, and a
// repair of a root there, are refused in one line naming /tmp, before
// anything is written (no install, no entry). A root-owned link in /tmp that
// leads to a folder of the account's own reaches no shared folder: the
// install is made there and its menu entry names that folder.
TEST_F(SecondAccountTest, SetupInstallsAndRepairsNothingInOrBelowAFolderSharedWithOthers) {
    const TempDir rootBox("gloamvale-root");
    ASSERT_EQ(::chmod(rootBox.path().c_str(), 0755), 0);
    const fs::path rootHome = rootBox / "home";
    fs::create_directories(rootHome);
    WriteSetupPayload(rootBox / "payload", true);  // root takes no payload of the player's
    struct Account {
        const char* name;
        bool player;
        fs::path home;
    } accounts[] = {{"player", true, home_}, {"root", false, rootHome}};
    const std::string refusal = " refused the folder \"/tmp\": shared with other accounts; choose a folder of your own.\n";
    for (const Account& account : accounts) {
        SCOPED_TRACE(account.name);
        const auto setup = [&](std::vector<std::string> args) {
            if (account.player) {
                return Setup(args);
            }
            ProgramOptions options;
            options.workingDirectory = account.home;
            options.setEnv = {"HOME=" + account.home.string()};
            options.unsetEnv = PerUserVariables();
            return RunProgram(rootBox / "payload" / "GloamvaleSetup.exe", args, options);
        };
        const TempDir privateTmp(TempDir::InSharedTmp{}, "gloamvale-private");
        if (account.player) {
            Give(privateTmp.path(), 0700);
        }
        const fs::path gone = privateTmp.path().string() + "-gone";
        const fs::path below = privateTmp / "Gloamvale";
        const std::vector<std::string> homeBefore = ListTreeWithOwners(account.home);
        for (const fs::path& root : {gone, below}) {
            SCOPED_TRACE(root);
            const ProgramRun run = setup({"--install", "--no-launch", "--desktop-shortcut", "--dir", root.string()});
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.out.find("\nFirst install" + refusal), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(gone));
            EXPECT_TRUE(fs::is_empty(privateTmp.path()));
            EXPECT_EQ(ListTreeWithOwners(account.home), homeBefore) << "no entry is written";
        }
        fs::create_directory(below);
        if (account.player) {
            Give(below, 0755);
        }
        ProgramRun run = setup({"--repair", "--desktop-shortcut", "--dir", below.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("\nRepair" + refusal), std::string::npos) << run.out;
        EXPECT_TRUE(fs::is_empty(below));
        EXPECT_EQ(ListTreeWithOwners(account.home), homeBefore) << "no entry is written";

        const fs::path games = account.home / "games";
        fs::create_directory(games);
        if (account.player) {
            Give(games, 0755);
        }
        const fs::path link = privateTmp.path().string() + "-link";
        fs::create_directory_symlink(games, link);
        run = setup({"--install", "--no-launch", "--dir", (link / "Gloamvale").string()});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::string entry =
            ReadFile(account.home / ".local" / "share" / "applications" / "Gloamvale" / "Gloamvale.desktop");
        EXPECT_NE(entry.find("\nPath=" + (games / "Gloamvale").string() + "\n"), std::string::npos) << entry;
        run = setup({"--uninstall", "--confirm-uninstall", "--dir", (games / "Gloamvale").string()});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        fs::remove(link);
        fs::remove_all(gone);  // only a failed refusal leaves it
    }
}

// A household share made the usual way (root's, sticky, group `games` with
// the player and a friend as members, 1775 or 1770) is shared with other
// accounts: a member may take the install's name once the folder is gone,
// and the menu entry would then start what that member put there. The
// player, a member, is refused setup's install and repair there in one line
// naming the share, with nothing written (no install, no entry). A sticky
// share of root's that only the player's private group may write takes the
// install; once that share's group is `games`, repair is refused there and
// uninstall still removes the install and its entry.
TEST_F(SecondAccountTest, SetupInstallsAndRepairsNothingInAStickyShareAGroupMayWrite) {
    constexpr gid_t kGames = 54330;
    ASSERT_EQ(::getgrgid(kGames), nullptr) << "the group id " << kGames << " is in use here";
    playerGroups_ = {kGames};
    const TempDir srv(TempDir::OutsideBuildTree{}, "gloamvale-srv");
    ASSERT_EQ(::chmod(srv.path().c_str(), 0755), 0);
    const fs::path share = srv / "games";
    fs::create_directory(share);
    const fs::path root = share / "GV";
    const fs::path menu = local_ / "applications" / "Gloamvale" / "Gloamvale.desktop";
    const auto refusal = [&](std::string_view action) {
        return "\n" + std::string(action) + " refused the folder \"" + share.string() +
               "\": shared with other accounts; choose a folder of your own.\n";
    };
    const std::vector<std::string> homeBefore = ListTreeWithOwners(home_);
    for (const mode_t mode : {mode_t{01775}, mode_t{01770}}) {
        SCOPED_TRACE(std::to_string(mode));
        ASSERT_EQ(::chown(share.c_str(), 0, kGames), 0);
        ASSERT_EQ(::chmod(share.c_str(), mode), 0);
        ProgramRun run = Setup({"--install", "--no-launch", "--desktop-shortcut", "--dir", root.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(refusal("First install")), std::string::npos) << run.out;
        EXPECT_TRUE(fs::is_empty(share));
        EXPECT_EQ(ListTreeWithOwners(home_), homeBefore) << "no entry is written";

        fs::create_directory(root);
        Give(root, 0755);
        run = Setup({"--repair", "--desktop-shortcut", "--dir", root.string()});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(refusal("Repair")), std::string::npos) << run.out;
        EXPECT_TRUE(fs::is_empty(root));
        EXPECT_EQ(ListTreeWithOwners(home_), homeBefore) << "no entry is written";
        fs::remove(root);
    }

    ASSERT_EQ(::chown(share.c_str(), 0, kPlayerGid), 0);
    ASSERT_EQ(::chmod(share.c_str(), 01770), 0);
    ProgramRun run = Setup({"--install", "--no-launch", "--dir", root.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Stat(root / "GloamvaleLauncher.exe").st_uid, kPlayerUid);
    EXPECT_NE(ReadFile(menu).find("\nPath=" + root.string() + "\n"), std::string::npos) << ReadFile(menu);

    ASSERT_EQ(::chown(share.c_str(), 0, kGames), 0);
    run = Setup({"--repair", "--dir", root.string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(refusal("Repair")), std::string::npos) << run.out;
    run = Setup({"--uninstall", "--confirm-uninstall", "--dir", root.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::exists(menu));
}

// A player without ~/.local, ~/.cache and ~/.config, under umask 022 and
// 077: the per-user base folders setup and the game update have to make are
// the player's alone (0700), the programs' own folders below them get their
// own mode, and the manifest cache is owner-only.
TEST_F(SecondAccountTest, NewPerUserBaseFoldersAreOwnerOnlyWhateverTheUmask) {
    const TempDir content("gloamvale-content");
    PublishGameRelease(content.path(), std::string(Update::CurrentPlatformName()), "180",
                       {{"GloamvaleClient.exe", "client of build 180"}});
    const NginxServer host(content.path());
    ASSERT_TRUE(host.running());
    const std::string manifestUrl =
        "GLOAMVALE_TEST_MANIFEST_URL=" + host.Url("/gloamvale/manifests/dev/launcher_manifest_v1.json");
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        playerUmask_ = mask;
        for (const char* top : {".local", ".cache", ".config"}) {
            fs::remove_all(home_ / top);
        }
        ProgramRun run = Setup({"--install", "--no-launch"});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        run = Launcher({"--game-update"}, {manifestUrl});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::pair<const char*, mode_t> expected[] = {
            {".local", 0700},
            {".local/share", 0700},
            {".cache", 0700},
            {".local/share/Gloamvale", 0755},
            {".local/share/Gloamvale/Updates", 0755},
            {".cache/Gloamvale", 0755},
            {".cache/Gloamvale/launcher_manifest_v1.cache.json", 0600},
        };
        for (const auto& [name, mode] : expected) {
            EXPECT_EQ(Stat(home_ / name).st_uid, kPlayerUid) << name;
            EXPECT_EQ(Stat(home_ / name).st_mode & 07777, mode) << name;
        }
    }
}

// A menu folder root left in the player's home (as an earlier build run by
// root with the player's environment did) is not taken for the player's:
// the player's repair says whose folder it is in one line, before anything
// is repaired, and root's entry stays as it was.
TEST_F(SecondAccountTest, ThePlayersRepairNamesAMenuFolderRootLeft) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    const fs::path menu = local_ / "applications" / "Gloamvale";
    fs::remove_all(menu);
    WriteFile(menu / "Gloamvale.desktop", "root's entry");
    const std::vector<std::string> before = ListTreeWithOwners(box_.path());
    const ProgramRun run = Setup({"--repair"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nMenu entry folder \"" + menu.string() +
                           "\" belongs to another account (root); nothing was written there.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ListTreeWithOwners(box_.path()), before);
}

// Setup unpacked beside a program that another account owns and may write
// (in a shared sticky folder, as /tmp), beside a signature of another
// account's, or in a folder another account may write: install and repair
// each refuse in one line naming the file or folder, and nothing is written
// or started. The player's own payload still installs and repairs.
TEST_F(SecondAccountTest, SetupTakesNoPayloadAnotherAccountCouldChange) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    WriteFile(installRoot_ / "GloamvaleUpdater.exe", "damaged");
    const fs::path started = box_ / "friends-launcher-ran";
    struct Case {
        const char* name;
        mode_t folderMode;      // the payload folder's (root's when sticky, else the player's)
        const char* friends;    // the payload file the friend writes in place of the player's
        mode_t friendsMode;
        const char* refused;    // the entry named, empty for the folder itself
        const char* why;
    } cases[] = {
        {"a program of another account's that anyone may write", 01777, "GloamvaleLauncher.exe", 0777,
         "GloamvaleLauncher.exe", "belongs to another account (nobody)"},
        {"a signature of another account's", 01777, "GloamvaleBootstrapper.exe.sig", 0644,
         "GloamvaleBootstrapper.exe.sig", "belongs to another account (nobody)"},
        {"a folder another account may write", 0777, nullptr, 0, "", "writable by another account"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = box_ / ("unpacked" + std::to_string(index++));
        WriteSetupPayload(folder, true);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            Give(entry.path(), 0755);
        }
        if (c.folderMode != 01777) {
            Give(folder, c.folderMode);
        } else {
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        }
        if (c.friends != nullptr) {
            fs::remove(folder / c.friends);
            ASSERT_TRUE(FriendWrites(folder / c.friends, "#!/bin/sh\ntouch " + started.string() + "\n", c.friendsMode));
        }
        const std::string refused = c.refused[0] == '\0' ? "folder \"" + folder.string()
                                                          : "file \"" + (folder / c.refused).string();
        const std::vector<std::string> before = ListTreeWithOwners(home_);
        const ProgramRun install = AsPlayer(folder / "GloamvaleSetup.exe",
                                            {"--install", "--launcher-headless", "--dir", (home_ / "fresh").string()});
        EXPECT_EQ(install.exitCode, 1) << install.out << install.err;
        EXPECT_NE(install.out.find("\nFirst install refused the " + refused + "\": " + c.why + ".\n"), std::string::npos)
            << install.out;
        const ProgramRun repair = AsPlayer(folder / "GloamvaleSetup.exe", {"--repair"});
        EXPECT_EQ(repair.exitCode, 1) << repair.out << repair.err;
        EXPECT_NE(repair.out.find("\nRepair refused the " + refused + "\": " + c.why + ".\n"), std::string::npos)
            << repair.out;
        EXPECT_EQ(ListTreeWithOwners(home_), before) << "nothing is written";
        EXPECT_FALSE(fs::exists(started)) << "nothing is started";
    }

    const ProgramRun run = Setup({"--repair"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(installRoot_ / "GloamvaleUpdater.exe"), ReadFile(payload_ / "GloamvaleUpdater.exe"));
}

// The player opens "Game" or "Packages" of the install to a friend with an
// ACL (to share mods), and the friend makes a folder there; or the ACL is
// gone again and the friend's folder stays. Repair and uninstall each refuse
// in one line naming the folder and why, as the game update refuses it, and
// change nothing: the install still verifies. Once the folder is the
// player's alone again, both run.
TEST_F(SecondAccountTest, RepairAndUninstallRefuseAFolderOfTheInstallAFriendMayWrite) {
    ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
    const std::string acl = "setfacl -m u:" + std::to_string(kOtherUid) + ":rwx '";
    struct Command {
        const char* action;
        std::vector<std::string> args;
    };
    const Command commands[] = {{"Repair", {"--repair"}}, {"Uninstall", {"--uninstall", "--confirm-uninstall"}}};
    for (const char* name : {"Game", "Packages"}) {
        const fs::path shared = installRoot_ / name;
        const fs::path friends = shared / "mods";
        for (const bool aclKept : {true, false}) {
            for (const Command& command : commands) {
                SCOPED_TRACE(std::string(name) + (aclKept ? ", shared by an ACL, " : ", the ACL gone, ") +
                             command.action);
                fs::create_directory(shared);
                Give(shared, 0755);
                WriteFile(shared / "made-by-the-game-update", "game");
                Give(shared / "made-by-the-game-update", 0644);
                if (::system((acl + shared.string() + "'").c_str()) != 0) {
                    GTEST_SKIP() << "setfacl is not available here";
                }
                const OtherAccountProcess friendsFolder(kOtherUid, kOtherGid,
                                                        [&] { return ::mkdir(friends.c_str(), 0755) == 0; });
                ASSERT_TRUE(friendsFolder.succeeded());
                if (!aclKept) {
                    ASSERT_EQ(::system(("setfacl -b '" + shared.string() + "'").c_str()), 0);
                }
                const std::vector<std::string> before = ListTreeWithOwners(box_.path());

                const ProgramRun run = Setup(command.args);
                EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
                const std::string refused =
                    aclKept ? "refused the folder \"" + shared.string() + "\": writable by another account.\n"
                            : "refused the folder \"" + friends.string() + "\": belongs to another account (" +
                                  Core::Os::AccountNameOrId(kOtherUid) + ").\n";
                EXPECT_NE(run.out.find("\n" + std::string(command.action) + " " + refused), std::string::npos)
                    << run.out;
                EXPECT_EQ(ListTreeWithOwners(box_.path()), before) << "nothing is changed";

                fs::remove_all(shared);
                const ProgramRun verified = Setup({"--repair"});
                EXPECT_EQ(verified.out.rfind("Setup repair: repaired (inspected=6, restored=0, config=preserved,", 0),
                          0u)
                    << verified.out << verified.err;
            }
        }
    }
    ProgramRun run = Setup({"--uninstall", "--confirm-uninstall"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(installRoot_));
}

// An entry that the player cannot remove (in a folder of the player's own
// that nobody may write) stops the uninstall part-way: the summary counts
// the tracked files removed before it, and the line after the step's
// sentence names the entry that stayed and why. Once it can go, the next
// uninstall finishes.
TEST_F(SecondAccountTest, AnUninstallStoppedPartWayCountsWhatWentAndNamesWhatStayed) {
    struct Case {
        const char* locked;  // the folder made read-only
        const char* stays;   // the entry in it that stays
        const char* removed;
    } cases[] = {
        {"config", "config/launcher.json", "6"},
        {"Packages/old", "Packages/old/gloamvale_client.vdp", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stays);
        ASSERT_EQ(Setup({"--install", "--no-launch"}).exitCode, 0);
        const fs::path locked = installRoot_ / c.locked;
        if (!fs::exists(locked)) {
            fs::create_directories(locked);
            Give(locked.parent_path(), 0755);
            WriteFile(installRoot_ / c.stays, "package");
            Give(installRoot_ / c.stays, 0644);
        }
        Give(locked, 0555);

        ProgramRun run = Setup({"--uninstall", "--confirm-uninstall"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out.rfind("Setup uninstall: removal-failed (removed=" + std::string(c.removed) +
                                    ", install-root=unchanged, user-data=retained, shortcuts=unchanged).\n",
                                0),
                  0u)
            << run.out;
        EXPECT_TRUE(run.out.ends_with("\nTracked install file could not be removed.\nUninstall could not remove \"" +
                                      (installRoot_ / c.stays).string() + "\": Permission denied.\n"))
            << run.out;
        EXPECT_TRUE(fs::exists(installRoot_ / c.stays));

        Give(locked, 0755);
        run = Setup({"--uninstall", "--confirm-uninstall"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_FALSE(fs::exists(installRoot_));
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
