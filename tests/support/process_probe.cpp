/*
 * Helpers for tests that look at processes through /proc and through the JSON record the probe
 * tool writes. The probe is found in the build's tools folder, copied where a test needs it, and
 * its record is read into a ProbeRecord, optionally after polling until the file exists. A private
 * reader takes each process's state and parent from /proc/<pid>/stat. The zombie listing and the
 * wait for a process to end both use it, while the holder count scans each process's fd links.
 */
#include "tests/support/process_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace Gloamvale::Testing {

std::optional<std::string> ProbeRecord::Env(const std::string& name) const {
    const std::string prefix = name + "=";
    for (const std::string& entry : environment) {
        // Compares only the first prefix.size() characters, so "PATH=" matches "PATH=/bin" but not
        // "PATHEXT=x". When a name repeats, the first entry wins.
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            return entry.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::filesystem::path BuiltTool(const std::string& name) {
    // Goes one folder up from kProgramDir, then into tools: a kProgramDir of build/tests gives
    // build/tools/<name>.
    return std::filesystem::path(std::string(kProgramDir)).parent_path() / "tools" / name;
}

std::filesystem::path ProcessProbeProgram() { return BuiltTool("gloamvale_process_probe"); }

void InstallProbeAs(const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(ProcessProbeProgram(), target, std::filesystem::copy_options::overwrite_existing);
    // Sets mode 0755 so any user can run the copy, whatever mode copy_file gave it.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
}

std::optional<ProbeRecord> ReadProbeRecord(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    // With exceptions off, malformed or truncated text parses to a discarded value, which is not
    // an object, so the read returns none instead of throwing.
    const nlohmann::json json = nlohmann::json::parse(ReadFile(path), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    ProbeRecord record;
    // json.value uses the default for a missing key, but it throws type_error when a present key
    // holds another type.
    record.argv = json.value("argv", std::vector<std::string>{});
    record.cwd = json.value("cwd", std::string{});
    record.exe = json.value("exe", std::string{});
    record.environment = json.value("environment", std::vector<std::string>{});
    record.openDescriptors = json.value("openDescriptors", std::vector<int>{});
    record.blockedSignals = json.value("blockedSignals", std::vector<int>{});
    record.ignoredSignals = json.value("ignoredSignals", std::vector<int>{});
    record.sessionLeader = json.value("sessionLeader", false);
    return record;
}

std::optional<ProbeRecord> WaitForProbeRecord(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    // The wait's result is not checked; a file still missing after the limit makes ReadProbeRecord
    // return none.
    EventuallyTrue([&] { return std::filesystem::exists(path); }, limit);
    return ReadProbeRecord(path);
}

namespace {

struct ProcStat {
    char state = '?';
    pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and
// parentheses, so the fields after it start after the last ')'.
// A process that ends while its file is read fails the read (ESRCH); it is
// then simply no longer there, so no stream that throws on a failed read.
std::optional<ProcStat> ReadProcStat(const std::string& pid) {
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A negative count means the last read failed, as when the process ended mid-read, and any
    // partial text is dropped.
    if (got < 0) {
        return std::nullopt;
    }
    // For "12 (a) b) S 1 ..." the last ')' is the one closing comm, leaving " S 1 ...".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    ProcStat stat;
    if (!(fields >> stat.state >> stat.parent)) {
        return std::nullopt;
    }
    return stat;
}

}  // namespace

std::vector<pid_t> ZombieChildren() {
    std::vector<pid_t> zombies;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; entries such as self or sys are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::optional<ProcStat> stat = ReadProcStat(name);
        // A zombie whose parent is this process is a child it has not yet reaped.
        if (stat && stat->state == 'Z' && stat->parent == ::getpid()) {
            zombies.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return zombies;
}

bool WaitUntilHeldOpenBy(std::size_t count, const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto holders = [&] {
        std::size_t found = 0;
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = process.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
                name == std::to_string(::getpid())) {
                continue;
            }
            std::error_code fdError;
            for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
                std::error_code linkError;
                // An unreadable link yields an empty path, which never equals `path`. The
                // comparison is lexical, so a relative or non-canonical `path` never matches. The
                // break counts a process once, however many of its descriptors point at the file.
                if (std::filesystem::read_symlink(fd.path(), linkError) == path) {
                    ++found;
                    break;
                }
            }
        }
        return found;
    };
    return EventuallyTrue([&] { return holders() >= count; }, limit);
}

bool WaitUntilProcessEnded(pid_t pid, std::chrono::milliseconds limit) {
    return EventuallyTrue(
        [&] {
            const std::optional<ProcStat> stat = ReadProcStat(std::to_string(pid));
            // Gone (no stat file), zombie or dead ('X') all count as ended, so an unreaped child
            // also ends the wait.
            return !stat || stat->state == 'Z' || stat->state == 'X';
        },
        limit);
}

std::string HolderOfThisProgram(pid_t pid) {
    // Pid 42 under a program named gv_tests gives " (gv_tests, process 42)".
    return " (" + std::filesystem::read_symlink("/proc/self/exe").filename().string() + ", process " +
           std::to_string(pid) + ")";
}

}  // namespace Gloamvale::Testing
