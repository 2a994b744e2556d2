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

CrashReportResult WriteCrashReport(const CrashReportRequest& request) {
    CrashReportResult result;
    result.sizeBounded = request.maxBytes >= 1 && request.maxBytes <= kMaxBoundedCrashReportBytes;
    if (request.outputDirectory.empty() || request.maxBytes == 0) {
        return FailCrashReport(result, "Crash report request was missing an output directory or size limit.");
    }

    std::optional<std::string> text = BuildCrashReportText(request, result.sizeBounded);
    if (!text) {
        return FailCrashReport(result, "Crash report request texts were not valid UTF-8.");
    }
    // A cut report is no longer complete JSON; the bound wins.
    if (text->size() > request.maxBytes) {
        text->resize(static_cast<std::size_t>(request.maxBytes));
    }

    // Made one folder at a time below the last one opened, never by path.
    std::error_code error = Core::Os::CreateFoldersWithMode(request.outputDirectory);
    if (error) {
        return FailCrashReport(result, "Could not create crash report output directory.");
    }
    result.reportPath = request.outputDirectory / kCrashReportFileName;

    // A new 0600 file beside the report, renamed over it once complete: a
    // link at the report's path is replaced, never written through.
    const std::string name(kCrashReportFileName);
    const Core::Os::UniqueFd folder =
        Core::Os::OpenTargetFolder(result.reportPath, Core::Os::TargetFolder::AsNamed, error);
    Core::Os::PendingFile pending;
    if (folder) {
        pending = Core::Os::CreatePendingFileAt(folder.get(), name,
                                                name + std::string(Core::InstallFolderNames::kTemporarySuffix),
                                                {.mode = 0600, .refuseOddTarget = true}, error);
    }
    if (error == Core::Os::AtomicFileError::TargetNotRegularFile) {
        return FailCrashReport(result, "Crash report output path exists and is not a regular file.");
    }
    if (error) {
        return FailCrashReport(result, "Could not open crash report output file.");
    }
    struct stat info {};
    if (Core::Os::WriteAll(pending.Fd(), *text)) {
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

}  // namespace Gloamvale::Launcher
