/*
 * Checks the launch settings: the server host and TLS choice read from GLOAMVALE_* variables, the
 * client TLS arguments, the executable folder taken from a module path, the regular-file test and
 * the search order for the client executable. The GameTlsSettingsTest fixture unsets every
 * variable those functions read, so each of its tests sees only what it sets itself.
 */
#include "handoff/game_launch_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/os/executable_path.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

using Testing::EnvGuard;
using Testing::TempDir;

class GameTlsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable those functions read but left off this list would let the shell running the
        // tests decide a result.
        for (const char* name :
             {"GLOAMVALE_GAME_SERVER_HOST", "GLOAMVALE_GAME_TLS", "GLOAMVALE_GAME_TLS_VERIFY",
              "GLOAMVALE_GAME_TLS_SERVER_NAME", "GLOAMVALE_GAME_TLS_CA_FILE", "GLOAMVALE_CLIENT_EXE"}) {
            env.Unset(name);
        }
    }
    EnvGuard env;
};

// An empty variable counts as unset; a non-empty one comes back verbatim with its surrounding
// spaces, so nothing is trimmed.
TEST_F(GameTlsSettingsTest, ServerHostComesFromEnvironmentElseBuildDefault) {
    EXPECT_EQ(ResolveGameServerHost(), BuildSettings::kGameServerHost);
    env.Set("GLOAMVALE_GAME_SERVER_HOST", "");
    EXPECT_EQ(ResolveGameServerHost(), BuildSettings::kGameServerHost);
    env.Set("GLOAMVALE_GAME_SERVER_HOST", " arena-7.example ");
    EXPECT_EQ(ResolveGameServerHost(), " arena-7.example ");
}

TEST_F(GameTlsSettingsTest, LoopbackHostsAreExactTexts) {
    for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    }
    for (const char* host : {"LOCALHOST", "Localhost", "[::1]", "127.0.0.2", "localhost.", "", "play.gloamvale.com"}) {
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    }
}

// Unset, only the three loopback texts turn TLS off. Set, "1" forces it on and "0" off, while
// "yes" on a remote host stays on and "true", "01", " 1", "1 " and "" on localhost stay off, so no
// other text switches anything.
TEST_F(GameTlsSettingsTest, TlsSwitchFollowsVariableElseHost) {
    struct Case {
        std::optional<std::string> tls;
        std::string host;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "localhost", false},
        {std::nullopt, "127.0.0.1", false},
        {std::nullopt, "::1", false},
        {std::nullopt, "Localhost", true},
        {std::nullopt, "127.0.0.2", true},
        {std::nullopt, "[::1]", true},
        {std::nullopt, "play.gloamvale.com", true},
        {"1", "localhost", true},
        {"0", "play.gloamvale.com", false},
        {"yes", "play.gloamvale.com", true},
        {"true", "localhost", false},
        {"01", "localhost", false},
        {" 1", "localhost", false},
        {"1 ", "localhost", false},
        {"", "localhost", false},
    };
    for (const Case& c : cases) {
        if (c.tls) {
            env.Set("GLOAMVALE_GAME_TLS", *c.tls);
        } else {
            env.Unset("GLOAMVALE_GAME_TLS");
        }
        EXPECT_EQ(Handoff::ResolveGameTlsSettings(c.host).enabled, c.enabled)
            << "tls=" << c.tls.value_or("<unset>") << " host=" << c.host;
    }
}

// Only exactly "0" turns verification off; padded, doubled or word forms leave it on.
TEST_F(GameTlsSettingsTest, VerifyTurnsOffOnlyForZero) {
    EXPECT_TRUE(Handoff::ResolveGameTlsSettings("h").verifyPeer);
    for (const char* value : {"false", "no", "00", " 0", "1"}) {
        env.Set("GLOAMVALE_GAME_TLS_VERIFY", value);
        EXPECT_TRUE(Handoff::ResolveGameTlsSettings("h").verifyPeer) << value;
    }
    env.Set("GLOAMVALE_GAME_TLS_VERIFY", "0");
    EXPECT_FALSE(Handoff::ResolveGameTlsSettings("h").verifyPeer);
}

// The server name falls back to the host even with TLS off, an empty host giving an empty name;
// set values are copied with their blanks.
TEST_F(GameTlsSettingsTest, ServerNameDefaultsToHostEvenWithoutTlsAndCaFileIsCopied) {
    env.Set("GLOAMVALE_GAME_TLS", "0");
    Net::GameTlsSettings settings = ResolveGameTlsSettings("arena.example");
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.serverName, "arena.example");
    EXPECT_EQ(settings.caFile, "");
    EXPECT_EQ(Handoff::ResolveGameTlsSettings("").serverName, "");

    env.Set("GLOAMVALE_GAME_TLS_SERVER_NAME", "arena-7");
    env.Set("GLOAMVALE_GAME_TLS_CA_FILE", " my ca.pem");
    settings = Handoff::ResolveGameTlsSettings("arena.example");
    EXPECT_EQ(settings.serverName, "arena-7");
    EXPECT_EQ(settings.caFile, " my ca.pem");
}

