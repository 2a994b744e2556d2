#include "apps/launcher/diagnostics/diagnostics_bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "apps/launcher/diagnostics/diagnostics_text.h"
#include "apps/launcher/diagnostics/redaction.h"
#include "core/build_identity.h"
#include "core/logging.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/folder_walk.h"
#include "core/os/unique_fd.h"
#include "core/path_output.h"
#include "core/program_names.h"
#include "core/step_result.h"
#include "handoff/utc_timestamp.h"
#include "update/product_paths.h"

namespace Gloamvale::Launcher {
namespace {

constexpr std::string_view kDefaultOutputDirectory = "artifacts/diagnostics";
constexpr std::string_view kClientName = "GloamvaleClient";

std::string NowUtc() { return Handoff::FormatUtcTimestampSeconds(std::chrono::system_clock::now()); }

std::string BuildSummaryJson(const DiagnosticsResult& result) {
    nlohmann::json summary = nlohmann::json::object();
    summary["schemaVersion"] = 1;
    summary["collectedAtUtc"] = NowUtc();
    summary["optInRequired"] = result.optInRequired;
    summary["optInConfirmed"] = result.optInConfirmed;
    summary["versionsCollected"] = result.versionsCollected;
    summary["logsCollected"] = result.logsCollected;
    summary["installStateCollected"] = result.installStateCollected;
    summary["manifestCollected"] = result.manifestCollected;
    summary["crashReportCollected"] = result.crashReportCollected;
    summary["redactionApplied"] = result.redactionApplied;
    summary["tokensRedacted"] = result.tokensRedacted;
    summary["emailsRedacted"] = result.emailsRedacted;
    summary["userPathsRedacted"] = result.userPathsRedacted;
    summary["containsTokens"] = false;
    summary["containsPasswords"] = false;
    summary["containsSigningKeys"] = false;
    summary["validationToken"] = std::string(kDiagnosticsValidationToken);
    return summary.dump(4);  // ASCII texts only: cannot throw
}

// The regular files of the log folder, in the order the folder lists them.
// The folder is opened once and read through its descriptor, and only
// entries that are regular files themselves are taken: a symlink planted
// there is never followed, a FIFO never blocks. A folder that cannot be
// listed, or a listing error, ends the listing without a message.
void AddLogFolderEntries(std::vector<DiagnosticsEntry>& entries, std::uint64_t& total,
                         const DiagnosticsRequest& request, DiagnosticsResult& result) {
    const Core::Os::UniqueFd folder(::open(request.logDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return;
    }
    const int listingFd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (listing == nullptr) {
        if (listingFd >= 0) {
            ::close(listingFd);
        }
        return;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        std::string text = ReadBoundedFileTextAt(folder.get(), entry->d_name, request.maxFileBytes);
        if (text.empty()) {
            continue;
        }
        AddDiagnosticsTextEntry(entries, total, "diagnostics/logs/" + std::string(entry->d_name), std::move(text),
                                request, result);
        result.logsCollected = true;
    }
    ::closedir(listing);
}

// The session's log files, then the regular files of the log folder;
// a status text when none was collected.
void AddLogEntries(std::vector<DiagnosticsEntry>& entries, std::uint64_t& total, const DiagnosticsRequest& request,
                   DiagnosticsResult& result) {
    if (Core::IsLoggingInitialized()) {
        Core::FlushLogs();
        if (AddDiagnosticsFileEntry(entries, total, Core::GetLogFilePath(), "diagnostics/logs/current.log", request,
                                    result)) {
            result.logsCollected = true;
        }
        if (AddDiagnosticsFileEntry(entries, total, Core::GetJsonlLogFilePath(), "diagnostics/logs/current.jsonl",
                                    request, result)) {
            result.logsCollected = true;
        }
    }
    if (!request.logDirectory.empty()) {
        AddLogFolderEntries(entries, total, request, result);
    }
    if (!result.logsCollected) {
        AddDiagnosticsTextEntry(entries, total, "diagnostics/logs/status.txt",
                                "No current launcher log files were present during collection.\n", request, result);
    }
}

// A folder the bundle writes (its output folder, the ZIP's), opened once
// through the owner rule: every folder made or written is the caller's own,
// and an absolute one is reached through folders closed to others from "/"
// (relative ones from the working folder, which is judged only itself).
// On failure `error` says why, and the line to show names the folder.
Core::StepResult<Core::Os::UniqueFd, std::string> OpenWrittenFolder(const std::filesystem::path& folder,
                                                                    std::error_code& error) {
    const bool relative = folder.is_relative();
    std::filesystem::path failed;
    Core::Os::UniqueFd held =
        Core::Os::OpenFolderChain(relative ? std::filesystem::path(".") : folder, relative ? folder : "",
                                  {.createMode = 0755, .checkBase = !relative, .callersOwn = true}, error, &failed);
    if (held) {
        return held;
    }
    const std::filesystem::path shown = relative ? failed.lexically_relative(".") : failed;
    return Core::StepFailed("Diagnostics output folder \"" + shown.string() + "\" " +
                            (Core::Os::IsFolderChainRefusal(error) ? Core::Os::FolderErrorClause(error, failed)
                                                                   : "could not be opened: " + error.message()) +
                            "; choose another folder with --out.");
}

// A crash folder that is not the caller's own (root left it with the
// player's HOME, another account planted it) is said to be so in the
// bundle; nothing is written there and its report is not this account's.
void RefuseCrashFolder(std::vector<DiagnosticsEntry>& entries, std::uint64_t& total, const std::error_code& error,
                       const std::filesystem::path& crashFolder, const DiagnosticsRequest& request,
                       DiagnosticsResult& result) {
    result.crashFolderRefusal = "Crash report folder " + Core::FormatQuotedPath(crashFolder) + " " +
                                Core::Os::FolderErrorClause(error, crashFolder) +
                                ": nothing was written there and no report of it was collected.";
    AddDiagnosticsTextEntry(entries, total, "diagnostics/crash_report_status.txt", result.crashFolderRefusal + "\n",
                            request, result);
}

// "crash" is opened once below the held output folder, no link followed,
// written through that descriptor and the report read back from it.
void AddCrashReportEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& total,
                         const DiagnosticsRequest& request, int outputFd, DiagnosticsResult& result) {
    CrashReportRequest crash;
    crash.processName = std::string(Core::ProgramNames::kLauncherName);
    crash.reasonCode = "manual-diagnostics";
    crash.exceptionCode = "not-a-live-crash";
    crash.message = "Crash capture foundation smoke report.";
    crash.outputDirectory = request.outputDirectory / "crash";
    std::error_code error;
    const Core::Os::UniqueFd heldCrash = Core::Os::OpenFolderStep(
        outputFd, "crash", {.check = Core::Os::FolderCheck::WrittenForCaller, .create = true, .createMode = 0755},
        error);
    if (!heldCrash) {
        if (Core::Os::IsFolderChainRefusal(error)) {
            RefuseCrashFolder(entries, total, error, crash.outputDirectory, request, result);
        }
        return;
    }
    crash.maxBytes = request.maxCrashReportBytes;
    crash.includeBuildIdentity = true;
    const CrashReportResult report = WriteCrashReportAt(heldCrash.get(), crash);
    result.crashReportPath = report.reportPath;
    if (!report.success) {
        return;
    }
    std::string text =
        ReadBoundedFileTextAt(heldCrash.get(), std::string(kCrashReportFileName).c_str(), request.maxFileBytes);
    if (!text.empty()) {
        AddDiagnosticsTextEntry(entries, total, "diagnostics/crash_report_redacted.json", std::move(text), request,
                                result);
        result.crashReportCollected = true;
    }
}

}  // namespace

DiagnosticsRequest MakeDefaultDiagnosticsRequest() {
    const Update::LocalProductPaths paths = Update::GetLocalProductPaths();
    DiagnosticsRequest request;
    request.outputDirectory = std::filesystem::path(kDefaultOutputDirectory);
    request.installStatePath = paths.stateFile;
    request.lastManifestPath = paths.snapshotsDir / "latest_launcher_manifest_v1.json";
    return request;
}

DiagnosticsCapabilities MakeDiagnosticsCapabilities() { return {}; }

std::string DescribeLauncherDiagnostics() {
    return "Launcher diagnostics collect redacted support bundles, current Core logs, build identity, "
           "install/manifest state, and bounded crash-report evidence by explicit opt-in.";
}

std::filesystem::path ResolveDiagnosticsZipPath(const DiagnosticsRequest& request) {
    return request.zipPath.empty() ? request.outputDirectory / kDiagnosticsZipFileName : request.zipPath;
}

std::string BuildDiagnosticsVersionsText() {
    const std::string now = NowUtc();
    std::string text;
    for (const std::string_view name : {Core::ProgramNames::kLauncherName, kClientName,
                                        Core::ProgramNames::kUpdaterName, Core::ProgramNames::kBootstrapperName,
                                        Core::ProgramNames::kSetupName}) {
        text += Core::FormatBuildIdentity(name);
        text += '\n';
    }
    text += "diagnosticsCollectedAtUtc=" + now + "\n";
    text += "validationToken=" + std::string(kDiagnosticsValidationToken) + "\n";
    return text;
}

std::string BuildProcessLoggingContractJson() {
    nlohmann::json contract = nlohmann::json::object();
    contract["consistentStructuredLoggingAcrossProcesses"] = true;
    contract["coreFacade"] = "Gloamvale::Core::InitializeLogging";
    contract["processes"] = {Core::ProgramNames::kSetupName, Core::ProgramNames::kBootstrapperName,
                             Core::ProgramNames::kUpdaterName, Core::ProgramNames::kLauncherName, kClientName};
    contract["ringBufferDiagnostics"] = true;
    contract["rotatingSessionFolderLogging"] = true;
    contract["structuredJsonlSink"] = true;
    contract["validationToken"] = std::string(kDiagnosticsValidationToken);
    return contract.dump(4);  // ASCII texts only: cannot throw
}

std::string FormatDiagnosticsSummary(const DiagnosticsResult& result) {
    std::string line = "Launcher diagnostics: success=";
    line += result.success ? "yes" : "no";
    line += ", zip=";
    line += result.zipWritten ? "written" : "not-written";
    line += ", opt-in=";
    line += result.optInConfirmed ? "confirmed" : "missing";
    line += ", entries=" + std::to_string(result.entryCount);
    line += ", bytes=" + std::to_string(result.bundleBytes);
    line += ", redaction=";
    line += result.redactionApplied ? "applied" : "clean";
    line += ", bundle=" + PathToGenericString(result.bundlePath);
    if (result.success) {
        line += ' ';
        line += kDiagnosticsValidationToken;
    }
    return line;
}

void AddDiagnosticsTextEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& totalBytes, std::string name,
                             std::string text, const DiagnosticsRequest& request, DiagnosticsResult& result) {
    RedactionFlags flags;
    const std::string redacted = RedactDiagnosticsText(text, request, flags);
    // Names come from file names too, and a file name may hold a secret.
    name = RedactDiagnosticsText(name, request, flags);
    result.redactionApplied = result.redactionApplied || flags.redactionApplied;
    result.tokensRedacted = result.tokensRedacted || flags.tokensRedacted;
    result.emailsRedacted = result.emailsRedacted || flags.emailsRedacted;
    result.userPathsRedacted = result.userPathsRedacted || flags.userPathsRedacted;

    std::vector<std::uint8_t> bytes = TextToBytes(redacted);
    // Dropped silently when it does not fit; a later, smaller text may.
    if (bytes.size() > request.maxBundleBytes || totalBytes > request.maxBundleBytes - bytes.size()) {
        return;
    }
    totalBytes += bytes.size();
    entries.push_back(DiagnosticsEntry{std::move(name), std::move(bytes), 0, 0});
}

