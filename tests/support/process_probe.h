#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

// The test program gloamvale_process_probe (tests/tools/process_probe.cpp):
// started by the code under test, it records how it was started.
namespace Gloamvale::Testing {

struct ProbeRecord {
    std::vector<std::string> argv;
    std::string cwd;
    std::string exe;  // /proc/self/exe of the probe
    std::vector<std::string> environment;
    std::vector<int> openDescriptors;  // above 2
    std::vector<int> blockedSignals;
    std::vector<int> ignoredSignals;
    bool sessionLeader = false;

    // The value of NAME in the recorded environment, if present.
    std::optional<std::string> Env(const std::string& name) const;
};

// build/tools/gloamvale_process_probe
std::filesystem::path ProcessProbeProgram();

// A tool built for tests: build/tools/<name>.
std::filesystem::path BuiltTool(const std::string& name);

// Copies the probe to `target` (creating its folder) as an executable, for
// tests that need it under a program's name or to sign or tamper with it.
void InstallProbeAs(const std::filesystem::path& target);

// Reads a record the probe wrote (it renames a complete file into place).
std::optional<ProbeRecord> ReadProbeRecord(const std::filesystem::path& path);

// For starts nobody waits for: reads the record once it exists.
std::optional<ProbeRecord> WaitForProbeRecord(const std::filesystem::path& path,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20));

// Children of this test process that have ended and wait to be reaped
// (zombies), from /proc.
std::vector<pid_t> ZombieChildren();

// Waits until at least `count` other processes hold the file at `path` open
// (from /proc/*/fd), for instance while they wait for a lock on it. False when
// fewer do after `limit`.
bool WaitUntilHeldOpenBy(std::size_t count, const std::filesystem::path& path,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// How a busy lock names its holder when that is this test program or a fork
// of it: " (<this program's file name>, process <pid>)".
std::string HolderOfThisProgram(pid_t pid);

// Polls /proc until process `pid` has ended: gone, or a zombie whatever its
// parent. False when it still runs after `limit`.
bool WaitUntilProcessEnded(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace Gloamvale::Testing
