#include "apps/launcher/diagnostics/release_report.h"

#include <iostream>
#include <system_error>

#include "core/arguments.h"
#include "core/os/output_file.h"
#include "core/path_output.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Launcher {
namespace {

// The line to print when the report was not written, else empty. The
// folder follows the owner rule of the folders a program writes for its
// caller; the report goes into a new 0600 file beside the target that is
// renamed over it, and a link, a FIFO, a folder or another account's file at
// the path is refused, never replaced or written through.
std::string WriteReportFile(std::string_view option, std::string_view value, const std::string& json) {
    std::error_code error;
    const std::filesystem::path path = Trust::NormalizeAbsolutePath(std::filesystem::path(value), error);
    if (error) {
        return "Report file could not be written: " + Core::FormatQuotedPath(value) + ".";
    }
    const Core::Os::OutputFile file = Core::Os::OpenOutputFile(path);
    if (file.refusedByRule()) {
        return Core::Os::OutputFileRefusal("Report", file, option);
    }
    if (Core::Os::WriteOutputFile(file, json + '\n', {.mode = 0600})) {
        return "Report file could not be written: " + Core::FormatQuotedPath(path) + ".";
    }
    return {};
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
    const std::string notWritten = value.empty() ? std::string() : WriteReportFile(outputOption, value, output.json);
    std::cout << output.summary << '\n';
    for (const std::string& line : output.lines) {
        std::cout << line << '\n';
    }
    std::cout.flush();
    if (!notWritten.empty()) {
        std::cerr << notWritten << '\n';
        return 1;
    }
    return output.success ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
