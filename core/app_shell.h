#pragma once

#include <string_view>

namespace Gloamvale::Core {

// What a program hands to the common shell. The texts must stay valid while
// the shell runs.
struct ApplicationInfo {
    std::string_view name;
    std::string_view purpose;  // one sentence, with its own closing period
    std::string_view note;
};

// "--smoke" runs the logging smoke, "--version" prints the identity line,
// anything else prints the usage block. Returns the exit code.
int RunApplicationShell(int argc, const char* const* argv, const ApplicationInfo& info);

void PrintVersion(const ApplicationInfo& info);
void PrintUsage(const ApplicationInfo& info);
int RunLoggingSmoke(const ApplicationInfo& info);

}  // namespace Gloamvale::Core
