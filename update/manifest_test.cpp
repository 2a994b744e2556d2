/*
 * Tests the strict manifest parser by mutating a known-good JSON manifest and comparing every
 * finding, in order, with its code, field and entry path. Early failures such as empty, malformed,
 * non-object or oversized input stop the parse with a single root finding. Schema findings
 * accumulate instead, and the result's status and message follow the first one. The tests also pin
 * the fixed text of summaries, described findings and status words, the size and package-count
 * limits, path safety rules, channel matching, and the format descriptor and digit check shared
 * with the snapshot code.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/enum_words.h"
#include "update/manifest_format.h"

namespace Gloamvale::Update {
namespace {

using Json = nlohmann::json;

// A complete package entry that passes every package check when its id is unique and its channel
// matches the manifest.
Json ValidPackage(const std::string& id) {
    return {
        {"packageId", id},
        {"artifactType", "game-package"},
        {"platform", "linux-x86_64"},
        {"configuration", "Dev"},
        {"channel", "dev"},
        {"version", "0.1.0-dev"},
        {"buildNumber", "180"},
        {"relativePath", "packages/dev/" + id + ".vdp"},
        {"sizeBytes", 1234},
        {"sha256", std::string(64, 'a')},
        {"signature", std::string(128, 'b')},
    };
}

// The baseline that parses with no findings under the standard options; each test changes only
// what it examines.
Json ValidManifest() {
    return {
        {"schemaVersion", 1},
        {"manifestVersion", 1},
        {"channel", "dev"},
        {"generatedAtUtc", "2026-12-01T00:00:00Z"},
        {"productVersion", "0.1.0-dev"},
        {"buildNumber", "180"},
        {"minimumLauncherManifestVersion", 1},
        {"notes", "release notes"},
        {"packages", Json::array({ValidPackage("game")})},
        {"rollback",
         {{"previousManifestVersion", 1}, {"previousBuildNumber", "172"}, {"rollbackAllowed", true}, {"notes", ""}}},
    };
}

// A finding as printed (`field`) and as named with its entry (`where`; left
// empty where the two agree).
struct Finding {
    std::string code;
    std::string field;
    // Entry-qualified location such as "packages[0].sha256"; for top-level fields the parser's
    // where matches field.
    std::string where;
};

std::vector<Finding> Findings(const ManifestParseResult& result) {
    std::vector<Finding> findings;
    for (const ManifestIssue& issue : result.issues) {
        findings.push_back({issue.code, issue.field, issue.where});
    }
    return findings;
}

// Flattens findings into one string so a failing comparison shows every finding at once and order
// matters. For example, {missing-required-field, sha256, packages[0].sha256} becomes
// "{missing-required-field, sha256 at packages[0].sha256} ", and an empty where prints the field
// twice.
std::string Describe(const std::vector<Finding>& findings) {
    std::string text;
    for (const Finding& f : findings) {
        text += "{" + f.code + ", " + f.field + " at " + (f.where.empty() ? f.field : f.where) + "} ";
    }
    return text;
}

// Uses the standard options unless a test passes its own, so the requested channel is "dev" by
// default.
ManifestParseResult Parse(const std::string& text, ManifestParseOptions options = StandardManifestParseOptions()) {
    return ParseManifest(text, options);
}

TEST(ManifestParseTest, ValidManifestParses) {
    // The text is indented by dump(2), so whitespace between tokens must not affect the result.
    const ManifestParseResult result = Parse(ValidManifest().dump(2));
    ASSERT_TRUE(result.ok) << Describe(Findings(result));
    EXPECT_EQ(result.status, ManifestParseStatus::Parsed);
    EXPECT_EQ(result.message, "Manifest JSON parsed and passed schema validation.");
    EXPECT_EQ(result.evidence, "Manifest parser and schema validation validated");
    const ManifestDocument& doc = result.document;
    EXPECT_EQ(doc.schemaVersion, 1);
    EXPECT_EQ(doc.buildNumber, "180");
    EXPECT_EQ(doc.notes, "release notes");
    ASSERT_EQ(doc.packages.size(), 1u);
    EXPECT_EQ(doc.packages[0].relativePath, "packages/dev/game.vdp");
    EXPECT_EQ(doc.packages[0].sizeBytes, 1234u);
    EXPECT_EQ(doc.rollback.previousBuildNumber, "172");
    EXPECT_TRUE(doc.rollback.rollbackAllowed);
    EXPECT_EQ(FormatManifestParseSummary(result),
              "Manifest parse: parsed (schema=1, manifest=1, channel=dev, build=180, packages=1, issues=0). Manifest "
              "parser and schema validation validated");
}

// Each early stop yields exactly one issue at the root field "$", no evidence, and a document left
// at its defaults (schema 0, no packages). Trailing text, a second document, comments and an
// invalid UTF-8 byte all count as malformed JSON.
TEST(ManifestParseTest, EarlyStopsEndTheParse) {
    const struct {
        std::string text;
        ManifestParseStatus status;
        std::string code;
        std::string message;
    } cases[] = {
        {"", ManifestParseStatus::EmptyInput, "empty-input", "Manifest text is empty."},
        {"{", ManifestParseStatus::MalformedJson, "malformed-json", "Manifest JSON could not be parsed."},
        {"{} x", ManifestParseStatus::MalformedJson, "malformed-json", "Manifest JSON could not be parsed."},
        {"{} {}", ManifestParseStatus::MalformedJson, "malformed-json", "Manifest JSON could not be parsed."},
        {"// c\n{}", ManifestParseStatus::MalformedJson, "malformed-json", "Manifest JSON could not be parsed."},
        {"{/* c */}", ManifestParseStatus::MalformedJson, "malformed-json", "Manifest JSON could not be parsed."},
        // The JSON reader stops at a NUL byte; whatever follows it must not
        // be ignored.
        {std::string("{}\0garbage", 10), ManifestParseStatus::MalformedJson, "malformed-json",
         "Manifest JSON could not be parsed."},
        {std::string("{}\0", 3), ManifestParseStatus::MalformedJson, "malformed-json",
         "Manifest JSON could not be parsed."},
        {"{\"a\":\"\xff\"}", ManifestParseStatus::MalformedJson, "malformed-json",
         "Manifest JSON could not be parsed."},
        {"[]", ManifestParseStatus::RootNotObject, "root-not-object", "Manifest JSON root must be an object."},
        {"\"text\"", ManifestParseStatus::RootNotObject, "root-not-object", "Manifest JSON root must be an object."},
    };
    for (const auto& c : cases) {
        const ManifestParseResult result = Parse(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.status, c.status) << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
        EXPECT_TRUE(result.evidence.empty());
        ASSERT_EQ(result.issues.size(), 1u) << c.text;
        EXPECT_EQ(result.issues[0].code, c.code);
        EXPECT_EQ(result.issues[0].field, "$");
        EXPECT_EQ(result.document.schemaVersion, 0);
        EXPECT_TRUE(result.document.packages.empty());
    }
}

