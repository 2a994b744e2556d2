/*
 * Decides whether a debug-beta build is ready to hand to testers, then reports the verdict as JSON
 * and as a one-line summary. RunDebugBetaBuildReport starts from the default request, optionally
 * replaces the build folder with an absolute form of --bin-dir, and evaluates it.
 * EvaluateDebugBetaDistribution inspects each required program file for presence, size and
 * SHA-256, then combines those results with the request's declared release conditions into one
 * success flag. Both formatters read only the finished result, which is then handed to
 * RunReportCommand along with the --out option.
 */
#include "apps/launcher/diagnostics/debug_beta_report.h"

#include <iostream>
#include <system_error>

#include "apps/launcher/diagnostics/diagnostics_text.h"
#include "apps/launcher/diagnostics/release_report.h"
#include "core/path_output.h"
#include "core/arguments.h"
#include "core/program_names.h"
#include "trust/activation_paths.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Launcher {
namespace {

constexpr std::string_view kDebugBetaToken = "Debug beta build validated";

// The name and path are always filled in. present, sizeBytes and sha256 are set only when the path
// is a regular file whose size can be read; otherwise the artifact stays absent with size 0 and an
// empty digest.
DebugBetaArtifact InspectArtifact(const std::filesystem::path& directory, const std::string& name) {
    DebugBetaArtifact artifact;
    artifact.name = name;
    artifact.path = directory / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(artifact.path, error)) {
        return artifact;
    }
    const std::uintmax_t size = std::filesystem::file_size(artifact.path, error);
    if (error) {
        return artifact;
    }
    artifact.present = true;
    artifact.sizeBytes = size;
    artifact.sha256 = HashArtifactFile(artifact.path);
    return artifact;
}

}  // namespace

std::vector<std::string> RequiredBetaExecutableNames() {
    return {std::string(Core::ProgramNames::kSetupExe), std::string(Core::ProgramNames::kLauncherExe),
            std::string(Core::ProgramNames::kUpdaterExe), std::string(Core::ProgramNames::kBootstrapperExe),
            std::string(Core::ProgramNames::kClientExe)};
}

std::filesystem::path DefaultDebugBetaBinaryDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // If the working folder cannot be read, the result falls back to the relative path
    // bin/Debug-Windows-x86_64.
    return (error ? std::filesystem::path() : current) / "bin" / "Debug-Windows-x86_64";
}

DebugBetaDistributionRequest MakeDefaultDebugBetaDistributionRequest() {
    DebugBetaDistributionRequest request;
    request.binaryDirectory = DefaultDebugBetaBinaryDirectory();
    return request;
}

std::string HashArtifactFile(const std::filesystem::path& path) { return Trust::Sha256HexOfFile(path); }

DebugBetaDistributionResult EvaluateDebugBetaDistribution(const DebugBetaDistributionRequest& request) {
    DebugBetaDistributionResult result;
    // An empty request folder falls back to the default, so the result always names the folder
    // that was actually inspected.
    result.binaryDirectory =
        request.binaryDirectory.empty() ? DefaultDebugBetaBinaryDirectory() : request.binaryDirectory;
    result.debugBetaChannelDefined = request.channel == "debug-beta";
    // Isolation needs the declared flag and a channel that is not prod, production or release.
    // With channel prod and the flag true, for example, isolation is false, and
    // debugBetaChannelDefined is false as well since it accepts only the exact text debug-beta.
    result.channelIsolatedFromProduction = request.channelIsolatedFromProduction && request.channel != "prod" &&
                                           request.channel != "production" && request.channel != "release";
    result.signedPipelineContractReferenced = request.signedPipelineContractReferenced;
    result.authenticodeSigned = request.authenticodeSigned;
    result.smartScreenWorkaroundDocumented = request.smartScreenWorkaroundDocumented;
    result.testerOnboardingDocumented = request.testerOnboardingDocumented;
    result.diagnosticsFeedbackDocumented = request.diagnosticsFeedbackDocumented;
    result.betaPrivacyNoteDocumented = request.betaPrivacyNoteDocumented;
    result.publicUploadPerformed = request.publicUploadPerformed;
    result.cleanMachineRehearsalDeferred = request.cleanMachineRehearsalDeferred;

    // Both flags start true and are ANDed per file. Every one of the five names is inspected even
    // after a miss, so artifacts always holds five entries in RequiredBetaExecutableNames order.
    result.requiredExecutablesPresent = true;
    result.checksumsGenerated = true;
    for (const std::string& name : RequiredBetaExecutableNames()) {
        DebugBetaArtifact artifact = InspectArtifact(result.binaryDirectory, name);
        result.requiredExecutablesPresent = result.requiredExecutablesPresent && artifact.present;
        // A present file with an empty or malformed digest still fails the checksums flag, because
        // it needs exactly 64 characters.
        result.checksumsGenerated = result.checksumsGenerated && artifact.present && artifact.sha256.size() == 64;
        result.artifacts.push_back(std::move(artifact));
    }

    // A missing Authenticode signature is accepted when the SmartScreen workaround is documented.
    // With the header's defaults, every declared condition passes, so success then depends only on
    // all five files being present with 64-character digests.
    result.success = result.debugBetaChannelDefined && result.channelIsolatedFromProduction &&
                     result.requiredExecutablesPresent && result.checksumsGenerated &&
                     result.signedPipelineContractReferenced &&
                     (result.authenticodeSigned || result.smartScreenWorkaroundDocumented) &&
                     result.testerOnboardingDocumented && result.diagnosticsFeedbackDocumented &&
                     result.betaPrivacyNoteDocumented && !result.publicUploadPerformed &&
                     result.cleanMachineRehearsalDeferred;
    if (result.success) {
        // The validation token is set only on success, so a failed run reports an empty token.
        result.validationToken = std::string(kDebugBetaToken);
        result.message = "Debug beta channel/distribution evidence is ready for clean-machine rehearsal.";
    } else {
        result.message = "Debug beta channel/distribution evidence is incomplete.";
    }
    return result;
}