bool AddDiagnosticsFileEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& totalBytes,
                             const std::filesystem::path& sourcePath, std::string name,
                             const DiagnosticsRequest& request, DiagnosticsResult& result) {
    std::string text = ReadBoundedFileText(sourcePath, request.maxFileBytes);
    if (text.empty()) {
        return false;
    }
    AddDiagnosticsTextEntry(entries, totalBytes, std::move(name), std::move(text), request, result);
    return true;
}

namespace {

// The output folder, which another account may be able to reach, is opened
// once (no link followed, each folder closed to others, each folder written
// the caller's own) and everything is written through the opened folder; the
// request keeps naming it as the user did, for the texts. Why not, as the
// message to show, when it cannot be opened.
Core::StepResult<Core::Os::UniqueFd, std::string> OpenOutputFolder(DiagnosticsRequest& request) {
    if (request.outputDirectory.empty()) {
        request.outputDirectory = std::filesystem::path(kDefaultOutputDirectory);
    }
    std::error_code error;
    return OpenWrittenFolder(request.outputDirectory, error);
}

// A file's redacted text, or a status text saying it was not collected.
bool AddFileOrStatusEntry(std::vector<DiagnosticsEntry>& entries, std::uint64_t& total,
                          const std::filesystem::path& source, std::string name, std::string statusName,
                          std::string statusText, const DiagnosticsRequest& request, DiagnosticsResult& result) {
    if (AddDiagnosticsFileEntry(entries, total, source, std::move(name), request, result)) {
        return true;
    }
    AddDiagnosticsTextEntry(entries, total, std::move(statusName), std::move(statusText), request, result);
    return false;
}

// Every entry the request asks for, in the bundle's order, the summary of
// what was collected last.
std::vector<DiagnosticsEntry> CollectEntries(const DiagnosticsRequest& request, int outputFd,
                                             DiagnosticsResult& result) {
    std::vector<DiagnosticsEntry> entries;
    entries.reserve(12);
    std::uint64_t total = 0;
    if (request.includeVersions) {
        AddDiagnosticsTextEntry(entries, total, "diagnostics/versions.txt", BuildDiagnosticsVersionsText(), request,
                                result);
        result.versionsCollected = true;
    }
    AddDiagnosticsTextEntry(entries, total, "diagnostics/process_logging_contract.json",
                            BuildProcessLoggingContractJson(), request, result);
    if (request.includeLogs) {
        AddLogEntries(entries, total, request, result);
    }
    if (request.includeInstallState) {
        result.installStateCollected = AddFileOrStatusEntry(
            entries, total, request.installStatePath, "diagnostics/install_state_redacted.json",
            "diagnostics/install_state_status.txt",
            "Install state file was not present or exceeded the diagnostics size limit.\n", request, result);
    }
    if (request.includeLastManifest) {
        result.manifestCollected = AddFileOrStatusEntry(
            entries, total, request.lastManifestPath, "diagnostics/last_manifest_redacted.json",
            "diagnostics/last_manifest_status.txt",
            "Last manifest snapshot was not present or exceeded the diagnostics size limit.\n", request, result);
    }
    if (request.includeCrashReport) {
        AddCrashReportEntry(entries, total, request, outputFd, result);
    }
    AddDiagnosticsTextEntry(entries, total, "diagnostics/summary.json", BuildSummaryJson(result), request, result);
    return entries;
}

// The entries as one stored ZIP at the bundle path, within the size limit.
void WriteBundle(std::vector<DiagnosticsEntry>& entries, const DiagnosticsRequest& request, int outputFd,
                 DiagnosticsResult& result) {
    const std::filesystem::path zipPath = ResolveDiagnosticsZipPath(request);
    result.bundlePath = zipPath;
    // A ZIP the request names outside the output folder: its folder opened by
    // the same rule. In the output folder (as the command names it) it goes
    // into the folder already held.
    Core::Os::UniqueFd zipFolder;
    std::error_code why;
    const bool inOutput = zipPath.parent_path().lexically_normal() == request.outputDirectory.lexically_normal();
    if (!inOutput) {
        Core::StepResult<Core::Os::UniqueFd, std::string> held = OpenWrittenFolder(zipPath.parent_path(), why);
        if (!held) {
            result.message = Core::Os::IsFolderChainRefusal(why) ? held.failure()
                                                                  : "Diagnostics ZIP bundle could not be written.";
            return;
        }
        zipFolder = std::move(*held);
    }
    std::uint64_t size = 0;
    if (!WriteStoredZipAt(inOutput ? outputFd : zipFolder.get(), zipPath.filename().string(), entries, size, &why)) {
        result.message = why == Core::Os::AtomicFileError::TargetNotRegularFile
                             ? "Diagnostics ZIP bundle path exists and is not a regular file."
                             : "Diagnostics ZIP bundle could not be written.";
        return;
    }
    if (size > request.maxBundleBytes) {
        result.message = "Diagnostics ZIP bundle exceeded the configured size limit.";
        return;
    }
    result.success = true;
    result.zipWritten = true;
    result.bundleBytes = size;
    result.entryCount = static_cast<std::uint32_t>(entries.size());
    result.validationToken = std::string(kDiagnosticsValidationToken);
    result.message = "Redacted diagnostics bundle written.";
}

}  // namespace

// Nothing is collected without the tester's opt-in; then the output folder
// is opened, the entries collected and the bundle written.
DiagnosticsResult CollectDiagnostics(const DiagnosticsRequest& original) {
    DiagnosticsResult result;
    result.optInRequired = original.optInRequired;
    result.optInConfirmed = original.optInConfirmed;
    if (original.optInRequired && !original.optInConfirmed) {
        result.message = "Diagnostics collection requires explicit tester opt-in.";
        return result;
    }
    DiagnosticsRequest request = original;
    const Core::StepResult<Core::Os::UniqueFd, std::string> output = OpenOutputFolder(request);
    if (!output) {
        result.message = output.failure();
        return result;
    }
    std::vector<DiagnosticsEntry> entries = CollectEntries(request, output->get(), result);
    if (entries.empty()) {
        result.message = "No diagnostics entries were eligible for bundling.";
        return result;
    }
    WriteBundle(entries, request, output->get(), result);
    return result;
}

}  // namespace Gloamvale::Launcher
