/*
 * Exercises the install-state file operations against real files in temporary folders. A save must
 * produce a fixed byte layout. A load must sort each kind of bad text into its own status and
 * message. A repair must move a malformed file aside and write the default in its place. The
 * held-folder forms must stay in a folder even after it is renamed. A fixture gives each test a
 * fresh folder and a state path inside it, and most checks compare whole files or whole summary
 * lines, so any change to a byte or a word fails. The last tests check how
 * ResolveTrustedBuildSnapshot chooses between the saved state and the compiled build identity.
 */
#include "update/install_state.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/enum_words.h"
#include "tests/support/env_guard.h"
#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"
#include "update/installed_build.h"
#include "update/trusted_build.h"

namespace Gloamvale::Update {
namespace {

using Json = nlohmann::json;
using Testing::EnvGuard;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

// A well-formed lowercase digest, used for every entry whose digest is not the thing under test.
const std::string kDigest(64, 'a');

// A valid state that reaches the edges of the format. The second file's size is the largest
// std::uint64_t, its digest is uppercase, and the snapshot path holds a quote and a tab that the
// writer must escape, followed by non-ASCII bytes.
LocalInstallState SampleState() {
    LocalInstallState state;
    state.installedLauncherBuild = 172;
    state.installedGameBuild = 180;
    state.channel = "dev";
    state.platform = "linux-x86_64";
    state.configuration = "Dev";
    state.installRoot = "/opt/Gloamvale";
    state.installedManifestVersion = 1;
    state.manifestSnapshotPath = "/snap/\"q\"\t\xc3\xa9.json";
    state.files = {{"Game/a.bin", 5, kDigest}, {"Game/b.bin", 18446744073709551615ull, std::string(64, 'F')}};
    return state;
}

// The exact bytes that saving SampleState must give: keys sorted by name at every level, an indent
// of two spaces and one final line feed. The largest size is written as a plain integer, the quote
// and tab are escaped, and the non-ASCII bytes pass through unescaped. Tests compare against this
// text byte for byte, so any change in the writer's formatting fails here.
std::string SampleStateText() {
    return "{\n"
           "  \"channel\": \"dev\",\n"
           "  \"configuration\": \"Dev\",\n"
           "  \"files\": [\n"
           "    {\n"
           "      \"relativePath\": \"Game/a.bin\",\n"
           "      \"sha256\": \"" +
           kDigest +
           "\",\n"
           "      \"sizeBytes\": 5\n"
           "    },\n"
           "    {\n"
           "      \"relativePath\": \"Game/b.bin\",\n"
           "      \"sha256\": \"" +
           std::string(64, 'F') +
           "\",\n"
           "      \"sizeBytes\": 18446744073709551615\n"
           "    }\n"
           "  ],\n"
           "  \"installRoot\": \"/opt/Gloamvale\",\n"
           "  \"installedGameBuild\": 180,\n"
           "  \"installedLauncherBuild\": 172,\n"
           "  \"installedManifestVersion\": 1,\n"
           "  \"manifestSnapshotPath\": \"/snap/\\\"q\\\"\\t\xc3\xa9.json\",\n"
           "  \"platform\": \"linux-x86_64\",\n"
           "  \"schemaVersion\": 1,\n"
           "  \"supportedLauncherManifestVersion\": 1\n"
           "}\n";
}

// Each test gets a new TempDir, so files left by one test never reach another.
class InstallStateFileTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Declared after dir_ because members are initialized in declaration order, and this path is
    // built from dir_.
    std::filesystem::path statePath_ = dir_ / "install_state.json";

    // The names are sorted so the comparison does not depend on directory iteration order. Tests
    // use this to prove that no temporary file or backup was left beside the state file.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(InstallStateFileTest, SaveWritesTheFixedLayout) {
    const LocalInstallStateResult first = SaveLocalInstallState(statePath_, SampleState());
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.status, LocalInstallStateStatus::Saved);
    EXPECT_EQ(first.message, "Validated local install state saved atomically.");
    EXPECT_EQ(first.evidence, "Local install state validated");
    EXPECT_EQ(first.statePath, statePath_.string());
    const std::string written = ReadFile(statePath_);
    EXPECT_EQ(written, SampleStateText());

    // A second save of the same state must give identical bytes and leave only the state file, so
    // the temporary file used by the atomic write is gone afterwards.
    ASSERT_TRUE(SaveLocalInstallState(statePath_, SampleState()).ok);
    EXPECT_EQ(ReadFile(statePath_), written);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"install_state.json"});

    // An empty inventory is written as an empty array on one line, not as an opened and closed
    // block.
    LocalInstallState empty = SampleState();
    empty.files.clear();
    ASSERT_TRUE(SaveLocalInstallState(statePath_, empty).ok);
    EXPECT_NE(ReadFile(statePath_).find("  \"files\": [],\n"), std::string::npos);
}

