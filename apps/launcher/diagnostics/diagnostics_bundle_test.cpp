#include "apps/launcher/diagnostics/diagnostics_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/launcher/services/account_answers.h"
#include "core/logging.h"
#include "tests/support/env_guard.h"
#include "tests/support/planted.h"
#include "tests/support/redaction_checks.h"
#include "tests/support/redaction_documents.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Member = std::pair<std::string, std::string>;

// The bundle as every reader sees it: our strict reader, unzip and Python's
// zipfile must all accept it and agree on every member's name and bytes.
std::vector<Member> ReadBundle(const fs::path& zip) {
    const Testing::ZipArchive own = Testing::ReadStoredZip(zip);
    EXPECT_TRUE(own.ok) << own.error;
    const Testing::IndependentZipView independent = Testing::ReadZipIndependently(zip);
    EXPECT_TRUE(independent.unzipTestPassed) << independent.unzipOutput;
    EXPECT_TRUE(independent.pythonReadPassed) << independent.pythonOutput;
    std::vector<Member> members;
    for (const Testing::ZipMember& member : own.members) {
        members.emplace_back(member.name, member.data);
    }
    EXPECT_EQ(members, independent.pythonMembers);
    return members;
}

std::vector<std::string> Names(const std::vector<Member>& members) {
    std::vector<std::string> names;
    for (const Member& member : members) {
        names.push_back(member.first);
    }
    return names;
}

const std::string& Data(const std::vector<Member>& members, const std::string& name) {
    static const std::string missing = "<missing>";
    for (const Member& member : members) {
        if (member.first == name) {
            return member.second;
        }
    }
    return missing;
}

class DiagnosticsBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The collection adds an open logging session's files; these tests
        // start without one.
        if (Core::IsLoggingInitialized()) {
            Core::ShutdownLogging();
        }
        for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA"}) {
            env_.Unset(name);
        }
        env_.Set("HOME", (dir_ / "home" / "player").string());
    }

    // Everything below the temporary folder, with consent given.
    DiagnosticsRequest Request() const {
        DiagnosticsRequest request;
        request.outputDirectory = dir_ / "out";
        request.installStatePath = dir_ / "state" / "install_state.json";
        request.lastManifestPath = dir_ / "state" / "latest_launcher_manifest_v1.json";
        request.optInConfirmed = true;
        return request;
    }

    Testing::EnvGuard env_;
    Testing::TempDir dir_;
};

TEST_F(DiagnosticsBundleTest, CollectsRedactsAndPacksEverySource) {
    const std::string home = (dir_ / "home" / "player").string();
    Testing::WriteFile(dir_ / "state" / "install_state.json",
                       "{\n  \"accessToken\": \"tok-123\",\n  \"installRoot\": \"" + home +
                           "/Games/Gloamvale\",\n  \"owner\": \"player@example.com\"\n}\n");
    Testing::WriteFile(dir_ / "state" / "latest_launcher_manifest_v1.json", "{\"manifestVersion\": 1}");
    Testing::WriteFile(dir_ / "logs" / "a.log", "[Launcher] signed in, password=hunter2\n");
    Testing::WriteFile(dir_ / "logs" / "b.jsonl", "{\"message\":\"ok\"}\n");
    fs::create_directory(dir_ / "logs" / "subfolder");
    DiagnosticsRequest request = Request();
    request.logDirectory = dir_ / "logs";

    const DiagnosticsResult result = CollectDiagnostics(request);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Redacted diagnostics bundle written.");
    EXPECT_EQ(result.bundlePath, dir_ / "out" / "gloamvale_launcher_diagnostics.zip");
    EXPECT_EQ(result.crashReportPath, dir_ / "out" / "crash" / "launcher_crash_report_redacted.json");
    EXPECT_TRUE(fs::exists(result.crashReportPath));
    EXPECT_EQ(result.bundleBytes, fs::file_size(result.bundlePath));
    EXPECT_TRUE(result.versionsCollected && result.logsCollected && result.installStateCollected &&
                result.manifestCollected && result.crashReportCollected);
    EXPECT_TRUE(result.redactionApplied && result.tokensRedacted && result.emailsRedacted && result.userPathsRedacted);

    const std::vector<Member> members = ReadBundle(result.bundlePath);
    std::vector<std::string> names = Names(members);
    ASSERT_EQ(names.size(), 8u) << testing::PrintToString(names);
    EXPECT_EQ(result.entryCount, 8u);
    // The folder's files come in the file system's order.
    std::sort(names.begin() + 2, names.begin() + 4);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "diagnostics/versions.txt", "diagnostics/process_logging_contract.json",
                         "diagnostics/logs/a.log", "diagnostics/logs/b.jsonl", "diagnostics/install_state_redacted.json",
                         "diagnostics/last_manifest_redacted.json", "diagnostics/crash_report_redacted.json",
                         "diagnostics/summary.json"}));
    EXPECT_EQ(Data(members, "diagnostics/install_state_redacted.json"),
              "{\n  \"accessToken\": \"<redacted>\",\n  \"installRoot\": \"<redacted-user-path>/Games/Gloamvale\",\n  "
              "\"owner\": \"<redacted-email>\"\n}\n");
    EXPECT_EQ(Data(members, "diagnostics/logs/a.log"), "[Launcher] signed in, password=<redacted>\n");
    EXPECT_EQ(Data(members, "diagnostics/last_manifest_redacted.json"), "{\"manifestVersion\": 1}");
    EXPECT_EQ(Data(members, "diagnostics/process_logging_contract.json"),
              "{\n"
              "    \"consistentStructuredLoggingAcrossProcesses\": true,\n"
              "    \"coreFacade\": \"Gloamvale::Core::InitializeLogging\",\n"
              "    \"processes\": [\n"
              "        \"GloamvaleSetup\",\n"
              "        \"GloamvaleBootstrapper\",\n"
              "        \"GloamvaleUpdater\",\n"
              "        \"GloamvaleLauncher\",\n"
              "        \"GloamvaleClient\"\n"
              "    ],\n"
              "    \"ringBufferDiagnostics\": true,\n"
              "    \"rotatingSessionFolderLogging\": true,\n"
              "    \"structuredJsonlSink\": true,\n"
              "    \"validationToken\": \"Diagnostics and crash reporting validated\"\n"
              "}");

    const std::string& summaryText = Data(members, "diagnostics/summary.json");
    EXPECT_EQ(summaryText.back(), '}');
    const nlohmann::json summary = nlohmann::json::parse(summaryText);
    EXPECT_EQ(summary["schemaVersion"], 1);
    EXPECT_EQ(summary["tokensRedacted"], true);
    EXPECT_EQ(summary["crashReportCollected"], true);
    EXPECT_EQ(summary["containsTokens"], false);
    EXPECT_EQ(summary["validationToken"], "Diagnostics and crash reporting validated");
    EXPECT_EQ(summary.size(), 17u);

    const std::string versions = Data(members, "diagnostics/versions.txt");
    EXPECT_EQ(versions.rfind("GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev\n"
                             "GloamvaleClient | ",
                             0),
              0u);
    EXPECT_NE(versions.find("\nvalidationToken=Diagnostics and crash reporting validated\n"), std::string::npos);

    EXPECT_EQ(FormatDiagnosticsSummary(result),
              "Launcher diagnostics: success=yes, zip=written, opt-in=confirmed, entries=8, bytes=" +
                  std::to_string(result.bundleBytes) + ", redaction=applied, bundle=" +
                  result.bundlePath.generic_string() + " Diagnostics and crash reporting validated");
}

