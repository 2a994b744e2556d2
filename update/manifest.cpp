/*
 * Turns manifest JSON text into a ManifestDocument plus a list of issues, and renders results as
 * text. ParseManifest first rejects empty, oversized, NUL-bearing, unparsable or non-object input
 * and stops at that point. Otherwise it hands the root to ParseManifestBody, which reads each
 * field through the Read* helpers. Those helpers record issues instead of stopping, so one pass
 * can collect many findings. The first recorded issue fixes the result's status and message, and
 * ok is set only when no issue was recorded at all.
 */
#include "update/manifest.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/status_result.h"
#include "update/safe_relative_path.h"

namespace Gloamvale::Update {
namespace {

using Json = nlohmann::json;
using ParseStatus = ManifestParseStatus;

// Fourteen status words, one per ManifestParseStatus, looked up by ManifestParseStatusName.
constexpr Core::StatusWords<ManifestParseStatus, 14> kManifestStatusWords = {
    {
        "parsed",
        "empty-input",
        "input-too-large",
        "malformed-json",
        "root-not-object",
        "missing-required-field",
        "invalid-field-type",
        "invalid-field-value",
        "unsupported-schema-version",
        "unsupported-manifest-version",
        "launcher-manifest-version-too-old",
        "channel-mismatch",
        "too-many-packages",
        "duplicate-package-id",
    },
    ManifestParseStatus::MalformedJson,
};

// Upper bound on input size, whatever the options ask for; see the clamp in ParseManifest.
constexpr std::uint64_t kHardInputLimit = 8388608;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// `where` is the field named with its entry; empty when `field` already is.
void AddManifestIssue(ManifestParseResult& result, ParseStatus status, std::string_view code, std::string field,
                      std::string_view message, std::string where = {}) {
    // Only the first issue sets status and message; later ones are just appended. For example, a
    // missing schemaVersion followed by a channel mismatch leaves the status at
    // MissingRequiredField.
    if (result.issues.empty()) {
        result.status = status;
        result.message = std::string(message);
    }
    // Top-level callers pass no location, so the field name doubles as where it was found.
    if (where.empty()) {
        where = field;
    }
    result.issues.push_back({std::string(code), std::move(field), std::string(message), std::move(where)});
}

// Where a field lies: its key, after the entry's prefix ("packages[0]." or
// "rollback."; empty at the top level). A reader's finding carries the bare
// key as its field and the key with its prefix as where it was made.
struct FieldOf {
    const Json& object;
    std::string_view prefix;
    const char* key;
};

// With prefix "packages[2]." and key "sha256", the issue gets field "sha256" and where
// "packages[2].sha256".
void AddFieldIssue(ManifestParseResult& result, ParseStatus status, std::string_view code, const FieldOf& field,
                   std::string_view message) {
    AddManifestIssue(result, status, code, field.key, message, std::string(field.prefix) + field.key);
}

// Returns a pointer into the JSON object, usable only while that object lives, or nullptr after
// recording the missing field.
const Json* RequireManifestField(const FieldOf& field, ManifestParseResult& result) {
    const auto found = field.object.find(field.key);
    if (found == field.object.end()) {
        AddFieldIssue(result, ParseStatus::MissingRequiredField, "missing-required-field", field,
                      "Manifest is missing a required field.");
        return nullptr;
    }
    return &*found;
}

// On any failure the target is left as it was and an issue is recorded; only integers from 0 to
// INT32_MAX are accepted.
bool ReadManifestInt32(const FieldOf& field, std::int32_t& target, ManifestParseResult& result) {
    const Json* value = RequireManifestField(field, result);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_number_integer()) {
        AddFieldIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", field,
                      "Required manifest field must be an integer.");
        return false;
    }
    bool inRange = false;
    std::int64_t number = 0;
    // The JSON reader stores non-negative literals as unsigned, so most accepted values pass
    // through this branch. For example, 3000000000 exceeds 2147483647 and is rejected, while -5
    // takes the signed branch and fails the range check.
    if (value->is_number_unsigned()) {
        const auto unsignedNumber = value->get<std::uint64_t>();
        inRange = unsignedNumber <= static_cast<std::uint64_t>(kInt32Max);
        number = inRange ? static_cast<std::int64_t>(unsignedNumber) : 0;
    } else {
        number = value->get<std::int64_t>();
        inRange = number >= 0 && number <= kInt32Max;
    }
    if (!inRange) {
        AddFieldIssue(result, ParseStatus::InvalidFieldValue, "integer-out-of-range", field,
                      "Manifest integer is outside the supported range.");
        return false;
    }
    target = static_cast<std::int32_t>(number);
    return true;
}

