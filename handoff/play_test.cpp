/*
 * Tests RunPlay, OnPlay and PlayWithSessionToken against a temporary install. The fixture points
 * LOCALAPPDATA and the client variables into a temp folder, installs a probe program as the client
 * and signs it. Press swaps in a launcher that records each request and the inode behind its
 * verified descriptor instead of starting anything. Tests check the printed lines, arguments,
 * token contents and mode, handoff files, reasons and logged errors. A few use real starts to
 * check the probe's record, a file renamed over the client and leftover zombies. The last one runs
 * as a second account under umask 002.
 */
#include "handoff/play.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "tests/support/capture_output.h"
#include "tests/support/env_guard.h"
#include "tests/support/log_records.h"
#include "tests/support/player_account.h"
#include "tests/support/process_probe.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// A signed client in the player's folders; every start is recorded instead of
// run unless a test asks for the real one.
class Play : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts unsigned and without TLS options; cases set them as needed.
        for (const char* name : {"GLOAMVALE_CLIENT_SIGNATURE", "GLOAMVALE_GAME_TLS", "GLOAMVALE_GAME_TLS_VERIFY",
                                 "GLOAMVALE_GAME_TLS_SERVER_NAME", "GLOAMVALE_GAME_TLS_CA_FILE"}) {
            env_.Unset(name);
        }
        // Puts the handoff folder at Folder(), that is Local/Gloamvale/SessionHandoff under the
        // temp folder.
        env_.Set("LOCALAPPDATA", (dir_ / "Local").string());
        env_.Set("GLOAMVALE_GAME_SERVER_HOST", "127.0.0.1");
        env_.Set("GLOAMVALE_CLIENT_EXE", client_.string());
        env_.Set("GLOAMVALE_PROBE_RECORD", record_.string());
        Testing::InstallProbeAs(client_);
        // Signs the probe's bytes, so setting GLOAMVALE_CLIENT_SIGNATURE to signature_ makes the
        // installed client verify.
        signature_ = Testing::SignFile(Testing::TestSigningKey(), client_);
    }

    PlayResult Press(const std::string& sessionId, const std::string& token) {
        // Cleared each press, so the recordings describe only the latest press.
        starts_.clear();
        startedFiles_.clear();
        return RunPlay({.sessionId = sessionId, .accessToken = token, .processLauncher = [this](const auto& request) {
                            starts_.push_back(request);
                            struct stat info {};
                            // Records the inode of the file behind the verified descriptor so
                            // tests can prove the start ran the checked file. It records 0 when
                            // there is no descriptor or fstat fails.
                            startedFiles_.push_back(request.verifiedExecutableDescriptor >= 0 &&
                                                            ::fstat(request.verifiedExecutableDescriptor, &info) == 0
                                                        ? info.st_ino
                                                        : 0);
                            // Reports fake ids such as 901 for the first start; no process runs.
                            return BootstrapperProcessResult{.started = true,
                                                             .processId = 900 + starts_.size(),
                                                             .message = "Verified process started."};
                        }});
    }

    fs::path Folder() const { return dir_ / "Local" / "Gloamvale" / "SessionHandoff"; }
    fs::path TokenFile() const { return Folder() / "game-session.token"; }
    // The TLS arguments go after the token file, in the order StartClientWithToken builds them.
    std::vector<std::string> TokenStart(std::vector<std::string> tls = {}) const {
        std::vector<std::string> arguments{"--play-mp", "127.0.0.1", "--token-file", TokenFile().string()};
        arguments.insert(arguments.end(), tls.begin(), tls.end());
        return arguments;
    }
    std::vector<fs::path> HandoffFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        // The error_code overload yields no files, not an exception, when the folder does not
        // exist.
        for (const auto& entry : fs::directory_iterator(Folder(), error)) {
            // The prefix filter leaves the token file out of the count.
            if (entry.path().filename().string().starts_with("session_handoff_")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    Testing::TempDir dir_;
    fs::path client_ = dir_ / "Install" / "Game" / "GloamvaleClient.exe";
    fs::path record_ = dir_ / "record.json";
    std::string signature_;
    Testing::EnvGuard env_;
    std::vector<BootstrapperProcessRequest> starts_;
    std::vector<ino_t> startedFiles_;  // the file behind each start's verified descriptor; 0: none
};

TEST_F(Play, ATokenWithoutASessionStartsTheClientWithTheTokenFile) {
    const PlayResult result = Press("", "access-token-1");
    EXPECT_EQ(result.lines, (std::vector<std::string>{
                                "Play: legacy session handoff skipped; access-token handoff is available.",
                                "Play: client launch started (Verified process started.)."}));
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].executable, client_);
    EXPECT_EQ(starts_[0].workingDirectory, client_.parent_path());
    EXPECT_EQ(starts_[0].arguments, TokenStart());
    EXPECT_FALSE(starts_[0].waitForExit);
    // Unsigned, so no descriptor was handed on (-1).
    EXPECT_EQ(starts_[0].verifiedExecutableDescriptor, -1);
    EXPECT_EQ(ReadFile(TokenFile()), "access-token-1");
    struct stat info {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &info), 0);
    // Masking with 07777 includes the special bits, so only exactly 0600 passes.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(HandoffFiles().empty());
}