// Each case pairs a configured limit with an input size. Only the first three inputs, sized from
// 1048576 up, carry the valid body padded with blanks; the two smallest sizes fall below the body
// and are runs of '{'. A limit of 0 is raised to 1, so one byte passes the size check and two
// bytes do not. The largest limit is capped so that 8388608 bytes pass and 8388609 do not.
TEST(ManifestParseTest, SizeLimitIsClamped) {
    // A valid document padded with trailing blanks to an exact size.
    const std::string body = ValidManifest().dump();
    auto padded = [&](std::size_t size) { return body + std::string(size - body.size(), ' '); };
    const struct {
        std::uint64_t maxInputBytes;
        std::size_t size;
        bool tooLarge;
    } cases[] = {
        {1048576, 1048576, false},
        {1048576, 1048577, true},
        {0, 2, true},  // 0 behaves as 1
        {0, 1, false},
        {~0ull, 8388608, false},
        {~0ull, 8388609, true},
    };
    for (const auto& c : cases) {
        ManifestParseOptions options = StandardManifestParseOptions();
        options.maxInputBytes = c.maxInputBytes;
        // A '{' run is still malformed, but only whether the size check fired is asserted.
        const std::string text = c.size >= body.size() ? padded(c.size) : std::string(c.size, '{');
        const ManifestParseResult result = ParseManifest(text, options);
        EXPECT_EQ(result.status == ManifestParseStatus::InputTooLarge, c.tooLarge)
            << c.maxInputBytes << " " << c.size << " " << ManifestParseStatusName(result.status);
        // A size rejection is an early stop: one issue and a fixed message.
        if (c.tooLarge) {
            ASSERT_EQ(result.issues.size(), 1u);
            EXPECT_EQ(result.message, "Manifest text exceeds the configured parser limit.");
        }
    }
}

