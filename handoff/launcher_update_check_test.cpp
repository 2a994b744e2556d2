#include "handoff/launcher_update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/manifest_text.h"
#include "tests/support/scripted_https_server.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "update/install_state.h"
#include "update/installed_build.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ScriptedConnection;

constexpr std::string_view kManifestPath = "/gloamvale/manifests/dev/launcher_manifest_v1.json";
constexpr std::string_view kPackagePath = "/gloamvale/GloamvaleLauncher.exe";

// A content host that publishes launcher build 173, signed as `package`'s
// bytes, and serves the package's URL with `servePackage`.
class LauncherUpdateCheckTest : public ::testing::Test {
protected:
    void Publish(const std::string& package, std::function<void(ScriptedConnection&)> servePackage) {
        Testing::TestManifestPackage entry;
        entry.packageId = "gloamvale-launcher";
        entry.artifactType = "launcher";
        entry.platform = std::string(Update::CurrentPlatformName());
        entry.buildNumber = "173";
        entry.relativePath = "GloamvaleLauncher.exe";
        entry.sizeBytes = package.size();
        entry.sha256 = Testing::Sha256Hex(package);
        entry.signature = Testing::SignBytes(Testing::TestSigningKey(), package);
        const std::string manifest = Testing::BuildManifestJson({entry}, "173");
        const std::string signature = Testing::SignBytes(Testing::TestSigningKey(), manifest) + "\n";
        server_ = std::make_unique<Testing::ScriptedHttpsServer>(
            [manifest, signature, servePackage](ScriptedConnection& connection) {
                const std::string& target = connection.request().target;
                if (target == kManifestPath) {
                    connection.Send(Testing::HttpResponseText(200, "OK", manifest));
                } else if (target == std::string(kManifestPath) + ".sig") {
                    connection.Send(Testing::HttpResponseText(200, "OK", signature));
                } else if (target == kPackagePath) {
                    servePackage(connection);
                } else {
                    connection.Send(Testing::HttpResponseText(404, "Not Found", ""));
                }
            });
        env_.Set("GLOAMVALE_TEST_MANIFEST_URL", server_->Url(kManifestPath));
    }

    void SetUp() override {
        env_.Set("HOME", (root_ / "home").string());
        env_.Set("LOCALAPPDATA", (root_ / "local").string());
        env_.Set("GLOAMVALE_CACHE_DIR", (root_ / "cache").string());
        for (const char* name :
             {"XDG_CACHE_HOME", "XDG_DATA_HOME", "GLOAMVALE_UPDATE_STAGING_DIR", "GLOAMVALE_PRODUCT_NAME"}) {
            env_.Unset(name);
        }
    }

    // The install state the window start read for `install`.
    static Update::LocalInstallStateResult StateOf(const fs::path& install) {
        Update::LocalInstallStateResult given;
        given.ok = true;
        given.status = Update::LocalInstallStateStatus::Loaded;
        given.state = Update::MakeDefaultLocalInstallState(install, "dev");
        return given;
    }

    fs::path Staged() const {
        return root_ / "local" / "Gloamvale" / "Updates" / "Staging" / "launcher" / "GloamvaleLauncher.staged.exe";
    }

    Testing::TempDir root_{"gloamvale-launcher-update-check"};
    Testing::EnvGuard env_;
    std::unique_ptr<Testing::ScriptedHttpsServer> server_;
};

