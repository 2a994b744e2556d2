#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "apps/launcher/services/game_update_steps.h"
#include "core/install_folder_names.h"
#include "core/os/closed_to_others.h"
#include "core/os/lock_file.h"

#include "tests/support/enum_words.h"
#include "tests/support/held_folder.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/manifest_text.h"
#include "tests/support/nginx_server.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/activation_steps.h"
#include "trust/manifest_cache_steps.h"
#include "update/install_state.h"
#include "update/installed_build.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Testing::ProgramRun;
using Testing::ReadFile;
using Testing::WriteFile;

constexpr std::string_view kLauncherManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";

struct Release {
    std::string build = "180";
    std::string client;  // the client's bytes; "client of build <build>" when empty
    std::vector<Testing::TestManifestPackage> extraPackages;
    const Testing::SigningKey* manifestKey = nullptr;  // the test key when null
    std::string packageBytes;  // signed as they are instead of a package of the client
    int dataFiles = 1;         // number of data files beside the client
};


// "--game-update" run as the real launcher from its own install folder, with
// per-user folders in a sandbox and a real content host (nginx over HTTPS).
class GameUpdateCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        std::error_code linked;
        fs::create_hard_link(Testing::BuiltProgram("GloamvaleLauncher.exe"), install_ / "GloamvaleLauncher.exe",
                             linked);
        if (linked) {
            fs::copy_file(Testing::BuiltProgram("GloamvaleLauncher.exe"), install_ / "GloamvaleLauncher.exe");
        }
        fs::create_directories(sandbox_ / "runtime");
        fs::permissions(sandbox_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        StartHost();
    }

    void StartHost() {
        host_ = std::make_unique<Testing::NginxServer>(content_);
        ASSERT_TRUE(host_->running());
        port_ = host_->port();
    }

    fs::path ManifestFile() const { return content_ / "gloamvale/manifests/dev/launcher_manifest_v1.json"; }
    fs::path PackageFile() const { return content_ / "gloamvale/Packages/gloamvale_client.vdp"; }

    // Packs and signs a game build and publishes it with a signed manifest.
    std::string Publish(const Release& release) {
        const std::string client = release.client.empty() ? "client of build " + release.build : release.client;
        std::vector<Testing::VdpSourceFile> files = {{"GloamvaleClient.exe", client},
                                                     {"data/sectors.txt", "sector map of build " + release.build}};
        for (int i = 1; i < release.dataFiles; ++i) {
            files.push_back({"data/part" + std::to_string(i) + ".txt", "part " + std::to_string(i) + " of build " +
                                                                           release.build});
        }
        const std::vector<std::uint8_t> bytes = Testing::SerializeVdpPackage(Testing::MakeVdpPackage(files));
        const std::string package =
            release.packageBytes.empty() ? std::string(bytes.begin(), bytes.end()) : release.packageBytes;
        Testing::TestManifestPackage game;
        game.platform = std::string(Update::CurrentPlatformName());
        game.buildNumber = release.build;
        game.sizeBytes = package.size();
        game.sha256 = Testing::Sha256Hex(package);
        game.signature = Testing::SignBytes(Testing::TestSigningKey(), package);
        std::vector<Testing::TestManifestPackage> packages = {game};
        packages.insert(packages.end(), release.extraPackages.begin(), release.extraPackages.end());
        const std::string manifest = Testing::BuildManifestJson(packages, release.build);
        const Testing::SigningKey& key = release.manifestKey ? *release.manifestKey : Testing::TestSigningKey();
        WriteFile(PackageFile(), package);
        WriteFile(ManifestFile(), manifest);
        WriteFile(ManifestFile().string() + ".sig", Testing::SignBytes(key, manifest) + "\n");
        return package;
    }

    // `manifestUrl`: the content host's manifest when empty.
    ProgramRun Run(std::vector<std::string> extraEnv = {}, const std::string& manifestUrl = {}) const {
        return RunFrom(install_ / "GloamvaleLauncher.exe", std::move(extraEnv), manifestUrl);
    }

    // The launcher at `launcher` (another install of the same player, or
    // this one by another path) with the same per-user folders.
    ProgramRun RunFrom(const fs::path& launcher, std::vector<std::string> extraEnv = {},
                       const std::string& manifestUrl = {}) const {
        Testing::ProgramOptions options;
        options.workingDirectory = sandbox_.path();
        options.setEnv = {"HOME=" + (sandbox_ / "home").string(), "XDG_RUNTIME_DIR=" + (sandbox_ / "runtime").string(),
                          "LOCALAPPDATA=" + (sandbox_ / "local").string(),
                          "GLOAMVALE_CACHE_DIR=" + (sandbox_ / "cache").string(),
                          "GLOAMVALE_TEST_MANIFEST_URL=" + (manifestUrl.empty() ? ManifestUrl() : manifestUrl)};
        options.setEnv.insert(options.setEnv.end(), extraEnv.begin(), extraEnv.end());
        options.umask = umask_;
        options.unsetEnv = {"XDG_CACHE_HOME",         "XDG_DATA_HOME",
                            "GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME",
                            "GLOAMVALE_TEST_CRASH_STEP",    "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"};
        return Testing::RunProgram(launcher, {"--game-update"}, options);
    }

    // GloamvaleSetup.exe's "--uninstall" of this install, confirmed, run
    // as the player with the same folders as the game update.
    ProgramRun Uninstall(std::vector<std::string> extraEnv = {}) const {
        Testing::ProgramOptions options;
        options.workingDirectory = sandbox_.path();
        options.setEnv = {"HOME=" + (sandbox_ / "home").string(), "LOCALAPPDATA=" + (sandbox_ / "local").string(),
                          "GLOAMVALE_CACHE_DIR=" + (sandbox_ / "cache").string()};
        options.setEnv.insert(options.setEnv.end(), extraEnv.begin(), extraEnv.end());
        options.unsetEnv = {"XDG_CACHE_HOME", "XDG_DATA_HOME", "GLOAMVALE_PRODUCT_NAME", "GLOAMVALE_TEST_CRASH_STEP",
                            "GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS"};
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleSetup.exe"),
                                   {"--uninstall", "--confirm-uninstall", "--dir", install_.string(),
                                    "--start-menu-shortcut", (sandbox_ / "menu/Gloamvale.desktop").string()},
                                   options);
    }

    std::string ManifestUrl() const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(kLauncherManifestPath);
    }

    Update::LocalInstallState State() const {
        const Update::LocalInstallStateResult loaded = Update::LoadLocalInstallState(StateFile());
        EXPECT_TRUE(loaded.ok) << loaded.message;
        return loaded.state;
    }
    fs::path StateFile() const { return sandbox_ / "local/Gloamvale/install_state.json"; }
    fs::path Client() const { return install_ / "Game/GloamvaleClient.exe"; }

    static std::string LastLines(const ProgramRun& run) { return run.out + run.err; }

    // A player who never ran the game update: no per-user files, nothing
    // but the launcher in the install folder.
    void ForgetPlayer() {
        fs::remove_all(sandbox_ / "local");
        fs::remove_all(sandbox_ / "cache");
        for (const auto& entry : fs::directory_iterator(install_)) {
            if (entry.path().filename() != "GloamvaleLauncher.exe") {
                fs::remove_all(entry.path());
            }
        }
    }

    // The installed package verifies against the install state's record and
    // nothing of an interrupted activation, recovery or unpacking is left.
    void ExpectVerifiedInstall(const std::string& package) {
        EXPECT_EQ(ReadFile(install_ / "Packages/gloamvale_client.vdp"), package);
        const Update::LocalInstallState state = State();
        ASSERT_EQ(state.files.size(), 1u);
        EXPECT_EQ(state.files[0].sizeBytes, package.size());
        EXPECT_EQ(state.files[0].sha256, Testing::Sha256Hex(package));
        for (const char* leftover :
             {"Packages/gloamvale_client.pending.vdp", "Packages/gloamvale_client.vdp.previous",
              "Packages/gloamvale_client.rollback.pending.vdp", "Packages/gloamvale_client.vdp.failed-recovery",
              "Game.pending", "Game.previous"}) {
            EXPECT_FALSE(fs::exists(install_ / leftover)) << leftover;
        }
        EXPECT_FALSE(fs::exists(StateFile().string() + ".pre-activation"));
    }

    // Package requests in the host's log, once there are at least `expected`
    // (the host logs a request just after answering it).
    std::size_t PackageRequests(std::size_t expected = 0) const {
        std::size_t count = 0;
        Testing::EventuallyTrue(
            [&] {
                const std::string log = host_->AccessLog();
                count = 0;
                for (std::size_t at = log.find("/gloamvale/Packages/"); at != std::string::npos;
                     at = log.find("/gloamvale/Packages/", at + 1)) {
                    ++count;
                }
                return count >= expected;
            },
            std::chrono::seconds(10));
        return count;
    }

    // Expects a run that ended well with the client unpacked and startable.
    void ExpectReady(const ProgramRun& run, std::string_view finalPhase, const std::string& client) {
        EXPECT_EQ(run.exitCode, 0) << LastLines(run);
        EXPECT_NE(run.out.find(std::string(finalPhase)), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("finished: succeeded=true play-ready=true active-package=" + Client().string() + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(ReadFile(Client()), client);
        struct stat info {};
        ASSERT_EQ(::stat(Client().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0100, 0100u) << "the client is startable";
    }

    // Expects a failed run that left no startable client behind.
    static void ExpectFailure(const ProgramRun& run, const std::string& message) {
        EXPECT_EQ(run.exitCode, 1) << LastLines(run);
        EXPECT_NE(run.out.find("[phase 8] Update failed"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("finished: succeeded=false play-ready=false active-package=\nmessage=" + message + "\n"),
                  std::string::npos)
            << run.out;
    }

    // Expects a failed run that shows why (a message beginning with
    // `message`) and leaves the installed game, whose client is `client`,
    // playable.
    void ExpectFailureBesidePlayableGame(const ProgramRun& run, const std::string& message,
                                         const std::string& client) {
        EXPECT_EQ(run.exitCode, 1) << LastLines(run);
        EXPECT_NE(run.out.find("[phase 8] Update failed"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("finished: succeeded=false play-ready=true active-package=" + Client().string() +
                               "\nmessage=" + message),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(ReadFile(Client()), client);
    }

    // A content host on loopback that serves the published manifest and
    // signature and answers the rest through `answer`; the ".sig" is
    // answered with HTTP 500 while `failSignature` holds (the host answers
    // on its own thread).
    std::unique_ptr<Testing::ScriptedHttpsServer> ScriptedHost(
        std::function<void(Testing::ScriptedConnection&)> answerPackage, const std::atomic<bool>& failSignature) {
        return std::make_unique<Testing::ScriptedHttpsServer>([this, answerPackage, &failSignature](
                                                                  Testing::ScriptedConnection& connection) {
            const std::string& target = connection.request().target;
            if (target == std::string(kLauncherManifestPath) + ".sig") {
                connection.Send(failSignature
                                    ? Testing::HttpResponseText(500, "Internal Server Error", "down")
                                    : Testing::HttpResponseText(200, "OK", ReadFile(ManifestFile().string() + ".sig")));
            } else if (target == kLauncherManifestPath) {
                connection.Send(Testing::HttpResponseText(200, "OK", ReadFile(ManifestFile())));
            } else {
                answerPackage(connection);
            }
        });
    }

    Testing::TempDir sandbox_{"gloamvale-game-update"};
    fs::path install_ = sandbox_ / "install";
    fs::path content_ = sandbox_ / "content";
    std::unique_ptr<Testing::NginxServer> host_;
    std::uint16_t port_ = 0;
    std::optional<mode_t> umask_;  // the runs' own, when set
};

TEST_F(GameUpdateCommandTest, FirstInstallThenANewerBuildThenUpToDate) {
    const std::string first = Publish({.build = "180"});
    const ProgramRun installed = Run();
    ExpectReady(installed, "[phase 6] Ready to play", "client of build 180");
    EXPECT_EQ(ReadFile(install_ / "Packages/gloamvale_client.vdp"), first);
    EXPECT_EQ(ReadFile(install_ / "Game/data/sectors.txt"), "sector map of build 180");
    Update::LocalInstallState state = State();
    EXPECT_EQ(state.installedGameBuild, 180);
    EXPECT_EQ(state.installRoot, install_.string());
    ASSERT_EQ(state.files.size(), 1u) << "a first install records the package";
    EXPECT_EQ(state.files[0].relativePath, "Packages/gloamvale_client.vdp");
    EXPECT_EQ(state.files[0].sizeBytes, first.size());
    EXPECT_EQ(state.files[0].sha256, Testing::Sha256Hex(first));
    EXPECT_EQ(ReadFile(state.manifestSnapshotPath), ReadFile(ManifestFile()));

    const std::string second = Publish({.build = "181"});
    const ProgramRun updated = Run();
    ExpectReady(updated, "[phase 6] Ready to play", "client of build 181");
    EXPECT_EQ(ReadFile(install_ / "Packages/gloamvale_client.vdp"), second);
    EXPECT_EQ(ReadFile(install_ / "Game/data/sectors.txt"), "sector map of build 181");
    EXPECT_FALSE(fs::exists(install_ / "Game.previous"));
    state = State();
    EXPECT_EQ(state.installedGameBuild, 181);
    bool snapshotKept = false;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_ / "local/Gloamvale/Updates/Rollback")) {
        snapshotKept = snapshotKept || (entry.is_regular_file() && ReadFile(entry.path()) == first);
    }
    EXPECT_TRUE(snapshotKept) << "the previous package is kept for rollback";

    fs::remove_all(install_ / "Game");
    const ProgramRun current = Run();
    ExpectReady(current, "[phase 7] Up to date", "client of build 181");
    EXPECT_EQ(PackageRequests(2), 2u) << "a current game downloads nothing";
}

TEST_F(GameUpdateCommandTest, RefusedReleasesLeaveNoClient) {
    const Testing::SigningKey stranger = Testing::GenerateSigningKey();
    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::string message;
        bool packageFetched;
    };
    const Case cases[] = {
        {"package bytes changed after signing",
         [&] {
             std::string package = ReadFile(PackageFile());
             package[70] ^= 0x01;
             WriteFile(PackageFile(), package);
         },
         "The downloaded file failed its integrity check.", true},
        {"manifest changed after signing",
         [&] {
             std::string manifest = ReadFile(ManifestFile());
             manifest.replace(manifest.find("\"180\""), 5, "\"999\"");
             WriteFile(ManifestFile(), manifest);
         },
         "The update manifest failed signature verification.", false},
        {"manifest signed by another key", [&] { Publish({.build = "180", .manifestKey = &stranger}); },
         "The update manifest failed signature verification.", false},
        {"manifest without a signature", [&] { fs::remove(ManifestFile().string() + ".sig"); },
         "Could not fetch the update manifest's signature (HTTP 404).", false},
        {"signature that is not a signature", [&] { WriteFile(ManifestFile().string() + ".sig", "<html>busy</html>"); },
         "The update manifest failed signature verification.", false},
        {"manifest that is not a manifest",
         [&] {
             WriteFile(ManifestFile(), "{\"manifestVersion\": 1}");
             WriteFile(ManifestFile().string() + ".sig",
                       Testing::SignBytes(Testing::TestSigningKey(), "{\"manifestVersion\": 1}"));
         },
         "The update manifest was invalid.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox_ / "local");
        fs::remove_all(sandbox_ / "cache");
        Publish({.build = "180"});
        c.tamper();
        const std::size_t before = PackageRequests();
        ExpectFailure(Run(), c.message);
        EXPECT_FALSE(fs::exists(Client()));
        // The run makes the folders it writes before it fetches anything:
        // a refused release leaves them empty.
        EXPECT_TRUE(fs::is_empty(install_ / "Packages"));
        EXPECT_EQ(PackageRequests(c.packageFetched ? before + 1 : 0) > before, c.packageFetched) << "an unverified manifest downloads nothing";
    }
}

// A vendor's mistake in a signed release is named where the vendor looks (the
// terminal and the log) while the window keeps its own text.
TEST_F(GameUpdateCommandTest, AVendorsMistakeIsNamedOnTheTerminal) {
    // The release as published, changed as `change` says and signed again.
    const auto republish = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json manifest = nlohmann::json::parse(ReadFile(ManifestFile()));
        change(manifest);
        WriteFile(ManifestFile(), manifest.dump(2));
        WriteFile(ManifestFile().string() + ".sig",
                  Testing::SignBytes(Testing::TestSigningKey(), manifest.dump(2)) + "\n");
    };
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&, std::uint64_t packageSize)> change;
        std::string message;
        std::function<std::string(std::uint64_t packageSize)> detail;
    };
    const std::string packageUrl =
        "https://127.0.0.1:" + std::to_string(port_) + "/gloamvale/Packages/gloamvale_client.vdp";
    const Case cases[] = {
        {"size for sizeBytes",
         [](nlohmann::json& manifest, std::uint64_t size) {
             manifest["packages"][0].erase("sizeBytes");
             manifest["packages"][0]["size"] = size;
         },
         "The update manifest was invalid.",
         [](std::uint64_t) { return std::string("packages[0].sizeBytes: Manifest is missing a required field."); }},
        {"package larger than its sizeBytes",
         [](nlohmann::json& manifest, std::uint64_t size) { manifest["packages"][0]["sizeBytes"] = size - 100; },
         "The game download failed. Download exceeded the maximum allowed size.",
         [&](std::uint64_t size) {
             return "The served file is larger than the manifest states: packages[0].sizeBytes is " +
                    std::to_string(size - 100) + " bytes for " + packageUrl + ".";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPlayer();
        const std::uint64_t size = Publish({.build = "180"}).size();
        republish([&](nlohmann::json& manifest) { c.change(manifest, size); });
        const ProgramRun run = Run();
        ExpectFailure(run, c.message);
        EXPECT_NE(run.out.find("\nmessage=" + c.message + "\ndetail=" + c.detail(size) + "\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find(c.message + " " + c.detail(size)), std::string::npos) << "the log line\n" << run.err;
    }
}

TEST_F(GameUpdateCommandTest, OfflineUsesTheCachedSignedManifest) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");

    host_.reset();
    fs::remove_all(install_ / "Game");
    ExpectReady(Run(), "[phase 7] Up to date", "client of build 180");

    // Without a verified pair there is no update, but the game installed
    // from a verified manifest, and verifying, stays playable.
    fs::remove(sandbox_ / "cache/launcher_manifest_v1.sig.cache.txt");
    fs::remove_all(install_ / "Game");
    ExpectFailureBesidePlayableGame(Run(), "Could not fetch the update manifest's signature (connection-failed).",
                                    "client of build 180");
    fs::remove_all(sandbox_ / "cache");
    ExpectFailureBesidePlayableGame(Run(), "Could not reach the update server.", "client of build 180");

    // A package that no longer verifies, or no install, keeps PLAY off.
    std::string installed = ReadFile(install_ / "Packages/gloamvale_client.vdp");
    installed[70] ^= 0x01;
    WriteFile(install_ / "Packages/gloamvale_client.vdp", installed);
    ExpectFailure(Run(), "Could not reach the update server.");
    ForgetPlayer();
    ExpectFailure(Run(), "Could not reach the update server.");
}

TEST_F(GameUpdateCommandTest, ALauncherUpdateBesideTheGameDoesNotBlockTheGame) {
    Testing::TestManifestPackage launcher;
    launcher.packageId = "gloamvale-launcher";
    launcher.artifactType = "launcher";
    launcher.platform = std::string(Update::CurrentPlatformName());
    launcher.buildNumber = "999";
    launcher.relativePath = "Packages/gloamvale_launcher.vdp";
    Publish({.build = "180", .extraPackages = {launcher}});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    EXPECT_EQ(State().installedGameBuild, 180);
    ExpectReady(Run(), "[phase 7] Up to date", "client of build 180");
}

TEST_F(GameUpdateCommandTest, AnInstalledPackageThatNoLongerMatchesItsRecordIsNotUnpacked) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    std::string installed = ReadFile(install_ / "Packages/gloamvale_client.vdp");
    installed[70] ^= 0x01;
    WriteFile(install_ / "Packages/gloamvale_client.vdp", installed);
    fs::remove_all(install_ / "Game");
    ExpectFailure(Run(),
                  "The game is up to date but could not be prepared for launch. The installed game package "
                  "does not match its install record.");
    EXPECT_FALSE(fs::exists(Client()));
}

// A current game is checked in the read that unpacks it: a package whose
// bytes changed in place (same size) is never unpacked over the game the
// player has, and without a snapshot to put back the run fails clearly.
TEST_F(GameUpdateCommandTest, AChangedPackageNeverReplacesTheUnpackedGame) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    std::string installed = ReadFile(install_ / "Packages/gloamvale_client.vdp");
    ASSERT_EQ(installed.substr(64, 6), "client");
    installed[64] ^= 0x01;  // the client's first byte
    WriteFile(install_ / "Packages/gloamvale_client.vdp", installed);
    ExpectFailure(Run(),
                  "The game is up to date but could not be prepared for launch. The installed game package "
                  "does not match its install record.");
    EXPECT_EQ(ReadFile(Client()), "client of build 180");
    EXPECT_FALSE(fs::exists(install_ / "Game.pending"));
}

// When the unpacking check finds the package changed, the startup recovery
// puts back the newest verified snapshot and the same run updates again.
TEST_F(GameUpdateCommandTest, AChangedPackageIsRecoveredAndUpdatedInTheSameRun) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    const std::string current = Publish({.build = "181"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
    std::string installed = ReadFile(install_ / "Packages/gloamvale_client.vdp");
    installed[64] ^= 0x01;
    WriteFile(install_ / "Packages/gloamvale_client.vdp", installed);

    const std::size_t before = PackageRequests();
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
    EXPECT_EQ(PackageRequests(before + 1), before + 1) << "the snapshot of 180 was put back, then 181 fetched again";
    ExpectVerifiedInstall(current);
    EXPECT_EQ(State().installedGameBuild, 181);
}

// Once installed, the package exists once in the install: the staged
// download and what the gates wrote beside it are gone.
TEST_F(GameUpdateCommandTest, AnInstalledPackageLeavesNoStagedCopy) {
    const fs::path staging = sandbox_ / "local/Gloamvale/Updates/Staging";
    const auto stagedFiles = [&] {
        std::vector<std::string> names;
        if (fs::exists(staging)) {
            for (const auto& entry : fs::recursive_directory_iterator(staging)) {
                // The download's lock file stays; it holds no bytes.
                if (entry.is_regular_file() && entry.path().filename() != Core::InstallFolderNames::kDownloadLock) {
                    names.push_back(entry.path().filename().string());
                }
            }
        }
        return names;
    };
    for (const std::string build : {"180", "181", "182"}) {
        SCOPED_TRACE(build);
        const std::string package = Publish({.build = build});
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build " + build);
        ExpectVerifiedInstall(package);
        EXPECT_EQ(stagedFiles(), std::vector<std::string>{});
    }
}

// The signature gate checks the manifest bytes the run verified as they are:
// no copy of them is written beside the staged package. A package whose
// signature fails stays staged with the gates' record, which names the
// manifest by the address it came from.
TEST_F(GameUpdateCommandTest, TheSignatureGateChecksTheManifestWithoutACopy) {
    const std::string package = Publish({.build = "180"});
    std::string manifest = ReadFile(ManifestFile());
    const std::string signature = Testing::SignBytes(Testing::TestSigningKey(), package);
    const std::size_t at = manifest.find(signature);
    ASSERT_NE(at, std::string::npos);
    manifest.replace(at, signature.size(), Testing::SignBytes(Testing::TestSigningKey(), "other bytes"));
    WriteFile(ManifestFile(), manifest);
    WriteFile(ManifestFile().string() + ".sig", Testing::SignBytes(Testing::TestSigningKey(), manifest) + "\n");

    ExpectFailure(Run(), "The downloaded file failed signature verification.");
    std::vector<std::string> staged;
    fs::path metadata;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_ / "local/Gloamvale/Updates/Staging")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != Core::InstallFolderNames::kDownloadLock) {
            staged.push_back(name);
        }
        if (name.ends_with(".metadata.json")) {
            metadata = entry.path();
        }
    }
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(staged, (std::vector<std::string>{"gloamvale_client.vdp", "gloamvale_client.vdp.metadata.json"}));
    ASSERT_FALSE(metadata.empty());
    const nlohmann::json record = nlohmann::json::parse(ReadFile(metadata));
    EXPECT_EQ(record["signatureStatus"], "package-signature-mismatch");
    EXPECT_EQ(record["manifestSignatureVerified"], true);
    EXPECT_EQ(record["manifestPath"], ManifestUrl());
}

