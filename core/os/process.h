#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting and waiting for child processes. The child gets the caller's
// environment, its own working folder, only standard input, output and error
// (every other descriptor is closed), default signal dispositions and an
// empty signal mask: the game network ignores SIGPIPE in this process, and a
// started program must not inherit that.
namespace Gloamvale::Core::Os {

struct SpawnRequest {
    // Made absolute against the caller's current folder before the child
    // changes its folder; it is also the child's argv[0].
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // argv[1..], each passed as it is
    std::filesystem::path workingDirectory;  // empty: the caller's current folder
    bool newSession = false;  // setsid(): the child outlives the caller's terminal and group
    // Nobody here waits for the program: it starts through an intermediate
    // process that ends (and is reaped) at once, so the program is not a
    // child of this process and never lingers as its zombie. The reported pid
    // is the program's own; it cannot be waited for with WaitForExitCode.
    bool detach = false;
    // Not negative: start this open regular file instead of looking the path
    // up again, so that exactly the file behind the descriptor runs, even
    // when the path has been replaced meanwhile. A "#!" script keeps the
    // descriptor open across the start (its interpreter reads /dev/fd/N);
    // any other program gets it closed.
    int executableDescriptor = -1;
};

struct SpawnResult {
    pid_t pid = -1;  // the child, when it started
    int error = 0;   // errno of a failed start (also from the child's exec)
};

SpawnResult SpawnProcess(const SpawnRequest& request);

// Waits without a time limit for a child started here to end and reaps it.
// The exit status, or 128 + the signal for a child killed by a signal;
// nothing when it cannot be waited for.
std::optional<std::uint32_t> WaitForExitCode(pid_t pid);

// The message of a failed start, in the shape the suite has always reported:
// "CreateProcessW failed with error <errno>.".
inline constexpr std::string_view kSpawnFailurePrefix = "CreateProcessW failed with error ";
std::string SpawnFailureMessage(int error);

}  // namespace Gloamvale::Core::Os
