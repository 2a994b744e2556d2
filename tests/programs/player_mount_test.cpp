// A player's own install (setup run as the player, on an ordinary desktop
// account) meets mounts that root makes where the programs write: a tmpfs, a
// loop-mounted ext4 image or a folder of the player's at the install's
// "Rollback" folder, a file of the player's bound over the rollback copy, and
// a user data folder that is a mount point of its own. Every mount lives in
// the test process's own mount namespace, so a test that dies leaves none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/path_output.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/player_account.h"
#include "tests/support/player_session.h"
#include "tests/support/private_mounts.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "update/installed_build.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;
using Core::FormatQuotedPath;

constexpr const char* kPlayersNotes = "the player's notes";

// Every file below `root` with the digest of its bytes, and every folder:
// what the player finds in a mounted tree.
std::map<fs::path, std::string> TreeBytes(const fs::path& root) {
    std::map<fs::path, std::string> bytes;
    for (const fs::path& entry : ListTree(root)) {
        bytes[entry] = fs::is_directory(root / entry) ? "<folder>" : Sha256Hex(ReadFile(root / entry));
    }
    return bytes;
}

// One player with a fresh install of build 172 in the default place
// (~/.local/share/Gloamvale), made by setup run as the player.
class PlayersOwnInstall {
public:
    PlayersOwnInstall() {
        LayOutPlayerSession(box_.path());
        fs::create_directory(documents_);
        EXPECT_TRUE(GiveToPlayer(documents_, 0775)) << documents_;
        const ProgramRun run = Setup({"--install", "--no-launch"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    // How every program of the test runs: as the player under umask 002,
    // from the player's home, with `extraEnv` laid over.
    ProgramOptions AsPlayer(const std::vector<std::string>& extraEnv = {}) const {
        ProgramOptions options = PlayerSessionOptions(box_.path());
        options.setEnv.insert(options.setEnv.end(), {"USER=player", "LOGNAME=player"});
        options.setEnv.insert(options.setEnv.end(), extraEnv.begin(), extraEnv.end());
        options.unsetEnv.insert(options.unsetEnv.end(),
                                {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "GLOAMVALE_TEST_MANIFEST_URL"});
        return options;
    }

    ProgramRun Setup(const std::vector<std::string>& args) const {
        return RunProgram(payload_ / "GloamvaleSetup.exe", args, AsPlayer());
    }
    ProgramRun Launcher(const std::vector<std::string>& args, const std::string& manifestUrl = "") const {
        return RunProgram(launcher(), args,
                          AsPlayer(manifestUrl.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"GLOAMVALE_TEST_MANIFEST_URL=" +
                                                                                  manifestUrl}));
    }

    // A folder of the player's own, made as the player makes one.
    fs::path PlayersFolder(const std::string& name) const {
        const fs::path folder = documents_ / name;
        fs::create_directories(folder);
        EXPECT_TRUE(GiveToPlayer(folder, 0775));
        return folder;
    }
    // Gives a mount's root to the player, as a player's own disk is: without
    // the refusal, the programs could write there. An ext4 image's
    // lost+found goes first, so that the tree is the player's alone.
    static void TakeMountAsPlayers(const fs::path& mountRoot) {
        fs::remove(mountRoot / "lost+found");
        EXPECT_TRUE(GiveToPlayer(mountRoot, 0775));
    }
    static void WritePlayersFile(const fs::path& path, const std::string& bytes) {
        WriteFile(path, bytes);
        EXPECT_TRUE(GiveToPlayer(path, 0664));
    }

    fs::path installRoot() const { return home_ / ".local" / "share" / "Gloamvale"; }
    fs::path launcher() const { return installRoot() / "GloamvaleLauncher.exe"; }
    fs::path rollback() const { return installRoot() / "Rollback"; }
    fs::path userData() const { return home_ / ".config" / "Gloamvale"; }
    fs::path home() const { return home_; }
    const fs::path& box() const { return box_.path(); }

private:
    TempDir box_{"gloamvale-player-mount"};
    fs::path home_ = box_ / "home";
    fs::path documents_ = home_ / "Documents";
    fs::path payload_ = box_ / "payload";
};

class PlayerMountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www_ = std::make_unique<TempDir>("gloamvale-player-mount-www");
        server_ = std::make_unique<NginxServer>(www_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        www_.reset();
    }

    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting and running the programs as a second account need root";
        }
        // First: the namespace is entered while the test process has one thread.
        const PrivateMounts probe;
        if (!probe.usable()) {
            GTEST_SKIP() << probe.why();
        }
        ASSERT_TRUE(PlayerIdsUnused()) << "the id pair " << kPlayerUid << ":" << kPlayerGid << " is in use here";
        ASSERT_TRUE(server_->running()) << server_->ErrorLog();
    }

    // Launcher 173, signed, for this platform, below `prefix` of the content
    // host; the manifest's URL.
    static std::string PublishNextLauncher(const std::string& prefix) {
        const std::string bytes = ReadFile(NextBuildLauncher());
        const fs::path base = www_->path() / prefix;
        WriteFile(base / "GloamvaleLauncher.exe", bytes);
        TestManifestPackage package =
            LauncherManifestPackage(std::string(Update::CurrentPlatformName()), Sha256Hex(bytes), "173");
        package.sizeBytes = bytes.size();
        package.signature = SignBytes(TestSigningKey(), bytes);
        const std::string manifest = BuildManifestJson({package}, "173");
        const fs::path manifestFile = base / "manifests" / "dev" / "launcher_manifest_v1.json";
        WriteFile(manifestFile, manifest);
        WriteFile(manifestFile.string() + ".sig", SignBytes(TestSigningKey(), manifest) + "\n");
        return server_->Url("/" + prefix + "/manifests/dev/launcher_manifest_v1.json");
    }

    static inline std::unique_ptr<TempDir> www_;
    static inline std::unique_ptr<NginxServer> server_;
};

