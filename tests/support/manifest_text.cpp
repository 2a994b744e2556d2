/*
 * Writes launcher manifests as JSON text for tests. LauncherManifestPackage fills one package
 * entry with the launcher's fixed id, type and file name, keeping the struct's defaults for the
 * rest. BuildManifestJson writes fixed top-level fields, then one object per package in the order
 * given, then a fixed rollback block. Every string value goes through Quoted, so a quote or
 * backslash in a test's input stays inside its JSON string.
 */
#include "tests/support/manifest_text.h"

namespace Gloamvale::Testing {
namespace {

// Only double quotes and backslashes get a leading backslash, so a"b becomes "a\"b" with the
// surrounding quotes added. Every other character is copied as it is.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

TestManifestPackage LauncherManifestPackage(const std::string& platform, const std::string& sha256,
                                            const std::string& buildNumber) {
    TestManifestPackage launcher;
    launcher.packageId = "gloamvale-launcher";
    launcher.artifactType = "launcher";
    launcher.platform = platform;
    launcher.buildNumber = buildNumber;
    launcher.relativePath = "GloamvaleLauncher.exe";
    launcher.sha256 = sha256;
    return launcher;
}

std::string BuildManifestJson(const std::vector<TestManifestPackage>& packages, const std::string& buildNumber) {
    std::string json = "{\n  \"schemaVersion\": 1,\n  \"manifestVersion\": 1,\n  \"channel\": \"dev\",\n";
    json += "  \"generatedAtUtc\": \"2026-01-01T00:00:00Z\",\n  \"productVersion\": \"0.1.0-dev\",\n";
    json += "  \"buildNumber\": " + Quoted(buildNumber) + ",\n  \"minimumLauncherManifestVersion\": 1,\n";
    json += "  \"packages\": [";
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const TestManifestPackage& p = packages[i];
        // The first entry starts on a new line and each later one after a comma, so the array
        // never ends in a trailing comma.
        json += i == 0 ? "\n" : ",\n";
        // sizeBytes is written as a bare JSON number. Every other field is a quoted string.
        json += "    {\"packageId\": " + Quoted(p.packageId) + ", \"artifactType\": " + Quoted(p.artifactType) +
                ", \"platform\": " + Quoted(p.platform) + ", \"configuration\": " + Quoted(p.configuration) +
                ", \"channel\": " + Quoted(p.channel) + ", \"version\": " + Quoted(p.version) +
                ", \"buildNumber\": " + Quoted(p.buildNumber) + ", \"relativePath\": " + Quoted(p.relativePath) +
                ", \"sizeBytes\": " + std::to_string(p.sizeBytes) + ", \"sha256\": " + Quoted(p.sha256) +
                ", \"signature\": " + Quoted(p.signature) + "}";
    }
    // An empty list closes as "]," right after the opening bracket, giving "[],". Otherwise the
    // closing bracket gets its own indented line.
    json += packages.empty() ? "],\n" : "\n  ],\n";
    json +=
        "  \"rollback\": {\"previousManifestVersion\": 0, \"previousBuildNumber\": \"172\", "
        "\"rollbackAllowed\": false, \"notes\": \"\"}\n}\n";
    return json;
}

}  // namespace Gloamvale::Testing