// allowEmpty is used only for rollback notes; an empty string is still required to be present and
// to be a string.
bool ReadManifestString(const FieldOf& field, std::string& target, ManifestParseResult& result,
                        bool allowEmpty = false) {
    const Json* value = RequireManifestField(field, result);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_string()) {
        AddFieldIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", field,
                      "Required manifest field must be a string.");
        return false;
    }
    target = value->get<std::string>();
    if (target.empty() && !allowEmpty) {
        AddFieldIssue(result, ParseStatus::InvalidFieldValue, "empty-required-field", field,
                      "Required manifest string must not be empty.");
        return false;
    }
    return true;
}

// No upper bound applies. Negative integers and non-integers are both reported as a type error,
// not a value error.
bool ReadManifestUInt64(const FieldOf& field, std::uint64_t& target, ManifestParseResult& result) {
    const Json* value = RequireManifestField(field, result);
    if (value == nullptr) {
        return false;
    }
    if (value->is_number_unsigned()) {
        target = value->get<std::uint64_t>();
        return true;
    }
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        target = static_cast<std::uint64_t>(value->get<std::int64_t>());
        return true;
    }
    AddFieldIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", field,
                  "Required manifest field must be a non-negative integer.");
    return false;
}

bool ReadManifestBool(const FieldOf& field, bool& target, ManifestParseResult& result) {
    const Json* value = RequireManifestField(field, result);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        AddFieldIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", field,
                      "Required manifest field must be a boolean.");
        return false;
    }
    target = value->get<bool>();
    return true;
}

// A non-object element records one issue and adds no package, so document.packages can be shorter
// than the array. Otherwise every field is read independently and the package is appended even if
// some reads failed.
void ParseManifestPackage(const Json& element, ManifestDocument& document, std::size_t index,
                          std::set<std::string>& seenIds, ManifestParseResult& result) {
    const std::string prefix = "packages[" + std::to_string(index) + "].";
    if (!element.is_object()) {
        AddManifestIssue(result, ParseStatus::InvalidFieldType, "invalid-package-type",
                         "packages[" + std::to_string(index) + "]", "Each manifest package must be an object.");
        return;
    }
    ManifestPackage package;
    ReadManifestString({element, prefix, "packageId"}, package.packageId, result);
    ReadManifestString({element, prefix, "artifactType"}, package.artifactType, result);
    ReadManifestString({element, prefix, "platform"}, package.platform, result);
    ReadManifestString({element, prefix, "configuration"}, package.configuration, result);
    ReadManifestString({element, prefix, "channel"}, package.channel, result);
    ReadManifestString({element, prefix, "version"}, package.version, result);
    ReadManifestString({element, prefix, "buildNumber"}, package.buildNumber, result);
    ReadManifestString({element, prefix, "relativePath"}, package.relativePath, result);
    ReadManifestUInt64({element, prefix, "sizeBytes"}, package.sizeBytes, result);
    ReadManifestString({element, prefix, "sha256"}, package.sha256, result);
    ReadManifestString({element, prefix, "signature"}, package.signature, result);

    // Packages whose packageId failed to read stay empty and are not inserted, so a missing ID is
    // not also reported as a duplicate. Each repeat after the first occurrence is flagged.
    if (!package.packageId.empty() && !seenIds.insert(package.packageId).second) {
        AddManifestIssue(result, ParseStatus::DuplicatePackageId, "duplicate-package-id", prefix + "packageId",
                         "Manifest package IDs must be unique.");
    }
    // document.channel must already be read before packages are parsed; ParseManifestBody does
    // that first.
    if (!package.channel.empty() && package.channel != document.channel) {
        AddManifestIssue(result, ParseStatus::ChannelMismatch, "package-channel-mismatch", prefix + "channel",
                         "Manifest package channel must match the manifest channel.");
    }
    // The emptiness guard avoids a second issue for a field already reported empty or missing,
    // since IsDigitsOnly rejects empty text. A value like "+12" or "1 2" fails here.
    if (!package.buildNumber.empty() && !IsDigitsOnly(package.buildNumber)) {
        AddManifestIssue(result, ParseStatus::InvalidFieldValue, "invalid-build-number", prefix + "buildNumber",
                         "Manifest package buildNumber must contain digits only.");
    }
    if (!package.relativePath.empty() && !IsSafeRelativePath(package.relativePath)) {
        AddManifestIssue(result, ParseStatus::InvalidFieldValue, "unsafe-relative-path", prefix + "relativePath",
                         "Manifest package relativePath must be a safe forward-slash relative path.");
    }
    document.packages.push_back(std::move(package));
}