// What root mounts where the self-update keeps the previous launcher.
enum class RollbackShape { Tmpfs, Ext4Image, PlayersFolder, PlayersFileOverTheCopy };

struct RollbackCase {
    const char* name;
    RollbackShape shape;
};

// Makes the mount of `shape`, with a file of the player's in it; the mounted
// entry (the folder, or the file bound over the rollback copy). Empty when
// this machine cannot make it.
fs::path MountAtRollback(const PlayersOwnInstall& install, PrivateMounts& mounts, RollbackShape shape) {
    const fs::path rollback = install.rollback();
    fs::create_directories(rollback);
    EXPECT_TRUE(GiveToPlayer(rollback, 0775));
    switch (shape) {
        case RollbackShape::Tmpfs:
            if (!mounts.Tmpfs(rollback)) {
                return {};
            }
            break;
        case RollbackShape::Ext4Image:
            if (!mounts.Ext4Image(install.box() / "disk.img", rollback)) {
                return {};
            }
            break;
        case RollbackShape::PlayersFolder: {
            const fs::path backups = install.PlayersFolder("backups");
            PlayersOwnInstall::WritePlayersFile(backups / "notes.txt", kPlayersNotes);
            return mounts.Bind(backups, rollback) ? rollback : fs::path();
        }
        case RollbackShape::PlayersFileOverTheCopy: {
            const fs::path notes = install.PlayersFolder("files") / "notes.txt";
            PlayersOwnInstall::WritePlayersFile(notes, kPlayersNotes);
            const fs::path copy = rollback / "GloamvaleLauncher.rollback.exe";
            PlayersOwnInstall::WritePlayersFile(copy, "an earlier launcher");
            return mounts.Bind(notes, copy) ? copy : fs::path();
        }
    }
    PlayersOwnInstall::TakeMountAsPlayers(rollback);
    PlayersOwnInstall::WritePlayersFile(rollback / "notes.txt", kPlayersNotes);
    return rollback;
}