TEST_F(InstallStateFileTest, SaveCreatesMissingFolders) {
    // Neither "a" nor "a/b" exists yet, so the save has to create both folders before it writes.
    const std::filesystem::path nested = dir_ / "a" / "b" / "install_state.json";
    ASSERT_TRUE(SaveLocalInstallState(nested, SampleState()).ok);
    EXPECT_EQ(ReadFile(nested), SampleStateText());
}

TEST_F(InstallStateFileTest, RoundTrip) {
    ASSERT_TRUE(SaveLocalInstallState(statePath_, SampleState()).ok);
    const LocalInstallStateResult loaded = LoadLocalInstallState(statePath_);
    ASSERT_TRUE(loaded.ok) << loaded.message;
    EXPECT_EQ(loaded.status, LocalInstallStateStatus::Loaded);
    EXPECT_EQ(loaded.message, "Validated local install state loaded.");
    // The states are compared through their JSON form because LocalInstallState has no equality
    // operator.
    EXPECT_EQ(LocalInstallStateToJson(loaded.state), LocalInstallStateToJson(SampleState()));
}

// Each case writes a text to the state file and loads it.
TEST_F(InstallStateFileTest, LoadTable) {
    const std::string valid = SampleStateText();
    // Parses the valid text, applies one change and dumps it again with an indent of 2, so each
    // case differs from the valid text only by its mutation.
    auto with = [&](const std::function<void(Json&)>& mutate) {
        Json json = Json::parse(valid);
        mutate(json);
        return json.dump(2);
    };
    // These two messages separate the failures: text that is not JSON at all, and JSON whose shape
    // does not match the schema.
    const std::string malformed = "Local install state JSON is malformed.";
    const std::string schema = "Local install state schema could not be parsed.";
    // The table splits failures into three kinds. Text that does not parse is malformed. JSON with
    // a missing key, a wrong type, a negative size or a non-integer number (so 1.0 and 1e3 as
    // well) fails the schema. JSON that reads but breaks a rule, such as schemaVersion 2, is
    // "invalid-state". Line and block comments, a byte order mark and CRLF line ends are all
    // accepted, and a "#" comment is not.
    const struct {
        std::string name;
        std::string text;
        LocalInstallStateStatus status;
        std::string message;
    } cases[] = {
        {"empty object", "{}", LocalInstallStateStatus::ParseFailed, schema},
        {"root array", "[]", LocalInstallStateStatus::ParseFailed, schema},
        {"empty file", "", LocalInstallStateStatus::ParseFailed, malformed},
        {"not JSON", "install state", LocalInstallStateStatus::ParseFailed, malformed},
        {"text after the object", valid + "x", LocalInstallStateStatus::ParseFailed, malformed},
        {"two objects", valid + "{}", LocalInstallStateStatus::ParseFailed, malformed},
        {"comments", "// leading\n/* block */" + valid.substr(0, 2) + "/* inside */" + valid.substr(2) + "// end",
         LocalInstallStateStatus::Loaded, "Validated local install state loaded."},
        {"byte order mark", "\xEF\xBB\xBF" + valid, LocalInstallStateStatus::Loaded,
         "Validated local install state loaded."},
        {"CRLF line ends", std::regex_replace(valid, std::regex("\n"), "\r\n"), LocalInstallStateStatus::Loaded,
         "Validated local install state loaded."},
        {"sizeBytes 0", with([](Json& j) { j["files"][0]["sizeBytes"] = 0; }), LocalInstallStateStatus::Loaded,
         "Validated local install state loaded."},
        {"sizeBytes negative", with([](Json& j) { j["files"][0]["sizeBytes"] = -1; }),
         LocalInstallStateStatus::ParseFailed, schema},
        {"sizeBytes fraction", with([](Json& j) { j["files"][0]["sizeBytes"] = 1.5; }),
         LocalInstallStateStatus::ParseFailed, schema},
        {"sizeBytes missing", with([](Json& j) { j["files"][1].erase("sizeBytes"); }),
         LocalInstallStateStatus::ParseFailed, schema},
        {"schemaVersion 1.0", with([](Json& j) { j["schemaVersion"] = 1.0; }), LocalInstallStateStatus::ParseFailed,
         schema},
        {"schemaVersion 1e3", std::regex_replace(valid, std::regex("\"schemaVersion\": 1"), "\"schemaVersion\": 1e3"),
         LocalInstallStateStatus::ParseFailed, schema},
        {"channel as number", with([](Json& j) { j["channel"] = 1; }), LocalInstallStateStatus::ParseFailed, schema},
        {"missing manifestSnapshotPath", with([](Json& j) { j.erase("manifestSnapshotPath"); }),
         LocalInstallStateStatus::ParseFailed, schema},
        {"files object", with([](Json& j) { j["files"] = Json::object(); }), LocalInstallStateStatus::ParseFailed,
         schema},
        {"file entry not object", with([](Json& j) { j["files"].push_back("x"); }),
         LocalInstallStateStatus::ParseFailed, schema},
        {"schemaVersion 2", with([](Json& j) { j["schemaVersion"] = 2; }), LocalInstallStateStatus::InvalidState,
         "Local install state failed validation."},
        {"unknown keys ignored", with([](Json& j) {
             // An extra key whose value is an array is ignored, so unknown keys never make the
             // load fail.
             j["extra"] = {1, 2};
         }),
         LocalInstallStateStatus::Loaded, "Validated local install state loaded."},
        // Around every structural character, so also right after numbers,
        // strings and colons; the sample's strings hold none of them.
        {"comments between every token",
         std::regex_replace(Json::parse(valid).dump(), std::regex(R"([{}\[\],:])"), "/* c */$&// l\n"),
         LocalInstallStateStatus::Loaded, "Validated local install state loaded."},
        {"unterminated block comment", valid + "/* open", LocalInstallStateStatus::ParseFailed, malformed},
        {"hash comment", "# note\n" + valid, LocalInstallStateStatus::ParseFailed, malformed},
    };
    // The statuses are compared by their words so that a failure prints something readable. Each
    // case also checks that ok is true only for "loaded", that evidence is present exactly when ok
    // is true, and that the file on disk is byte for byte what was written.
    for (const auto& c : cases) {
        WriteFile(statePath_, c.text);
        const LocalInstallStateResult result = LoadLocalInstallState(statePath_);
        EXPECT_EQ(LocalInstallStateStatusName(result.status), LocalInstallStateStatusName(c.status)) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.ok, c.status == LocalInstallStateStatus::Loaded) << c.name;
        EXPECT_EQ(result.evidence.empty(), !result.ok) << c.name;
        EXPECT_EQ(ReadFile(statePath_), c.text) << c.name << ": a load never changes the file";
    }
}