// Each case mutates a valid manifest and lists every finding, in order.
TEST(ManifestParseTest, FindingsInOrder) {
    // In every case of this table the status matches the kind of the first finding, and ok holds
    // exactly when no findings are listed. The cases show that a float such as 1.0 is a type error
    // even when its value is integral, that negative or 2^31 schema versions are range errors,
    // that a negative sizeBytes is a type error, and that the largest 64-bit size and a build
    // number with leading zeros are accepted.
    const struct {
        std::string name;
        std::function<void(Json&)> mutate;
        ManifestParseStatus status;
        std::vector<Finding> findings;
    } cases[] = {
        {"missing schemaVersion",
         [](Json& j) { j.erase("schemaVersion"); },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "schemaVersion"}, {"unsupported-schema-version", "schemaVersion"}}},
        {"schemaVersion 1.0",
         [](Json& j) { j["schemaVersion"] = 1.0; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "schemaVersion"}, {"unsupported-schema-version", "schemaVersion"}}},
        {"schemaVersion -1",
         [](Json& j) { j["schemaVersion"] = -1; },
         ManifestParseStatus::InvalidFieldValue,
         {{"integer-out-of-range", "schemaVersion"}, {"unsupported-schema-version", "schemaVersion"}}},
        {"schemaVersion 2^31",
         [](Json& j) { j["schemaVersion"] = 2147483648ull; },
         ManifestParseStatus::InvalidFieldValue,
         {{"integer-out-of-range", "schemaVersion"}, {"unsupported-schema-version", "schemaVersion"}}},
        {"schemaVersion 2",
         [](Json& j) { j["schemaVersion"] = 2; },
         ManifestParseStatus::UnsupportedSchemaVersion,
         {{"unsupported-schema-version", "schemaVersion"}}},
        {"manifestVersion 0",
         [](Json& j) { j["manifestVersion"] = 0; },
         ManifestParseStatus::UnsupportedManifestVersion,
         {{"unsupported-manifest-version", "manifestVersion"}}},
        {"manifestVersion 2",
         [](Json& j) { j["manifestVersion"] = 2; },
         ManifestParseStatus::UnsupportedManifestVersion,
         {{"unsupported-manifest-version", "manifestVersion"}}},
        {"minimum 2",
         [](Json& j) { j["minimumLauncherManifestVersion"] = 2; },
         ManifestParseStatus::LauncherManifestVersionTooOld,
         {{"launcher-manifest-version-too-old", "minimumLauncherManifestVersion"}}},
        {"missing minimum",
         [](Json& j) { j.erase("minimumLauncherManifestVersion"); },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "minimumLauncherManifestVersion"}}},
        {"other channel",
         [](Json& j) {
             // Both the manifest and its package say "live", so only the manifest's channel is
             // reported; the package is compared with the manifest's channel, not with the
             // requested one.
             j["channel"] = "live";
             j["packages"][0]["channel"] = "live";
         },
         ManifestParseStatus::ChannelMismatch,
         {{"manifest-channel-mismatch", "channel"}}},
        {"channel case differs",
         [](Json& j) {
             // Channel comparison is case-sensitive: "Dev" does not match "dev".
             j["channel"] = "Dev";
             j["packages"][0]["channel"] = "Dev";
         },
         ManifestParseStatus::ChannelMismatch,
         {{"manifest-channel-mismatch", "channel"}}},
        {"empty channel",
         [](Json& j) { j["channel"] = ""; },
         ManifestParseStatus::InvalidFieldValue,
         {{"empty-required-field", "channel"}, {"package-channel-mismatch", "packages[0].channel"}}},
        {"build 0172 kept", [](Json& j) { j["buildNumber"] = "0172"; }, ManifestParseStatus::Parsed, {}},
        {"build 17a",
         [](Json& j) { j["buildNumber"] = "17a"; },
         ManifestParseStatus::InvalidFieldValue,
         {{"invalid-build-number", "buildNumber"}}},
        {"build as number",
         [](Json& j) { j["buildNumber"] = 180; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "buildNumber"}}},
        {"notes null",
         [](Json& j) { j["notes"] = nullptr; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "notes"}}},
        {"notes absent", [](Json& j) { j.erase("notes"); }, ManifestParseStatus::Parsed, {}},
        {"notes empty", [](Json& j) { j["notes"] = ""; }, ManifestParseStatus::Parsed, {}},
        {"unknown keys ignored",
         [](Json& j) {
             // Unknown keys of any JSON type are ignored at the top level, inside packages and
             // inside rollback.
             j["extra"] = Json::array({1, 2});
             j["packages"][0]["extra"] = nullptr;
             j["rollback"]["extra"] = 1.5;
         },
         ManifestParseStatus::Parsed,
         {}},
        {"packages empty", [](Json& j) { j["packages"] = Json::array(); }, ManifestParseStatus::Parsed, {}},
        {"packages object",
         [](Json& j) { j["packages"] = Json::object(); },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "packages"}}},
        {"packages missing",
         [](Json& j) { j.erase("packages"); },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "packages"}}},
        {"duplicate ids",
         [](Json& j) {
             // Three entries share "game": the first occurrence is not flagged, and each later one
             // is reported at its own index.
             j["packages"].push_back(ValidPackage("game"));
             j["packages"].push_back(ValidPackage("game"));
         },
         ManifestParseStatus::DuplicatePackageId,
         {{"duplicate-package-id", "packages[1].packageId"}, {"duplicate-package-id", "packages[2].packageId"}}},
        {"package not an object",
         [](Json& j) {
             // A non-object entry is reported with the entry itself as its field and then skipped,
             // while the next entry is still checked in full.
             j["packages"] = Json::array({"text", ValidPackage("a")});
             j["packages"][1]["buildNumber"] = "x";
         },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-package-type", "packages[0]"}, {"invalid-build-number", "packages[1].buildNumber"}}},
        {"package missing sha256",
         [](Json& j) { j["packages"][0].erase("sha256"); },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "sha256", "packages[0].sha256"}}},
        {"size for sizeBytes in the second entry",
         [](Json& j) {
             // "size" is not accepted in place of "sizeBytes"; the finding's where names the
             // second entry, while its field stays the bare name.
             j["packages"].push_back(ValidPackage("launcher"));
             j["packages"][1].erase("sizeBytes");
             j["packages"][1]["size"] = 1024;
         },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "sizeBytes", "packages[1].sizeBytes"}}},
        {"package empty strings",
         [](Json& j) {
             // Each empty string in a package gives its own finding, in the order the parser
             // checks the fields.
             j["packages"][0]["platform"] = "";
             j["packages"][0]["signature"] = "";
         },
         ManifestParseStatus::InvalidFieldValue,
         {{"empty-required-field", "platform", "packages[0].platform"},
          {"empty-required-field", "signature", "packages[0].signature"}}},
        {"package channel",
         [](Json& j) { j["packages"][0]["channel"] = "live"; },
         ManifestParseStatus::ChannelMismatch,
         {{"package-channel-mismatch", "packages[0].channel"}}},
        {"sizeBytes -1",
         [](Json& j) { j["packages"][0]["sizeBytes"] = -1; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "sizeBytes", "packages[0].sizeBytes"}}},
        {"sizeBytes 1.5",
         [](Json& j) { j["packages"][0]["sizeBytes"] = 1.5; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "sizeBytes", "packages[0].sizeBytes"}}},
        {"sizeBytes max",
         [](Json& j) { j["packages"][0]["sizeBytes"] = 18446744073709551615ull; },
         ManifestParseStatus::Parsed,
         {}},
        {"every package rule",
         [](Json& j) {
             // A duplicate id does not stop the entry's other checks; its findings come in the
             // order id, channel, build number, path.
             Json second = ValidPackage("game");
             second["channel"] = "live";
             second["buildNumber"] = "1.2";
             second["relativePath"] = "../escape.vdp";
             j["packages"].push_back(second);
         },
         ManifestParseStatus::DuplicatePackageId,
         {{"duplicate-package-id", "packages[1].packageId"},
          {"package-channel-mismatch", "packages[1].channel"},
          {"invalid-build-number", "packages[1].buildNumber"},
          {"unsafe-relative-path", "packages[1].relativePath"}}},
        {"rollback null",
         [](Json& j) { j["rollback"] = nullptr; },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "rollback"}}},
        {"rollback missing",
         [](Json& j) { j.erase("rollback"); },
         ManifestParseStatus::MissingRequiredField,
         {{"missing-required-field", "rollback"}}},
        {"rollback fields",
         [](Json& j) {
             // Type findings for rollbackAllowed and notes come before the build-number value
             // finding, whatever order the keys are set in here.
             j["rollback"]["previousBuildNumber"] = "17x";
             j["rollback"]["rollbackAllowed"] = "yes";
             j["rollback"]["notes"] = 3;
         },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "rollbackAllowed", "rollback.rollbackAllowed"},
          {"invalid-field-type", "notes", "rollback.notes"},
          {"invalid-build-number", "rollback.previousBuildNumber"}}},
        {"many at once",
         [](Json& j) {
             // Findings from different rules interleave: the schema type error and missing channel
             // come before the unsupported-schema finding, which comes before the packages type
             // error.
             j["schemaVersion"] = "1";
             j.erase("channel");
             j["packages"] = 5;
         },
         ManifestParseStatus::InvalidFieldType,
         {{"invalid-field-type", "schemaVersion"},
          {"missing-required-field", "channel"},
          {"unsupported-schema-version", "schemaVersion"},
          {"invalid-field-type", "packages"}}},
    };
    for (const auto& c : cases) {
        Json manifest = ValidManifest();
        c.mutate(manifest);
        const ManifestParseResult result = Parse(manifest.dump());
        const std::vector<Finding> findings = Findings(result);
        // The whole ordered list is compared, so a reordering of the parser's checks fails here.
        EXPECT_EQ(Describe(findings), Describe(c.findings)) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.ok, c.findings.empty()) << c.name;
        if (!result.ok) {
            EXPECT_TRUE(result.evidence.empty()) << c.name;
            ASSERT_FALSE(result.issues.empty());
            // The result's message is the message of its first issue.
            EXPECT_EQ(result.message, result.issues[0].message) << c.name;
            // What the logs and the terminal show names the first field.
            const std::string where = c.findings[0].where.empty() ? c.findings[0].field : c.findings[0].where;
            // rfind with position 0 matches only at the start, so this checks that the described
            // text begins with the first finding's location and message.
            EXPECT_EQ(DescribeManifestFindings(result).rfind(where + ": " + result.message, 0), 0u)
                << c.name << ": " << DescribeManifestFindings(result);
        } else {
            // A successful parse describes no findings at all.
            EXPECT_EQ(DescribeManifestFindings(result), "") << c.name;
        }
    }
}

