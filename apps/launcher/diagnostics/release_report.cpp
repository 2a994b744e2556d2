#include "apps/launcher/diagnostics/release_report.h"

#include <iostream>
#include <system_error>

#include "core/arguments.h"
#include "core/os/atomic_file.h"
#include "core/path_output.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Launcher {
namespace {

// The reason when the path cannot be made absolute, its folders cannot be
// created or the file cannot be written in full. The report goes into a new
// 0600 file beside the target that is renamed over it: a link at the path is
// replaced, never written through, and a FIFO or folder there is refused.
std::error_code WriteReportFile(std::string_view value, const std::string& json, std::filesystem::path& path) {
    std::error_code error;
    path = Trust::NormalizeAbsolutePath(std::filesystem::path(value), error);
    if (error) {
        path = std::filesystem::path(value);
        return error;
    }
    return Core::Os::WriteFileAtomic(path, json + '\n', {.mode = 0600, .refuseOddTarget = true},
                                     Core::Os::TargetFolder::MadeIfMissing);
}

}  // namespace

nlohmann::json MakeReportJson(std::initializer_list<ReportField> fields, std::string_view message,
                              std::string_view validationToken) {
    nlohmann::json report = nlohmann::json::object();
    for (const auto& [name, value] : fields) {
        report[std::string(name)] = value;
    }
    report["message"] = std::string(message);
    report["validationToken"] = std::string(validationToken);
    return report;
}

std::string FormatReportJson(const nlohmann::json& report) {
    return report.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FormatReportSummary(std::string_view title, bool success, std::initializer_list<SummaryPiece> pieces,
                                std::string_view token) {
    std::string line(title);
    line += success ? "yes" : "no";
    for (const SummaryPiece& piece : pieces) {
        line += ", ";
        line += piece.label;
        line += '=';
        line += piece.holds ? piece.whenHolds : piece.otherwise;
    }
    if (success) {
        line += ' ';
        line += token;
    }
    return line;
}

int RunReportCommand(int argc, const char* const* argv, std::string_view outputOption, const ReportOutput& output) {
    const std::string_view value = Core::GetOptionValue(argc, argv, outputOption);
    std::error_code notWritten;
    std::filesystem::path path;
    if (!value.empty()) {
        notWritten = WriteReportFile(value, output.json, path);
    }
    std::cout << output.summary << '\n';
    for (const std::string& line : output.lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
    if (notWritten) {
        std::cerr << "Report file could not be written: " << Core::FormatQuotedPath(path);
        if (notWritten == Core::Os::AtomicFileError::TargetNotRegularFile) {
            std::cerr << " exists and is not a regular file";
        }
        std::cerr << ".\n";
        return 1;
    }
    return output.success ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