// A schema failure keeps what was read before it: the summary shows it.
TEST_F(InstallStateFileTest, SchemaFailureKeepsWhatWasRead) {
    // The summary counts come from fields that were read before the failure, and "issues" is 0
    // because validation never ran. In the first case, the launcher build, the game build, the
    // channel and the first file entry are already read when the second entry fails, so files=1.
    // In the second case only the launcher build comes before the bad game build, so the channel
    // is still empty and is printed as "none".
    const struct {
        std::string name;
        std::function<void(Json&)> mutate;
        std::string summary;
    } cases[] = {
        {"second entry negative", [](Json& j) { j["files"][1]["sizeBytes"] = -1; },
         "Local install state: parse-failed (launcher-build=172, game-build=180, channel=dev, files=1, issues=0)."},
        {"game build of another type", [](Json& j) { j["installedGameBuild"] = "180"; },
         "Local install state: parse-failed (launcher-build=172, game-build=0, channel=none, files=0, issues=0)."},
    };
    for (const auto& c : cases) {
        Json json = Json::parse(SampleStateText());
        c.mutate(json);
        WriteFile(statePath_, json.dump());
        const LocalInstallStateResult result = LoadLocalInstallState(statePath_);
        EXPECT_EQ(result.message, "Local install state schema could not be parsed.") << c.name;
        EXPECT_EQ(FormatLocalInstallStateSummary(result), c.summary) << c.name;
    }
}

// 4294967296 + 172 keeps its low 32 bits, which are 172. -4294967296 + 5 keeps 5. Both then pass
// validation.
TEST_F(InstallStateFileTest, IntegersKeepTheirLow32Bits) {
    Json json = Json::parse(SampleStateText());
    json["installedGameBuild"] = 4294967296ull + 172;
    json["installedLauncherBuild"] = -4294967296ll + 5;
    WriteFile(statePath_, json.dump());
    const LocalInstallStateResult result = LoadLocalInstallState(statePath_);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.state.installedGameBuild, 172);
    EXPECT_EQ(result.state.installedLauncherBuild, 5);

    // 4294967295 has all 32 low bits set, so it reads as -1. The truncation therefore happens
    // before validation, and validation rejects the result with the non-negative rule rather than
    // failing the parse.
    json["installedGameBuild"] = 4294967295ull;  // reads as -1
    WriteFile(statePath_, json.dump());
    const LocalInstallStateResult negative = LoadLocalInstallState(statePath_);
    EXPECT_EQ(negative.status, LocalInstallStateStatus::InvalidState);
    EXPECT_EQ(negative.errors, std::vector<std::string>{"Installed build numbers must be non-negative."});
}

// The parsed value 2 stays in the result's state, and "issues=1" counts the single validation
// sentence.
TEST_F(InstallStateFileTest, InvalidStateListsItsSentences) {
    Json json = Json::parse(SampleStateText());
    json["schemaVersion"] = 2;
    WriteFile(statePath_, json.dump());
    const LocalInstallStateResult result = LoadLocalInstallState(statePath_);
    EXPECT_EQ(result.errors, std::vector<std::string>{"schemaVersion must equal 1."});
    EXPECT_EQ(result.state.schemaVersion, 2);
    EXPECT_EQ(FormatLocalInstallStateSummary(result),
              "Local install state: invalid-state (launcher-build=172, game-build=180, channel=dev, files=2, "
              "issues=1).");
}