TEST_F(GameUpdateCommandTest, AnUnreadableInstallStateIsRepairedWithABackup) {
    Publish({.build = "180"});
    WriteFile(StateFile(), "{ not json");
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    EXPECT_EQ(State().installedGameBuild, 180);
    bool backupKept = false;
    for (const auto& entry : fs::directory_iterator(StateFile().parent_path())) {
        if (entry.path().filename().string().find(".malformed.") != std::string::npos) {
            backupKept = ReadFile(entry.path()) == "{ not json";
        }
    }
    EXPECT_TRUE(backupKept);
}

// A signature fetch that fails while a newer manifest is served: the run goes
// on with the pair cached by the last verified run, shows the failure and
// leaves the installed game playable; the cached pair still serves offline.
TEST_F(GameUpdateCommandTest, AFailedSignatureFetchKeepsTheLastVerifiedPairForOfflinePlay) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& signature)> breakSignature;
        std::string message;
    };
    const Case cases[] = {
        {"signature missing", [](const fs::path& signature) { fs::remove(signature); },
         "Could not fetch the update manifest's signature (HTTP 404)."},
        {"signature answered by an error page",
         [](const fs::path& signature) {
             fs::remove(signature);
             fs::create_directories(signature);
         },
         "Could not fetch the update manifest's signature (HTTP 403)."},
        {"signature of other bytes", [](const fs::path& signature) { WriteFile(signature, std::string(128, 'a')); },
         "The update manifest failed signature verification."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!host_) {
            StartHost();
        }
        ForgetPlayer();
        fs::remove_all(content_);
        Publish({.build = "180"});
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
        const std::string manifest = ReadFile(ManifestFile());
        const std::string signature = ReadFile(ManifestFile().string() + ".sig");

        Publish({.build = "181"});
        c.breakSignature(ManifestFile().string() + ".sig");
        fs::remove_all(install_ / "Game");
        ExpectFailureBesidePlayableGame(Run(), c.message, "client of build 180");
        EXPECT_EQ(ReadFile(sandbox_ / "cache/launcher_manifest_v1.cache.json"), manifest);
        EXPECT_EQ(ReadFile(sandbox_ / "cache/launcher_manifest_v1.sig.cache.txt"), signature);

        host_.reset();
        fs::remove_all(install_ / "Game");
        ExpectReady(Run(), "[phase 7] Up to date", "client of build 180");
    }
}

