#include "handoff/session_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/env_guard.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;

constexpr std::uint32_t Status(LauncherSessionHandoffStatus status) { return static_cast<std::uint32_t>(status); }

std::uint32_t Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SessionHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("LOCALAPPDATA", (dir_ / "Local AppData").string());
        env_.Set("GLOAMVALE_PROBE_RECORD", record_.string());
        request_.sessionId = "3f2c9a1e-7b4d-4e8a-9c61-0d5b7e2a4f18";
        request_.handoffId = "handoff-7";
        request_.issuedAtUtc = "2026-06-18T00:00:00Z";
        request_.expiresAtUtc = "2026-06-18T00:02:00Z";
    }

    fs::path Folder() const { return dir_ / "Local AppData" / "Gloamvale" / "SessionHandoff"; }

    Testing::TempDir dir_;
    fs::path record_ = dir_ / "record.json";
    Testing::EnvGuard env_;
    LauncherSessionHandoffPolicy policy_ = MakeClientSessionHandoffDefaults();
    LauncherSessionHandoffRequest request_;
};

TEST_F(SessionHandoff, ValidationListsEveryFindingInOrder) {
    using Change = void (*)(LauncherSessionHandoffRequest&, LauncherSessionHandoffPolicy&);
    const std::string session = "sessionId is required and must be no longer than 128 characters.";
    const std::string handoff = "handoffId must contain only letters, numbers, dash, or underscore.";
    const std::string channel = "targetChannel must be a short safe identifier.";
    const std::string build = "clientBuildIdentity is required and must be no longer than 128 characters.";
    const std::string endpoint = "serverEndpointHint must be HTTPS and must not contain credentials.";
    const std::string argv = "handoff payloads must not be placed directly on the command line.";
    const std::string ttl = "ttlSeconds must be between 30 and 600.";
    const std::string exe = "clientExecutablePath must be absolute when launching the client.";
    const std::string sig = "clientExecutableSignatureHex is required before launching the client.";
    const std::string key = "clientPublicKeyHex is required before launching the client.";
    struct Case {
        const char* name;
        Change change;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"defaults", [](auto&, auto&) {}, {}},
        {"three at once",
         [](auto& r, auto& p) {
             r.sessionId.clear();
             p.targetChannel.clear();
             p.ttlSeconds = 20;
         },
         {session, channel, ttl}},
        {"session id of 128 bytes", [](auto& r, auto&) { r.sessionId = std::string(128, 's'); }, {}},
        {"session id of 129 bytes", [](auto& r, auto&) { r.sessionId = std::string(129, 's'); }, {session}},
        {"blank session id", [](auto& r, auto&) { r.sessionId = " \t\r\n"; }, {session}},
        {"vertical tab is not blank", [](auto& r, auto&) { r.sessionId = "a\vb"; }, {}},
        {"handoff id of 96 bytes", [](auto& r, auto&) { r.handoffId = std::string(95, 'a') + "_"; }, {}},
        {"handoff id of 97 bytes", [](auto& r, auto&) { r.handoffId = std::string(97, 'a'); }, {handoff}},
        {"handoff id with a dot", [](auto& r, auto&) { r.handoffId = "a.b"; }, {handoff}},
        {"handoff id with a slash", [](auto& r, auto&) { r.handoffId = "../x"; }, {handoff}},
        {"channel of 32", [](auto&, auto& p) { p.targetChannel = std::string(32, 'c'); }, {}},
        {"channel of 33", [](auto&, auto& p) { p.targetChannel = std::string(33, 'c'); }, {channel}},
        {"blank build identity", [](auto&, auto& p) { p.clientBuildIdentity = "  "; }, {build}},
        {"plain HTTP hint", [](auto&, auto& p) { p.serverEndpointHint = "http://accounts.example"; }, {endpoint}},
        {"hint with credentials",
         [](auto&, auto& p) { p.serverEndpointHint = "https://user:secret@accounts.example"; },
         {endpoint}},
        {"empty hint", [](auto&, auto& p) { p.serverEndpointHint.clear(); }, {endpoint}},
        {"plain HTTP allowed",
         [](auto&, auto& p) {
             p.serverEndpointHint = "http://accounts.example";
             p.requireHttpsEndpoint = false;
         },
         {}},
        {"argv payload", [](auto&, auto& p) { p.allowArgvPayload = true; }, {argv}},
        {"ttl 30", [](auto&, auto& p) { p.ttlSeconds = 30; }, {}},
        {"ttl 600", [](auto&, auto& p) { p.ttlSeconds = 600; }, {}},
        {"ttl 29", [](auto&, auto& p) { p.ttlSeconds = 29; }, {ttl}},
        {"ttl 601", [](auto&, auto& p) { p.ttlSeconds = 601; }, {ttl}},
        {"ttl 4294967295", [](auto&, auto& p) { p.ttlSeconds = 4294967295u; }, {ttl}},
        {"client start without what it needs",
         [](auto& r, auto&) {
             r.launchClient = true;
             r.clientExecutablePath = "GloamvaleClient.exe";
             r.clientPublicKeyHex.clear();
         },
         {exe, sig, key}},
    };
    for (const Case& c : cases) {
        LauncherSessionHandoffRequest request = request_;
        LauncherSessionHandoffPolicy policy = policy_;
        c.change(request, policy);
        const LauncherSessionHandoffResult result = ValidateLauncherSessionHandoff(request, policy);
        EXPECT_EQ(result.validationErrors, c.errors) << c.name;
        EXPECT_EQ(result.success, c.errors.empty()) << c.name;
        EXPECT_EQ(result.status, Status(c.errors.empty() ? LauncherSessionHandoffStatus::HandoffReady
                                                         : LauncherSessionHandoffStatus::ValidationFailed))
            << c.name;
        EXPECT_EQ(result.message, c.errors.empty() ? "Launcher session handoff request is valid."
                                                   : "Launcher session handoff validation failed.")
            << c.name;
        EXPECT_EQ(result.validationToken, c.errors.empty() ? "Session handoff validated" : "") << c.name;
        EXPECT_FALSE(result.payloadWritten) << c.name;
    }
}