TEST_F(InstallStateFileTest, MissingAndNonRegularPaths) {
    // With no file at the path, the summary falls back to zeros and "none" because the state was
    // never filled.
    const LocalInstallStateResult missing = LoadLocalInstallState(statePath_);
    EXPECT_EQ(missing.status, LocalInstallStateStatus::Missing);
    EXPECT_EQ(missing.message, "Local install state does not exist.");
    EXPECT_EQ(FormatLocalInstallStateSummary(missing),
              "Local install state: missing (launcher-build=0, game-build=0, channel=none, files=0, issues=0).");

    // Load-or-repair of a missing file creates nothing.
    EXPECT_EQ(LoadOrRepairLocalInstallState(statePath_, SampleState()).status, LocalInstallStateStatus::Missing);
    // The folder is still empty, so the repair did not write a default for a file that was
    // missing.
    EXPECT_TRUE(FolderEntries().empty());

    // A folder at the state path is never moved aside or replaced.
    std::filesystem::create_directory(statePath_);
    WriteFile(statePath_ / "inside.txt", "keep");
    for (const LocalInstallStateResult& result :
         {LoadLocalInstallState(statePath_), LoadOrRepairLocalInstallState(statePath_, SampleState())}) {
        EXPECT_EQ(result.status, LocalInstallStateStatus::ReadFailed);
        EXPECT_EQ(result.message, "Local install state could not be opened.");
        EXPECT_TRUE(result.backupPath.empty());
    }
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"install_state.json"});
    EXPECT_EQ(ReadFile(statePath_ / "inside.txt"), "keep");
}

TEST_F(InstallStateFileTest, RepairBacksUpAndWritesTheDefault) {
    // Two kinds of malformed file are covered: text that is not JSON, and JSON that lacks the
    // required keys. Each case gets its own TempDir so that the backup names of the two cases
    // cannot collide.
    for (const std::string& bad : {std::string("not json"), std::string("{\"schemaVersion\": 1}")}) {
        TempDir dir;
        const std::filesystem::path statePath = dir / "install_state.json";
        WriteFile(statePath, bad);
        const LocalInstallStateResult result = LoadOrRepairLocalInstallState(statePath, SampleState());
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.status, LocalInstallStateStatus::Repaired);
        EXPECT_EQ(result.message, "Malformed local install state was backed up and repaired.");
        EXPECT_EQ(result.statePath, statePath.string());
        EXPECT_EQ(LocalInstallStateToJson(result.state), LocalInstallStateToJson(SampleState()));
        // The backup name is the state path, then ".malformed.", then a UTC stamp of eight digits,
        // "T", six digits and "Z", then ".bak". The dots of the path are escaped so that the
        // pattern matches them literally.
        EXPECT_TRUE(std::regex_match(result.backupPath,
                                     std::regex(std::regex_replace(statePath.string(), std::regex("[.]"), "\\.") +
                                                "\\.malformed\\.[0-9]{8}T[0-9]{6}Z\\.bak")))
            << result.backupPath;
        // The backup keeps the bad bytes exactly as they were, and the state file now holds the
        // default's fixed layout.
        EXPECT_EQ(ReadFile(result.backupPath), bad);
        EXPECT_EQ(ReadFile(statePath), SampleStateText());
    }
}