void ParseManifestBody(const Json& root, const ManifestParseOptions& options, ManifestParseResult& result) {
    ManifestDocument& document = result.document;
    // Top-level scalars are read before packages and rollback so that the package channel check
    // can compare against document.channel.
    ReadManifestInt32({root, "", "schemaVersion"}, document.schemaVersion, result);
    ReadManifestInt32({root, "", "manifestVersion"}, document.manifestVersion, result);
    ReadManifestString({root, "", "channel"}, document.channel, result);
    ReadManifestString({root, "", "generatedAtUtc"}, document.generatedAtUtc, result);
    ReadManifestString({root, "", "productVersion"}, document.productVersion, result);
    ReadManifestString({root, "", "buildNumber"}, document.buildNumber, result);
    ReadManifestInt32({root, "", "minimumLauncherManifestVersion"}, document.minimumLauncherManifestVersion, result);

    // notes is optional, so its absence records nothing, unlike the required fields.
    if (const auto notes = root.find("notes"); notes != root.end()) {
        if (notes->is_string()) {
            document.notes = notes->get<std::string>();
        } else {
            AddManifestIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", "notes",
                             "Optional manifest notes must be a string.");
        }
    }

    // These checks run even when the field read failed and compare whatever value the document
    // holds. The earlier read error still keeps the status, because it was recorded first.
    if (document.schemaVersion != options.supportedSchemaVersion) {
        AddManifestIssue(result, ParseStatus::UnsupportedSchemaVersion, "unsupported-schema-version", "schemaVersion",
                         "Manifest schemaVersion is not supported.");
    }
    // With a capability of 1, manifestVersion 0 and 2 are both rejected and only 1 passes.
    if (document.manifestVersion < 1 || document.manifestVersion > options.launcherManifestCapability) {
        AddManifestIssue(result, ParseStatus::UnsupportedManifestVersion, "unsupported-manifest-version",
                         "manifestVersion", "Manifest version is not supported by this launcher.");
    }
    // A minimum of 2 against a capability of 1 means this launcher is too old for the manifest.
    if (document.minimumLauncherManifestVersion > options.launcherManifestCapability) {
        AddManifestIssue(result, ParseStatus::LauncherManifestVersionTooOld, "launcher-manifest-version-too-old",
                         "minimumLauncherManifestVersion",
                         "Launcher manifest capability is below the manifest minimum.");
    }
    // An empty requested channel turns this check off, and an empty manifest channel was already
    // reported by its reader.
    if (!options.requestedChannel.empty() && !document.channel.empty() &&
        document.channel != options.requestedChannel) {
        AddManifestIssue(result, ParseStatus::ChannelMismatch, "manifest-channel-mismatch", "channel",
                         "Manifest channel does not match the requested launcher channel.");
    }
    if (!document.buildNumber.empty() && !IsDigitsOnly(document.buildNumber)) {
        AddManifestIssue(result, ParseStatus::InvalidFieldValue, "invalid-build-number", "buildNumber",
                         "Manifest buildNumber must contain digits only.");
    }

    if (const Json* packages = RequireManifestField({root, "", "packages"}, result)) {
        if (!packages->is_array()) {
            AddManifestIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", "packages",
                             "Manifest packages must be an array.");
        } else if (packages->size() > options.maxPackages) {
            AddManifestIssue(result, ParseStatus::TooManyPackages, "too-many-packages", "packages",
                             "Manifest package count exceeds the configured limit.");
        } else {
            // One set spans the whole array, so duplicate IDs are caught across all elements.
            std::set<std::string> seenIds;
            for (std::size_t index = 0; index < packages->size(); ++index) {
                ParseManifestPackage((*packages)[index], document, index, seenIds, result);
            }
        }
    }

    // rollback is required and must be an object; each of its fields is reported with the
    // "rollback." prefix.
    if (const Json* rollback = RequireManifestField({root, "", "rollback"}, result)) {
        if (!rollback->is_object()) {
            AddManifestIssue(result, ParseStatus::InvalidFieldType, "invalid-field-type", "rollback",
                             "Manifest rollback must be an object.");
        } else {
            ManifestRollback& target = document.rollback;
            ReadManifestInt32({*rollback, "rollback.", "previousManifestVersion"}, target.previousManifestVersion,
                              result);
            ReadManifestString({*rollback, "rollback.", "previousBuildNumber"}, target.previousBuildNumber, result);
            ReadManifestBool({*rollback, "rollback.", "rollbackAllowed"}, target.rollbackAllowed, result);
            // The rollback notes key must exist and be a string, but it may be empty.
            ReadManifestString({*rollback, "rollback.", "notes"}, target.notes, result, /*allowEmpty=*/true);
            if (!target.previousBuildNumber.empty() && !IsDigitsOnly(target.previousBuildNumber)) {
                AddManifestIssue(result, ParseStatus::InvalidFieldValue, "invalid-build-number",
                                 "rollback.previousBuildNumber",
                                 "Rollback previousBuildNumber must contain digits only.");
            }
        }
    }
}

}  // namespace