// A package in place that nobody recorded and that does not mount is what a
// cut-off first install leaves: the next run installs over it.
TEST_F(GameUpdateCommandTest, AnUnrecordedPackageThatDoesNotMountIsInstalledAgain) {
    const std::string package = Publish({.build = "180"});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"cut off", package.substr(0, package.size() / 2)},
        {"not a package", std::string(package.size(), 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetPlayer();
        WriteFile(install_ / "Packages/gloamvale_client.vdp", c.bytes);
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
        ExpectVerifiedInstall(package);
    }
}

TEST_F(GameUpdateCommandTest, ASignedPackageThatDoesNotMountIsNeverPlaced) {
    Publish({.build = "180", .packageBytes = std::string(4096, 'x')});
    ExpectFailure(Run(),
                  "Could not place the game package. The verified package did not pass the VDP runtime mount check.");
    EXPECT_FALSE(fs::exists(install_ / "Packages/gloamvale_client.vdp"));
    EXPECT_FALSE(fs::exists(install_ / "Packages/gloamvale_client.pending.vdp"));
    EXPECT_FALSE(fs::exists(Client()));

    // The next release installs as a first install.
    const std::string package = Publish({.build = "181"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
    ExpectVerifiedInstall(package);
}

TEST_F(GameUpdateCommandTest, ARunWaitsForTheInstallLockAndGivesUpClearly) {
    Publish({.build = "180"});
    {
        const Core::Os::LockFile held = Testing::TakeLockIn(install_, Core::InstallFolderNames::kInstallLock);
        ASSERT_TRUE(held.held()) << held.refusal;
        ExpectFailure(Run({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"}),
                      "Another run of this install holds its lock \"" +
                          (install_ / Core::InstallFolderNames::kInstallLock).string() + "\"" +
                          Testing::HolderOfThisProgram(::getpid()) + ". Try again when it has finished.");
        EXPECT_FALSE(fs::exists(install_ / "Packages"));
        EXPECT_FALSE(fs::exists(install_ / "Game.pending"));
        EXPECT_EQ(PackageRequests(), 0u);
    }
    ExpectReady(Run({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"}), "[phase 6] Ready to play", "client of build 180");

    // Held while a game is installed: the run touches nothing, and PLAY
    // stays for the installed game as it is.
    Publish({.build = "181"});
    const Core::Os::LockFile held = Testing::TakeLockIn(install_, Core::InstallFolderNames::kInstallLock);
    ASSERT_TRUE(held.held()) << held.refusal;
    ExpectFailureBesidePlayableGame(Run({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"}),
                                    "Another run of this install holds its lock \"" +
                                        (install_ / Core::InstallFolderNames::kInstallLock).string() + "\"" +
                                        Testing::HolderOfThisProgram(::getpid()) + ". Try again when it has finished.",
                                    "client of build 180");
    EXPECT_EQ(PackageRequests(1), 1u);
}

// Updates that could not run, against a host that fails one answer or
// changes its bytes between answers: each run shows why and leaves build 180
// playable; the run after the host is well again ends ready on build 181.
TEST_F(GameUpdateCommandTest, AnUpdateThatCannotRunLeavesTheInstalledGamePlayable) {
    const std::string installed = Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    const std::string package = Publish({.build = "181"});
    const std::size_t half = package.size() / 2;
    std::string changed = package.substr(half);
    changed[0] ^= 0x01;

    std::atomic<bool> failSignature = true;
    const auto host = ScriptedHost(
        [&](Testing::ScriptedConnection& connection) {
            const std::string range = connection.request().Header("range");
            if (range.empty()) {
                // Closed half-way through.
                connection.Send(Testing::HttpResponseText(200, "OK", "",
                                                          {"Content-Length: " + std::to_string(package.size())},
                                                          false) +
                                package.substr(0, half));
                return;
            }
            // The rest, with one byte changed since the first answer.
            connection.Send(Testing::HttpResponseText(
                206, "Partial Content", changed,
                {"Content-Range: bytes " + std::to_string(half) + "-" + std::to_string(package.size() - 1) + "/" +
                 std::to_string(package.size())}));
        },
        failSignature);
    const std::string url = host->Url(kLauncherManifestPath);

    ExpectFailureBesidePlayableGame(Run({}, url), "Could not fetch the update manifest's signature (HTTP 500).",
                                    "client of build 180");
    failSignature = false;
    ExpectFailureBesidePlayableGame(Run({}, url), "The game download failed. ", "client of build 180");
    ExpectFailureBesidePlayableGame(Run({}, url), "The downloaded file failed its integrity check.",
                                    "client of build 180");
    ExpectVerifiedInstall(installed);

    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
    ExpectVerifiedInstall(package);
}

// A download cut off at any byte, the last one included, is finished by the
// next run: from where it stopped, and without asking the host for anything
// once every signed byte is there.
TEST_F(GameUpdateCommandTest, ADownloadCutOffAtAnyByteIsFinishedByTheNextRun) {
    const std::atomic<bool> signatureAnswered = false;
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "cut off after the last byte" : "cut off half-way");
        ForgetPlayer();
        Publish({.build = "180"});
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
        const std::string package = Publish({.build = "181"});
        const std::size_t sent = complete ? package.size() : package.size() / 2;
        {
            const auto host = ScriptedHost(
                [&](Testing::ScriptedConnection& connection) {
                    // One byte more announced than the package has, or the
                    // whole package announced: either way the answer ends early.
                    const std::size_t announced = complete ? package.size() + 1 : package.size();
                    connection.Send(Testing::HttpResponseText(
                                        200, "OK", "", {"Content-Length: " + std::to_string(announced)}, false) +
                                    package.substr(0, sent));
                },
                signatureAnswered);
            ExpectFailureBesidePlayableGame(Run({}, host->Url(kLauncherManifestPath)), "The game download failed. ",
                                            "client of build 180");
        }
        const std::string before = host_->AccessLog();
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
        ExpectVerifiedInstall(package);
        const std::string resumed =
            "/gloamvale/Packages/gloamvale_client.vdp 206 range=bytes=" + std::to_string(sent) + "-";
        const std::string requests =
            (complete ? host_->AccessLog() : host_->AccessLogWith(resumed)).substr(before.size());
        if (complete) {
            EXPECT_EQ(requests.find("/gloamvale/Packages/"), std::string::npos) << requests;
        } else {
            EXPECT_NE(requests.find(resumed), std::string::npos) << requests;
        }
    }
}

// While a game update downloads from a slow host, a second one and an
// uninstall change nothing (each says which run holds the install), and an
// uninstall that waits runs once the update has ended well: it then removes
// the install whole.
TEST_F(GameUpdateCommandTest, ARunningUpdateKeepsASecondRunAndAnUninstallOut) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    const std::string package = Publish({.build = "181"});
    const std::atomic<bool> signatureAnswered = false;
    std::atomic<bool> packageAsked = false;
    // The second half of the package waits for the checks made during the
    // download, so a slow machine cannot finish the update before them.
    std::atomic<bool> released = false;
    const auto host = ScriptedHost(
        [&](Testing::ScriptedConnection& connection) {
            packageAsked = true;
            connection.Send(Testing::HttpResponseText(200, "OK", "",
                                                      {"Content-Length: " + std::to_string(package.size())}, false));
            const std::size_t half = package.size() / 2;
            connection.Drip(std::string_view(package).substr(0, half), half / 10 + 1, std::chrono::milliseconds(200));
            Testing::EventuallyTrue([&] { return released.load(); }, std::chrono::seconds(60));
            connection.Drip(std::string_view(package).substr(half), half / 10 + 1, std::chrono::milliseconds(200));
        },
        signatureAnswered);
    auto downloading = std::async(std::launch::async, [&] { return Run({}, host->Url(kLauncherManifestPath)); });
    ASSERT_TRUE(Testing::EventuallyTrue([&] { return packageAsked.load(); }, std::chrono::seconds(20)));

    const std::string busy = "Another run of this install holds its lock \"" +
                             (install_ / Core::InstallFolderNames::kInstallLock).string() +
                             "\" (GloamvaleLauncher.exe, process ";
    ExpectFailureBesidePlayableGame(Run({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"}, host->Url(kLauncherManifestPath)), busy,
                                    "client of build 180");
    const ProgramRun refused = Uninstall({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    // It says at once which run it waits for, then that it changed nothing.
    EXPECT_EQ(refused.out.rfind("Uninstall waits up to 200 milliseconds for GloamvaleLauncher.exe (process ", 0), 0u)
        << refused.out;
    EXPECT_NE(refused.out.find("\nSetup uninstall: install-unavailable (removed=0, install-root=unchanged"),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find(busy), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("). Uninstall changed nothing; run it again when that run has finished.\n"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(fs::exists(install_ / "GloamvaleLauncher.exe"));
    EXPECT_EQ(ReadFile(Client()), "client of build 180");

    // Started during the download, this one waits for it.
    auto uninstalling = std::async(std::launch::async, [&] { return Uninstall(); });
    released = true;
    const ProgramRun updated = downloading.get();
    EXPECT_EQ(updated.exitCode, 0) << LastLines(updated);
    EXPECT_NE(updated.out.find("finished: succeeded=true play-ready=true"), std::string::npos) << updated.out;
    const ProgramRun removed = uninstalling.get();
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    // After the line saying that it waits, when the update still ran.
    EXPECT_NE(("\n" + removed.out).find("\nSetup uninstall: uninstalled ("), std::string::npos) << removed.out;
    EXPECT_FALSE(fs::exists(install_)) << removed.out;
}

// Another account that can read the install (a 0755 home and install) holds
// the folder itself and cannot reach the lock file: the update goes on.
TEST_F(GameUpdateCommandTest, AnotherAccountCannotHoldTheInstallLock) {
    const std::string package = Publish({.build = "180"});
    fs::permissions(sandbox_.path(), fs::perms(0755));
    fs::permissions(install_, fs::perms(0755));
    const Testing::OtherAccountProcess other([&] {
        const int folder = ::open(install_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const Core::Os::LockFile attempt = Core::Os::TakeLockFileAt(
            folder, install_, Core::InstallFolderNames::kInstallLock, std::chrono::milliseconds(0));
        return folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 && !attempt.held();
    });
    ASSERT_TRUE(other.succeeded());
    ExpectReady(Run({"GLOAMVALE_TEST_INSTALL_LOCK_WAIT_MS=200"}), "[phase 6] Ready to play", "client of build 180");
    ExpectVerifiedInstall(package);
}

// Two runs at once on one install, as two launchers would start them: each
// either ends ready on a folder it filled completely, or fails clearly.
TEST_F(GameUpdateCommandTest, TwoRunsAtOnceNeverReportReadyOnAHalfFilledGame) {
    constexpr int kFiles = 300;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ForgetPlayer();
        for (const std::string build : {"180", "181"}) {
            const std::string package = Publish({.build = build, .dataFiles = kFiles});
            ProgramRun runs[2];
            std::thread second([&] { runs[1] = Run(); });
            runs[0] = Run();
            second.join();
            for (const ProgramRun& run : runs) {
                ASSERT_EQ(run.exitCode, 0) << LastLines(run);
                EXPECT_NE(run.out.find("finished: succeeded=true play-ready=true"), std::string::npos) << run.out;
            }
            EXPECT_EQ(ReadFile(Client()), "client of build " + build);
            std::size_t files = 0;
            for (const auto& entry : fs::recursive_directory_iterator(install_ / "Game")) {
                files += entry.is_regular_file() ? 1 : 0;
            }
            EXPECT_EQ(files, static_cast<std::size_t>(kFiles) + 1);
            EXPECT_EQ(ReadFile(install_ / "Game/data/part7.txt"), "part 7 of build " + build);
            ExpectVerifiedInstall(package);
        }
    }
}

// A run killed at any step that changes the disk, during a first install or
// during an update, leaves an install that the next run finishes: verified
// against the install state, unpacked and ready to play.
TEST_F(GameUpdateCommandTest, AKillAtAnyStepIsFinishedByTheNextRun) {
    using Step = GameUpdateStep;
    // The sweep names each step by its word: one word per step.
    Testing::ExpectOneWordPerValue(Testing::EnumLast<Trust::ActivationStep>(),
                                   &Core::StepName<Trust::ActivationStep>, {}, "unknown");
    Testing::ExpectOneWordPerValue(Testing::EnumLast<Trust::ManifestCacheStep>(),
                                   &Core::StepName<Trust::ManifestCacheStep>, {}, "unknown");
    Testing::ExpectOneWordPerValue(Testing::EnumLast<Step>(), &Core::StepName<Step>, {}, "unknown");
    // Every step but those a run of each kind never reaches, in the order a
    // run meets them. A first install places the package itself, without the
    // activation's steps, and has no earlier install to recover nor a game
    // folder to move aside. An update starts from an install whose state
    // records its package, so it is no first install and records no
    // hand-placed package.
    std::vector<std::string> firstInstallSteps;
    std::vector<std::string> updateSteps;
    for (const Trust::ActivationStep value : Testing::EnumValues<Trust::ActivationStep>()) {
        if (value != Trust::ActivationStep::RecordActivePackage) {
            updateSteps.emplace_back(Core::StepName(value));
        }
    }
    for (const Trust::ManifestCacheStep value : Testing::EnumValues<Trust::ManifestCacheStep>()) {
        firstInstallSteps.emplace_back(Core::StepName(value));
        updateSteps.emplace_back(Core::StepName(value));
    }
    for (const Step value : Testing::EnumValues<Step>()) {
        if (value != Step::RecoverInterruptedInstall && value != Step::MoveGameAside) {
            firstInstallSteps.emplace_back(Core::StepName(value));
        }
        if (value != Step::SaveInitialInstallState && value != Step::CopyFirstInstallPending &&
            value != Step::MoveFirstInstallIntoPlace && value != Step::SaveFirstInstallState) {
            updateSteps.emplace_back(Core::StepName(value));
        }
    }
    // The install of build 180 each update starts from, made once.
    const Testing::TempDir saved("gloamvale-game-update-saved");
    ForgetPlayer();
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    const auto copyPlayer = [this](const fs::path& from, const fs::path& to) {
        for (const char* folder : {"local", "cache", "install"}) {
            fs::create_directories(to / folder);
            for (const auto& entry : fs::directory_iterator(from / folder)) {
                if (entry.path().filename() != "GloamvaleLauncher.exe") {
                    fs::copy(entry.path(), to / folder / entry.path().filename(), fs::copy_options::recursive);
                }
            }
        }
    };
    copyPlayer(sandbox_.path(), saved.path());

    for (const bool update : {false, true}) {
        for (const std::string& step : update ? updateSteps : firstInstallSteps) {
            SCOPED_TRACE((update ? "update, killed at " : "first install, killed at ") + step);
            ForgetPlayer();
            if (update) {
                copyPlayer(saved.path(), sandbox_.path());
            }
            const std::string build = update ? "181" : "180";
            const std::string package = Publish({.build = build});
            const ProgramRun killed = Run({"GLOAMVALE_TEST_CRASH_STEP=" + step});
            EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << LastLines(killed);

            ExpectReady(Run(), "finished: succeeded=true", "client of build " + build);
            ExpectVerifiedInstall(package);
            EXPECT_EQ(State().installedGameBuild, std::stoi(build));
        }
    }
}

// Every file below `root` with its bytes, in order, and the install state.
std::vector<std::string> FilesAndState(const fs::path& root, const fs::path& stateFile) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(root).string() + "=" + ReadFile(entry.path()));
        }
    }
    std::sort(files.begin(), files.end());
    files.push_back("state=" + ReadFile(stateFile));
    return files;
}

// An install root another account may change (by an ACL, a shared group, or
// a folder on the way that anyone may write) is refused before anything is
// locked, fetched or written, in one line naming the folder and why; the
// game installed there stays playable. The same install reached through a
// link of root's updates.
TEST_F(GameUpdateCommandTest, AnInstallOthersMayChangeIsRefusedAndStaysPlayable) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    Publish({.build = "181"});
    const std::string friendUid = std::to_string(Testing::kOtherUid);
    struct stat info {};
    ASSERT_EQ(::stat(install_.c_str(), &info), 0);
    const mode_t installMode = info.st_mode & 07777;
    ASSERT_EQ(::stat(sandbox_.path().c_str(), &info), 0);
    const mode_t sandboxMode = info.st_mode & 07777;
    struct Case {
        const char* name;
        fs::path refusedFolder;
        std::function<bool()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"an ACL that lets another account write", install_,
         [&] { return ::system(("setfacl -m u:" + friendUid + ":rwx '" + install_.string() + "'").c_str()) == 0; },
         [&] { ::system(("setfacl -b '" + install_.string() + "'").c_str()); }},
        {"a group other accounts share", install_,
         [&] { return Testing::GiveToOtherGroup(install_) && ::chmod(install_.c_str(), 0775) == 0; },
         [&] {
             ::lchown(install_.c_str(), static_cast<uid_t>(-1), ::getegid());
             ::chmod(install_.c_str(), installMode);
         }},
        {"a folder on the way anyone may write", sandbox_.path(),
         [&] { return ::chmod(sandbox_.path().c_str(), 0777) == 0; },
         [&] { ::chmod(sandbox_.path().c_str(), sandboxMode); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.open()) {
            GTEST_SKIP() << "could not open the folder to others here";
        }
        const std::vector<std::string> before = FilesAndState(install_, StateFile());
        const std::size_t requests = PackageRequests();
        const ProgramRun run = Run();
        c.close();
        ExpectFailureBesidePlayableGame(run,
                                        "Game update refused the folder \"" + c.refusedFolder.string() +
                                            "\": writable by another account.\n",
                                        "client of build 180");
        EXPECT_EQ(run.out.find("[phase 2]"), std::string::npos) << run.out;
        EXPECT_EQ(FilesAndState(install_, StateFile()), before);
        EXPECT_EQ(PackageRequests(), requests);
    }

    fs::create_directory_symlink(install_, sandbox_ / "linked");
    ExpectReady(RunFrom(sandbox_ / "linked" / "GloamvaleLauncher.exe"), "[phase 6] Ready to play",
                "client of build 181");
    EXPECT_EQ(State().installRoot, install_.string());
}

// The per-user folder every install of the player shares (state, snapshots,
// rollback, staging) is judged as the install itself is: when another
// account may change it, an update of an install elsewhere is refused in
// one line before anything is fetched, and nothing is written there.
TEST_F(GameUpdateCommandTest, ASharedFolderOthersMayChangeIsRefusedForEveryInstall) {
    Publish({.build = "180"});
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
    Publish({.build = "181"});
    const fs::path product = sandbox_ / "local/Gloamvale";
    fs::create_directories(product);
    if (::system(("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + product.string() + "'").c_str()) !=
        0) {
        GTEST_SKIP() << "could not give another account an ACL here";
    }
    const std::vector<std::string> before = FilesAndState(product, StateFile());
    const std::size_t requests = PackageRequests();
    const ProgramRun run = Run();
    ExpectFailureBesidePlayableGame(
        run, "Game update refused the folder \"" + product.string() + "\": writable by another account.\n",
        "client of build 180");
    EXPECT_EQ(run.out.find("[phase 2]"), std::string::npos) << run.out;
    EXPECT_EQ(FilesAndState(product, StateFile()), before);
    EXPECT_EQ(PackageRequests(), requests);

    ::system(("setfacl -b '" + product.string() + "'").c_str());
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
}

// Every entry below `root` with its kind, mode and, for a file, the digest
// of its bytes: what a run that wrote nothing leaves as it was.
std::vector<std::string> EntriesBelow(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string line = entry.path().lexically_relative(root).string() + " " + std::to_string(info.st_mode);
        if (S_ISREG(info.st_mode)) {
            line += "=" + Testing::Sha256Hex(ReadFile(entry.path()));
        }
        entries.push_back(std::move(line));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool HasAccessAcl(const fs::path& path) {
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The folders a run writes: below the install root, and below the per-user
// folder that this install (one of its own, as a `--dir` one) shares with
// the account's other installs.
class GameUpdateFoldersTest : public GameUpdateCommandTest {
protected:
    fs::path Product() const { return sandbox_ / "local/Gloamvale"; }
    std::vector<fs::path> WrittenFolders() const {
        return {install_ / "Packages",         install_ / "Game",
                Product() / "Updates",         Product() / "Updates/Staging",
                Product() / "Updates/Staging/Packages", Product() / "Updates/ManifestSnapshots",
                Product() / "Updates/Rollback"};
    }
    // The player has build 180 installed and 181 is published.
    void InstallThenPublishANewerBuild() {
        Publish({.build = "180"});
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
        Publish({.build = "181"});
        for (const fs::path& folder : WrittenFolders()) {
            fs::create_directories(folder);
        }
    }
};

// A folder the run writes that another account may change (an ACL naming
// it, another account's folder, a link) is refused before anything is
// fetched, in the one line of a refused install folder naming that folder;
// nothing is written there or anywhere in the install or the per-user
// folder, and the installed game stays playable. The setup's "config",
// which the update never writes, does not stop it.
TEST_F(GameUpdateFoldersTest, AFolderOthersMayChangeIsRefusedBeforeAnyDownload) {
    InstallThenPublishANewerBuild();
    const std::string acl = "setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '";
    struct Way {
        const char* name;
        std::function<bool(const fs::path&)> open;
        std::function<void(const fs::path&)> close;
        std::string why;
    };
    const Way byAcl{"an ACL that lets another account write",
                    [&](const fs::path& folder) { return ::system((acl + folder.string() + "'").c_str()) == 0; },
                    [](const fs::path& folder) { ::system(("setfacl -b '" + folder.string() + "'").c_str()); },
                    "writable by another account"};
    std::vector<std::pair<fs::path, Way>> cases;
    for (const fs::path& folder : WrittenFolders()) {
        cases.emplace_back(folder, byAcl);
    }
    cases.emplace_back(install_ / "Packages",
                       Way{"another account's folder", [](const fs::path& folder) { return Testing::GiveToOtherUser(folder); },
                           [](const fs::path& folder) { ::lchown(folder.c_str(), ::geteuid(), ::getegid()); },
                           "belongs to another account (" + Core::Os::AccountNameOrId(Testing::kOtherUid) + ")"});
    const fs::path aside = sandbox_ / "staging-aside";
    cases.emplace_back(Product() / "Updates/Staging",
                       Way{"a link where the folder belongs",
                           [&](const fs::path& folder) {
                               fs::rename(folder, aside);
                               fs::create_directory_symlink(aside, folder);
                               return true;
                           },
                           [&](const fs::path& folder) {
                               fs::remove(folder);
                               fs::rename(aside, folder);
                           },
                           "a link"});
    for (const auto& [folder, way] : cases) {
        SCOPED_TRACE(folder.string() + ": " + way.name);
        if (!way.open(folder)) {
            GTEST_SKIP() << "could not open the folder to another account here";
        }
        const std::vector<std::string> install = EntriesBelow(install_);
        const std::vector<std::string> product = EntriesBelow(Product());
        const std::size_t requests = PackageRequests();
        const ProgramRun run = Run();
        EXPECT_EQ(EntriesBelow(install_), install);
        EXPECT_EQ(EntriesBelow(Product()), product);
        way.close(folder);
        ExpectFailureBesidePlayableGame(
            run, "Game update refused the folder \"" + folder.string() + "\": " + way.why + ".\n",
            "client of build 180");
        EXPECT_EQ(run.out.find("[phase 2]"), std::string::npos) << run.out;
        EXPECT_EQ(PackageRequests(), requests) << "nothing is fetched";
    }

    fs::create_directories(install_ / "config");
    ASSERT_EQ(::system((acl + (install_ / "config").string() + "'").c_str()), 0);
    ExpectReady(Run(), "[phase 6] Ready to play", "client of build 181");
    EXPECT_TRUE(HasAccessAcl(install_ / "config")) << "a folder the update does not write is left as it is";
    for (const fs::path& folder : WrittenFolders()) {
        EXPECT_EQ(ModeOf(folder), 0755u) << folder;
    }
}

// A folder of the player's own that only its mode (write for others, or for
// a group other accounts share) opens is closed again and used: the update
// goes on. One whose ACL also lets another account write stays refused,
// since a mode would only mask that entry.
TEST_F(GameUpdateFoldersTest, OwnFoldersOpenByTheirModeAloneAreClosedAndUsed) {
    InstallThenPublishANewerBuild();
    const std::vector<fs::path> folders = WrittenFolders();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i % 2 == 0) {
            ASSERT_EQ(::chmod(folders[i].c_str(), 0777), 0);
        } else if (!Testing::GiveToOtherGroup(folders[i]) || ::chmod(folders[i].c_str(), 0775) != 0) {
            GTEST_SKIP() << "could not give the folder another group here";
        }
    }
    const ProgramRun updated = Run();
    ExpectReady(updated, "[phase 6] Ready to play", "client of build 181");
    for (const fs::path& folder : folders) {
        if (folder != install_ / "Game") {  // replaced by the unpacking
            EXPECT_EQ(ModeOf(folder), 0755u) << folder;
        }
    }

    Publish({.build = "182"});
    const fs::path staging = Product() / "Updates/Staging";
    ASSERT_EQ(::system(("setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '" + staging.string() + "'").c_str()),
              0);
    ASSERT_EQ(::chmod(staging.c_str(), 0777), 0);
    const ProgramRun refused = Run();
    ExpectFailureBesidePlayableGame(
        refused, "Game update refused the folder \"" + staging.string() + "\": writable by another account.\n",
        "client of build 181");
    EXPECT_EQ(ModeOf(staging), 0777u);
    EXPECT_TRUE(HasAccessAcl(staging));
}

// The folders a run makes get the mode it names, whatever the umask.
TEST_F(GameUpdateFoldersTest, MissingFoldersAreMadeWithTheModeTheRunNames) {
    for (const mode_t umask : {mode_t{077}, mode_t{000}}) {
        SCOPED_TRACE(umask);
        ForgetPlayer();
        Publish({.build = "180"});
        umask_ = umask;
        ExpectReady(Run(), "[phase 6] Ready to play", "client of build 180");
        for (const fs::path& folder : WrittenFolders()) {
            EXPECT_EQ(ModeOf(folder), 0755u) << folder;
        }
    }
}

// Two installs of one player, the default one in the per-user product
// folder and one in a folder of its own, share the install state, the
// snapshots and the staging folder. Updated in turn and at once, each ends
// on the build it was given, from its own package, and a run on one never
// takes the other's state, package or snapshots for its own.
// Whether `folder` holds an entry whose name begins with `prefix`.
bool HoldsEntryNamed(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The folders a run writes are held from its start: one renamed away while
// the package downloads still gets what the run writes there, and the
// folder put in its place gets nothing, below the install root (the
// package's) as below the per-user folder (the manifest snapshots').
TEST_F(GameUpdateFoldersTest, AFolderSwappedDuringTheRunIsNeverWrittenThrough) {
    const std::string package = Publish({.build = "180"});
    struct Swap {
        fs::path folder;
        std::string written;  // how the name of what the run writes there begins
    };
    const Swap swaps[] = {
        {install_ / "Packages", "gloamvale_client.vdp"},
        {Product() / "Updates/ManifestSnapshots", "manifest_v1_build180_"},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.folder.string());
        ForgetPlayer();
        fs::create_directories(swap.folder);
        const fs::path held = swap.folder.string() + ".held";
        std::atomic<bool> failSignature = false;
        const auto host = ScriptedHost(
            [&](Testing::ScriptedConnection& connection) {
                if (!fs::exists(held)) {
                    fs::rename(swap.folder, held);
                    fs::create_directory(swap.folder);
                }
                connection.Send(Testing::HttpResponseText(200, "OK", package));
            },
            failSignature);
        const ProgramRun run = Run({}, host->Url(kLauncherManifestPath));
        ASSERT_TRUE(fs::exists(held)) << LastLines(run);
        EXPECT_TRUE(fs::is_empty(swap.folder)) << LastLines(run);
        EXPECT_EQ(run.exitCode, 0) << LastLines(run);
        EXPECT_TRUE(HoldsEntryNamed(held, swap.written)) << LastLines(run);
        fs::remove_all(held);
    }
}

TEST_F(GameUpdateCommandTest, TwoInstallsOfOnePlayerEachEndOnTheirOwnBuild) {
    const fs::path product = sandbox_ / "local/Gloamvale";
    fs::create_directories(product);
    fs::create_hard_link(install_ / "GloamvaleLauncher.exe", product / "GloamvaleLauncher.exe");
    const auto runDefault = [&] { return RunFrom(product / "GloamvaleLauncher.exe"); };
    const auto expectReadyAt = [](const ProgramRun& run, const fs::path& root, const std::string& build) {
        EXPECT_EQ(run.exitCode, 0) << LastLines(run);
        const fs::path client = root / "Game/GloamvaleClient.exe";
        EXPECT_NE(run.out.find("finished: succeeded=true play-ready=true active-package=" + client.string() + "\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(ReadFile(client), "client of build " + build);
    };

    const std::string first = Publish({.build = "180"});
    expectReadyAt(runDefault(), product, "180");
    expectReadyAt(Run(), install_, "180");
    EXPECT_EQ(State().installRoot, install_.string());

    // One after the other: the second install is updated, the default one
    // keeps build 180 until its own run.
    const std::string second = Publish({.build = "181"});
    expectReadyAt(Run(), install_, "181");
    EXPECT_EQ(ReadFile(product / "Packages/gloamvale_client.vdp"), first);
    expectReadyAt(runDefault(), product, "181");
    EXPECT_EQ(ReadFile(product / "Packages/gloamvale_client.vdp"), second);
    EXPECT_EQ(State().installRoot, product.string());
    expectReadyAt(Run(), install_, "181");

    // At the same time: each run ends ready on build 182 in its own folder.
    const std::string third = Publish({.build = "182"});
    ProgramRun runs[2];
    std::thread other([&] { runs[1] = runDefault(); });
    runs[0] = Run();
    other.join();
    expectReadyAt(runs[0], install_, "182");
    expectReadyAt(runs[1], product, "182");
    for (const fs::path& root : {install_, product}) {
        SCOPED_TRACE(root.string());
        EXPECT_EQ(ReadFile(root / "Packages/gloamvale_client.vdp"), third);
        for (const char* leftover : {"Packages/gloamvale_client.pending.vdp", "Packages/gloamvale_client.vdp.previous",
                                     "Game.pending", "Game.previous"}) {
            EXPECT_FALSE(fs::exists(root / leftover)) << leftover;
        }
    }
    const Update::LocalInstallState state = State();
    EXPECT_EQ(state.installedGameBuild, 182);
    ASSERT_EQ(state.files.size(), 1u);
    EXPECT_EQ(state.files[0].sha256, Testing::Sha256Hex(third));
}

}  // namespace
}  // namespace Gloamvale::Launcher
