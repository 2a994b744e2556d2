#pragma once

#include <cstdint>
#include <filesystem>

// What the diagnostics bundle collects, where it goes and its bounds.
namespace Gloamvale::Launcher {

struct DiagnosticsRequest {
    std::filesystem::path outputDirectory;  // folder of the ZIP and parent of "crash"
    std::filesystem::path zipPath;          // empty: outputDirectory / "gloamvale_launcher_diagnostics.zip"
    std::filesystem::path logDirectory;     // its regular files join the logs; empty: none
    std::filesystem::path installStatePath;
    std::filesystem::path lastManifestPath;
    std::uint64_t maxFileBytes = 262'144;       // largest source file read
    std::uint64_t maxBundleBytes = 4'194'304;   // bound on entry data and on the ZIP file
    std::uint64_t maxCrashReportBytes = 65'536;
    bool optInRequired = true;
    bool optInConfirmed = false;
    bool includeLogs = true;
    bool includeVersions = true;
    bool includeInstallState = true;
    bool includeLastManifest = true;
    bool includeCrashReport = true;
    bool redactTokens = true;
    bool redactEmails = true;
    bool redactUserPaths = true;
};

// Output "artifacts/diagnostics" below the working folder; the install state
// and "latest_launcher_manifest_v1.json" of the per-user product folder.
DiagnosticsRequest MakeDefaultDiagnosticsRequest();

}  // namespace Gloamvale::Launcher
