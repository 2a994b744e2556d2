// The "--collect-diagnostics" command: giving it is the tester's opt-in.
#include <iostream>
#include <string_view>
#include <system_error>

#include "apps/launcher/diagnostics/diagnostics_bundle.h"
#include "core/path_output.h"
#include "core/arguments.h"
#include "core/logging.h"
#include "core/program_names.h"
#include "trust/activation_paths.h"

namespace Gloamvale::Launcher {

// Parses an optional "--out", starts logging when it can, collects the bundle and prints its
// summary, crash-report path and message; returns 0 on success and 1 on failure or on an unusable
// "--out".
int RunDiagnosticsCollection(int argc, const char* const* argv) {
    DiagnosticsRequest request = MakeDefaultDiagnosticsRequest();
    request.optInConfirmed = true;

    // An absent or empty "--out" keeps the default output folder.
    const std::string_view out = Core::GetOptionValue(argc, argv, "--out");
    if (!out.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = Trust::NormalizeAbsolutePath(std::filesystem::path(out), error);
        if (error) {
            std::cerr << "Diagnostics output path could not be made absolute: " << Core::FormatQuotedPath(out) << ".\n";
            return 1;
        }
        // "bundle.zip" names the archive (".zip" in exactly that case, after
        // at least one character); anything else names its folder.
        if (absolute.extension() == ".zip") {
            // For "/tmp/run/bundle.zip" the archive is that file, and its folder "/tmp/run" also
            // holds the "crash" folder.
            request.zipPath = absolute;
            request.outputDirectory = absolute.parent_path();
        } else {
            request.outputDirectory = absolute;
        }
    }

    // When logging fails to start, logDirectory stays empty and the bundle holds no logs.
    if (Core::InitializeLogging(Core::ProgramNames::kLauncherName)) {
        Core::LogInfo(Core::LogCategory::Launcher,
                      "Launcher diagnostics collection requested by explicit command-line opt-in.");
        // Flushed first so that this session's files already hold the line above when they are
        // collected.
        Core::FlushLogs();
        request.logDirectory = Core::GetLogSessionDirectory();
    }

    const DiagnosticsResult result = CollectDiagnostics(request);
    std::cout << FormatDiagnosticsSummary(result) << '\n'
              << "crash-report=" << Core::FormatQuotedPath(result.crashReportPath) << '\n';
    if (!result.crashFolderRefusal.empty()) {
        std::cout << result.crashFolderRefusal << '\n';
    }
    std::cout << result.message << '\n';

    // Logging is shut down only when it was started above.
    if (Core::IsLoggingInitialized()) {
        Core::ShutdownLogging();
    }
    return result.success ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