// The repair from a load already made decides by that load alone: a file
// that loaded is kept even if the name now holds a malformed one, a missing
// one is not looked for again, and a malformed one is backed up and replaced.
TEST_F(InstallStateFileTest, RepairFromALoadDoesNotReadTheFileAgain) {
    struct Case {
        const char* name;
        std::string atLoad;
        std::string later;
        LocalInstallStateStatus status;
    };
    const Case cases[] = {
        {"loaded, then spoiled", SampleStateText(), "not json", LocalInstallStateStatus::Loaded},
        {"malformed", "not json", "not json", LocalInstallStateStatus::Repaired},
        {"missing, then planted", "", "not json", LocalInstallStateStatus::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path statePath = dir / "install_state.json";
        // An empty atLoad means no file is written, so the load reports the file as missing.
        if (!c.atLoad.empty()) {
            WriteFile(statePath, c.atLoad);
        }
        const LocalInstallStateResult loaded = LoadLocalInstallState(statePath);
        // Replaces the file between the load and the repair. The repair acts only on what `loaded`
        // reported, so the text written here is replaced only in the malformed case.
        WriteFile(statePath, c.later);
        const LocalInstallStateResult result = RepairLoadedInstallState(statePath, loaded, SampleState());
        EXPECT_EQ(result.status, c.status) << result.message;
        if (c.status == LocalInstallStateStatus::Repaired) {
            EXPECT_EQ(ReadFile(result.backupPath), c.later) << "what was at the name went aside";
            EXPECT_EQ(ReadFile(statePath), SampleStateText());
        } else {
            EXPECT_EQ(ReadFile(statePath), c.later) << "left alone";
        }
    }
}

// A state file is read only up to 64 MiB: a larger one is malformed (even
// when it would parse) and is repaired with its backup, never held whole.
TEST_F(InstallStateFileTest, OversizedFileIsMalformedAndRepaired) {
    // 64 MiB is 67108864 bytes. Padding with spaces keeps the JSON valid, so the only thing that
    // changes between the two loads is the size.
    constexpr std::size_t kCap = 64u * 1024 * 1024;
    std::string padded = SampleStateText();
    padded.resize(kCap, ' ');  // valid JSON: trailing white space
    WriteFile(statePath_, padded);
    const LocalInstallStateResult atTheCap = LoadLocalInstallState(statePath_);
    EXPECT_TRUE(atTheCap.ok) << atTheCap.message;

    // One byte past the cap. The text would still parse, but it is reported as malformed.
    padded.push_back(' ');
    WriteFile(statePath_, padded);
    const LocalInstallStateResult overCap = LoadLocalInstallState(statePath_);
    EXPECT_EQ(overCap.status, LocalInstallStateStatus::ParseFailed);
    EXPECT_EQ(overCap.message, "Local install state JSON is malformed.");

    const LocalInstallStateResult repaired = LoadOrRepairLocalInstallState(statePath_, SampleState());
    ASSERT_TRUE(repaired.ok) << repaired.message;
    EXPECT_EQ(repaired.status, LocalInstallStateStatus::Repaired);
    // The backup is cap + 1 bytes long, so the whole file was moved aside, not a truncated copy of
    // it.
    EXPECT_EQ(std::filesystem::file_size(repaired.backupPath), kCap + 1);
    EXPECT_EQ(ReadFile(statePath_), SampleStateText());
}

TEST_F(InstallStateFileTest, RepairOfAnInvalidStateKeepsTheBackup) {
    Json json = Json::parse(SampleStateText());
    // An empty channel fails validation, so the load reports "invalid-state" and the repair treats
    // the file as malformed.
    json["channel"] = "";
    WriteFile(statePath_, json.dump());
    // A relative install root makes the default fail validation, so the save after the backup
    // refuses to write it.
    LocalInstallState invalidDefault = SampleState();
    invalidDefault.installRoot = "relative";
    // The default cannot be saved either: the malformed content survives only
    // in the backup and the save's own result comes back.
    const LocalInstallStateResult result = LoadOrRepairLocalInstallState(statePath_, invalidDefault);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, LocalInstallStateStatus::InvalidState);
    EXPECT_EQ(result.message, "Local install state was not written because validation failed.");
    ASSERT_FALSE(result.backupPath.empty());
    EXPECT_EQ(ReadFile(result.backupPath), json.dump());
    // Once the file has been moved aside and the save has refused, nothing is left at the state
    // path.
    EXPECT_FALSE(std::filesystem::exists(statePath_));
}

TEST_F(InstallStateFileTest, FailedBackupLeavesTheFile) {
    WriteFile(statePath_, "not json");
    // Folders under the backup names of the next seconds make the move fail.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 30; ++t) {
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        std::filesystem::create_directories(statePath_.string() + ".malformed." + stamp + ".bak/x");
    }
    const LocalInstallStateResult result = LoadOrRepairLocalInstallState(statePath_, SampleState());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, LocalInstallStateStatus::BackupFailed);
    EXPECT_EQ(result.message, "Malformed install state could not be backed up.");
    // When the backup fails, the result names neither path, and the file keeps its bytes because
    // nothing was saved over it.
    EXPECT_TRUE(result.statePath.empty());
    EXPECT_TRUE(result.backupPath.empty());
    EXPECT_EQ(ReadFile(statePath_), "not json");
}

TEST_F(InstallStateFileTest, FailedSaveKeepsTheOldFile) {
    ASSERT_TRUE(SaveLocalInstallState(statePath_, SampleState()).ok);
    const std::string old = ReadFile(statePath_);

    LocalInstallState invalid = SampleState();
    invalid.platform.clear();
    // An empty platform is refused by validation before anything is written.
    const LocalInstallStateResult refused = SaveLocalInstallState(statePath_, invalid);
    EXPECT_EQ(refused.status, LocalInstallStateStatus::InvalidState);
    EXPECT_EQ(refused.errors, std::vector<std::string>{"Platform and configuration must be present."});

    // Text that is not UTF-8 cannot be written as JSON.
    LocalInstallState badText = SampleState();
    // The byte 0xff is not valid UTF-8. The JSON writer cannot encode it, and the result reports
    // that as "write-failed" with illegal_byte_sequence.
    badText.installRoot = "/opt/\xff";
    const LocalInstallStateResult unencodable = SaveLocalInstallState(statePath_, badText);
    EXPECT_EQ(unencodable.status, LocalInstallStateStatus::WriteFailed);
    EXPECT_EQ(unencodable.message, "Local install state could not be written atomically.");
    EXPECT_EQ(unencodable.writeError, std::errc::illegal_byte_sequence);

    // The temporary file cannot be created.
    std::filesystem::create_directory(statePath_.string() + ".tmp");
    LocalInstallState next = SampleState();
    next.installedGameBuild = 181;
    const LocalInstallStateResult blocked = SaveLocalInstallState(statePath_, next);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.status, LocalInstallStateStatus::WriteFailed);
    EXPECT_EQ(blocked.writeError, std::errc::file_exists) << "the writer's reason travels with the result";
    EXPECT_EQ(blocked.message, "Local install state could not be written atomically.");
    EXPECT_EQ(ReadFile(statePath_), old);
}