TEST_F(Play, TableOfPresses) {
    // A well-formed signature by the same key over other bytes, so the client fails on content,
    // not on format.
    const std::string wrongSignature = Testing::SignBytes(Testing::TestSigningKey(), "some other client");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string sessionId;
        // Compared as a prefix because the handoff line goes on with variable fields.
        std::string firstLine;  // prefix
        std::vector<std::vector<std::string>> starts;
        std::string lastLine;
    };
    const std::string ready = "LauncherSessionHandoffResult[success=yes, status=handoff-ready,";
    const std::string started = "Play: client launch started (Verified process started.).";
    const std::vector<Case> cases = {
        {"session and token, only the client variable", {}, "session-1", ready, {TokenStart()}, started},
        {"remote host: TLS on, named after the host",
         {{"GLOAMVALE_GAME_SERVER_HOST", "game.example"}},
         "",
         "Play: legacy",
         {{"--play-mp", "game.example", "--token-file", TokenFile().string(), "--tls", "--tls-server-name",
           "game.example"}},
         started},
        {"every TLS option",
         {{"GLOAMVALE_GAME_TLS", "1"},
          {"GLOAMVALE_GAME_TLS_VERIFY", "0"},
          {"GLOAMVALE_GAME_TLS_SERVER_NAME", "arena-7"},
          {"GLOAMVALE_GAME_TLS_CA_FILE", "/etc/ca.pem"}},
         "",
         "Play: legacy",
         {TokenStart({"--tls", "--tls-insecure", "--tls-server-name", "arena-7", "--tls-ca-file", "/etc/ca.pem"})},
         started},
        {"signed client: a verified start with the handoff file, then the token start",
         {{"GLOAMVALE_CLIENT_SIGNATURE", signature_}},
         "session-2",
         "LauncherSessionHandoffResult[success=yes, status=client-launch-started,",
         {{"--session-handoff-file", "<handoff file>"}, TokenStart()},
         started},
        {"rejected signature: the token goes nowhere",
         {{"GLOAMVALE_CLIENT_SIGNATURE", wrongSignature}},
         "session-3",
         "LauncherSessionHandoffResult[success=no, status=client-signature-rejected,",
         {},
         "Play: client launch failed (Bootstrapper refused to launch an unverified executable.)."},
        {"signed client without a session: the token start is verified",
         {{"GLOAMVALE_CLIENT_SIGNATURE", signature_}},
         "",
         "Play: legacy",
         {TokenStart()},
         started},
        {"rejected signature without a session: the token goes nowhere",
         {{"GLOAMVALE_CLIENT_SIGNATURE", wrongSignature}},
         "",
         "Play: legacy",
         {},
         "Play: client launch failed (Bootstrapper refused to launch an unverified executable.)."},
        {"only the signature variable: no verified start",
         {{"GLOAMVALE_CLIENT_SIGNATURE", signature_}, {"GLOAMVALE_CLIENT_EXE", ""}},
         "session-4",
         ready,
         {},
         "Play: game client executable is not installed yet."},
    };
    for (const Case& c : cases) {
        // Layered over the fixture's guard; restores this case's variables at the end of each
        // iteration.
        Testing::EnvGuard env;
        for (const auto& [name, value] : c.env) {
            env.Set(name, value);
        }
        // Removes the folder so the handoff count and the token file reflect only this case.
        fs::remove_all(Folder());
        // Including the case name in the token catches a token file left from another case.
        const PlayResult result = Press(c.sessionId, "token-" + std::string(c.name));
        ASSERT_FALSE(result.lines.empty()) << c.name;
        EXPECT_TRUE(result.lines.front().starts_with(c.firstLine)) << c.name << ": " << result.lines.front();
        EXPECT_EQ(result.lines.back(), c.lastLine) << c.name;
        ASSERT_EQ(starts_.size(), c.starts.size()) << c.name;
        // Recomputed from the environment the same way ClientSignatureNamed decides.
        const bool signedClient = !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_SIGNATURE").empty() &&
                                  !Core::ReadEnvironmentVariable("GLOAMVALE_CLIENT_EXE").empty();
        struct stat client {};
        ASSERT_EQ(::stat(client_.c_str(), &client), 0);
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            // With a signature named, every start runs the file that verified.
            EXPECT_EQ(startedFiles_[i], signedClient ? client.st_ino : 0) << c.name << ", start " << i;
            std::vector<std::string> expected = c.starts[i];
            // The payload path is known only after the press, so the placeholder is filled from
            // the result.
            if (expected.size() == 2 && expected[1] == "<handoff file>") {
                expected[1] = result.handoff.payloadPath.string();
            }
            EXPECT_EQ(starts_[i].arguments, expected) << c.name << ", start " << i;
        }
        EXPECT_EQ(HandoffFiles().size(), c.sessionId.empty() ? 0u : 1u) << c.name;
        // A token file should exist exactly when a start was expected, since the write happens
        // only just before a start.
        const bool tokenExpected = !c.starts.empty();
        EXPECT_EQ(fs::exists(TokenFile()), tokenExpected) << c.name;
        if (tokenExpected) {
            EXPECT_EQ(ReadFile(TokenFile()), "token-" + std::string(c.name)) << c.name;
        }
    }
}