ManifestParseOptions StandardManifestParseOptions() { return {"dev", 1, 1, 1048576, 256}; }

ManifestParseResult ParseManifest(std::string_view text, const ManifestParseOptions& options) {
    ManifestParseResult result;
    try {
        if (text.empty()) {
            AddManifestIssue(result, ParseStatus::EmptyInput, "empty-input", "$", "Manifest text is empty.");
            return result;
        }
        // A maxInputBytes of 0 becomes 1 and 20000000 becomes 8388608, while 1048576 passes
        // unchanged.
        const std::uint64_t limit = std::clamp<std::uint64_t>(options.maxInputBytes, 1, kHardInputLimit);
        if (text.size() > limit) {
            AddManifestIssue(result, ParseStatus::InputTooLarge, "input-too-large", "$",
                             "Manifest text exceeds the configured parser limit.");
            return result;
        }
        Json root;
        // The JSON reader takes a NUL byte for the end of its input and would
        // ignore whatever follows; no valid JSON text holds one.
        bool parsed = text.find('\0') == std::string_view::npos;
        if (parsed) {
            try {
                root = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                   /*ignore_comments=*/false);
            } catch (const Json::parse_error&) {
                parsed = false;
            }
        }
        if (!parsed) {
            AddManifestIssue(result, ParseStatus::MalformedJson, "malformed-json", "$",
                             "Manifest JSON could not be parsed.");
            return result;
        }
        // Valid JSON such as "[]" or "42" is rejected here before any field is read.
        if (!root.is_object()) {
            AddManifestIssue(result, ParseStatus::RootNotObject, "root-not-object", "$",
                             "Manifest JSON root must be an object.");
            return result;
        }
        ParseManifestBody(root, options, result);
        // evidence and ok are set only on this path, when the body produced no issue at all.
        if (result.issues.empty()) {
            result.ok = true;
            result.status = ParseStatus::Parsed;
            result.message = "Manifest JSON parsed and passed schema validation.";
            result.evidence = "Manifest parser and schema validation validated";
        }
    } catch (...) {
        result.ok = false;
        result.evidence.clear();
        AddManifestIssue(result, ParseStatus::MalformedJson, "internal-parser-error", "$",
                         "Manifest parsing failed safely due to an internal error.");
    }
    return result;
}

std::string_view ManifestParseStatusName(ManifestParseStatus status) { return kManifestStatusWords(status); }

// Prints document fields even for failed parses, so they may show partly read or default values.
// For a clean parse, for example: "Manifest parse: parsed (schema=1, manifest=1, channel=dev,
// build=42, packages=2, issues=0). Manifest parser and schema validation validated".
std::string FormatManifestParseSummary(const ManifestParseResult& result) {
    const ManifestDocument& document = result.document;
    std::string line = "Manifest parse: ";
    line += ManifestParseStatusName(result.status);
    line += " (schema=" + std::to_string(document.schemaVersion);
    line += ", manifest=" + std::to_string(document.manifestVersion);
    line += ", channel=" + document.channel;
    line += ", build=" + document.buildNumber;
    line += ", packages=" + std::to_string(document.packages.size());
    line += ", issues=" + std::to_string(result.issues.size()) + ").";
    if (result.ok) {
        line += " Manifest parser and schema validation validated";
    }
    return line;
}

// Uses the bare field name, not the prefixed location, so package issues do not say which package
// they belong to.
std::string FormatManifestIssue(const ManifestIssue& issue) {
    return "manifest-issue code=" + issue.code + " field=" + issue.field + " message=" + issue.message;
}

// Reports only the first issue in full, located by where, and counts the rest. For example, three
// issues give "packages[0].sha256: Required manifest field must be a string. (2 more findings)".
std::string DescribeManifestFindings(const ManifestParseResult& result) {
    if (result.issues.empty()) {
        return {};
    }
    const ManifestIssue& first = result.issues.front();
    std::string text = first.where + ": " + first.message;
    if (const std::size_t more = result.issues.size() - 1; more > 0) {
        text += " (" + std::to_string(more) + (more == 1 ? " more finding)" : " more findings)");
    }
    return text;
}

// Empty text returns false. Only the ASCII characters '0' to '9' count as digits.
bool IsDigitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace Gloamvale::Update