// The forms at a held folder load, repair and save its entry even once
// another folder has taken that folder's name; their results name entries.
TEST_F(InstallStateFileTest, FormsAtAHeldFolderStayInThatFolder) {
    const std::filesystem::path folder = dir_ / "product";
    const std::filesystem::path aside = dir_ / "aside";
    WriteFile(folder / "install_state.json", "not json");
    // Opens the folder before it is renamed. From then on, the held descriptor refers to the
    // folder now called "aside", not to whatever takes the name "product".
    const Core::Os::UniqueFd held = Testing::HoldFolder(folder);
    std::filesystem::rename(folder, aside);
    // A new folder takes the old name, holding a valid state, so any path lookup would find a file
    // that loads.
    WriteFile(folder / "install_state.json", SampleStateText());

    // The load through the held descriptor sees the malformed file in the renamed folder, and the
    // result reports only the entry name.
    const LocalInstallStateResult malformed = LoadLocalInstallStateAt(held.get(), "install_state.json");
    EXPECT_EQ(malformed.status, LocalInstallStateStatus::ParseFailed);
    EXPECT_EQ(malformed.statePath, "install_state.json");

    const LocalInstallStateResult repaired =
        LoadOrRepairLocalInstallStateAt(held.get(), "install_state.json", SampleState());
    ASSERT_TRUE(repaired.ok) << repaired.message;
    EXPECT_EQ(repaired.status, LocalInstallStateStatus::Repaired);
    EXPECT_TRUE(std::regex_match(repaired.backupPath,
                                 std::regex("install_state\\.json\\.malformed\\.[0-9]{8}T[0-9]{6}Z\\.bak")))
        << repaired.backupPath;
    // The backup name is relative to the held folder, so it is read there, and the default was
    // written beside it.
    EXPECT_EQ(ReadFile(aside / repaired.backupPath), "not json");
    EXPECT_EQ(ReadFile(aside / "install_state.json"), SampleStateText());

    LocalInstallState next = SampleState();
    next.installedGameBuild = 181;
    ASSERT_TRUE(SaveLocalInstallStateAt(held.get(), "install_state.json", next).ok);
    EXPECT_EQ(LoadLocalInstallStateAt(held.get(), "install_state.json").state.installedGameBuild, 181);
    // Through the path, the new folder's own state still shows 180, so the save at the held folder
    // never touched it.
    EXPECT_EQ(LoadLocalInstallState(folder / "install_state.json").state.installedGameBuild, 180)
        << "the state now at the name is another";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"install_state.json"}) << "nothing is written beside it";
}

TEST_F(InstallStateFileTest, InventoryLimit) {
    // Builds a state with `count` distinct entries. Each size equals its index, so the sizes are
    // distinct too.
    auto stateWith = [](std::size_t count) {
        LocalInstallState state = SampleState();
        state.files.clear();
        for (std::size_t i = 0; i < count; ++i) {
            state.files.push_back({"f/" + std::to_string(i), i, kDigest});
        }
        return state;
    };
    const LocalInstallState atLimit = stateWith(kMaxInstalledFiles);
    ASSERT_TRUE(SaveLocalInstallState(statePath_, atLimit).ok);
    const LocalInstallStateResult loaded = LoadLocalInstallState(statePath_);
    ASSERT_TRUE(loaded.ok) << loaded.message;
    EXPECT_EQ(loaded.state.files.size(), kMaxInstalledFiles);

    const LocalInstallState overLimit = stateWith(kMaxInstalledFiles + 1);
    // One entry over the limit is refused by validation before the save writes anything.
    const LocalInstallStateResult refused = SaveLocalInstallState(statePath_, overLimit);
    EXPECT_EQ(refused.status, LocalInstallStateStatus::InvalidState);
    EXPECT_EQ(refused.errors, std::vector<std::string>{"Installed file inventory exceeds the supported limit."});

    // One more entry spliced into the file just saved.
    std::string text = ReadFile(statePath_);
    // "    {" finds the first array entry at the saver's indent. The new object is inserted before
    // it and ends with ",\n", so the array stays valid JSON.
    const std::size_t firstEntry = text.find("    {");
    ASSERT_NE(firstEntry, std::string::npos);
    text.insert(firstEntry, "{\"relativePath\": \"extra\", \"sha256\": \"" + kDigest + "\", \"sizeBytes\": 1},\n");
    WriteFile(statePath_, text);
    // The limit is enforced while reading, so too many entries make a schema failure and not
    // "invalid-state".
    const LocalInstallStateResult parsed = LoadLocalInstallState(statePath_);
    EXPECT_EQ(parsed.status, LocalInstallStateStatus::ParseFailed);
    EXPECT_EQ(parsed.message, "Local install state schema could not be parsed.");
}