// One class of secret as a log line carries it, and the pieces of it that
// no reader of the archive may find.
struct PlantedSecret {
    const char* name;
    std::string line;
    std::vector<std::string> pieces;
};

// Secrets of every class planted in every source the bundle reads (the
// running session's text and JSON logs, other log files and their names,
// install state, manifest snapshot, and the user's folders from the
// environment): no reader of the archive finds any of them, while the flags,
// counts and status words the programs log beside them stay.
TEST_F(DiagnosticsBundleTest, PlantedSecretsOfEveryClassLeaveNoTrace) {
    const fs::path home = dir_ / "home" / "pilot";
    const fs::path data = dir_ / "xdg-data" / "pilot";
    const fs::path config = dir_ / "xdg-config" / "pilot";
    const fs::path cache = dir_ / "xdg-cache" / "pilot";
    env_.Set("HOME", home.string() + "/");  // a trailing slash names the same folder
    env_.Set("XDG_DATA_HOME", data.string());
    env_.Set("XDG_CONFIG_HOME", config.string());
    env_.Set("XDG_CACHE_HOME", cache.string());

    const std::string password = "Correct Horse Battery 7!";
    const std::string accessToken = "atk-9f8e7d6c5b4a";
    const std::string refreshToken = "rtk-0a1b2c3d4e5f";
    const std::string sessionId = "sid-77aa88bb99cc";
    const std::string bearer = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiJwaWxvdCJ9.c2lnbmF0dXJl";
    const std::string basic = "cGlsb3Q6aHVudGVyMg==";
    const std::string apiKey = "ak_live_5Yh2Lq9Wv";
    const std::string clientSecret = "cs_Wm3Pz8RtQn";
    const std::string email = "pilot.one@example.org";
    const std::string credentialUrl = "https://urluser-Jm2:urlpass-Kx7@10.1.2.3:8443/api";
    // The home folder as JSON writes it, in a JSON line and as a URL.
    std::string escapedHome;
    std::string twiceEscapedHome;
    std::string encodedHome;
    for (const char c : home.string()) {
        escapedHome += c == '/' ? std::string("\\/") : std::string(1, c);
        twiceEscapedHome += c == '/' ? std::string("\\\\/") : std::string(1, c);
        encodedHome += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    const std::string body = nlohmann::json{
        {"accessToken", accessToken},
        {"refreshToken", refreshToken},
        {"sessionId", sessionId},
        {"password", password}}.dump();

    const std::vector<PlantedSecret> planted = {
        {"e-mail", "sign-in email=" + email, {email, "pilot.one"}},
        {"password with blanks", "sign-in password=" + password, {password, "Correct", "Horse", "Battery"}},
        {"URL credentials", "GET " + credentialUrl, {"urluser-Jm2", "urlpass-Kx7"}},
        {"bearer header", "Authorization: Bearer " + bearer, {bearer}},
        {"basic header", "proxy authorization: Basic " + basic, {basic}},
        {"secret and API key", "CLIENT_SECRET=" + clientSecret + " x-api-key: " + apiKey, {clientSecret, apiKey}},
        {"encoded e-mails",
         "callback pilot.two%40example.net pilot.three\\u0040example.com",
         {"pilot.two", "pilot.three"}},
        {"JSON answer", "answer " + body, {accessToken, refreshToken, sessionId, password}},
        {"user folders",
         "folders " + home.string() + "/a " + data.string() + "/b " + config.string() + "/c " + cache.string() +
             "/d home=" + home.string(),
         {home.string(), data.string(), config.string(), cache.string()}},
        {"cookies", "Cookie: gv_session=ck-Qm4Ty8; theme=dark", {"ck-Qm4Ty8"}},
        {"set-cookie", "Set-Cookie: gv_refresh=ck-Rz7Wp2; Path=/; HttpOnly", {"ck-Rz7Wp2"}},
        {"JSON Web Token in prose",
         "handoff carried eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJqd3RwaWxvdCJ9.U2lnbmVkR2xvYW0 on",
         {"eyJzdWIiOiJqd3RwaWxvdCJ9", "U2lnbmVkR2xvYW0"}},
        {"private-key block",
         "key\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nYm9keU9mVGhlS2V5TWF0ZXJpYWw=\n"
         "-----END PRIVATE KEY-----",
         {"MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", "Ym9keU9mVGhlS2V5TWF0ZXJpYWw"}},
        {"signed URL",
         "GET "
         "https://cdn.example.com/"
         "c.vdp?X-Amz-Credential=AKIAPLANTED%2F20261213&X-Amz-Signature=f00dfeed5ig&sig=sigPlanted1&signature="
         "sigPlanted2",
         {"AKIAPLANTED", "f00dfeed5ig", "sigPlanted1", "sigPlanted2"}},
        {"OAuth callback",
         "GET /callback?code=oauthCodePlanted&sid=sidPlanted&auth=authPlanted&jwt=jwtPlanted&state=s",
         {"oauthCodePlanted", "sidPlanted", "authPlanted", "jwtPlanted"}},
        {"command line",
         "argv GloamvaleClient --password cliPass9 --token cliTok9 --session-id cliSid9 --ship 2",
         {"cliPass9", "cliTok9", "cliSid9"}},
        {"key with a JSON escape", R"(body {"\u0070assword": "escPass9"})", {"escPass9"}},
        {"JSON inside a JSON string", R"(body "{\"password\":\"twicePass9 x\"}")", {"twicePass9"}},
        {"URL-encoded authorization", "GET /p?h=Authorization%3A%20Bearer%20encBearer9&x=1", {"encBearer9"}},
        {"URL password with slash, hash and question mark",
         "GET https://slashuser:sl/as#h?pw9@db.example.com/x",
         {"slashuser", "as#h?pw9"}},
        {"JSON-escaped URL", R"(url https:\/\/escuser:escpw9@host.example.com\/a)", {"escuser", "escpw9"}},
        {"URL credentials without a scheme", "dsn bareuser:barepw9@db.internal:5432/game", {"bareuser", "barepw9"}},
        {"e-mails encoded twice, as HTML and fullwidth",
         "to pilot.four%2540example.net pilot.five&#64;example.com pilot.six\xEF\xBC\xA0"
         "example.com",
         {"pilot.four", "pilot.five", "pilot.six"}},
        {"home folder as JSON and URLs write it",
         "paths " + escapedHome + "\\/x " + encodedHome + "%2Fy",
         {escapedHome, twiceEscapedHome, encodedHome, home.string()}},
    };
    LauncherAuthUiResult auth;
    auth.success = true;
    auth.sessionIssued = true;
    auth.sessionId = sessionId;
    auth.tokenReceivedDiscarded = true;
    const std::vector<std::string> kept = {
        FormatLauncherAuthUiResult(auth),
        "hasPassword=true passwordMinLength=12 tokenCount=3 accessTokenPresent=false build=172 channel=dev]",
        "access-token=absent, refresh-token=present, session-id=yes]",
    };

    std::string text;
    std::string jsonl;
    nlohmann::json notes = nlohmann::json::array();
    for (const PlantedSecret& secret : planted) {
        text += secret.line + "\n";
        jsonl += nlohmann::json{{"message", secret.line}}.dump() + "\n";
        notes.push_back(secret.line);
    }
    for (const std::string& line : kept) {
        text += line + "\n";
        jsonl += nlohmann::json{{"message", line}}.dump() + "\n";
        notes.push_back(line);
    }

    Core::LoggingConfig logging = Core::MakeDefaultLoggingConfig("SecretFixture");
    logging.rootDirectory = dir_ / "session-logs";
    logging.consoleSink = false;
    ASSERT_TRUE(Core::InitializeLogging(logging));
    for (const PlantedSecret& secret : planted) {
        Core::LogInfo(Core::LogCategory::Launcher, secret.line);
    }
    for (const std::string& line : kept) {
        Core::LogInfo(Core::LogCategory::Launcher, line);
    }

    Testing::WriteFile(dir_ / "logs" / "older.log", text);
    Testing::WriteFile(dir_ / "logs" / "older.jsonl", jsonl);
    // A file name holds no "/" or line break, and unzip reads "\" as a separator.
    std::size_t named = 0;
    for (const PlantedSecret& secret : planted) {
        if (secret.line.find_first_of("/\n\\") == std::string::npos && secret.line.size() < 200) {
            Testing::WriteFile(dir_ / "logs" / (secret.line + ".log"), "named after a secret\n");
            ++named;
        }
    }
    for (const std::string& name :
         {"upload-" + email + ".log", "access_token=" + accessToken + ".log", "sessionId=" + sessionId + ".txt"}) {
        Testing::WriteFile(dir_ / "logs" / name, "named after a secret\n");
        ++named;
    }
    Testing::WriteFile(dir_ / "state" / "install_state.json",
                       nlohmann::json{{"installRoot", (data / "Gloamvale" / "Game").string()},
                                      {"owner", email},
                                      {"accessToken", accessToken},
                                      {"apiKeys", {apiKey, clientSecret}},
                                      {"session", {{"sessionId", sessionId}, {"refresh_token", refreshToken}}},
                                      {"cacheRoot", (cache / "Gloamvale").string()},
                                      {"notes", notes}}
                               .dump(2) +
                           "\n");
    Testing::WriteFile(dir_ / "state" / "latest_launcher_manifest_v1.json",
                       nlohmann::json{{"manifestVersion", 1},
                                      {"packageUrl", credentialUrl + "/gloamvale_client.vdp"},
                                      {"headers", {{"Authorization", "Bearer " + bearer}}},
                                      {"signingSecret", clientSecret},
                                      {"notes", notes}}
                           .dump(4));

    DiagnosticsRequest request = Request();
    request.logDirectory = dir_ / "logs";
    const DiagnosticsResult result = CollectDiagnostics(request);
    Core::ShutdownLogging();
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_TRUE(result.logsCollected && result.installStateCollected && result.manifestCollected);
    EXPECT_TRUE(result.tokensRedacted && result.emailsRedacted && result.userPathsRedacted);
    EXPECT_NE(FormatDiagnosticsSummary(result).find(", redaction=applied,"), std::string::npos);

    const std::vector<Member> members = ReadBundle(result.bundlePath);
    ASSERT_EQ(members.size(), 10u + named) << testing::PrintToString(Names(members));
    for (const Member& member : members) {
        for (const PlantedSecret& secret : planted) {
            for (const std::string& piece : secret.pieces) {
                EXPECT_EQ(member.first.find(piece), std::string::npos)
                    << secret.name << ": entry name " << member.first;
                EXPECT_EQ(member.second.find(piece), std::string::npos)
                    << secret.name << ": " << piece << " in " << member.first << ":\n"
                    << member.second;
            }
        }
    }
    for (const char* name : {"diagnostics/logs/current.log", "diagnostics/logs/current.jsonl",
                             "diagnostics/logs/older.log", "diagnostics/logs/older.jsonl",
                             "diagnostics/install_state_redacted.json", "diagnostics/last_manifest_redacted.json"}) {
        for (const std::string& line : kept) {
            EXPECT_NE(Data(members, name).find(line), std::string::npos) << line << " in " << name;
        }
    }
}

TEST_F(DiagnosticsBundleTest, ConsentDecidesWhetherAnythingHappens) {
    DiagnosticsRequest request = Request();
    request.optInConfirmed = false;
    const DiagnosticsResult refused = CollectDiagnostics(request);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Diagnostics collection requires explicit tester opt-in.");
    EXPECT_EQ(FormatDiagnosticsSummary(refused),
              "Launcher diagnostics: success=no, zip=not-written, opt-in=missing, entries=0, bytes=0, "
              "redaction=clean, bundle=");
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    request.optInRequired = false;
    const DiagnosticsResult collected = CollectDiagnostics(request);
    EXPECT_TRUE(collected.success) << collected.message;
    EXPECT_FALSE(collected.optInConfirmed);
}

TEST_F(DiagnosticsBundleTest, MissingSourcesGetStatusEntries) {
    Testing::WriteFile(dir_ / "state" / "install_state.json", "");  // empty counts as absent
    const DiagnosticsResult result = CollectDiagnostics(Request());
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_FALSE(result.logsCollected || result.installStateCollected || result.manifestCollected);
    const std::vector<Member> members = ReadBundle(result.bundlePath);
    EXPECT_EQ(Names(members), (std::vector<std::string>{
                                  "diagnostics/versions.txt", "diagnostics/process_logging_contract.json",
                                  "diagnostics/logs/status.txt", "diagnostics/install_state_status.txt",
                                  "diagnostics/last_manifest_status.txt", "diagnostics/crash_report_redacted.json",
                                  "diagnostics/summary.json"}));
    EXPECT_EQ(Data(members, "diagnostics/logs/status.txt"),
              "No current launcher log files were present during collection.\n");
    EXPECT_EQ(Data(members, "diagnostics/install_state_status.txt"),
              "Install state file was not present or exceeded the diagnostics size limit.\n");
    EXPECT_EQ(Data(members, "diagnostics/last_manifest_status.txt"),
              "Last manifest snapshot was not present or exceeded the diagnostics size limit.\n");
}

TEST_F(DiagnosticsBundleTest, SourceFileBound) {
    for (const std::uint64_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        DiagnosticsRequest request = Request();
        request.maxFileBytes = 1000;
        Testing::WriteFile(request.installStatePath, std::string(1000 + extra, 's'));
        const DiagnosticsResult result = CollectDiagnostics(request);
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.installStateCollected, extra == 0);
        const std::vector<Member> members = ReadBundle(result.bundlePath);
        EXPECT_EQ(Data(members, "diagnostics/install_state_redacted.json").size(), extra == 0 ? 1000u : 9u);
    }
}

TEST_F(DiagnosticsBundleTest, BundleBound) {
    // Learn the data total and the archive size of one collection; the next
    // collections carry texts of the same lengths.
    const DiagnosticsResult free = CollectDiagnostics(Request());
    ASSERT_TRUE(free.success);
    std::uint64_t dataBytes = 0;
    for (const Member& member : ReadBundle(free.bundlePath)) {
        dataBytes += member.second.size();
    }

    struct Case {
        const char* name;
        std::uint64_t bound;
        bool success;
        std::uint32_t entries;  // as the archive holds them
        const char* message;
    };
    const Case cases[] = {
        {"archive of exactly the bound", free.bundleBytes, true, free.entryCount, "Redacted diagnostics bundle written."},
        {"data of exactly the bound, archive larger", dataBytes, false, free.entryCount,
         "Diagnostics ZIP bundle exceeded the configured size limit."},
        {"one byte less drops the last text", dataBytes - 1, false, free.entryCount - 1,
         "Diagnostics ZIP bundle exceeded the configured size limit."},
        {"zero drops every text", 0, false, 0, "No diagnostics entries were eligible for bundling."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        DiagnosticsRequest request = Request();
        request.maxBundleBytes = c.bound;
        const DiagnosticsResult result = CollectDiagnostics(request);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
        // The crash report is written before the archive, whatever follows.
        EXPECT_TRUE(fs::exists(dir_ / "out" / "crash" / "launcher_crash_report_redacted.json"));
        const fs::path zip = dir_ / "out" / "gloamvale_launcher_diagnostics.zip";
        if (c.entries == 0) {
            EXPECT_FALSE(fs::exists(zip));
            continue;
        }
        // A bundle over the bound stays on disk.
        EXPECT_EQ(ReadBundle(zip).size(), c.entries);
    }
}

TEST_F(DiagnosticsBundleTest, ArchiveThatCannotBeWritten) {
    Testing::WriteFile(dir_ / "blocker", "x");
    DiagnosticsRequest request = Request();
    request.zipPath = dir_ / "blocker" / "bundle.zip";
    const DiagnosticsResult result = CollectDiagnostics(request);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Diagnostics ZIP bundle could not be written.");
}

// Links planted in the log folder (to a private key, to the process's own
// environment), a FIFO and a folder there are all passed over: only entries
// that are regular files themselves are read. A link in place of the install
// state is not followed either.
TEST_F(DiagnosticsBundleTest, TheLogFolderGivesOnlyRegularFilesThemselves) {
    Testing::WriteFile(dir_ / "private.key", "PRIVATE KEY MATERIAL");
    ::chmod((dir_ / "private.key").c_str(), 0600);
    Testing::WriteFile(dir_ / "logs" / "a.log", "a real log line\n");
    fs::create_symlink(dir_ / "private.key", dir_ / "logs" / "key.log");
    fs::create_symlink("/proc/self/environ", dir_ / "logs" / "environ.log");
    Testing::PlantedFifo fifo(dir_ / "logs" / "pipe.log");
    ASSERT_TRUE(fifo.ok());
    fs::create_directory(dir_ / "logs" / "folder.log");
    fs::create_directories(dir_ / "state");
    fs::create_symlink(dir_ / "private.key", dir_ / "state" / "install_state.json");

    DiagnosticsRequest request = Request();
    request.logDirectory = dir_ / "logs";
    const DiagnosticsResult result = CollectDiagnostics(request);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_FALSE(result.installStateCollected);
    const std::vector<Member> members = ReadBundle(result.bundlePath);
    std::vector<std::string> logs;
    for (const Member& member : members) {
        if (member.first.rfind("diagnostics/logs/", 0) == 0) {
            logs.push_back(member.first);
        }
        EXPECT_EQ(member.second.find("PRIVATE KEY MATERIAL"), std::string::npos) << member.first;
    }
    EXPECT_EQ(logs, std::vector<std::string>{"diagnostics/logs/a.log"});
    EXPECT_EQ(Data(members, "diagnostics/install_state_status.txt"),
              "Install state file was not present or exceeded the diagnostics size limit.\n");
}

// The bundle and the crash report go into new 0600 files renamed into place:
// links planted at their paths are replaced, never written through.
TEST_F(DiagnosticsBundleTest, LinksAtTheOutputPathsAreReplacedNotFollowed) {
    Testing::WriteFile(dir_ / "root-only", "secret");
    const fs::path zip = dir_ / "out" / "gloamvale_launcher_diagnostics.zip";
    const fs::path crash = dir_ / "out" / "crash" / "launcher_crash_report_redacted.json";
    fs::create_directories(crash.parent_path());
    fs::create_symlink(dir_ / "root-only", zip);
    fs::create_symlink(dir_ / "root-only", crash);

    const DiagnosticsResult result = CollectDiagnostics(Request());
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(Testing::ReadFile(dir_ / "root-only"), "secret");
    for (const fs::path& file : {zip, crash}) {
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << file;
    }
    EXPECT_EQ(result.bundleBytes, fs::file_size(zip));
    EXPECT_FALSE(ReadBundle(zip).empty());
}

// Below a held output folder "crash" is opened without following a link: a
// link planted there leads no report elsewhere.
TEST_F(DiagnosticsBundleTest, ALinkInPlaceOfTheCrashFolderIsNotFollowed) {
    const fs::path work = dir_ / "work";
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(work / "artifacts" / "diagnostics");
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, work / "artifacts" / "diagnostics" / "crash");
    const Testing::ScopedCurrentDirectory cwd(work);
    DiagnosticsRequest request = Request();
    request.outputDirectory = "artifacts/diagnostics";
    const DiagnosticsResult result = CollectDiagnostics(request);
    EXPECT_FALSE(result.crashReportCollected);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(work / "artifacts" / "diagnostics" / "crash"));
}