// The described text uses the entry path, while FormatManifestIssue prints the bare field. Adding
// two more findings (a missing rollback.notes and a numeric sha256) turns three findings into the
// first one plus "(2 more findings)".
TEST(ManifestParseTest, DescribedFindingsNameTheEntryAndCountTheRest) {
    Json manifest = ValidManifest();
    manifest["packages"][0].erase("sizeBytes");
    manifest["packages"][0]["size"] = 1234;
    EXPECT_EQ(DescribeManifestFindings(Parse(manifest.dump())),
              "packages[0].sizeBytes: Manifest is missing a required field.");
    EXPECT_EQ(FormatManifestIssue(Parse(manifest.dump()).issues.at(0)),
              "manifest-issue code=missing-required-field field=sizeBytes message=Manifest is missing a required "
              "field.");
    manifest["rollback"].erase("notes");
    manifest["packages"][0]["sha256"] = 7;
    EXPECT_EQ(DescribeManifestFindings(Parse(manifest.dump())),
              "packages[0].sizeBytes: Manifest is missing a required field. (2 more findings)");
}

// The manifest comes from the network: nesting as deep as the size limit
// allows, under a key the format ignores, must neither crash nor count.
TEST(ManifestParseTest, DeepNestingUnderAnIgnoredKey) {
    const std::string body = ValidManifest().dump();
    // Each nesting level costs two bytes. The prefix and comma add 9 bytes while the body's own
    // opening brace is dropped and replaced, so the whole text is body size plus 9 plus twice the
    // depth, which stays within 1048576.
    const std::size_t depth = (1048576 - body.size() - std::string("\"extra\":,").size()) / 2;
    const std::string text = "{\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + "," + body.substr(1);
    ASSERT_LE(text.size(), 1048576u);
    const ManifestParseResult result = Parse(text);
    EXPECT_TRUE(result.ok) << Describe(Findings(result));
    EXPECT_EQ(result.document.packages.size(), 1u);
}