TEST_F(SessionHandoff, AMintWritesExactlyTheRecordOwnerPrivately) {
    const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request_, policy_, {});
    const fs::path file = Folder() / "session_handoff_handoff-7.json";
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.status, Status(LauncherSessionHandoffStatus::HandoffReady));
    EXPECT_EQ(result.message, "Launcher session handoff payload is ready for client launch.");
    EXPECT_EQ(result.payloadPath, file);
    EXPECT_EQ(result.clientArguments, (std::vector<std::string>{"--session-handoff-file", file.string()}));
    EXPECT_TRUE(result.payloadWritten && result.ownerPrivate);
    EXPECT_FALSE(result.argvPayload || result.accessTokenPresent || result.refreshTokenPresent);
    EXPECT_EQ(ReadFile(file),
              "{\n"
              "  \"clientBuildIdentity\": \"GloamvaleClient | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | "
              "Channel dev\",\n"
              "  \"containsAccessToken\": false,\n"
              "  \"containsRefreshToken\": false,\n"
              "  \"expiresAtUtc\": \"2026-06-18T00:02:00Z\",\n"
              "  \"handoffId\": \"handoff-7\",\n"
              "  \"issuedAtUtc\": \"2026-06-18T00:00:00Z\",\n"
              "  \"schemaVersion\": 1,\n"
              "  \"serverEndpointHint\": \"" +
                  policy_.serverEndpointHint +
                  "\",\n"
                  "  \"sessionId\": \"3f2c9a1e-7b4d-4e8a-9c61-0d5b7e2a4f18\",\n"
                  "  \"singleUse\": true,\n"
                  "  \"targetChannel\": \"dev\",\n"
                  "  \"validationToken\": \"Session handoff validated\"\n"
                  "}");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(Folder()), 0700u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(FormatLauncherSessionHandoffResult(result),
              "LauncherSessionHandoffResult[success=yes, status=handoff-ready, payload-written=yes, "
              "owner-private=yes, argv-payload=no, access-token=absent, refresh-token=absent, "
              "client-signature=not-run, client-launch=not-started, token='Session handoff validated']");
}