TEST_F(DiagnosticsBundleTest, ABundlePathThatIsNotARegularFileIsRefused) {
    fs::create_directories(dir_ / "out");
    Testing::PlantedFifo fifo(dir_ / "out" / "fifo.zip");
    ASSERT_TRUE(fifo.ok());
    fs::create_directory(dir_ / "out" / "folder.zip");
    for (const char* name : {"fifo.zip", "folder.zip"}) {
        SCOPED_TRACE(name);
        DiagnosticsRequest request = Request();
        request.zipPath = dir_ / "out" / name;
        const DiagnosticsResult result = CollectDiagnostics(request);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "Diagnostics ZIP bundle path exists and is not a regular file.");
        EXPECT_FALSE(fs::exists(request.zipPath.string() + ".tmp"));
    }
    EXPECT_EQ(fifo.Drain(), "");
    EXPECT_TRUE(fs::is_empty(dir_ / "out" / "folder.zip"));
}

// The command, run as a player would, in a temporary working folder.
class DiagnosticsCommandTest : public ::testing::Test {
protected:
    Testing::ProgramRun Launcher(const std::vector<std::string>& args) const {
        Testing::ProgramOptions options;
        options.workingDirectory = dir_.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir_ / "local").string(), "HOME=" + (dir_ / "home").string()};
        options.unsetEnv = {"USERPROFILE", "APPDATA"};
        return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // The bundle the command writes over a planted install state and
    // manifest snapshot.
    std::vector<Member> CollectOver(const std::string& installState, const std::string& manifest) const {
        const fs::path product = dir_ / "local" / "Gloamvale";
        Testing::WriteFile(product / "install_state.json", installState);
        Testing::WriteFile(product / "Updates" / "ManifestSnapshots" / "latest_launcher_manifest_v1.json", manifest);
        const Testing::ProgramRun run = Launcher({"--collect-diagnostics", "--out", "bundle.zip"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return ReadBundle(dir_ / "bundle.zip");
    }

    Testing::TempDir dir_;
};

TEST_F(DiagnosticsCommandTest, CollectsTheRunningSessionIntoTheNamedArchive) {
    const Testing::ProgramRun run = Launcher({"--collect-diagnostics", "--out", "reports/bundle.zip"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const fs::path zip = dir_ / "reports" / "bundle.zip";
    const std::string prefix = "Launcher diagnostics: success=yes, zip=written, opt-in=confirmed, entries=";
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(", redaction=clean, bundle=" + zip.string() +
                           " Diagnostics and crash reporting validated\n"
                           "crash-report=\"" +
                           (dir_ / "reports" / "crash" / "launcher_crash_report_redacted.json").string() +
                           "\"\n"
                           "Redacted diagnostics bundle written.\n"),
              std::string::npos)
        << run.out;

    const std::vector<Member> members = ReadBundle(zip);
    const std::vector<std::string> names = Names(members);
    // The session's two files, once as "current" and once under their own names.
    for (const char* name : {"diagnostics/logs/current.log", "diagnostics/logs/current.jsonl",
                             "diagnostics/logs/GloamvaleLauncher.log", "diagnostics/logs/GloamvaleLauncher.jsonl",
                             "diagnostics/last_manifest_status.txt", "diagnostics/install_state_status.txt"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_NE(Data(members, "diagnostics/logs/current.log")
                  .find("[Launcher] Launcher diagnostics collection requested by explicit command-line opt-in."),
              std::string::npos);
    // Nothing of the user's folders reaches the bundle.
    for (const Member& member : members) {
        EXPECT_EQ(member.second.find((dir_ / "home").string()), std::string::npos) << member.first;
    }
}

// A secret line as hosts and logs write it, and the secret values in it.
struct PlantedLine {
    std::string line;
    std::vector<std::string> secrets;
};

// The planted lines and facts as an install state (a line each) and a
// manifest snapshot (a JSON string each).
struct PlantedDocuments {
    std::string installState;
    std::string manifest;
};

PlantedDocuments Plant(const std::vector<PlantedLine>& planted, const std::vector<std::string>& facts) {
    std::string text;
    nlohmann::json notes = nlohmann::json::array();
    for (const PlantedLine& secret : planted) {
        text += secret.line + "\n";
        notes.push_back(secret.line);
    }
    for (const std::string& fact : facts) {
        text += fact + "\n";
        notes.push_back(fact);
    }
    return {text, nlohmann::json{{"notes", notes}}.dump(2)};
}

// Header lines whose line ends are JSON escapes, authorization schemes with
// fields, text percent-encoded twice, encoded key names and key-block
// headers, numbered and short key names.
std::vector<PlantedLine> HeaderAndEncodedSecrets() {
    return {
        {R"({"message": "GET /x HTTP/1.1\r\nAuthorization: Bearer Qx7JvWk9Lp\r\nCookie: sid=Rm4TgZc8Hn\r\n"})",
         {"Qx7JvWk9Lp", "Rm4TgZc8Hn"}},
        {R"({"message": "HTTP/1.1 200\r\nSet-Cookie: gv=Bw2YsKd6Fj\r\nCookie: a=b\r\nCookie: c=Nh8PxQv3Ls\r\n"})",
         {"Bw2YsKd6Fj", "Nh8PxQv3Ls"}},
        {R"({"message": "Proxy-Authorization: Basic Tz5MwRb7Ck\r\npassword: Hd9VnXq2Jy\nCookie: sid=Gk3WpLt6Zr"})",
         {"Tz5MwRb7Ck", "Hd9VnXq2Jy", "Gk3WpLt6Zr"}},
        {"Authorization: Digest username=\"bob\", realm=\"gv\", nonce=\"n1\", uri=\"/x\", response=\"Yc6KrNs4Wb\"",
         {"Yc6KrNs4Wb"}},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIAJf4QzTm8/20261213/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=Pv9LcXw2Dh",
         {"AKIAJf4QzTm8", "Pv9LcXw2Dh"}},
        {"GET https%253A%252F%252Fbob%253AMs5BxRk7Vq%2540host.example.com%252Fx "
         "next=%252Fcb%253Faccess_token%253DWt3NhYp8Kc",
         {"Ms5BxRk7Vq", "Wt3NhYp8Kc"}},
        {"GET /p?%74%6F%6B%65%6E=Fq6DzVm2Rx&n=1", {"Fq6DzVm2Rx"}},
        {"k=-----BEGIN%20PRIVATE%20KEY-----%0AJc8TwQb5Nz%0A-----END%20PRIVATE%20KEY-----&n=1", {"Jc8TwQb5Nz"}},
        {"-----begin private key-----\nLr2XkHv9Gs\n-----end private key-----", {"Lr2XkHv9Gs"}},
        {"POST /register password1=Zn7CqWs4Tf&password2=Zn7CqWs4Tf token2=Kb4RvJx9Mp apiKey2=Dw6HtZn3Qy",
         {"Zn7CqWs4Tf", "Kb4RvJx9Mp", "Dw6HtZn3Qy"}},
        {"pass=Vs3GmPk8Xb passwd=Hq5WcLz2Nr pwd=Cx9JbTv6Rk session=Ny4KsDq7Wm sid=Rf8ZtXh3Lc cookie=Bm6QwNj2Gv "
         "credentials=Tk7YpCr5Hx auth=Gz2LdVs9Qn otp=Wj5RcMx8Tb pin=Px3HkBz6Ns",
         {"Vs3GmPk8Xb", "Hq5WcLz2Nr", "Cx9JbTv6Rk", "Ny4KsDq7Wm", "Rf8ZtXh3Lc", "Bm6QwNj2Gv", "Tk7YpCr5Hx",
          "Gz2LdVs9Qn", "Wj5RcMx8Tb", "Px3HkBz6Ns"}},
    };
}

// Those secrets planted in the install state and the manifest snapshot the
// command reads, as written and inside JSON: no 4 bytes of any secret reach
// the bundle, while the facts support needs beside them stay.
TEST_F(DiagnosticsCommandTest, PlantedSecretsLeaveNoFourBytesAndSupportFactsStay) {
    const std::vector<PlantedLine> planted = HeaderAndEncodedSecrets();
    const std::string home = (dir_ / "home").string();
    const std::string record = "2026-12-13 10:00:00 [Launcher] Update finished for channel dev.";
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";
    const std::vector<std::string> facts = {
        "Could not write the game session token file /srv/gv/share/s.tok: its folder is open to others.",
        "token: expired (http 401)",
        "authorization: denied (http 403)",
        "folders " + home + "2/x " + home + "data/x",
        "-----BEGIN PRIVATE KEY-----\nXs4GqKw7Pb\n" + record + "\n" + certificate,
    };

    const PlantedDocuments documents = Plant(planted, facts);
    const std::vector<Member> members = CollectOver(documents.installState, documents.manifest);
    const std::string& state = Data(members, "diagnostics/install_state_redacted.json");
    const std::string& manifest = Data(members, "diagnostics/last_manifest_redacted.json");
    ASSERT_NE(state, "<missing>");
    ASSERT_NE(manifest, "<missing>");
    for (const Member& member : members) {
        for (const PlantedLine& secret : planted) {
            for (const std::string& value : secret.secrets) {
                for (std::size_t at = 0; at + 4 <= value.size(); ++at) {
                    EXPECT_EQ(member.second.find(value.substr(at, 4)), std::string::npos)
                        << value << " in " << member.first << ":\n"
                        << member.second;
                }
            }
        }
        EXPECT_EQ(member.second.find("Xs4GqKw7Pb"), std::string::npos) << member.first;
    }
    for (const std::string& fact : {facts[0], facts[1], facts[2], facts[3], record}) {
        EXPECT_NE(state.find(fact), std::string::npos) << fact << " in\n" << state;
        EXPECT_NE(manifest.find(fact), std::string::npos) << fact << " in\n" << manifest;
    }
    EXPECT_NE(state.find("\n" + record + "\n" + certificate + "\n"), std::string::npos) << state;
    EXPECT_NE(manifest.find("\\n" + record + "\\n-----BEGIN CERTIFICATE-----\\nMIIBszCCAVmgAwIBAgIU\\n"
                            "-----END CERTIFICATE-----\""),
              std::string::npos)
        << manifest;
}

// A state word at the start of a longer value, planted in the install state
// and the manifest snapshot the command reads, takes the secret after it
// with it; a state word that is the whole value, a shell's working folder
// and a trace's source locations stay, as written and inside JSON.
TEST_F(DiagnosticsCommandTest, StateWordsStayOnlyAsWholeValuesAndFoldersAndSourceLocationsStay) {
    const std::vector<PlantedLine> planted = {
        {"password: set to Hunter2Secret", {"Hunter2Secret"}},
        {"token: ok AbCdEf123456", {"AbCdEf123456"}},
        {"refresh_token=present QwErTy987654 expires_in=3600", {"QwErTy987654"}},
        {"password: not stored (was Zx9Zx9Zx9)", {"Zx9Zx9Zx9"}},
    };
    const std::vector<std::string> facts = {
        "password: set",
        "auth: ok",
        "token: present; expires_in=3600",
        "expires_in=3600",
        "PWD=/srv/gloamvale/build",
        "OLDPWD=/home/pilot",
        "sudo: pilot : TTY=pts/0 ; PWD=/home/pilot ; USER=root ; COMMAND=/usr/bin/id",
        "panicked at src/token.rs:17:5:",
        "at auth/password.go:42 +0x1d",
        "token.cpp:42: error",
    };
    const PlantedDocuments documents = Plant(planted, facts);
    const std::vector<Member> members = CollectOver(documents.installState, documents.manifest);
    const std::string& state = Data(members, "diagnostics/install_state_redacted.json");
    const std::string& manifest = Data(members, "diagnostics/last_manifest_redacted.json");
    for (const Member& member : members) {
        for (const PlantedLine& secret : planted) {
            EXPECT_EQ(member.second.find(secret.secrets.front()), std::string::npos)
                << secret.line << " in " << member.first << ":\n"
                << member.second;
        }
    }
    for (const std::string& fact : facts) {
        EXPECT_NE(state.find(fact), std::string::npos) << fact << " in\n" << state;
        EXPECT_NE(manifest.find(fact), std::string::npos) << fact << " in\n" << manifest;
    }
}

// Values the three expressions hide whatever their shape (a path, a quoted
// value after an odd count of plain quotes on its line, an escape inside a
// value), planted as written, as JSONL records and in a JSON document the
// command reads: no 4 bytes of a secret reach the bundle, and the records
// and the document still load with their keys.
TEST_F(DiagnosticsCommandTest, ValuesOfEveryShapeTheExpressionsHideLeaveNoTrace) {
    const std::vector<PlantedLine> planted = {
        {"token: /Kd4VrXm8QsLp", {"Kd4VrXm8QsLp"}},
        {"token: /9j4AAQSkZJRgWq7Tn", {"9j4AAQSkZJRgWq7Tn"}},
        {"api_key: ~/Hb6NzPq3Wc", {"Hb6NzPq3Wc"}},
        {"Password: C:/Jt2LxVk9Rm", {"Jt2LxVk9Rm"}},
        {"secret: ./Qf8WsDn4Hy", {"Qf8WsDn4Hy"}},
        {"password:\t/Zc5MrKb7Tx", {"Zc5MrKb7Tx"}},
        {R"({"msg": "user said "hi", "password": "Lw3QxNv8Pd"})", {"Lw3QxNv8Pd"}},
        {R"({"a": "x, "secret": "Rk9TcMz2Hs", "n": 1})", {"Rk9TcMz2Hs"}},
        {R"(title="27" monitor" password: "Vb4HsWq7Kn")", {"Vb4HsWq7Kn"}},
        {R"(user="bob" msg="bad "quote" password="Gm6PzRt3Xc")", {"Gm6PzRt3Xc"}},
        {R"({"password": null%2CNy2KdLw8Qf, "n": 1})", {"Ny2KdLw8Qf"}},
        {R"("\"token='\"\rTq7XbMs4Jv)", {"Tq7XbMs4Jv"}},
        {R"(password: set\nCs5WkHr9Lz)", {"Cs5WkHr9Lz"}},
    };
    std::string raw;
    std::string records;
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const PlantedLine& line : planted) {
        raw += line.line + "\n";
        records += nlohmann::ordered_json{{"message", line.line}, {"level", "Info"}}.dump() + "\n";
        notes.push_back(line.line);
    }
    const std::string document = nlohmann::ordered_json{{"notes", notes}, {"n", 1}}.dump(2);
    for (const std::string& state : {raw, records}) {
        const std::vector<Member> bundle = CollectOver(state, document);
        for (const Member& member : bundle) {
            for (const PlantedLine& line : planted) {
                const std::string& secret = line.secrets.front();
                for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
                    EXPECT_EQ(member.second.find(secret.substr(at, 4)), std::string::npos)
                        << line.line << " in " << member.first << ":\n"
                        << member.second;
                }
            }
        }
        const std::string& redactedState = Data(bundle, "diagnostics/install_state_redacted.json");
        EXPECT_EQ(Testing::JsonLinesShapeProblem(state, redactedState, {}), "") << redactedState;
        EXPECT_EQ(Testing::JsonShapeProblem(document, Data(bundle, "diagnostics/last_manifest_redacted.json")), "");
    }
}

