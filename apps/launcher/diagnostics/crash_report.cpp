#include "apps/launcher/diagnostics/crash_report.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/build_identity.h"
#include "core/install_folder_names.h"
#include "core/os/atomic_file.h"
#include "core/os/folder_chain.h"
#include "core/os/root_folder.h"
#include "handoff/utc_timestamp.h"

namespace Gloamvale::Launcher {
namespace {

CrashReportResult FailCrashReport(CrashReportResult& result, std::string_view message) {
    result.message = std::string(message);
    return result;
}

// The report's JSON text (sorted keys, indent 4, no line end); none when a
// request text is not valid UTF-8.
std::optional<std::string> BuildCrashReportText(const CrashReportRequest& request, bool sizeBounded) {
    nlohmann::json report = nlohmann::json::object();
    if (request.includeBuildIdentity) {
        report["buildIdentity"] = Core::FormatBuildIdentity(request.processName);
    }
    report["capturedAtUtc"] = Handoff::FormatUtcTimestampSeconds(std::chrono::system_clock::now());
    report["containsMemoryDump"] = false;
    report["containsPasswords"] = false;
    report["containsSigningKeys"] = false;
    report["containsTokens"] = false;
    report["exceptionCode"] = request.exceptionCode;
    report["maxCrashReportBytes"] = request.maxBytes;
    report["message"] = request.message;
    report["minidumpEquivalent"] = true;
    report["processName"] = request.processName;
    report["reasonCode"] = request.reasonCode;
    report["schemaVersion"] = 1;
    report["sizeBounded"] = sizeBounded;
    report["validationToken"] = std::string(kDiagnosticsValidationToken);
    try {
        return report.dump(4);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

// The checks and the text of a report, before any folder is touched; none,
// with the result's message set, when the request is refused.
std::optional<std::string> PrepareCrashReport(const CrashReportRequest& request, CrashReportResult& result) {
    result.sizeBounded = request.maxBytes >= 1 && request.maxBytes <= kMaxBoundedCrashReportBytes;
    if (request.outputDirectory.empty() || request.maxBytes == 0) {
        FailCrashReport(result, "Crash report request was missing an output directory or size limit.");
        return std::nullopt;
    }
    std::optional<std::string> text = BuildCrashReportText(request, result.sizeBounded);
    if (!text) {
        FailCrashReport(result, "Crash report request texts were not valid UTF-8.");
        return std::nullopt;
    }
    // A cut report is no longer complete JSON; the bound wins.
    if (text->size() > request.maxBytes) {
        text->resize(static_cast<std::size_t>(request.maxBytes));
    }
    return text;
}

// The report written as its entry of the held folder: a new 0600 file beside
// it, renamed over it once complete, so a link at its name is replaced,
// never written through.
CrashReportResult CommitCrashReport(int folderFd, const std::filesystem::path& outputDirectory, std::string_view text,
                                    CrashReportResult& result) {
    result.reportPath = outputDirectory / kCrashReportFileName;
    const std::string temp =
        std::string(kCrashReportFileName) + std::string(Core::InstallFolderNames::kTemporarySuffix);
    std::error_code error;
    Core::Os::PendingFile pending = Core::Os::CreatePendingFileAt(folderFd, kCrashReportFileName, temp,
                                                                  {.mode = 0600, .refuseOddTarget = true}, error);
    if (error == Core::Os::AtomicFileError::TargetNotRegularFile) {
        return FailCrashReport(result, "Crash report output path exists and is not a regular file.");
    }
    if (error) {
        return FailCrashReport(result, "Could not open crash report output file.");
    }
    struct stat info {};
    if (Core::Os::WriteAll(pending.Fd(), text)) {
        return FailCrashReport(result, "Could not write crash report output file.");
    }
    if (::fstat(pending.Fd(), &info) != 0) {
        return FailCrashReport(result, "Could not stat crash report output file.");
    }
    if (pending.Commit()) {
        return FailCrashReport(result, "Could not write crash report output file.");
    }
    result.success = true;
    result.reportBytes = static_cast<std::uint64_t>(info.st_size);
    result.validationToken = std::string(kDiagnosticsValidationToken);
    result.message = "Crash capture foundation report written.";
    return result;
}

}  // namespace

CrashReportResult WriteCrashReport(const CrashReportRequest& request) {
    CrashReportResult result;
    const std::optional<std::string> text = PrepareCrashReport(request, result);
    if (!text) {
        return result;
    }
    // Made one folder at a time below the last one opened, never by path,
    // then opened once and written through its descriptor.
    std::error_code error = Core::Os::CreateFoldersWithMode(request.outputDirectory);
    const Core::Os::UniqueFd folder =
        error ? Core::Os::UniqueFd()
              : Core::Os::OpenFolder(request.outputDirectory, Core::Os::FolderRule::AsNamed, error);
    if (!folder) {
        return FailCrashReport(result, "Could not create crash report output directory.");
    }
    return CommitCrashReport(folder.get(), request.outputDirectory, *text, result);
}

CrashReportResult WriteCrashReportAt(int folderFd, const CrashReportRequest& request) {
    CrashReportResult result;
    const std::optional<std::string> text = PrepareCrashReport(request, result);
    return text ? CommitCrashReport(folderFd, request.outputDirectory, *text, result) : result;
}

}  // namespace Gloamvale::Launcher