TEST_F(Play, NothingHappensWithoutATokenOrWithoutAClient) {
    // An empty token must create no folder and start nothing, even with a session id.
    PlayResult result = Press("session-1", "");
    EXPECT_EQ(result.lines, std::vector<std::string>{"Play skipped: no game access token - sign in first."});
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(Folder()));

    ASSERT_TRUE(Press("", "earlier-token").clientStarted);
    env_.Set("GLOAMVALE_CLIENT_EXE", (dir_ / "missing" / "GloamvaleClient.exe").string());
    // The client check comes before the write, so the earlier token stays in place.
    result = Press("", "new-token");
    EXPECT_EQ(result.lines.back(), "Play: game client executable is not installed yet.");
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(ReadFile(TokenFile()), "earlier-token");
}

TEST_F(Play, ALongTokenThenAShortOneLeavesOnlyTheShortOne) {
    // A 3000-byte token followed by a 5-byte one must leave exactly "short", with no trailing
    // bytes and no .tmp sibling.
    Press("", std::string(3000, 'L'));
    Press("", "short");
    EXPECT_EQ(ReadFile(TokenFile()), "short");
    EXPECT_FALSE(fs::exists(TokenFile().string() + ".tmp"));
}

// A press that starts nothing says why in one line, naming a refused folder,
// and logs it; the token goes nowhere.
TEST_F(Play, ATokenFileThatCannotBeWrittenStartsNothingAndSaysWhy) {
    // Logs go to memory so the single error record can be compared.
    Testing::UseInMemoryLogging();
    Core::ClearInMemoryLogRecords();
    fs::create_directories(Folder().parent_path() / "elsewhere");
    // The handoff folder is replaced by a symlink to a sibling, so the write is refused and
    // nothing may land in the link's target.
    fs::create_directory_symlink(Folder().parent_path() / "elsewhere", Folder());
    const PlayResult result = Press("", "secret-token");
    EXPECT_EQ(result.lines.back(),
              "Play: client launch failed (Could not write owner-private game session token file.).");
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(result.tokenWritten);
    EXPECT_FALSE(result.clientStarted);
    EXPECT_FALSE(fs::exists(Folder().parent_path() / "elsewhere" / "game-session.token"));
    const std::string reason =
        "Could not write the game session token: " + Folder().string() + " is a link.";
    EXPECT_EQ(result.reason, reason);
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Error),
              std::vector<std::string>{"Play started no game client: " + reason});
}