std::string FormatDebugBetaDistributionReportJson(const DebugBetaDistributionResult& r) {
    // The common fields come first, then the folder and one object per artifact; a missing
    // artifact still appears, with present false, sizeBytes 0 and an empty sha256.
    nlohmann::json report = MakeReportJson(
        {
            {"success", r.success},
            {"debugBetaChannelDefined", r.debugBetaChannelDefined},
            {"channelIsolatedFromProduction", r.channelIsolatedFromProduction},
            {"requiredExecutablesPresent", r.requiredExecutablesPresent},
            {"checksumsGenerated", r.checksumsGenerated},
            {"signedPipelineContractReferenced", r.signedPipelineContractReferenced},
            {"authenticodeSigned", r.authenticodeSigned},
            {"smartScreenWorkaroundDocumented", r.smartScreenWorkaroundDocumented},
            {"testerOnboardingDocumented", r.testerOnboardingDocumented},
            {"diagnosticsFeedbackDocumented", r.diagnosticsFeedbackDocumented},
            {"betaPrivacyNoteDocumented", r.betaPrivacyNoteDocumented},
            {"publicUploadPerformed", r.publicUploadPerformed},
            {"cleanMachineRehearsalDeferred", r.cleanMachineRehearsalDeferred},
        },
        r.message, r.validationToken);
    report["binaryDirectory"] = PathToGenericString(r.binaryDirectory);
    nlohmann::json artifacts = nlohmann::json::array();
    for (const DebugBetaArtifact& artifact : r.artifacts) {
        artifacts.push_back({
            {"name", artifact.name},
            {"path", PathToGenericString(artifact.path)},
            {"sizeBytes", artifact.sizeBytes},
            {"sha256", artifact.sha256},
            {"present", artifact.present},
        });
    }
    report["artifacts"] = std::move(artifacts);
    return FormatReportJson(report);
}

std::string FormatDebugBetaDistributionSummary(const DebugBetaDistributionResult& r) {
    // The authenticode item prints documented-warning whenever the build is unsigned, whether or
    // not the workaround was documented; public-upload prints yes when an upload happened.
    return FormatReportSummary("Debug beta distribution: success=", r.success,
                               {
                                   {"channel", r.debugBetaChannelDefined, "debug-beta", "missing"},
                                   {"executables", r.requiredExecutablesPresent, "present", "missing"},
                                   {"checksums", r.checksumsGenerated, "generated", "missing"},
                                   {"authenticode", r.authenticodeSigned, "signed", "documented-warning"},
                                   {"public-upload", r.publicUploadPerformed, "yes", "no"},
                               },
                               kDebugBetaToken);
}

int RunDebugBetaBuildReport(int argc, const char* const* argv) {
    DebugBetaDistributionRequest request = MakeDefaultDebugBetaDistributionRequest();
    const std::string_view binDir = Core::GetOptionValue(argc, argv, "--bin-dir");
    // An empty value keeps the default build folder.
    if (!binDir.empty()) {
        std::error_code error;
        request.binaryDirectory = Trust::NormalizeAbsolutePath(std::filesystem::path(binDir), error);
        // A folder that cannot be made absolute ends the command with exit code 1 before anything
        // is inspected or written.
        if (error) {
            std::cerr << "Build folder could not be made absolute: " << Core::FormatQuotedPath(binDir) << ".\n";
            return 1;
        }
    }
    const DebugBetaDistributionResult result = EvaluateDebugBetaDistribution(request);
    return RunReportCommand(argc, argv, "--out",
                            {result.success, FormatDebugBetaDistributionReportJson(result),
                             FormatDebugBetaDistributionSummary(result), {result.message}});
}

}  // namespace Gloamvale::Launcher