// A fact as a JSON record's string holds it.
std::string AsJsonText(const std::string& text) {
    const std::string quoted = nlohmann::json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
}

// Records of the logging layout and a JSON document laid out over lines,
// holding secrets in the shapes that broke documents or stayed (base64
// padding in a JSON string, inner capitals, values on the next line, a
// passphrase in prose, schemes, bracket suffixes, a folded cookie list) and
// facts about secrets: through the command, no 4 bytes of a secret reach the
// bundle, every fact stays, and every record and the document still load
// with their keys in order.
TEST_F(DiagnosticsCommandTest, RecordsAndDocumentsStillLoadWithoutTheirSecrets) {
    const std::vector<PlantedLine> messages = {
        {"Authorization: Bearer Qb7VwMz2Kx==", {"Qb7VwMz2Kx"}},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKIAHx3RqW/20261213/us-east-1/s3/aws4_request, "
         "Signature=Lz8PcNt4Wd=",
         {"AKIAHx3RqW", "Lz8PcNt4Wd"}},
        {"proxy-authorization: basic Dt5YqRm8Vc==", {"Dt5YqRm8Vc"}},
        {"password:\n  Fy6KqPw3Ns\nnext", {"Fy6KqPw3Ns"}},
        {"password: 'ab''Gw4NsXb7Tz'", {"Gw4NsXb7Tz"}},
        {"password: correct Hv2RbXs7Lm battery Jk9WdQz4Pc", {"Hv2RbXs7Lm", "Jk9WdQz4Pc"}},
        {"auth=Basic Tq9MzKc4Wr next", {"Tq9MzKc4Wr"}},
        {"token: Bearer Cv3LpHx8Ym next", {"Cv3LpHx8Ym"}},
        {"GET /f?token[]=Bd3NxVp8Jh&auth[token]=Kr6TsWn2Fq&user[password]=Zx5QmDc7Hb&api_key[]=Wp2JvKs9Rt",
         {"Bd3NxVp8Jh", "Kr6TsWn2Fq", "Zx5QmDc7Hb", "Wp2JvKs9Rt"}},
        {"token[0]=Ms4HqTb6Xn", {"Ms4HqTb6Xn"}},
        {"Set-Cookie: a=Rs5LwQm2Zc; Path=/, b=Ny8TkDv4Gp; Path=/", {"Rs5LwQm2Zc", "Ny8TkDv4Gp"}},
        {"GET /login?user=a&Password=Mh4QsTz7Kb&b=2 200", {"Mh4QsTz7Kb"}},
    };
    const std::vector<std::string> factMessages = {
        "WWW-Authenticate: Bearer realm=\"gv\", error=\"invalid_token\"",
        "otp: required",
        "pin: 3 attempts left",
        "run --signing-key-file /etc/gv/signing.key",
    };
    const nlohmann::ordered_json facts = {
        {"sessionTokenPath", "/run/gv/s.tok"}, {"tokenFile", "/run/gv/t"},
        {"tokenEndpoint", "https://auth.example.com/token"}, {"passwordPolicy", "min12"},
        {"secretStore", "keyring"}, {"signingKeyFingerprint", "SHA256:ab12"},
        {"signingKeyId", "k-2026"}, {"token_type", "Bearer"},
        {"authorizationHeaderSent", true}, {"status", "request-invalid"},
    };
    const std::vector<PlantedLine> members = {
        {R"({"request": "Authorization: Bearer YmVhcmVyLXRva2VuLTQy==", "build": "172"})", {"YmVhcmVyLXRva2VuLTQy"}},
        {R"({"passWord": "Vn7RkTq3Ls", "PASSword": "Xc2HwMz9Db", "SeCreT": "Pj6DfLs4Wq", "session_id": 7734129})",
         {"Vn7RkTq3Ls", "Xc2HwMz9Db", "Pj6DfLs4Wq", "7734129"}},
        {R"({"secret": {"a": ["Tf8GmRx2Kv"]}, "apiKeys": ["Lb3QzNw7Hs"], "n": 1})", {"Tf8GmRx2Kv", "Lb3QzNw7Hs"}},
    };

    std::string records;
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const PlantedLine& message : messages) {
        records += nlohmann::ordered_json{{"message", message.line}, {"product", "GloamvaleLauncher"}, {"level", "Info"}}
                       .dump() +
                   "\n";
        notes.push_back(message.line);
    }
    for (const std::string& fact : factMessages) {
        records += nlohmann::ordered_json{{"message", fact}, {"level", "Info"}}.dump() + "\n";
        notes.push_back(fact);
    }
    for (const PlantedLine& member : members) {
        records += member.line + "\n";
    }
    records += facts.dump() + "\n";
    // A document as an editor lays it out, a member's colon on a line of its own.
    const std::string document = "{\n  \"password\"\n    :\n    \"Yr5KcVm8Qd\",\n  \"facts\": " + facts.dump(2) +
                                 ",\n  \"notes\": " + notes.dump(2) + "\n}\n";
    ASSERT_NE(Testing::JsonEvents(document), std::nullopt);

    const std::vector<Member> bundle = CollectOver(records, document);
    const std::string& state = Data(bundle, "diagnostics/install_state_redacted.json");
    const std::string& manifest = Data(bundle, "diagnostics/last_manifest_redacted.json");
    ASSERT_NE(state, "<missing>");
    ASSERT_NE(manifest, "<missing>");

    std::vector<std::string> secrets = {"Yr5KcVm8Qd"};
    for (const auto* planted : {&messages, &members}) {
        for (const PlantedLine& line : *planted) {
            secrets.insert(secrets.end(), line.secrets.begin(), line.secrets.end());
        }
    }
    for (const Member& member : bundle) {
        for (const std::string& secret : secrets) {
            for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
                EXPECT_EQ(member.second.find(secret.substr(at, 4)), std::string::npos)
                    << secret << " in " << member.first << ":\n"
                    << member.second;
            }
        }
    }
    for (const std::string& fact : factMessages) {
        EXPECT_NE(state.find(AsJsonText(fact)), std::string::npos) << fact << " in\n" << state;
        EXPECT_NE(manifest.find(AsJsonText(fact)), std::string::npos) << fact << " in\n" << manifest;
    }
    EXPECT_NE(state.find(facts.dump()), std::string::npos) << state;
    for (const auto& [key, value] : facts.items()) {
        EXPECT_NE(manifest.find("\"" + key + "\": " + value.dump()), std::string::npos) << key << " in\n" << manifest;
    }

    // The parameters after a password in a query go with it; the HTTP status stays.
    EXPECT_NE(state.find("&Password=<redacted> 200"), std::string::npos) << state;
    EXPECT_NE(manifest.find("&Password=<redacted> 200"), std::string::npos) << manifest;
    EXPECT_EQ(Testing::JsonLinesShapeProblem(records, state, {}), "") << state;
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), std::count(records.begin(), records.end(), '\n'));
    EXPECT_EQ(Testing::JsonShapeProblem(document, manifest), "") << manifest;
    EXPECT_NE(Testing::JsonEvents(manifest), std::nullopt) << manifest;
}