TEST_F(Play, EveryPressThatStartsNothingHasAReasonAndAStartedOneNone) {
    // Covers each reason path in turn: no token, no client, a normal start with no reason, and a
    // launcher that starts nothing.
    EXPECT_EQ(Press("", "").reason, "No game access token - sign in first.");
    env_.Set("GLOAMVALE_CLIENT_EXE", (dir_ / "missing" / "GloamvaleClient.exe").string());
    EXPECT_EQ(Press("", "token").reason, "The game client is not installed yet.");
    env_.Set("GLOAMVALE_CLIENT_EXE", client_.string());
    const PlayResult started = Press("", "token");
    EXPECT_TRUE(started.clientStarted);
    EXPECT_EQ(started.reason, "");

    // This launcher returns started=false, so the reason is StartFailedReason with its message.
    const PlayResult refused = RunPlay({.accessToken = "token", .processLauncher = [](const auto&) {
                                            return BootstrapperProcessResult{.message = "exec failed: No such file"};
                                        }});
    EXPECT_FALSE(refused.clientStarted);
    EXPECT_EQ(refused.reason, "The game client could not be started (exec failed: No such file).");
}

TEST_F(Play, TheRealClientStartsWithTheTokenFileAndPrintsWhatHappened) {
    // Captures stdout to show that every Print line is written and flushed there.
    Testing::CaptureOutput out(Testing::CaptureOutput::Stream::Stdout);
    // Runs with the built-in start, so the probe really runs and writes its record.
    OnPlay("", "real-token");
    const std::string printed = out.Finish();
    EXPECT_EQ(printed,
              "Play: legacy session handoff skipped; access-token handoff is available.\n"
              "Play: client launch started (Verified process started.).\n");
    const auto record = Testing::WaitForProbeRecord(record_);
    ASSERT_TRUE(record);
    std::vector<std::string> argv{client_.string()};
    const std::vector<std::string> arguments = TokenStart();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(record->argv, argv);
    // Compared with the canonical form of the client's folder, which is what the probe records.
    EXPECT_EQ(record->cwd, fs::canonical(client_.parent_path()).string());
    EXPECT_TRUE(record->sessionLeader);
    EXPECT_EQ(ReadFile(TokenFile()), "real-token");

    // A path that does not exist makes the plain entry point return false.
    env_.Set("GLOAMVALE_CLIENT_EXE", (dir_ / "nothing here").string());
    EXPECT_FALSE(PlayWithSessionToken("real-token"));
}