// Settings read {enabled, verifyPeer, serverName, caFile}. Options come after the existing
// elements in the order --tls, --tls-insecure when verification is off, --tls-server-name,
// --tls-ca-file; an empty value drops its option, TLS off adds nothing, and a value with spaces
// stays one element.
TEST(GameTlsArgumentsTest, AppendsOptionsInOrderAfterExistingElements) {
    struct Case {
        Net::GameTlsSettings settings;
        std::vector<std::string> added;
    };
    const std::vector<Case> cases = {
        {{false, false, "arena-7", "ca.pem"}, {}},
        {{true, true, "arena-7", ""}, {"--tls", "--tls-server-name", "arena-7"}},
        {{true, false, "", "ca.pem"}, {"--tls", "--tls-insecure", "--tls-ca-file", "ca.pem"}},
        {{true, true, "", ""}, {"--tls"}},
        {{true, false, "a b", "c d.pem"},
         {"--tls", "--tls-insecure", "--tls-server-name", "a b", "--tls-ca-file", "c d.pem"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--game-host", "h"};
        AppendGameTlsArguments(arguments, c.settings);
        std::vector<std::string> expected = {"--game-host", "h"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(arguments, expected);
    }
}

// A 1023-character path ("/" plus 1022 letters) still yields its folder "/"; one more letter makes
// 1024 characters, the length that counts as possibly cut, so the fallback comes back.
TEST(ExecutableDirectoryTest, UsesModuleFolderUnlessPathMayBeCut) {
    EXPECT_EQ(ExecutableDirectoryFrom("/opt/g/GloamvaleLauncher.exe", "/cwd"), "/opt/g");
    EXPECT_EQ(ExecutableDirectoryFrom("", "/cwd"), "/cwd");
    const std::string longPath = "/" + std::string(1022, 'a');
    EXPECT_EQ(ExecutableDirectoryFrom(longPath, "/cwd"), "/");
    EXPECT_EQ(ExecutableDirectoryFrom(longPath + "b", "/cwd"), "/cwd");
    EXPECT_EQ(GetExecutableDirectory(), Core::Os::CurrentExecutablePath().parent_path());
}

TEST(IsRegularFileTest, OnlyExistingRegularFilesFollowingLinks) {
    TempDir dir;
    Testing::WriteFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_TRUE(IsRegularFile(dir / "file"));
    EXPECT_TRUE(IsRegularFile(dir / "link"));
    EXPECT_FALSE(IsRegularFile(dir / "folder"));
    EXPECT_FALSE(IsRegularFile(dir / "missing"));
    EXPECT_FALSE(IsRegularFile(dir / "dangling"));
    EXPECT_FALSE(IsRegularFile(dir / "missing" / "deeper"));
    EXPECT_FALSE(IsRegularFile(""));

    // A folder with mode 0 makes the lookup of a file inside it fail with a permission error,
    // which must give false rather than an exception; root passes permission checks, so that check
    // is skipped for it.
    std::filesystem::create_directory(dir / "closed");
    Testing::WriteFile(dir / "closed" / "inside", "x");
    ::chmod((dir / "closed").c_str(), 0);
    if (::geteuid() != 0) {  // root reads every folder
        EXPECT_FALSE(IsRegularFile(dir / "closed" / "inside"));
    }
    ::chmod((dir / "closed").c_str(), 0700);
}

// Files are placed beside this test program; one test keeps the cases in order.
TEST_F(GameTlsSettingsTest, ClientExecutablePrefersEnvironmentThenBesideThenGameFolder) {
    // The search starts at this program's own folder, so the candidates are made there and removed
    // before the cases and again by Cleanup's destructor when the test body is left.
    const std::filesystem::path folder = GetExecutableDirectory();
    const std::filesystem::path beside = folder / "GloamvaleClient.exe";
    const std::filesystem::path inGame = folder / "Game" / "GloamvaleClient.exe";
    const auto removeClients = [&] {
        std::error_code ignored;
        std::filesystem::remove(beside, ignored);
        std::filesystem::remove_all(folder / "Game", ignored);
    };
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{removeClients};
    removeClients();

    // With neither copy present the missing path beside the executable comes back; the "Game" copy
    // wins only while none stands beside.
    EXPECT_EQ(ResolveClientExecutable(), beside);
    Testing::WriteFile(inGame, "client");
    EXPECT_EQ(ResolveClientExecutable(), inGame);
    Testing::WriteFile(beside, "client");
    EXPECT_EQ(ResolveClientExecutable(), beside);

    // A set variable is returned without checking that anything exists there.
    env.Set("GLOAMVALE_CLIENT_EXE", "/nowhere/else/Client.exe");
    EXPECT_EQ(ResolveClientExecutable(), std::filesystem::path("/nowhere/else/Client.exe"));
}

}  // namespace
}  // namespace Gloamvale::Handoff