// Duplicate ids fail the parse but keep both entries in the document, in input order.
TEST(ManifestParseTest, PackageDocumentKeepsOrderAndFindings) {
    Json manifest = ValidManifest();
    manifest["packages"] = Json::array({ValidPackage("a"), ValidPackage("a")});
    manifest["packages"][1]["version"] = "second";
    const ManifestParseResult result = Parse(manifest.dump());
    ASSERT_EQ(result.document.packages.size(), 2u);
    EXPECT_EQ(result.document.packages[0].version, "0.1.0-dev");
    EXPECT_EQ(result.document.packages[1].version, "second");
    EXPECT_EQ(result.message, "Manifest package IDs must be unique.");
}

TEST(ManifestParseTest, PackageCountLimit) {
    // 256 entries are accepted. At 257 the count check gives a single finding and no entries are
    // parsed, so no per-entry findings appear.
    for (const std::size_t count : {256u, 257u}) {
        Json manifest = ValidManifest();
        manifest["packages"] = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            manifest["packages"].push_back(ValidPackage("p" + std::to_string(i)));
        }
        const ManifestParseResult result = Parse(manifest.dump());
        if (count == 256) {
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(result.document.packages.size(), 256u);
        } else {
            EXPECT_EQ(result.status, ManifestParseStatus::TooManyPackages);
            EXPECT_EQ(Describe(Findings(result)), Describe({{"too-many-packages", "packages"}}));
            EXPECT_TRUE(result.document.packages.empty());
        }
    }
}

