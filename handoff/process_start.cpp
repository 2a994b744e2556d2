/*
 * Starts a program for the suite. Any argument that fails UTF-8 conversion is refused first, then
 * Core::Os::SpawnProcess runs the program, and a waited start blocks until it gets the exit code.
 * The wait flag also decides whether the child gets its own session and is detached.
 */
#include "handoff/process_start.h"

#include "core/os/process.h"
#include "handoff/command_line_text.h"

namespace Gloamvale::Handoff {

BootstrapperProcessResult StartProcess(const BootstrapperProcessRequest& request) {
    BootstrapperProcessResult result;
    for (const std::string& argument : request.arguments) {
        // An empty argument converts to an empty string, so only a non-empty argument whose
        // conversion comes back empty is refused.
        if (!argument.empty() && Utf8ToWide(argument).empty()) {
            result.message = std::string(kArgumentNotUtf8Message);
            return result;
        }
    }
    const Core::Os::SpawnResult spawned = Core::Os::SpawnProcess({
        .executable = request.executable,
        .arguments = request.arguments,
        .workingDirectory = request.workingDirectory,
        .newSession = !request.waitForExit,
        .detach = !request.waitForExit && !request.callerReaps,
        .executableDescriptor = request.verifiedExecutableDescriptor,
    });
    if (spawned.pid <= 0) {
        result.message = Core::Os::SpawnFailureMessage(spawned.error);
        return result;
    }
    result.started = true;
    result.processId = static_cast<std::uint64_t>(spawned.pid);
    if (request.waitForExit) {
        // A start is marked exited even when its exit code cannot be obtained; the code is then
        // kExitCodeUnknown.
        result.exitCode = Core::Os::WaitForExitCode(spawned.pid).value_or(kExitCodeUnknown);
        result.exited = true;
    }
    result.message = std::string(kProcessStartedMessage);
    return result;
}

BootstrapperProcessResult LaunchProcess(const BootstrapperProcessRequest& request) { return StartProcess(request); }

}  // namespace Gloamvale::Handoff
