/*
 * Sends a program's command line to one of three outputs: the logging smoke, the identity line or
 * the usage block. RunApplicationShell checks "--smoke" before "--version", so the smoke wins when
 * both are given. Everything goes to stdout except the logging-failure line, which goes to stderr,
 * and each path flushes its stream before returning. The smoke opens a logging session, logs one
 * line, reports the session's files and record count, and then shuts the session down.
 */
#include "core/app_shell.h"

#include <cstdio>
#include <string>

#include "core/arguments.h"
#include "core/build_identity.h"
#include "core/logging.h"

namespace Gloamvale::Core {
namespace {

// Writes by size rather than as a C string, so a string_view that is not NUL-terminated is written
// correctly.
void WriteLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// Reserving first makes each join a single allocation.
std::string Join(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

}  // namespace

int RunApplicationShell(int argc, const char* const* argv, const ApplicationInfo& info) {
    if (HasArgument(argc, argv, "--smoke")) {
        return RunLoggingSmoke(info);
    }
    if (HasArgument(argc, argv, "--version")) {
        PrintVersion(info);
        return 0;
    }
    // "--help", unknown arguments and no arguments all land here, and still exit 0.
    PrintUsage(info);
    return 0;
}

void PrintVersion(const ApplicationInfo& info) {
    WriteLine(stdout, FormatBuildIdentity(info.name));
    std::fflush(stdout);
}

void PrintUsage(const ApplicationInfo& info) {
    WriteLine(stdout, FormatBuildIdentity(info.name));
    WriteLine(stdout, Join(Join("Usage: ", info.name), " [--help] [--version] [--smoke]"));
    WriteLine(stdout, Join("Purpose: ", info.purpose));
    WriteLine(stdout, Join("Note: ", info.note));
    std::fflush(stdout);
}

int RunLoggingSmoke(const ApplicationInfo& info) {
    if (!InitializeLogging(info.name)) {
        WriteLine(stderr, Join(info.name, " logging initialization failed."));
        std::fflush(stderr);
        // The exit code is 1, and nothing has been written to stdout.
        return 1;
    }
    LogInfo(LogCategory::Core,
            Join(info.name, " smoke path touched the structured JSONL logging facade and in-memory ring buffer."));
    // The paths and the count are captured while the session is still live, before FlushLogs and
    // ShutdownLogging.
    const std::string logFile = GetLogFilePath().string();
    const std::string jsonlFile = GetJsonlLogFilePath().string();
    const std::uint64_t records = GetInMemoryLogRecordCount();
    FlushLogs();

    // A line is left out when its path is empty.
    if (!logFile.empty()) {
        WriteLine(stdout, Join("Log file: ", logFile));
    }
    if (!jsonlFile.empty()) {
        WriteLine(stdout, Join("JSONL log file: ", jsonlFile));
    }
    WriteLine(stdout, "In-memory log records: " + std::to_string(records));
    WriteLine(stdout, Join(info.name, " smoke test passed."));
    std::fflush(stdout);
    ShutdownLogging();
    return 0;
}

}  // namespace Gloamvale::Core