TEST(ManifestParseTest, UnsafePackagePaths) {
    using namespace std::string_literals;
    // Rejected forms: absolute, backslash, drive prefix, empty segment, trailing slash, "." and
    // ".." segments, an embedded NUL, a control byte and DEL. Each gives exactly one finding. The
    // s suffix keeps the embedded NUL inside the string.
    for (const std::string& path : {"/abs.vdp"s, "a\\b.vdp"s, "C:a.vdp"s, "a//b"s, "a/"s, "./a"s, "a/../b"s,
                                    "a\0b.vdp"s, "a\x01.vdp"s, "a\x7f.vdp"s}) {
        Json manifest = ValidManifest();
        manifest["packages"][0]["relativePath"] = path;
        const ManifestParseResult result = Parse(manifest.dump());
        EXPECT_EQ(Describe(Findings(result)), Describe({{"unsafe-relative-path", "packages[0].relativePath"}})) << path;
        EXPECT_EQ(result.message, "Manifest package relativePath must be a safe forward-slash relative path.");
    }
}

TEST(ManifestParseTest, EmptyRequestedChannelAcceptsAnyChannel) {
    Json manifest = ValidManifest();
    manifest["channel"] = "live";
    manifest["packages"][0]["channel"] = "live";
    ManifestParseOptions options = StandardManifestParseOptions();
    // An empty requested channel skips the manifest's channel check; the package still has to
    // match the manifest's "live".
    options.requestedChannel.clear();
    EXPECT_TRUE(ParseManifest(manifest.dump(), options).ok);
}