// Unquoted values under every kind of secret key before keys of any shape,
// as JSONL records of the install state and as members of the manifest
// snapshot: through the command, every record and the document still load
// with their keys in order, and each record comes out as the redaction's
// own rows say.
TEST_F(DiagnosticsCommandTest, UnquotedValuesBeforeKeysOfAnyShapeStillLoad) {
    const std::vector<Testing::RedactionRow> rows = Testing::UnquotedJsonValueRows();
    std::string records;
    std::string document = "{\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        records += rows[i].input + "\n";
        document += "  \"row" + std::to_string(i) + "\": " + rows[i].input + (i + 1 < rows.size() ? ",\n" : "\n");
    }
    document += "}";
    ASSERT_NE(Testing::JsonEvents(document), std::nullopt) << document;
    const std::vector<Member> bundle = CollectOver(records, document);
    const std::string& state = Data(bundle, "diagnostics/install_state_redacted.json");
    const std::string& manifest = Data(bundle, "diagnostics/last_manifest_redacted.json");
    EXPECT_EQ(Testing::JsonLinesShapeProblem(records, state, {}), "") << state;
    EXPECT_NE(Testing::JsonEvents(manifest), std::nullopt) << manifest;
    EXPECT_EQ(Testing::JsonShapeProblem(document, manifest), "") << manifest;
    for (const Testing::RedactionRow& row : rows) {
        EXPECT_NE(state.find(row.output + "\n"), std::string::npos) << row.name << " in\n" << state;
        EXPECT_NE(manifest.find(row.output), std::string::npos) << row.name << " in\n" << manifest;
    }
}