// Each case changes SampleState and compares the full list of sentences in order. A case with no
// mutation must give no sentences.
TEST(InstallStateValidationTest, Table) {
    const std::string unsafe = "Installed file path is unsafe: ";
    const struct {
        std::string name;
        std::function<void(LocalInstallState&)> mutate;
        std::vector<std::string> errors;
    } cases[] = {
        {"valid", nullptr, {}},
        {"default constructed",
         [](LocalInstallState& s) { s = LocalInstallState{}; },
         {"Channel must be present and bounded.", "Platform and configuration must be present.",
          "Install root must be an absolute path."}},
        {"channel of 32 bytes", [](LocalInstallState& s) { s.channel = std::string(32, 'c'); }, {}},
        {"channel of 33 bytes",
         [](LocalInstallState& s) { s.channel = std::string(33, 'c'); },
         {"Channel must be present and bounded."}},
        {"negative launcher build",
         [](LocalInstallState& s) { s.installedLauncherBuild = -1; },
         {"Installed build numbers must be non-negative."}},
        {"empty configuration",
         [](LocalInstallState& s) { s.configuration.clear(); },
         {"Platform and configuration must be present."}},
        {"drive letter root",
         [](LocalInstallState& s) { s.installRoot = "C:Games"; },
         {"Install root must be an absolute path."}},
        {"drive letter with slash",
         [](LocalInstallState& s) { s.installRoot = "C:/Games"; },
         {"Install root must be an absolute path."}},
        {"relative root",
         [](LocalInstallState& s) { s.installRoot = "games/x"; },
         {"Install root must be an absolute path."}},
        {"root folder", [](LocalInstallState& s) { s.installRoot = "/"; }, {}},
        {"supported version 0",
         [](LocalInstallState& s) { s.supportedLauncherManifestVersion = 0; },
         {"Manifest versions are outside the supported range."}},
        {"installed version -1",
         [](LocalInstallState& s) { s.installedManifestVersion = -1; },
         {"Manifest versions are outside the supported range."}},
        {"every rule",
         [](LocalInstallState& s) {
             // Breaks one field for each rule. The six sentences below show the fixed order in
             // which the rules are checked.
             s.schemaVersion = 0;
             s.installedGameBuild = -5;
             s.channel.clear();
             s.platform.clear();
             s.installRoot.clear();
             s.installedManifestVersion = -1;
         },
         {"schemaVersion must equal 1.", "Installed build numbers must be non-negative.",
          "Channel must be present and bounded.", "Platform and configuration must be present.",
          "Install root must be an absolute path.", "Manifest versions are outside the supported range."}},
        {"paths differing in case",
         [](LocalInstallState& s) {
             // Paths are compared with their case, so two names that differ only in case are both
             // accepted.
             s.files = {{"Game/A.bin", 1, kDigest}, {"Game/a.bin", 1, kDigest}};
         },
         {}},
        {"duplicate path",
         [](LocalInstallState& s) {
             // Three equal paths give two sentences, one for each repeat after the first.
             s.files = {{"Game/a.bin", 1, kDigest}, {"Game/a.bin", 2, kDigest}, {"Game/a.bin", 3, kDigest}};
         },
         {"Installed file path is duplicated: Game/a.bin", "Installed file path is duplicated: Game/a.bin"}},
        {"unsafe path and bad digest",
         [](LocalInstallState& s) {
             // One entry can fail twice. The path sentence comes before the digest sentence.
             s.files = {{"../x", 1, "abc"}};
         },
         {unsafe + "../x", "Installed file SHA-256 is invalid: ../x"}},
        {"equal unsafe paths",
         [](LocalInstallState& s) {
             // Unsafe paths are reported only as unsafe, never also as duplicates of each other.
             s.files = {{"/x", 1, kDigest}, {"/x", 1, kDigest}};
         },
         {unsafe + "/x", unsafe + "/x"}},
        {"control byte in path",
         [](LocalInstallState& s) {
             s.files = {{"a\nb", 1, kDigest}};
         },
         {unsafe + "a\nb"}},
        {"digest with a non-hex letter",
         [](LocalInstallState& s) {
             // A single letter outside a to f, in the last position, is enough to reject a digest
             // of the right length.
             s.files = {{"a", 1, std::string(63, 'a') + "g"}};
         },
         {"Installed file SHA-256 is invalid: a"}},
    };
    for (const auto& c : cases) {
        LocalInstallState state = SampleState();
        // A null mutate stands for the unchanged sample, which is valid.
        if (c.mutate) {
            c.mutate(state);
        }
        EXPECT_EQ(ValidateLocalInstallState(state), c.errors) << c.name;
    }
}

