#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The debug-beta distribution report: are the five program files in the
// build output folder, with their digests, on the isolated debug-beta
// channel, and do the declared release conditions hold.
namespace Gloamvale::Launcher {

struct DebugBetaDistributionRequest {
    std::string channel = "debug-beta";
    std::filesystem::path binaryDirectory;  // empty: DefaultDebugBetaBinaryDirectory()
    bool channelIsolatedFromProduction = true;
    // Declarations of the release form, copied into the result unchanged.
    bool signedPipelineContractReferenced = true;
    bool authenticodeSigned = false;
    bool smartScreenWorkaroundDocumented = true;
    bool testerOnboardingDocumented = true;
    bool diagnosticsFeedbackDocumented = true;
    bool betaPrivacyNoteDocumented = true;
    bool publicUploadPerformed = false;
    bool cleanMachineRehearsalDeferred = true;
};

struct DebugBetaArtifact {
    std::string name;
    std::filesystem::path path;
    std::uint64_t sizeBytes = 0;
    std::string sha256;  // 64 lowercase hex characters, or empty
    bool present = false;
};

struct DebugBetaDistributionResult {
    bool success = false;
    bool debugBetaChannelDefined = false;
    bool channelIsolatedFromProduction = false;
    bool requiredExecutablesPresent = false;
    bool checksumsGenerated = false;
    bool signedPipelineContractReferenced = false;
    bool authenticodeSigned = false;
    bool smartScreenWorkaroundDocumented = false;
    bool testerOnboardingDocumented = false;
    bool diagnosticsFeedbackDocumented = false;
    bool betaPrivacyNoteDocumented = false;
    bool publicUploadPerformed = false;
    bool cleanMachineRehearsalDeferred = false;
    std::filesystem::path binaryDirectory;
    std::vector<DebugBetaArtifact> artifacts;
    std::string validationToken;
    std::string message;
};

// Setup, launcher, updater, bootstrapper and the game client, in that order.
std::vector<std::string> RequiredBetaExecutableNames();

// The current folder / "bin" / "Debug-Windows-x86_64".
std::filesystem::path DefaultDebugBetaBinaryDirectory();
DebugBetaDistributionRequest MakeDefaultDebugBetaDistributionRequest();

DebugBetaDistributionResult EvaluateDebugBetaDistribution(const DebugBetaDistributionRequest& request);

// Lowercase hex SHA-256 of the whole file, or the empty text.
std::string HashArtifactFile(const std::filesystem::path& path);

std::string FormatDebugBetaDistributionReportJson(const DebugBetaDistributionResult& result);
// "Debug beta distribution: success=yes, channel=debug-beta, ..."
std::string FormatDebugBetaDistributionSummary(const DebugBetaDistributionResult& result);

// The "--debug-beta-build-report" command: "--bin-dir <folder>", "--out <file>".
int RunDebugBetaBuildReport(int argc, const char* const* argv);

}  // namespace Gloamvale::Launcher