TEST_F(DiagnosticsCommandTest, OutputThatIsNotAZipFileNameIsAFolder) {
    for (const char* out : {"OUT.ZIP", "plain", ".zip"}) {
        SCOPED_TRACE(out);
        const Testing::ProgramRun run = Launcher({"--collect-diagnostics", "--out", out});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(fs::is_regular_file(dir_ / out / "gloamvale_launcher_diagnostics.zip"));
        EXPECT_TRUE(fs::is_regular_file(dir_ / out / "crash" / "launcher_crash_report_redacted.json"));
    }
    const Testing::ProgramRun run = Launcher({"--collect-diagnostics"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(", bundle=artifacts/diagnostics/gloamvale_launcher_diagnostics.zip "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\ncrash-report=\"artifacts/diagnostics/crash/launcher_crash_report_redacted.json\"\n"),
              std::string::npos);
    EXPECT_EQ(ReadBundle(dir_ / "artifacts" / "diagnostics" / "gloamvale_launcher_diagnostics.zip").empty(), false);
}

// In a working folder another account can write, that account may have put a
// link at "artifacts/diagnostics" or made "artifacts" its own: the default
// output chain is then refused with one line that points to --out, and
// nothing is written where the link points.
TEST_F(DiagnosticsCommandTest, ADefaultOutputChainAnotherAccountControlsIsRefused) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& work, const fs::path& elsewhere);
        const char* why;
    };
    const Case cases[] = {
        {"a link at artifacts/diagnostics",
         [](const fs::path& work, const fs::path& elsewhere) {
             fs::create_directories(work / "artifacts");
             fs::create_directory_symlink(elsewhere, work / "artifacts" / "diagnostics");
         },
         "\"artifacts/diagnostics\" is a link"},
        {"artifacts writable by everyone",
         [](const fs::path& work, const fs::path&) {
             fs::create_directories(work / "artifacts");
             ::chmod((work / "artifacts").c_str(), 0777);
         },
         "\"artifacts\" is writable by another account"},
        {"artifacts of another account",
         [](const fs::path& work, const fs::path&) {
             fs::create_directories(work / "artifacts");
             ASSERT_TRUE(Testing::GiveToOtherUser(work / "artifacts"));
         },
         "\"artifacts\" belongs to another account (nobody)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (::geteuid() != 0 && std::string(c.name) == "artifacts of another account") {
            continue;  // only root gives a folder away
        }
        const Testing::TempDir work;
        const fs::path elsewhere = dir_ / (std::string("elsewhere-") + c.name);
        fs::create_directories(elsewhere);
        c.plant(work.path(), elsewhere);
        Testing::ProgramOptions options;
        options.workingDirectory = work.path();
        options.setEnv = {"LOCALAPPDATA=" + (dir_ / "local").string(), "HOME=" + (dir_ / "home").string()};
        options.unsetEnv = {"USERPROFILE", "APPDATA"};
        const Testing::ProgramRun run =
            Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), {"--collect-diagnostics"}, options);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("Diagnostics output folder ") + c.why +
                               "; choose another folder with --out.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(work / "artifacts" / "diagnostics" / "gloamvale_launcher_diagnostics.zip"));
    }
}

}  // namespace
}  // namespace Gloamvale::Launcher