// The updater's own arguments for launcher 173 staged in the player's
// staging folder, as a hand-off passes them.
std::vector<std::string> ApplyArguments(const PlayersOwnInstall& install) {
    const fs::path staging = install.home() / "staging";
    fs::create_directories(staging);
    EXPECT_TRUE(GiveToPlayer(staging, 0775));
    const fs::path staged = staging / "GloamvaleLauncher.staged.exe";
    const std::string bytes = ReadFile(NextBuildLauncher());
    PlayersOwnInstall::WritePlayersFile(staged, bytes);
    TestManifestPackage package =
        LauncherManifestPackage(std::string(Update::CurrentPlatformName()), Sha256Hex(bytes), "173");
    package.sizeBytes = bytes.size();
    const fs::path manifest = staging / "launcher_manifest_v1.json";
    PlayersOwnInstall::WritePlayersFile(manifest, BuildManifestJson({package}, "173"));
    return {"--apply-launcher-self-update",
            "--lock-file", install.launcher().string(),
            "--active-launcher", install.launcher().string(),
            "--active-launcher-signature", SignFile(TestSigningKey(), install.launcher()),
            "--staged-launcher", staged.string(),
            "--sha256", Sha256Hex(bytes),
            "--staged-launcher-signature", SignBytes(TestSigningKey(), bytes),
            "--manifest-file", manifest.string(),
            "--manifest-signature", SignFile(TestSigningKey(), manifest),
            "--rollback-launcher", (install.rollback() / "GloamvaleLauncher.rollback.exe").string(),
            "--restart-proof", (staging / "launcher_restart_proof.json").string(),
            "--result-file", (staging / "launcher_self_update_result.json").string(),
            "--target-launcher-build", "173",
            "--timeout-ms", "10000",
            "--poll-ms", "20",
            "--skip-final-launch"};
}

