#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Launcher manifest format version 1: one strict parser and validator that
// every consumer reads the manifest through. Nothing downstream trusts a
// document unless the result is `ok`.
namespace Gloamvale::Update {

struct ManifestParseOptions {
    std::string requestedChannel;  // empty: any channel
    std::int32_t supportedSchemaVersion = 1;
    std::int32_t launcherManifestCapability = 1;
    std::uint64_t maxInputBytes = 1048576;  // clamped to 1 .. 8388608
    std::uint64_t maxPackages = 256;
};

// The options every caller in the system passes: {"dev", 1, 1, 1 MiB, 256}.
ManifestParseOptions StandardManifestParseOptions();

enum class ManifestParseStatus : std::uint32_t {
    Parsed = 0,
    EmptyInput = 1,
    InputTooLarge = 2,
    MalformedJson = 3,
    RootNotObject = 4,
    MissingRequiredField = 5,
    InvalidFieldType = 6,
    InvalidFieldValue = 7,
    UnsupportedSchemaVersion = 8,
    UnsupportedManifestVersion = 9,
    LauncherManifestVersionTooOld = 10,
    ChannelMismatch = 11,
    TooManyPackages = 12,
    DuplicatePackageId = 13,
};

struct ManifestIssue {
    std::string code;
    std::string field;  // as printed: "$", a bare key (also inside an entry), or a path
    std::string message;
    // The field named with its entry, for whoever publishes the manifest:
    // "packages[0].sizeBytes", "rollback.notes"; equal to `field` at the top
    // level and where `field` already is a path.
    std::string where;
};

struct ManifestPackage {
    std::string packageId;
    std::string artifactType;
    std::string platform;
    std::string configuration;
    std::string channel;
    std::string version;
    std::string buildNumber;
    std::string relativePath;
    std::uint64_t sizeBytes = 0;
    std::string sha256;
    std::string signature;
};

struct ManifestRollback {
    std::int32_t previousManifestVersion = 0;
    std::string previousBuildNumber;
    bool rollbackAllowed = false;
    std::string notes;
};

struct ManifestDocument {
    std::int32_t schemaVersion = 0;
    std::int32_t manifestVersion = 0;
    std::string channel;
    std::string generatedAtUtc;
    std::string productVersion;
    std::string buildNumber;
    std::int32_t minimumLauncherManifestVersion = 0;
    std::string notes;
    std::vector<ManifestPackage> packages;
    ManifestRollback rollback;
};

struct ManifestParseResult {
    bool ok = false;
    ManifestParseStatus status = ManifestParseStatus::MalformedJson;
    ManifestDocument document;
    std::vector<ManifestIssue> issues;
    std::string message;
    std::string evidence;
};

// Parses and validates `text` (UTF-8 JSON, no comments). Every finding is an
// issue; the first one decides status and message. Never throws.
ManifestParseResult ParseManifest(std::string_view text, const ManifestParseOptions& options);

// The status word; "malformed-json" for values outside the table.
std::string_view ManifestParseStatusName(ManifestParseStatus status);

// "Manifest parse: <status> (schema=.., manifest=.., channel=.., build=..,
// packages=.., issues=..)." plus " Manifest parser and schema validation
// validated" when ok.
std::string FormatManifestParseSummary(const ManifestParseResult& result);

// "manifest-issue code=<code> field=<field> message=<message>": one finding
// as the launcher's commands print it, with its `field` (never `where`).
std::string FormatManifestIssue(const ManifestIssue& issue);

// The first finding as whoever published the manifest needs it, its field
// named with its entry: "packages[0].sizeBytes: Manifest is missing a
// required field.", followed by " (N more findings)" when there are more.
// Empty for a manifest without findings.
std::string DescribeManifestFindings(const ManifestParseResult& result);

// True when `text` is non-empty and every character is an ASCII digit.
bool IsDigitsOnly(std::string_view text);

}  // namespace Gloamvale::Update
