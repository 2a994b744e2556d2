// Root running the player's launcher with the player's environment, as `su`
// without "-" or `sudo -E` leave it: HOME, the XDG folders and the working
// folder all the player's. Every folder a program writes for its caller
// follows the owner rule: root writes nothing of the player's and says whose
// folder it is in one line, and the player never takes what root left
// behind for its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/player_account.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_payload.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPublishedManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";
constexpr const char* kPublishedManifestText = "{\"manifestVersion\": 1, \"channel\": \"dev\"}";

uid_t OwnerOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_uid;
}

// The archive's members by name.
std::vector<std::string> MemberNames(const ZipArchive& archive) {
    std::vector<std::string> names;
    for (const ZipMember& member : archive.members) {
        names.push_back(member.name);
    }
    return names;
}

std::string MemberData(const ZipArchive& archive, const std::string& name) {
    for (const ZipMember& member : archive.members) {
        if (member.name == name) {
            return member.data;
        }
    }
    return "<missing>";
}

class RootWithPlayerHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a second account needs root";
        }
        ASSERT_TRUE(PlayerIdsUnused()) << "the id pair " << kPlayerUid << ":" << kPlayerGid << " is in use here";
        ASSERT_TRUE(host_.running());
        // The sandbox is root's and open to be searched; the home below it
        // and every per-user folder in it the player's (group-writable, as
        // umask 002 leaves them).
        fs::permissions(box_.path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
        for (const fs::path& folder : {home_, home_ / ".local", home_ / ".local" / "share", home_ / ".config",
                                       home_ / ".cache"}) {
            fs::create_directory(folder);
            ASSERT_TRUE(GiveToPlayer(folder, 0775)) << folder;
        }
        fs::create_directory(runtime_);
        ASSERT_TRUE(GiveToPlayer(runtime_, 0700));
        for (const fs::path& folder : {rootHome_, rootRuntime_}) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        }
    }

    // The environment of one account's session: its HOME, its XDG folders
    // and its working folder, nothing else naming a per-user folder.
    static ProgramOptions Session(const fs::path& home, const fs::path& runtime) {
        ProgramOptions options;
        options.workingDirectory = home;
        options.setEnv = {"HOME=" + home.string(),
                          "XDG_RUNTIME_DIR=" + runtime.string(),
                          "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                          "XDG_CACHE_HOME=" + (home / ".cache").string()};
        options.unsetEnv = {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "GLOAMVALE_CACHE_DIR", "GLOAMVALE_PRODUCT_NAME",
                            "GLOAMVALE_UPDATE_STAGING_DIR"};
        options.umask = 002;
        return options;
    }

    // Root with the player's environment (`sudo -E` from the player's home).
    ProgramRun RootAsPlayerSession(std::vector<std::string> args) const {
        return Launcher(std::move(args), Session(home_, runtime_));
    }
    ProgramRun RootOwnSession(std::vector<std::string> args) const {
        return Launcher(std::move(args), Session(rootHome_, rootRuntime_));
    }
    ProgramRun Player(std::vector<std::string> args) const {
        ProgramOptions options = Session(home_, runtime_);
        options.account = ProgramOptions::Account{kPlayerUid, kPlayerGid};
        return Launcher(std::move(args), options);
    }

    // Setup from a payload folder of root's.
    ProgramRun Setup(std::vector<std::string> args, const ProgramOptions& options) const {
        return RunProgram(payload_ / "GloamvaleSetup.exe", args, options);
    }

    ProgramRun Launcher(std::vector<std::string> args, ProgramOptions options) const {
        options.setEnv.push_back(std::string("GLOAMVALE_TEST_MANIFEST_URL=") + host_.Url(kPublishedManifestPath));
        return RunProgram(BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // What root's earlier builds left with the player's HOME: a crash folder
    // with root's report, and root's manifest cache.
    void LeaveRootsFolders() const {
        WriteFile(home_ / "crash" / "launcher_crash_report_redacted.json", "{\"processName\": \"root's report\"}");
        WriteFile(home_ / ".cache" / "Gloamvale" / "launcher_manifest_v1.cache.json", "root's cached manifest");
        for (const fs::path& folder : {home_ / "crash", home_ / ".cache" / "Gloamvale"}) {
            fs::permissions(folder, static_cast<fs::perms>(0755), fs::perm_options::replace);
        }
    }

    // The content host's folder, with the manifest published in it.
    static const fs::path& Published(const TempDir& www) {
        WriteFile(www / "gloamvale" / "manifests" / "dev" / "launcher_manifest_v1.json", kPublishedManifestText);
        return www.path();
    }

    TempDir www_{"gloamvale-www"};
    NginxServer host_{Published(www_)};
    TempDir box_{"gloamvale-root-env"};
    fs::path home_ = box_ / "home";
    fs::path runtime_ = box_ / "runtime";
    fs::path rootHome_ = box_ / "root-home";
    fs::path rootRuntime_ = box_ / "root-runtime";
    fs::path payload_ = box_ / "payload";
    std::string playerAccount_ = "belongs to another account (" + std::to_string(kPlayerUid) + ")";
};

// Root with the player's HOME, XDG folders and working folder: the manifest
// fetch, the default diagnostics, diagnostics named into the player's home
// and the install state each say in one line whose folder it is, and the player's home is
// as it was, down to each file's owner. Root's own session still writes.
TEST_F(RootWithPlayerHomeTest, RootWritesNothingOfThePlayersAndSaysWhoseFolderItIs) {
    ProgramRun run = Player({"--manifest-fetch"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path playerCache = home_ / ".cache" / "Gloamvale" / "launcher_manifest_v1.cache.json";
    ASSERT_EQ(ReadFile(playerCache), kPublishedManifestText);
    ASSERT_EQ(OwnerOf(playerCache), kPlayerUid);
    const std::vector<std::string> before = ListTreeWithOwners(home_);

    run = RootAsPlayerSession({"--manifest-fetch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("cache-write=not-written). Real manifest fetch validated\nManifest cache folder \"" +
                           home_.string() + "\" " + playerAccount_ + "; nothing was written there.\n"),
              std::string::npos)
        << run.out;

    const std::string logLine = "Logging to standard error only: log folder \".\" " + playerAccount_ + ".\n";
    run = RootAsPlayerSession({"--collect-diagnostics"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(logLine), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\nDiagnostics output folder \".\" " + playerAccount_ +
                           "; choose another folder with --out.\n"),
              std::string::npos)
        << run.out;

    run = RootAsPlayerSession({"--collect-diagnostics", "--out", (home_ / "bundle.zip").string()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(logLine), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\nDiagnostics output folder \"" + home_.string() + "\" " + playerAccount_ +
                           "; choose another folder with --out.\n"),
              std::string::npos)
        << run.out;
    run = RootAsPlayerSession({"--install-state"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Install state refused the folder \"" + home_.string() + "\": " + playerAccount_ + ".\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ListTreeWithOwners(home_), before);

    // Root's own session: its cache, its logs, its bundle and crash report.
    run = RootOwnSession({"--manifest-fetch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(rootHome_ / ".cache" / "Gloamvale" / "launcher_manifest_v1.cache.json"), kPublishedManifestText);
    run = RootOwnSession({"--collect-diagnostics", "--out", (rootHome_ / "bundle.zip").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err.find("Logging to standard error only"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_regular_file(rootHome_ / "crash" / "launcher_crash_report_redacted.json"));
    EXPECT_TRUE(ReadStoredZip(rootHome_ / "bundle.zip").ok);
    run = RootOwnSession({"--install-state"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_regular_file(rootHome_ / ".local" / "share" / "Gloamvale" / "install_state.json"));
}

// Root with the player's environment installs into a folder of its own with
// a desktop entry: the menu and desktop entries would go into the player's
// home, so the install is refused up front in one line saying whose folder
// it is, with no install made and the player's home as it was. Root's
// uninstall of an install whose entries an earlier build left in the
// player's folders says, after the sentence of its step, which folder and
// why, and removes nothing.
TEST_F(RootWithPlayerHomeTest, RootsSetupWritesAndRemovesNoEntryOfThePlayers) {
    WriteSetupPayload(payload_, true);
    const fs::path installRoot = box_ / "root-games" / "Gloamvale";
    fs::create_directories(installRoot.parent_path());
    const std::vector<std::string> before = ListTreeWithOwners(home_);

    const std::vector<std::string> install = {"--install", "--no-launch", "--desktop-shortcut", "--dir",
                                              installRoot.string()};
    ProgramRun run = Setup(install, Session(home_, runtime_));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nMenu entry folder \"" + home_.string() + "\" " + playerAccount_ +
                           "; nothing was written there.\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(installRoot));
    EXPECT_EQ(ListTreeWithOwners(home_), before);

    // Root's own install, with the entries an earlier build left in the
    // player's folders, owned by root.
    run = Setup(install, Session(rootHome_, rootRuntime_));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const fs::path& entry : {home_ / ".local" / "share" / "applications" / "Gloamvale" / "Gloamvale.desktop",
                                  home_ / "Desktop" / "Gloamvale.desktop"}) {
        WriteFile(entry, "root's entry");
    }
    const std::vector<std::string> homeWithEntries = ListTreeWithOwners(home_);
    const std::vector<std::string> installed = ListTreeWithOwners(installRoot);
    run = Setup({"--uninstall", "--confirm-uninstall", "--dir", installRoot.string()}, Session(home_, runtime_));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nStart Menu shortcut could not be removed.\nMenu entry folder \"" + home_.string() +
                           "\" " + playerAccount_ + "; nothing was removed there.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ListTreeWithOwners(installRoot), installed) << "nothing is removed";
    EXPECT_EQ(ListTreeWithOwners(home_), homeWithEntries);
    run = Setup({"--uninstall", "--confirm-uninstall", "--dir", installRoot.string()}, Session(rootHome_, rootRuntime_));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(installRoot));
}

// Folders root left in the player's home before: the player's bundle names
// root's crash folder as another account's and leaves its report out, and
// the player's manifest fetch says whose cache folder it is; root's files
// stay as they were. With the crash folder gone the player's own bundle
// carries the player's own report.
TEST_F(RootWithPlayerHomeTest, ThePlayerTakesNothingRootLeftForItsOwn) {
    LeaveRootsFolders();
    const std::string rootsAccount = "belongs to another account (root)";

    ProgramRun run = Player({"--manifest-fetch"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\nManifest cache folder \"" + (home_ / ".cache" / "Gloamvale").string() + "\" " +
                           rootsAccount + "; nothing was written there.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(home_ / ".cache" / "Gloamvale" / "launcher_manifest_v1.cache.json"), "root's cached manifest");

    const fs::path bundle = home_ / "bundle.zip";
    const std::string crashLine = "Crash report folder \"" + (home_ / "crash").string() + "\" " + rootsAccount +
                                  ": nothing was written there and no report of it was collected.";
    run = Player({"--collect-diagnostics", "--out", bundle.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\ncrash-report=\"\"\n" + crashLine + "\nRedacted diagnostics bundle written.\n"),
              std::string::npos)
        << run.out;
    ZipArchive archive = ReadStoredZip(bundle);
    ASSERT_TRUE(archive.ok) << archive.error;
    std::vector<std::string> names = MemberNames(archive);
    EXPECT_EQ(std::count(names.begin(), names.end(), "diagnostics/crash_report_redacted.json"), 0);
    EXPECT_NE(MemberData(archive, "diagnostics/crash_report_status.txt").find(rootsAccount), std::string::npos);
    EXPECT_NE(MemberData(archive, "diagnostics/summary.json").find("\"crashReportCollected\": false"),
              std::string::npos);
    EXPECT_EQ(ReadFile(home_ / "crash" / "launcher_crash_report_redacted.json"), "{\"processName\": \"root's report\"}");
    EXPECT_EQ(OwnerOf(bundle), kPlayerUid);

    fs::remove_all(home_ / "crash");
    run = Player({"--collect-diagnostics", "--out", bundle.string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(OwnerOf(home_ / "crash" / "launcher_crash_report_redacted.json"), kPlayerUid);
    archive = ReadStoredZip(bundle);
    ASSERT_TRUE(archive.ok) << archive.error;
    names = MemberNames(archive);
    EXPECT_EQ(std::count(names.begin(), names.end(), "diagnostics/crash_report_redacted.json"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "diagnostics/crash_report_status.txt"), 0);
}

}  // namespace
}  // namespace Gloamvale::Testing
