#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The form the launcher's release-evidence reports share: named yes/no
// findings, a message and a validation token, printed as one summary line
// and text lines, and written as a JSON file when the command line names one.
namespace Gloamvale::Launcher {

// One boolean member of a report, in record order.
using ReportField = std::pair<std::string_view, bool>;

// The report's JSON object: each field as a boolean member, then "message"
// and "validationToken". Members come out in byte order of their keys.
nlohmann::json MakeReportJson(std::initializer_list<ReportField> fields, std::string_view message,
                              std::string_view validationToken);

// The JSON text: indent 4, no line end after the closing brace, non-ASCII
// written as it is. Bytes that are not UTF-8 (a path can hold them) become
// U+FFFD, so the text is always valid JSON and writing it never throws.
std::string FormatReportJson(const nlohmann::json& report);

// One piece of a summary line: ", " + label + "=" + one of two words.
struct SummaryPiece {
    std::string_view label;
    bool holds;
    std::string_view whenHolds;
    std::string_view otherwise;
};

// "<title>success=yes|no" + the pieces, and on success a blank and the token.
std::string FormatReportSummary(std::string_view title, bool success, std::initializer_list<SummaryPiece> pieces,
                                std::string_view token);

// What a report command prints and writes.
struct ReportOutput {
    bool success = false;
    std::string json;
    std::string summary;
    std::vector<std::string> lines;  // printed after the summary
};

// The shared runner steps: writes the JSON text and one line feed to the file
// named by `outputOption` (made absolute, folders created, earlier content
// replaced; Core::Os::OpenOutputFile's owner rule), prints the summary and the
// lines, and returns 0 on success. A file that cannot be written, or that the
// rule refuses, is reported in one line on standard error and makes the
// command end with 1.
int RunReportCommand(int argc, const char* const* argv, std::string_view outputOption, const ReportOutput& output);

}  // namespace Gloamvale::Launcher