TEST(InstallStateTest, StatusWords) {
    // The summary line prints the word, and callers read it: each is pinned.
    using Status = LocalInstallStateStatus;
    // The first argument is the last enum value, and the final word is the fallback for values
    // outside the table.
    Testing::ExpectOneWordPerValue(Status::SnapshotInvalidManifest, &LocalInstallStateStatusName,
                                   {{Status::Loaded, "loaded"},
                                    {Status::Missing, "missing"},
                                    {Status::Saved, "saved"},
                                    {Status::Repaired, "repaired"},
                                    {Status::InvalidState, "invalid-state"},
                                    {Status::ReadFailed, "read-failed"},
                                    {Status::ParseFailed, "parse-failed"},
                                    {Status::BackupFailed, "backup-failed"},
                                    {Status::WriteFailed, "write-failed"},
                                    {Status::SnapshotWritten, "snapshot-written"},
                                    {Status::SnapshotInvalidManifest, "snapshot-invalid-manifest"}},
                                   "read-failed");
    // A default-constructed result reports a failure with "read-failed", so a result that was
    // never filled in never reads as success.
    const LocalInstallStateResult fresh;
    EXPECT_FALSE(fresh.ok);
    EXPECT_EQ(fresh.status, LocalInstallStateStatus::ReadFailed);
}

TEST(InstallStateTest, DefaultState) {
    // The compiled-in build 172 goes into both the launcher and the game build, and the default
    // must pass validation as it is.
    const LocalInstallState state = MakeDefaultLocalInstallState("/games/root", "dev");
    EXPECT_EQ(state.schemaVersion, 1);
    EXPECT_EQ(state.installedLauncherBuild, 172);
    EXPECT_EQ(state.installedGameBuild, 172);
    EXPECT_EQ(state.channel, "dev");
    EXPECT_EQ(state.platform, CurrentPlatformName());
    EXPECT_EQ(state.configuration, "Dev");
    EXPECT_EQ(state.installRoot, "/games/root");
    EXPECT_EQ(state.supportedLauncherManifestVersion, 1);
    EXPECT_EQ(state.installedManifestVersion, 0);
    EXPECT_TRUE(state.manifestSnapshotPath.empty());
    EXPECT_TRUE(state.files.empty());
    EXPECT_TRUE(ValidateLocalInstallState(state).empty());

    // EnvGuard puts the environment back afterwards. With an empty root and no product-name
    // override, the root is LOCALAPPDATA joined with "Gloamvale".
    EnvGuard env;
    env.Set("LOCALAPPDATA", "/local");
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    EXPECT_EQ(MakeDefaultLocalInstallState({}, "dev").installRoot, "/local/Gloamvale");
}

TEST(TrustedBuildSnapshotTest, ChoosesThePersistentStateOnlyWhenItMatches) {
    TempDir dir;
    EnvGuard env;
    // Points LOCALAPPDATA at the temporary folder, so the persistent state is looked for at
    // "<dir>/Gloamvale/install_state.json".
    env.Set("LOCALAPPDATA", dir.path().string());
    env.Unset("GLOAMVALE_PRODUCT_NAME");
    const std::filesystem::path statePath = dir / "Gloamvale" / "install_state.json";

    // With no state file, the compiled build identity is used.
    EXPECT_EQ(ResolveTrustedBuildSnapshot("dev").source, "compiled-build-identity");

    const struct {
        std::string name;
        std::function<void(LocalInstallState&)> mutate;
        std::string source;
    } cases[] = {
        {"matching", nullptr, "persistent-install-state"},
        {"other platform word", [](LocalInstallState& s) { s.platform = "windows-x86_64"; },
         "persistent-install-state"},
        {"other configuration", [](LocalInstallState& s) { s.configuration = "Release"; }, "compiled-build-identity"},
        {"other channel", [](LocalInstallState& s) { s.channel = "live"; }, "compiled-build-identity"},
    };
    for (const auto& c : cases) {
        LocalInstallState state = SampleState();
        // Launcher build 200 marks the saved state: a snapshot showing 200 came from the file, and
        // one showing 172 came from the compiled identity.
        state.installedLauncherBuild = 200;
        if (c.mutate) {
            c.mutate(state);
        }
        ASSERT_TRUE(SaveLocalInstallState(statePath, state).ok);
        const InstalledBuildSnapshot snapshot = ResolveTrustedBuildSnapshot("dev");
        EXPECT_EQ(snapshot.source, c.source) << c.name;
        EXPECT_TRUE(snapshot.valid) << c.name;
        EXPECT_EQ(snapshot.installedLauncherBuild, c.source == "compiled-build-identity" ? 172 : 200) << c.name;
    }

    // A state file that does not parse also falls back to the compiled identity.
    WriteFile(statePath, "broken");
    EXPECT_EQ(ResolveTrustedBuildSnapshot("dev").source, "compiled-build-identity");
}

TEST(TrustedBuildSnapshotTest, SnapshotFromState) {
    LocalInstallState state = SampleState();
    InstalledBuildSnapshot snapshot = SnapshotFromInstallState(state);
    EXPECT_TRUE(snapshot.valid);
    EXPECT_EQ(snapshot.source, "persistent-install-state");
    EXPECT_EQ(snapshot.installedGameBuild, 180);
    // An unsafe path makes the state fail validation, and the snapshot built from it is then not
    // valid.
    state.files.push_back({"../x", 0, kDigest});
    EXPECT_FALSE(SnapshotFromInstallState(state).valid);
}

}  // namespace
}  // namespace Gloamvale::Update