TEST(ManifestParseTest, StatusWordsAndSummaryOfFailure) {
    // The summary line prints the word, and callers read it: each is pinned.
    using Status = ManifestParseStatus;
    Testing::ExpectOneWordPerValue(Status::DuplicatePackageId, &ManifestParseStatusName,
                                   {{Status::Parsed, "parsed"},
                                    {Status::EmptyInput, "empty-input"},
                                    {Status::InputTooLarge, "input-too-large"},
                                    {Status::MalformedJson, "malformed-json"},
                                    {Status::RootNotObject, "root-not-object"},
                                    {Status::MissingRequiredField, "missing-required-field"},
                                    {Status::InvalidFieldType, "invalid-field-type"},
                                    {Status::InvalidFieldValue, "invalid-field-value"},
                                    {Status::UnsupportedSchemaVersion, "unsupported-schema-version"},
                                    {Status::UnsupportedManifestVersion, "unsupported-manifest-version"},
                                    {Status::LauncherManifestVersionTooOld, "launcher-manifest-version-too-old"},
                                    {Status::ChannelMismatch, "channel-mismatch"},
                                    {Status::TooManyPackages, "too-many-packages"},
                                    {Status::DuplicatePackageId, "duplicate-package-id"}},
                                   "malformed-json");

    // On failure the summary ends after the counts with no evidence sentence, and it prints the
    // invalid build number as given.
    Json manifest = ValidManifest();
    manifest["buildNumber"] = "17a";
    EXPECT_EQ(FormatManifestParseSummary(Parse(manifest.dump())),
              "Manifest parse: invalid-field-value (schema=1, manifest=1, channel=dev, build=17a, packages=1, "
              "issues=1).");
}

TEST(ManifestFormatTest, Description) {
    // The descriptor's version and file name come from the struct's member defaults.
    const ManifestFormatInfo info = GetManifestFormatInfo();
    EXPECT_EQ(info.version, 1);
    EXPECT_EQ(info.fileName, "gloamvale_launcher_manifest.v1.json");
    EXPECT_EQ(DescribeManifestFormat(),
              "Launcher manifest format v1 defined for dev; fetch + strict parsing implemented; package "
              "download/install remain deferred.");
}

TEST(DigitsOnlyTest, Table) {
    // Only a non-empty run of ASCII 0 to 9 counts, so leading zeros pass while signs, spaces and
    // other scripts' digits do not.
    EXPECT_TRUE(IsDigitsOnly("0172"));
    EXPECT_FALSE(IsDigitsOnly(""));
    EXPECT_FALSE(IsDigitsOnly("-1"));
    EXPECT_FALSE(IsDigitsOnly("1 "));
    EXPECT_FALSE(IsDigitsOnly("\xd9\xa1"));  // a non-ASCII digit
}

}  // namespace
}  // namespace Gloamvale::Update