// Each mount where the self-update keeps the previous launcher is refused
// before the swap, on the launcher's side (its update check and the
// "--self-update" hand-off) and on the updater's, in one line naming it: the
// previous launcher stays in place and starts, and no byte of the player's
// mounted tree changes. Unmounted, the same install updates to 173.
TEST_F(PlayerMountTest, TheSelfUpdateRefusesAMountWhereItKeepsThePreviousLauncher) {
    const RollbackCase cases[] = {
        {"a tmpfs at Rollback", RollbackShape::Tmpfs},
        {"an ext4 image at Rollback", RollbackShape::Ext4Image},
        {"a folder of the player's at Rollback", RollbackShape::PlayersFolder},
        {"a file of the player's over the rollback copy", RollbackShape::PlayersFileOverTheCopy},
    };
    const std::string url = PublishNextLauncher("rollback-mounts");
    for (const RollbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayersOwnInstall install;
        const std::string previous = ReadFile(install.launcher());
        {
            PrivateMounts mounts;  // undone before the install goes
            const fs::path mounted = MountAtRollback(install, mounts, c.shape);
            if (mounted.empty()) {
                std::cout << "[ NOTE     ] " << c.name << ": this machine cannot make the mount; passed over\n";
                continue;
            }
            const bool file = c.shape == RollbackShape::PlayersFileOverTheCopy;
            const std::map<fs::path, std::string> before = TreeBytes(install.rollback());
            const std::string why = ": another file system is mounted there; unmount it or move it out of the " +
                                    FormatQuotedPath(mounted.parent_path().filename()) + " folder.";
            const std::string named = (file ? " refused the file " : " refused the folder ") +
                                      FormatQuotedPath(mounted) + why;

            // The launcher's update check: nothing fetched, nothing handed off.
            ProgramRun run = install.Launcher({"--launcher-update"}, url);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_EQ(SplitLines(run.out),
                      (std::vector<std::string>{
                          "decision=launcher-update-available installed-launcher=172 target-launcher=173",
                          "manifest-fetched=true update-detected=true downloaded=false handoff-started=false",
                          "Launcher update" + named}));

            // The updater started by hand: refused before the pending copy.
            const std::vector<std::string> apply = ApplyArguments(install);
            run = RunProgram(BuiltProgram("GloamvaleUpdater.exe"), apply, install.AsPlayer());
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_EQ(SplitLines(run.out),
                      (std::vector<std::string>{"Launcher self-update apply: backup-failed (release=pass, "
                                                "hash=verified, signatures=verified, rollback=none, swap=none, "
                                                "proof=none, restored=no).",
                                                "Launcher self-update" + named}));
            const nlohmann::json result =
                nlohmann::json::parse(ReadFile(install.home() / "staging" / "launcher_self_update_result.json"));
            EXPECT_EQ(result.value("status", ""), "backup-failed");

            // The "--self-update" hand-off: no updater started.
            const auto value = [&apply](const std::string& option) {
                return *(std::find(apply.begin(), apply.end(), option) + 1);
            };
            run = install.Launcher({"--self-update", "--staged-launcher", value("--staged-launcher"), "--sha256",
                                    value("--sha256"), "--manifest-file", value("--manifest-file"),
                                    "--manifest-signature", value("--manifest-signature"),
                                    "--staged-launcher-signature", value("--staged-launcher-signature"),
                                    "--target-launcher-build", "173", "--rollback-launcher",
                                    value("--rollback-launcher"), "--skip-final-launch"});
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_EQ(SplitLines(run.out),
                      (std::vector<std::string>{
                          "Launcher self-update handoff: invalid-request (hash=blocked, signatures=blocked, "
                          "updater=none).",
                          "Launcher self-update handoff is incomplete or unsafe. Launcher self-update" + named}));

            EXPECT_EQ(TreeBytes(install.rollback()), before) << "the player's mounted tree is as it was";
            EXPECT_EQ(ReadFile(install.launcher()), previous);
            EXPECT_EQ(ReadFile(SignaturePathFor(install.launcher())), SignBytes(TestSigningKey(), previous) + "\n");
            EXPECT_FALSE(fs::exists(install.launcher().string() + ".pending"));
            EXPECT_FALSE(fs::exists(install.launcher().string() + ".self-update.json"));
            EXPECT_EQ(install.Launcher({"--version"}).out,
                      "GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev\n");
        }
        // Unmounted, the update goes through and keeps the previous launcher.
        const ProgramRun run = install.Launcher({"--launcher-update"}, url);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::vector<std::string> lines = SplitLines(run.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Restarted launcher proved Build 173."), lines.end())
            << run.out;
        EXPECT_EQ(ReadFile(install.launcher()), ReadFile(NextBuildLauncher()));
        EXPECT_EQ(ReadFile(install.rollback() / "GloamvaleLauncher.rollback.exe"), previous);
    }
}

// An update cut off after the swap left launcher 173, unproven, in place and
// 172 in "Rollback" with the record; then root mounted a tmpfs of the
// player's there. The player's start leaves the record, the launcher and the
// mount as they are and names the mount; once it is gone, the next start
// puts 172 back.
TEST_F(PlayerMountTest, TheRecoveryOfACutOffUpdateWaitsForTheMountAtRollbackToGo) {
    const PlayersOwnInstall install;
    const fs::path launcher = install.launcher();
    const std::string previous = ReadFile(launcher);
    const fs::path copy = install.rollback() / "GloamvaleLauncher.rollback.exe";
    const fs::path record = launcher.string() + ".self-update.json";
    fs::create_directories(install.rollback());
    WriteFile(copy, previous);
    WriteSignatureFile(TestSigningKey(), copy);
    WriteFile(launcher, ReadFile(NextBuildLauncher()));
    WriteSignatureFile(TestSigningKey(), launcher);
    WriteFile(record, nlohmann::json{{"activeLauncherSignature", SignBytes(TestSigningKey(), previous)},
                                     {"resultFile", (install.home() / "launcher_self_update_result.json").string()},
                                     {"rollbackLauncher", copy.string()},
                                     {"stagedLauncherSignature", SignFile(TestSigningKey(), NextBuildLauncher())},
                                     {"stagedSha256", Sha256HexOfFile(NextBuildLauncher())},
                                     {"targetLauncherBuild", 173}}
                          .dump());
    for (const fs::path& path : {install.rollback(), copy, SignaturePathFor(copy), launcher,
                                 SignaturePathFor(launcher), record}) {
        ASSERT_TRUE(GiveToPlayer(path, fs::is_directory(path) || path == launcher ? 0775 : 0664)) << path;
    }
    RefusingPort offline;
    const std::string url = offline.Url("/manifests/dev/launcher_manifest_v1.json");
    {
        PrivateMounts mounts;
        ASSERT_TRUE(mounts.Tmpfs(install.rollback()));
        PlayersOwnInstall::TakeMountAsPlayers(install.rollback());
        PlayersOwnInstall::WritePlayersFile(install.rollback() / "notes.txt", kPlayersNotes);
        const std::map<fs::path, std::string> before = TreeBytes(install.rollback());

        const ProgramRun run = install.Launcher({}, url);
        EXPECT_NE((run.out + run.err)
                      .find("The launcher update's recovery refused the folder " +
                            FormatQuotedPath(install.rollback()) +
                            ": another file system is mounted there; unmount it or move it out of the "
                            "\"Gloamvale\" folder."),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_EQ(TreeBytes(install.rollback()), before);
        EXPECT_EQ(ReadFile(launcher), ReadFile(NextBuildLauncher()));
        EXPECT_TRUE(fs::exists(record)) << "kept for the start after the mount";
    }
    const ProgramRun run = install.Launcher({}, url);
    EXPECT_EQ(ReadFile(launcher), previous) << run.out << run.err;
    EXPECT_EQ(ReadFile(SignaturePathFor(launcher)), SignBytes(TestSigningKey(), previous) + "\n");
    EXPECT_FALSE(fs::exists(record));
}

// A user data folder that is a mount point of its own is emptied by an
// uninstall told to remove the user data, as asked, and stays: the summary
// says so ("user-data=kept-mount") and the message says what happened. A
// plain one goes whole.
TEST_F(PlayerMountTest, AnUninstallEmptiesAUserDataFolderThatIsAMountPointAndSaysSo) {
    enum class Shape { Plain, Tmpfs, Ext4Image, BoundOntoItself };
    const struct {
        const char* name;
        Shape shape;
    } cases[] = {
        {"a plain folder", Shape::Plain},
        {"a tmpfs", Shape::Tmpfs},
        {"an ext4 image", Shape::Ext4Image},
        {"bound onto itself", Shape::BoundOntoItself},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayersOwnInstall install;
        const fs::path userData = install.userData();
        fs::create_directories(userData);
        EXPECT_TRUE(GiveToPlayer(userData, 0775));
        PrivateMounts mounts;
        bool made = true;
        switch (c.shape) {
            case Shape::Plain:
                break;
            case Shape::Tmpfs:
                made = mounts.Tmpfs(userData);
                break;
            case Shape::Ext4Image:
                made = mounts.Ext4Image(install.box() / "disk.img", userData);
                break;
            case Shape::BoundOntoItself:
                made = mounts.Bind(userData, userData);
                break;
        }
        if (!made) {
            std::cout << "[ NOTE     ] " << c.name << ": this machine cannot make the mount; passed over\n";
            continue;
        }
        PlayersOwnInstall::TakeMountAsPlayers(userData);
        fs::create_directories(userData / "screenshots");
        EXPECT_TRUE(GiveToPlayer(userData / "screenshots", 0775));
        PlayersOwnInstall::WritePlayersFile(userData / "settings.json", "{}");
        PlayersOwnInstall::WritePlayersFile(userData / "screenshots" / "shot.png", "png");

        const ProgramRun run = install.Setup(
            {"--uninstall", "--confirm-uninstall", "--remove-user-data", "--confirm-remove-user-data"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const bool mounted = c.shape != Shape::Plain;
        const std::vector<std::string> lines = SplitLines(run.out);
        ASSERT_GE(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[0], std::string("Setup uninstall: uninstalled (removed=7, install-root=removed, user-data=") +
                                (mounted ? "kept-mount" : "removed") +
                                ", shortcuts=removed). Setup repair and uninstall validated");
        EXPECT_EQ(lines[3], std::string("Gloamvale launcher install was removed.") +
                                (mounted ? " The user data folder was emptied and stays: another file system is "
                                           "mounted there."
                                         : ""));
        EXPECT_EQ(fs::exists(userData), mounted);
        if (mounted) {
            EXPECT_EQ(ListTree(userData), std::vector<fs::path>{}) << "emptied, as asked";
        }
        EXPECT_FALSE(fs::exists(install.installRoot()));
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
