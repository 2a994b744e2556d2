#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apps/launcher/diagnostics/crash_report.h"
#include "apps/launcher/diagnostics/diagnostics_request.h"
#include "apps/launcher/diagnostics/stored_zip.h"

// The launcher's opt-in support bundle: build identity, the logging
// contract, the current session's logs, the install state, the last
// manifest snapshot and a fresh crash report, each redacted, packed as an
// uncompressed ZIP. Nothing is sent anywhere.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kDiagnosticsZipFileName = "gloamvale_launcher_diagnostics.zip";

struct DiagnosticsResult {
    bool success = false;
    bool zipWritten = false;
    bool optInRequired = false;
    bool optInConfirmed = false;
    bool versionsCollected = false;
    bool logsCollected = false;
    bool installStateCollected = false;
    bool manifestCollected = false;
    bool crashReportCollected = false;
    bool redactionApplied = false;
    bool tokensRedacted = false;
    bool emailsRedacted = false;
    bool userPathsRedacted = false;
    std::filesystem::path bundlePath;
    std::filesystem::path crashReportPath;
    std::uint64_t bundleBytes = 0;
    std::uint32_t entryCount = 0;
    std::string validationToken;
    std::string message;
    // One line when the crash folder was refused (another account's, a link,
    // open to others): no report was written there or taken from it.
    std::string crashFolderRefusal;
};

// The fixed statement of what a bundle may hold; the security review reads
// the three "contains" flags.
struct DiagnosticsCapabilities {
    bool redactedSupportBundles = true;
    bool currentCoreLogs = true;
    bool buildIdentity = true;
    bool installManifestState = true;
    bool boundedCrashReport = true;
    bool explicitOptIn = true;
    bool containsTokens = false;
    bool containsPasswords = false;
    bool containsSigningKeys = false;
    std::string_view validationToken = kDiagnosticsValidationToken;
};

DiagnosticsCapabilities MakeDiagnosticsCapabilities();

// "Launcher diagnostics collect redacted support bundles, ..."
std::string DescribeLauncherDiagnostics();

DiagnosticsResult CollectDiagnostics(const DiagnosticsRequest& request);

// zipPath, else outputDirectory / "gloamvale_launcher_diagnostics.zip".
std::filesystem::path ResolveDiagnosticsZipPath(const DiagnosticsRequest& request);

// The content of "diagnostics/versions.txt".
std::string BuildDiagnosticsVersionsText();
// The content of "diagnostics/process_logging_contract.json".
std::string BuildProcessLoggingContractJson();

// "Launcher diagnostics: success=yes, zip=written, ..., bundle=<path>" and,
// on success, the validation token.
std::string FormatDiagnosticsSummary(const DiagnosticsResult& result);

// Reads a source file within maxFileBytes and offers it as a text entry;
// true when the file was read and not empty (even if the bound dropped it).
bool AddDiagnosticsFileEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& totalBytes,
                             const std::filesystem::path& sourcePath, std::string name,
                             const DiagnosticsRequest& request, DiagnosticsResult& result);

// Redacts the text, records what the redaction changed, and appends it
// unless it would take the entry data past maxBundleBytes.
void AddDiagnosticsTextEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& totalBytes, std::string name,
                             std::string text, const DiagnosticsRequest& request, DiagnosticsResult& result);

// The "--collect-diagnostics" command: "--out <folder or .zip file>".
int RunDiagnosticsCollection(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
