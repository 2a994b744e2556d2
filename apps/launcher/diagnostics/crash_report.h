#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// A bounded crash report: one small JSON file that says which process
// reported, why, with which code and message, when, and by fixed flags that
// it carries no memory dump, tokens, passwords or signing keys.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kDiagnosticsValidationToken = "Diagnostics and crash reporting validated";
inline constexpr std::string_view kCrashReportFileName = "launcher_crash_report_redacted.json";
inline constexpr std::uint64_t kMaxBoundedCrashReportBytes = 1'048'576;

struct CrashReportRequest {
    std::string processName;  // also the name of the build identity line
    std::string reasonCode;
    std::string exceptionCode;
    std::string message;
    std::filesystem::path outputDirectory;  // created when missing
    std::uint64_t maxBytes = 0;             // the report is cut to this many bytes; 0 is refused
    bool includeBuildIdentity = true;
};

struct CrashReportResult {
    bool success = false;
    bool minidumpEquivalent = true;
    bool sizeBounded = false;  // maxBytes between 1 and 1 MiB
    std::filesystem::path reportPath;
    std::uint64_t reportBytes = 0;
    std::string validationToken;
    std::string message;
};

// Writes "launcher_crash_report_redacted.json" into the folder held open as
// `folderFd`, which nothing looks up again, replacing an earlier report;
// outputDirectory only names the folder in `reportPath`. Texts that are not
// valid UTF-8 are refused.
CrashReportResult WriteCrashReportAt(int folderFd, const CrashReportRequest& request);

// Adapter for a caller with a path: makes outputDirectory with its missing
// folders, opens it once and writes there as WriteCrashReportAt does.
CrashReportResult WriteCrashReport(const CrashReportRequest& request);

}  // namespace Gloamvale::Launcher
