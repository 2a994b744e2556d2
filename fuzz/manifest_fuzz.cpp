// The launcher manifest parser and validator, fed the text a content host
// serves. An accepted manifest must satisfy every rule of the format and must
// be accepted again, unchanged, when written back out; a refused one must say
// why in its first issue.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "update/manifest.h"
#include "update/safe_relative_path.h"

namespace {

using namespace Gloamvale::Update;
using Json = nlohmann::ordered_json;

// Each package field goes under its own key, and since Json is the ordered variant the keys come
// out in exactly this order when dumped.
Json PackageToJson(const ManifestPackage& package) {
    return Json{{"packageId", package.packageId},
                {"artifactType", package.artifactType},
                {"platform", package.platform},
                {"configuration", package.configuration},
                {"channel", package.channel},
                {"version", package.version},
                {"buildNumber", package.buildNumber},
                {"relativePath", package.relativePath},
                {"sizeBytes", package.sizeBytes},
                {"sha256", package.sha256},
                {"signature", package.signature}};
}

// Rebuilds manifest text from a parsed document alone, so a second parse can show that what the
// parser kept is enough to be accepted on its own.
std::string DocumentToText(const ManifestDocument& document) {
    Json packages = Json::array();
    for (const ManifestPackage& package : document.packages) {
        packages.push_back(PackageToJson(package));
    }
    // The rollback fields are written as a nested object under "rollback", while packages go in as
    // the array built above.
    const Json json{{"schemaVersion", document.schemaVersion},
                    {"manifestVersion", document.manifestVersion},
                    {"channel", document.channel},
                    {"generatedAtUtc", document.generatedAtUtc},
                    {"productVersion", document.productVersion},
                    {"buildNumber", document.buildNumber},
                    {"minimumLauncherManifestVersion", document.minimumLauncherManifestVersion},
                    {"notes", document.notes},
                    {"packages", packages},
                    {"rollback",
                     {{"previousManifestVersion", document.rollback.previousManifestVersion},
                      {"previousBuildNumber", document.rollback.previousBuildNumber},
                      {"rollbackAllowed", document.rollback.rollbackAllowed},
                      {"notes", document.rollback.notes}}}};
    // dump() with no indent gives compact, single-line text. It can differ from the fuzzer's input
    // in spacing and key order, which is why the round trip compares documents rather than text.
    return json.dump();
}

bool SamePackage(const ManifestPackage& a, const ManifestPackage& b) {
    return a.packageId == b.packageId && a.artifactType == b.artifactType && a.platform == b.platform &&
           a.configuration == b.configuration && a.channel == b.channel && a.version == b.version &&
           a.buildNumber == b.buildNumber && a.relativePath == b.relativePath && a.sizeBytes == b.sizeBytes &&
           a.sha256 == b.sha256 && a.signature == b.signature;
}

bool SameDocument(const ManifestDocument& a, const ManifestDocument& b) {
    // The sizes are compared first so that the indexed loop below never reads past the shorter
    // list.
    if (a.packages.size() != b.packages.size()) {
        return false;
    }
    // Packages are matched by position, so the same packages in a different order count as a
    // different document.
    for (std::size_t i = 0; i < a.packages.size(); ++i) {
        if (!SamePackage(a.packages[i], b.packages[i])) {
            return false;
        }
    }
    return a.schemaVersion == b.schemaVersion && a.manifestVersion == b.manifestVersion && a.channel == b.channel &&
           a.generatedAtUtc == b.generatedAtUtc && a.productVersion == b.productVersion &&
           a.buildNumber == b.buildNumber && a.minimumLauncherManifestVersion == b.minimumLauncherManifestVersion &&
           a.notes == b.notes && a.rollback.previousManifestVersion == b.rollback.previousManifestVersion &&
           a.rollback.previousBuildNumber == b.rollback.previousBuildNumber &&
           a.rollback.rollbackAllowed == b.rollback.rollbackAllowed && a.rollback.notes == b.rollback.notes;
}

// The rules every accepted document meets, checked apart from the parser's own code path.
void CheckAcceptedDocument(const ManifestDocument& document, const ManifestParseOptions& options) {
    FUZZ_CHECK(document.schemaVersion == options.supportedSchemaVersion);
    // Bounded on both sides: with a capability of 3, only versions 1, 2 and 3 pass, and 0 or 4
    // fail.
    FUZZ_CHECK(document.manifestVersion >= 1 && document.manifestVersion <= options.launcherManifestCapability);
    // Unlike manifestVersion, the minimum may be 0, but it may still not exceed what the launcher
    // can handle.
    FUZZ_CHECK(document.minimumLauncherManifestVersion >= 0 &&
               document.minimumLauncherManifestVersion <= options.launcherManifestCapability);
    FUZZ_CHECK(document.channel == options.requestedChannel);
    FUZZ_CHECK(!document.generatedAtUtc.empty() && !document.productVersion.empty());
    FUZZ_CHECK(IsDigitsOnly(document.buildNumber));
    FUZZ_CHECK(document.rollback.previousManifestVersion >= 0);
    FUZZ_CHECK(IsDigitsOnly(document.rollback.previousBuildNumber));
    FUZZ_CHECK(document.packages.size() <= options.maxPackages);
    // insert() returns false as its second value for an id already seen, so a duplicate package id
    // fails here with that id as the message.
    std::set<std::string> ids;
    for (const ManifestPackage& package : document.packages) {
        FUZZ_CHECK_MSG(ids.insert(package.packageId).second, package.packageId);
        // With the channel check above, this ties every package to the requested channel as well.
        FUZZ_CHECK(package.channel == document.channel);
        FUZZ_CHECK(IsDigitsOnly(package.buildNumber));
        FUZZ_CHECK_MSG(IsSafeRelativePath(package.relativePath), package.relativePath);
        // What the path rule promises the download: it stays below its folder.
        FUZZ_CHECK(package.relativePath.front() != '/');
        FUZZ_CHECK(package.relativePath.find('\\') == std::string::npos);
        FUZZ_CHECK(package.relativePath.find(':') == std::string::npos);
        // Wrapping the path in slashes lets one search catch ".." in any position. For example,
        // "../a" becomes "/../a/", "a/.." becomes "/a/../", and ".." alone becomes "/../", and
        // each contains "/../".
        FUZZ_CHECK(("/" + package.relativePath + "/").find("/../") == std::string::npos);
        // Pointers let one loop check six string fields without copying them.
        for (const std::string* text : {&package.artifactType, &package.platform, &package.configuration,
                                        &package.version, &package.sha256, &package.signature}) {
            FUZZ_CHECK(!text->empty());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The same options drive the first parse, the rule checks and the second parse, so the three
    // agree on channel, schema and limits.
    const ManifestParseOptions options = StandardManifestParseOptions();
    const ManifestParseResult result = ParseManifest(text, options);
    const std::string summary = FormatManifestParseSummary(result);
    // The summary is checked for every input, whether it was refused or accepted.
    FUZZ_CHECK(summary.starts_with("Manifest parse: "));

    // Refused input ends here, after its issues are checked; only accepted documents go on to the
    // rule checks and the round trip.
    if (!result.ok) {
        FUZZ_CHECK(!result.issues.empty());
        FUZZ_CHECK(result.status != ManifestParseStatus::Parsed);
        // The result's headline message must be the text of the first issue, which is how a
        // refusal says why.
        FUZZ_CHECK(result.message == result.issues.front().message);
        // Evidence is left empty unless the parse succeeded.
        FUZZ_CHECK(result.evidence.empty());
        for (const ManifestIssue& issue : result.issues) {
            FUZZ_CHECK(!issue.code.empty() && !issue.field.empty() && !issue.message.empty());
            FUZZ_CHECK(issue.where.ends_with(issue.field));  // the printed field, named with its entry
        }
        return 0;
    }
    FUZZ_CHECK(result.status == ManifestParseStatus::Parsed);
    FUZZ_CHECK(result.issues.empty());
    FUZZ_CHECK(result.evidence == "Manifest parser and schema validation validated");
    FUZZ_CHECK(summary.ends_with(" Manifest parser and schema validation validated"));
    CheckAcceptedDocument(result.document, options);

    // What was accepted must be accepted again, as the same document, when written back out.
    const std::string rewritten = DocumentToText(result.document);
    // The rewritten text is parsed with the same options, so a refusal here means the document
    // holds something that its own serialised form cannot reproduce.
    const ManifestParseResult again = ParseManifest(rewritten, options);
    // On failure, the message carries the rewritten text so the failing case can be read directly.
    FUZZ_CHECK_MSG(again.ok, again.message + "\n" + rewritten);
    FUZZ_CHECK(SameDocument(result.document, again.document));
    return 0;
}