// A host that sends more than the launcher entry was signed for, or sends it
// too slowly, ends the check with a failed download and the window goes on.
TEST_F(LauncherUpdateCheckTest, TheDownloadEndsAtTheSignedSizeAndTheCheckAtItsTimeLimit) {
    const std::string package(64 * 1024, 'L');
    const struct {
        const char* name;
        std::function<void(ScriptedConnection&)> serve;
        std::string message;
    } cases[] = {
        {"more bytes than signed, without a length",
         [package](ScriptedConnection& c) {
             std::string endless = package;
             endless.resize(64 * 1024 * 1024, 'L');
             c.Send(Testing::HttpResponseText(200, "OK", endless, {}, /*contentLength=*/false));
         },
         "Could not download the launcher update. Download exceeded the maximum allowed size."},
        // Faster than any stall limit, but 64 KiB take about 30 s.
        {"a trickle",
         [package](ScriptedConnection& c) {
             c.Send(Testing::HttpResponseText(200, "OK", "", {"Content-Length: " + std::to_string(package.size())},
                                              /*contentLength=*/false));
             c.Drip(package, 220, std::chrono::milliseconds(100));
         },
         "Could not download the launcher update. Timeout was reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "local");
        fs::remove_all(root_ / "cache");
        Publish(package, c.serve);

        const LauncherUpdateCheckResult result = RunLauncherUpdateCheck();
        EXPECT_EQ(result.status, LauncherUpdateCheckStatus::Failed);
        EXPECT_TRUE(result.manifestFetched && result.updateDetected);
        EXPECT_FALSE(result.downloaded || result.handoffStarted);
        EXPECT_EQ(result.targetLauncherBuild, 173);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(fs::exists(Staged()));
        // What arrived may stay for the next check to continue, never more than was signed.
        if (const fs::path part = Staged().string() + ".part"; fs::exists(part)) {
            EXPECT_LE(fs::file_size(part), package.size());
        }
    }
}

// A manifest host that accepts and then says nothing gets one attempt, cut
// off by the check's own time limit; its retries would otherwise hold the
// window back for three of them.
TEST_F(LauncherUpdateCheckTest, AStalledManifestHostGetsOneAttemptWithinTheCheck) {
    Testing::ScriptedHttpsServer server([](ScriptedConnection& connection) { connection.Stall(); });
    env_.Set("GLOAMVALE_TEST_MANIFEST_URL", server.Url(kManifestPath));

    const LauncherUpdateCheckResult result = RunLauncherUpdateCheck();
    EXPECT_EQ(result.status, LauncherUpdateCheckStatus::NoUpdate);
    EXPECT_FALSE(result.manifestFetched || result.handoffStarted);
    EXPECT_EQ(server.requests().size(), 1u);
}

// The window start hands the check the launcher's folder it judged and the
// install state it read: the check decides on that state, not on a file read
// again, and a folder that was refused stops it before anything is fetched,
// with the line a judgement of its own would give.
TEST_F(LauncherUpdateCheckTest, TheHeldFormDecidesOnTheGivenStateAndStopsAtARefusedFolder) {
    Publish(std::string(1024, 'L'),
            [](ScriptedConnection& c) { c.Send(Testing::HttpResponseText(404, "Not Found", "")); });
    const fs::path install = root_ / "install";
    fs::create_directories(install);
    const fs::path launcher = install / "GloamvaleLauncher.exe";

    Update::LocalInstallStateResult given = StateOf(install);
    given.state.installedLauncherBuild = 173;
    LauncherUpdateCheckResult result = RunLauncherUpdateCheck(launcher, Core::Os::OpenInstallRoot(install), given);
    EXPECT_EQ(result.status, LauncherUpdateCheckStatus::NoUpdate) << result.message;
    EXPECT_TRUE(result.manifestFetched);
    EXPECT_EQ(result.installedLauncherBuild, 173);
    EXPECT_EQ(result.message, "Launcher is current.");
    EXPECT_FALSE(fs::exists(root_ / "local" / "Gloamvale" / "install_state.json"));

    const std::size_t asked = server_->requests().size();
    Core::Os::OpenedInstall refused;
    refused.check = {.refused = true, .folder = install, .why = "writable by another account"};
    result = RunLauncherUpdateCheck(launcher, std::move(refused), given);
    EXPECT_EQ(result.status, LauncherUpdateCheckStatus::Failed);
    EXPECT_FALSE(result.manifestFetched);
    EXPECT_EQ(result.message,
              "Launcher update refused the folder \"" + install.string() + "\": writable by another account.");
    EXPECT_EQ(server_->requests().size(), asked) << "nothing is fetched for a refused folder";
}

// A default install is the per-user folder, and the launcher's staging lies
// below it: the download goes into the folders reached from the held root.
// A root removed by hand while the check runs is never made again, nor
// anything above it; the check fails and nothing is written.
TEST_F(LauncherUpdateCheckTest, TheDownloadStagesBelowTheHeldRootAndNeverMakesARemovedRoot) {
    const std::string package(1024, 'L');
    Publish(package, [package](ScriptedConnection& c) { c.Send(Testing::HttpResponseText(200, "OK", package)); });
    const fs::path install = root_ / "local" / "Gloamvale";
    fs::create_directories(install);
    const fs::path launcher = install / "GloamvaleLauncher.exe";
    const Update::LocalInstallStateResult given = StateOf(install);

    LauncherUpdateCheckResult result = RunLauncherUpdateCheck(launcher, Core::Os::OpenInstallRoot(install), given);
    EXPECT_TRUE(result.downloaded) << result.message;
    EXPECT_EQ(fs::file_size(Staged()), package.size());

    for (const fs::path& removed : {install, root_ / "local"}) {
        SCOPED_TRACE(removed.string());
        fs::create_directories(install);
        Core::Os::OpenedInstall held = Core::Os::OpenInstallRoot(install);
        ASSERT_TRUE(held.root);
        fs::remove_all(removed);
        result = RunLauncherUpdateCheck(launcher, std::move(held), given);
        EXPECT_EQ(result.status, LauncherUpdateCheckStatus::Failed);
        EXPECT_FALSE(result.downloaded);
        EXPECT_EQ(result.message,
                  "Could not download the launcher update. Could not create download staging directory.");
        EXPECT_FALSE(fs::exists(removed)) << "a removed install root, or a folder above it, is made again";
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