TEST_F(SessionHandoff, GeneratedIdsAndTimes) {
    request_.handoffId.clear();
    request_.issuedAtUtc.clear();
    request_.expiresAtUtc.clear();
    const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request_, policy_, {});
    ASSERT_TRUE(result.success);
    const nlohmann::json json = nlohmann::json::parse(ReadFile(result.payloadPath));
    const std::string id = json["handoffId"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(result.payloadPath.filename(), "session_handoff_" + id + ".json");
    const auto seconds = [](const std::string& text) {
        std::tm tm{};
        EXPECT_NE(::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << text;
        return ::timegm(&tm);
    };
    const long difference = seconds(json["expiresAtUtc"]) - seconds(json["issuedAtUtc"]);
    EXPECT_TRUE(difference == 120 || difference == 121) << difference;
    EXPECT_NE(GenerateHandoffId(), GenerateHandoffId());
}

TEST_F(SessionHandoff, AFailedWriteIsReportedAndNothingThrows) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& folder, LauncherSessionHandoffRequest& request);
        bool needsRoot = false;  // a folder given to another user
    };
    const Case cases[] = {
        {"folder is a symlink",
         [](const fs::path& folder, LauncherSessionHandoffRequest&) {
             fs::create_directories(folder.parent_path());
             fs::create_directories(folder.parent_path() / "elsewhere");
             fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder);
         }},
        {"session id not UTF-8",
         [](const fs::path&, LauncherSessionHandoffRequest& request) { request.sessionId = "caf\xE9"; }},
        // Whoever may write in a folder above the handoff folder can move it
        // aside and put a token of their own where the client looks.
        {"handoff folder of another user",
         [](const fs::path& folder, LauncherSessionHandoffRequest&) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0777);
             Testing::GiveToOtherUser(folder);
         },
         true},
        {"product folder of another user",
         [](const fs::path& folder, LauncherSessionHandoffRequest&) {
             fs::create_directories(folder.parent_path());
             ::chmod(folder.parent_path().c_str(), 0777);
             Testing::GiveToOtherUser(folder.parent_path());
         },
         true},
        {"base folder open to others",
         [](const fs::path& folder, LauncherSessionHandoffRequest&) {
             ::chmod(folder.parent_path().parent_path().c_str(), 0777);
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root gives a folder away
        }
        Testing::TempDir local;
        env_.Set("LOCALAPPDATA", local.path().string());
        LauncherSessionHandoffRequest request = request_;
        c.prepare(local / "Gloamvale" / "SessionHandoff", request);
        const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request, policy_, {});
        EXPECT_FALSE(result.success) << c.name;
        EXPECT_EQ(result.status, Status(LauncherSessionHandoffStatus::PayloadWriteFailed)) << c.name;
        EXPECT_EQ(result.message, "Could not write owner-private launcher session handoff file.") << c.name;
        EXPECT_FALSE(result.payloadWritten) << c.name;
        EXPECT_TRUE(result.payloadPath.empty()) << c.name;
        EXPECT_EQ(result.validationToken, "Session handoff validated") << c.name;
        EXPECT_FALSE(fs::exists(local / "Gloamvale" / "elsewhere" / "session_handoff_handoff-7.json")) << c.name;
    }
    EXPECT_TRUE(SerializeSessionHandoff({.sessionId = "\xFF"}).empty());
}

// The program's own product folder that another account could write is
// closed again by the write and used, as the handoff folder is.
TEST_F(SessionHandoff, AProductFolderOpenToOthersIsClosedAgainAndUsed) {
    Testing::TempDir local;
    env_.Set("LOCALAPPDATA", local.path().string());
    fs::create_directories(local / "Gloamvale" / "SessionHandoff");
    ::chmod((local / "Gloamvale").c_str(), 0777);
    ::chmod((local / "Gloamvale" / "SessionHandoff").c_str(), 0777);
    const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request_, policy_, {});
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(Mode(local / "Gloamvale"), 0755u);
    EXPECT_EQ(Mode(local / "Gloamvale" / "SessionHandoff"), 0700u);
    EXPECT_EQ(Mode(result.payloadPath), 0600u);
}

// The client starts in a folder of its own: with a relative per-user base the
// file's path is resolved against the launcher's working folder, and the
// client is handed that absolute path.
TEST_F(SessionHandoff, TheClientIsHandedAnAbsolutePath) {
    fs::create_directory(dir_ / "work");
    const Testing::ScopedCurrentDirectory cwd(dir_ / "work");
    env_.Set("LOCALAPPDATA", "relative");
    const LauncherSessionHandoffResult result = MintLauncherSessionHandoff(request_, policy_, {});
    ASSERT_TRUE(result.success) << result.message;
    const fs::path expected =
        dir_ / "work" / "relative" / "Gloamvale" / "SessionHandoff" / "session_handoff_handoff-7.json";
    EXPECT_EQ(result.payloadPath, expected);
    EXPECT_EQ(result.clientArguments, (std::vector<std::string>{"--session-handoff-file", expected.string()}));
    EXPECT_TRUE(fs::is_regular_file(expected));

    LauncherSessionHandoffRequest given = request_;
    given.handoffDirectory = "given";
    EXPECT_EQ(MintLauncherSessionHandoff(given, policy_, {}).payloadPath,
              dir_ / "work" / "given" / "session_handoff_handoff-7.json");
}