// Another file is renamed over the signed client while the handoff's verified
// start runs. The token start that follows runs the client that verified,
// for real, and neither press leaves a zombie behind.
TEST_F(Play, TheTokenGoesToTheClientThatVerifiedAndNoPressLeavesAZombie) {
    env_.Set("GLOAMVALE_CLIENT_SIGNATURE", signature_);
    const fs::path marker = dir_ / "swapped-in client ran";
    std::vector<pid_t> started;
    const PlayResult result = RunPlay(
        {.sessionId = "session-1", .accessToken = "token-1", .processLauncher = [&](const auto& request) {
             if (started.empty()) {
                 const fs::path other = client_.string() + ".other";
                 WriteFile(other, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
                 fs::permissions(other, fs::perms::owner_all);
                 fs::rename(other, client_);
             }
             const BootstrapperProcessResult start = StartProcess(request);
             started.push_back(static_cast<pid_t>(start.processId));
             return start;
         }});
    EXPECT_TRUE(result.handoff.clientLaunchStarted);
    EXPECT_EQ(result.lines.back(), "Play: client launch started (Verified process started.).");
    ASSERT_EQ(started.size(), 2u);
    // Every start must be a real process that ends; after that, no zombie children may remain.
    for (const pid_t pid : started) {
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(Testing::WaitUntilProcessEnded(pid));
    }
    EXPECT_FALSE(fs::exists(marker)) << "the renamed-in file received the token";
    EXPECT_EQ(ReadFile(TokenFile()), "token-1");
    EXPECT_TRUE(Testing::ZombieChildren().empty());
}

// Each press starts its clients without waiting for them; once they have
// ended, none of them is left as a zombie of the launcher.
TEST_F(Play, PressesLeaveNoZombie) {
    struct Case {
        const char* name;
        std::string signature;
        std::string sessionId;
        std::size_t starts;
    };
    // A signed client with a session gives two starts, the handoff's and the token's. A plain
    // client with a session gives one, because that handoff starts no client.
    const Case cases[] = {
        {"token only", "", "", 1},
        {"session, plain client", "", "session-1", 1},
        {"session, signed client", signature_, "session-2", 2},
        {"signed client, no session", signature_, "", 1},
    };
    for (const Case& c : cases) {
        Testing::EnvGuard env;
        // An empty value counts as no signature, since ClientSignatureNamed needs a non-empty
        // value.
        env.Set("GLOAMVALE_CLIENT_SIGNATURE", c.signature);
        // No launcher is given, so the probe really runs for each start.
        const PlayResult result = RunPlay({.sessionId = c.sessionId, .accessToken = "token"});
        std::vector<pid_t> started;
        if (result.handoff.clientLaunchStarted) {
            started.push_back(static_cast<pid_t>(result.handoff.clientProcessId));
        }
        if (result.clientStarted) {
            started.push_back(static_cast<pid_t>(result.client.processId));
        }
        ASSERT_EQ(started.size(), c.starts) << c.name;
        for (const pid_t pid : started) {
            ASSERT_GT(pid, 0) << c.name;
            EXPECT_TRUE(Testing::WaitUntilProcessEnded(pid)) << c.name;
        }
        EXPECT_TRUE(Testing::ZombieChildren().empty()) << c.name;
    }
}

// A player on an ordinary desktop account: umask 002 and per-user folders
// that the player's own private group may write, as "mkdir -p" leaves them.
// PLAY still hands the client a token file only the player can read.
TEST(PlayAsAPlayer, UnderUmask002WithGroupWritableFoldersTheTokenIsThePlayersAlone) {
    // Switching to the player's ids needs root and an unused uid/gid pair; otherwise the test is
    // skipped.
    if (::geteuid() != 0 || !Testing::PlayerIdsUnused()) {
        GTEST_SKIP() << "running as a second account needs root and an unused id pair";
    }
    const Testing::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path local = home / ".local" / "share";
    ASSERT_TRUE(Testing::GiveToPlayer(dir.path(), 0755));
    // Group-writable 0775 folders, as mkdir -p leaves them under umask 002.
    for (const fs::path& folder : {home, home / ".local", local}) {
        fs::create_directory(folder);
        ASSERT_TRUE(Testing::GiveToPlayer(folder, 0775));
    }
    const fs::path client = dir / "GloamvaleClient.exe";
    WriteFile(client, "client");
    ASSERT_TRUE(Testing::GiveToPlayer(client, 0755));
    Testing::EnvGuard env;
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "GLOAMVALE_CLIENT_SIGNATURE", "GLOAMVALE_GAME_TLS"}) {
        env.Unset(name);
    }
    env.Set("HOME", home.string());
    env.Set("GLOAMVALE_CLIENT_EXE", client.string());
    env.Set("GLOAMVALE_GAME_SERVER_HOST", "127.0.0.1");

    // Runs the press as the player under umask 002; returns 0 only if the token was written, the
    // client started and no reason was set.
    const int played = Testing::RunAsPlayer(002, [] {
        const PlayResult result = RunPlay({.accessToken = "player-token", .processLauncher = [](const auto&) {
                                               return BootstrapperProcessResult{.started = true,
                                                                                .message = "Verified process started."};
                                           }});
        return result.tokenWritten && result.clientStarted && result.reason.empty() ? 0 : 1;
    });
    EXPECT_EQ(played, 0);
    const fs::path token = local / "Gloamvale" / "SessionHandoff" / "game-session.token";
    EXPECT_EQ(ReadFile(token), "player-token");
    struct stat info {};
    // lstat does not follow links, so the check is on the token file itself: owned by the player,
    // mode 0600, in a 0700 folder despite the umask.
    ASSERT_EQ(::lstat(token.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Testing::kPlayerUid);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(token.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace Gloamvale::Handoff
