#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The plain process start: every program of the suite that starts another
// one goes through here or through the verified start built on it.
namespace Gloamvale::Handoff {

struct BootstrapperProcessRequest {
    std::filesystem::path executable;  // made absolute against the current folder; argv[0]
    std::filesystem::path workingDirectory;  // empty: the caller's current folder
    std::vector<std::string> arguments;  // UTF-8, each passed as one argument
    bool waitForExit = false;
    bool hideWindow = false;  // a console-window choice; there is none to hide here
    // Set by the verified start while it calls its starter: the descriptor
    // through which the executable verified. The built-in start then runs
    // exactly that file and never looks the path up again. -1: the path.
    int verifiedExecutableDescriptor = -1;
    // A start not waited for here is detached from this process (it never
    // becomes its zombie), unless the caller waits for it by itself: then it
    // stays a child, and the caller reaps it.
    bool callerReaps = false;
};

inline constexpr std::uint32_t kExitCodeUnknown = 0xFFFFFFFFu;

struct BootstrapperProcessResult {
    bool started = false;
    std::uint64_t processId = 0;
    bool exited = false;
    std::uint32_t exitCode = kExitCodeUnknown;  // 128 + signal for a child killed by one
    std::string message;
};

// Replaces the built-in start (tests record requests instead); empty = StartProcess.
using BootstrapperProcessLauncher = std::function<BootstrapperProcessResult(const BootstrapperProcessRequest&)>;

inline constexpr std::string_view kProcessStartedMessage = "Verified process started.";
inline constexpr std::string_view kArgumentNotUtf8Message = "A process argument could not be converted to UTF-16.";

// Refuses any argument that is not valid UTF-8 before anything starts. A
// start that is not waited for gets a session of its own and is reaped by
// the system, not by this process; a waited one reports the exit code.
BootstrapperProcessResult StartProcess(const BootstrapperProcessRequest& request);

// The public name of StartProcess.
BootstrapperProcessResult LaunchProcess(const BootstrapperProcessRequest& request);

}  // namespace Gloamvale::Handoff