TEST_F(SessionHandoff, TheClientStartsOnlyWhenItsSignatureVerifies) {
    const fs::path client = dir_ / "Game" / "GloamvaleClient.exe";
    Testing::InstallProbeAs(client);
    request_.launchClient = true;
    request_.clientExecutablePath = client;
    request_.clientExecutableSignatureHex = Testing::SignFile(Testing::TestSigningKey(), client);
    request_.waitForClientExit = true;

    const LauncherSessionHandoffResult started = MintLauncherSessionHandoff(request_, policy_, {});
    EXPECT_TRUE(started.success) << started.message;
    EXPECT_EQ(started.status, Status(LauncherSessionHandoffStatus::ClientLaunchStarted));
    EXPECT_EQ(started.message, "Launcher session handoff minted and verified client launch started.");
    EXPECT_TRUE(started.clientSignatureVerified && started.clientLaunchStarted);
    EXPECT_GT(started.clientProcessId, 0u);
    const auto record = Testing::ReadProbeRecord(record_);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{client.string(), "--session-handoff-file",
                                                      started.payloadPath.string()}));
    EXPECT_EQ(record->cwd, fs::canonical(client.parent_path()).string());
    fs::remove(record_);

    LauncherSessionHandoffRequest rejected = request_;
    rejected.handoffId = "rejected";
    rejected.clientExecutableSignatureHex = Testing::SignBytes(Testing::TestSigningKey(), "another program");
    const LauncherSessionHandoffResult refused = MintLauncherSessionHandoff(rejected, policy_, {});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.status, Status(LauncherSessionHandoffStatus::ClientSignatureRejected));
    EXPECT_EQ(refused.message, "Bootstrapper refused to launch an unverified executable.");
    EXPECT_TRUE(refused.payloadWritten);
    EXPECT_TRUE(fs::exists(refused.payloadPath));
    EXPECT_EQ(FormatLauncherSessionHandoffResult(refused),
              "LauncherSessionHandoffResult[success=no, status=client-signature-rejected, payload-written=yes, "
              "owner-private=yes, argv-payload=no, access-token=absent, refresh-token=absent, "
              "client-signature=not-run, client-launch=not-started, token='Session handoff validated']");

    LauncherSessionHandoffPolicy unsignedPolicy = policy_;
    unsignedPolicy.requireClientSignature = false;
    LauncherSessionHandoffRequest unsignedRequest = request_;
    unsignedRequest.handoffId = "unsigned";
    unsignedRequest.clientExecutableSignatureHex.clear();
    const LauncherSessionHandoffResult noSignature = MintLauncherSessionHandoff(unsignedRequest, unsignedPolicy, {});
    EXPECT_EQ(noSignature.status, Status(LauncherSessionHandoffStatus::ClientLaunchFailed));
    EXPECT_EQ(noSignature.message, "Bootstrapper has no signature for \"" + request_.clientExecutablePath.string() +
                                       "\": its \".sig\" file is missing or empty.");
    EXPECT_FALSE(fs::exists(record_));
}

TEST(SessionHandoffLines, FailedValidationAndTheDescriptor) {
    LauncherSessionHandoffRequest request;
    const LauncherSessionHandoffResult result =
        MintLauncherSessionHandoff(request, MakeClientSessionHandoffDefaults(), {});
    EXPECT_EQ(FormatLauncherSessionHandoffResult(result),
              "LauncherSessionHandoffResult[success=no, status=validation-failed, payload-written=no, "
              "owner-private=no, argv-payload=no, access-token=absent, refresh-token=absent, "
              "client-signature=not-run, client-launch=not-started]");
    EXPECT_EQ(DescribeLauncherSessionHandoff(),
              "LauncherSessionHandoff[handoff=yes, owner-private=yes, argv-payload=no, access-token=blocked, "
              "refresh-token=blocked, verified-client-launch=yes, server-validation=no, client-consumption=no, "
              "token='Session handoff validated']");
    EXPECT_EQ(LauncherSessionHandoffStatusName(7), "unknown");
    EXPECT_TRUE(BuildClientHandoffArguments("", MakeClientSessionHandoffDefaults()).empty());
}

}  // namespace
}  // namespace Gloamvale::Handoff
