/*
 * Starts another program and reports its pid or an errno value, in one of three ways. A plain path
 * is started with posix_spawn. A program given by descriptor is started with fork and fexecve. A
 * detached program is started by a double fork. In the fork paths a close-on-exec pipe carries an
 * exec failure back: on success the exec closes the child's write end and the parent reads end of
 * file, while on failure the child writes errno. WaitForExitCode then collects a non-detached
 * child, and SpawnFailureMessage turns an errno value into text.
 */
#include "core/os/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

// This is passed as envp, so every started program inherits this process's current environment.
extern char** environ;

namespace Gloamvale::Core::Os {
namespace {

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// argv[0] is the executable's own path, as a Windows command line starts with it.
struct ArgumentVector {
    std::vector<std::string> texts;
    std::vector<char*> pointers;

    ArgumentVector(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
        texts.reserve(arguments.size() + 1);
        texts.push_back(executable.string());
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        // Pointers are taken only once texts is complete, because growing the vector could move
        // the strings and leave earlier pointers dangling.
        for (std::string& text : texts) {
            pointers.push_back(text.data());
        }
        // exec and posix_spawn both expect argv to end with a null pointer.
        pointers.push_back(nullptr);
    }
};

// A C string that would cut a text at an embedded NUL must not start anything.
bool IsPassable(const SpawnRequest& request, const std::filesystem::path& executable) {
    if (HasNul(executable.native()) || HasNul(request.workingDirectory.native())) {
        return false;
    }
    for (const std::string& argument : request.arguments) {
        if (HasNul(argument)) {
            return false;
        }
    }
    return true;
}

SpawnResult SpawnPath(const SpawnRequest& request, ArgumentVector& argv, const std::filesystem::path& executable) {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);

    // With an empty mask and every signal set to default, the program starts with nothing blocked
    // and no handler inherited from this process.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setflags(&attributes, flags);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (!request.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    SpawnResult result;
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno.
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        result.error = error;
    } else {
        result.pid = pid;
    }
    return result;
}

bool StartsWithShebang(int fd) {
    char head[2] = {};
    ssize_t got = -1;
    do {
        // pread reads at offset 0 without moving the descriptor's file offset. "#!/bin/sh" yields
        // true, while a one-byte file gives got == 1 and so false.
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    return got == 2 && head[0] == '#' && head[1] == '!';
}

void WriteAll(int fd, const void* bytes, std::size_t size) {
    while (::write(fd, bytes, size) < 0 && errno == EINTR) {
    }
}

// Status 127 is what the intermediate or the caller sees if it waits; the errno written to the
// pipe is what the caller reports.
[[noreturn]] void WriteErrorAndExit(int pipeFd, int error) {
    WriteAll(pipeFd, &error, sizeof error);
    ::_exit(127);
}

// One int from a pipe; false at end of file.
bool ReadInt(int fd, int& value) {
    ssize_t got = -1;
    do {
        got = ::read(fd, &value, sizeof value);
    } while (got < 0 && errno == EINTR);
    // A read of 0 at end of file, or a partial int, both count as false.
    return got == static_cast<ssize_t>(sizeof value);
}

void ReapNow(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// What the forked child runs: the path, or the open file behind a descriptor.
struct ExecTarget {
    const char* path = nullptr;
    int descriptor = -1;
    bool keepForInterpreter = false;  // a "#!" script reads itself through /dev/fd/N
    // This is computed in the parent because the child may only make async-signal-safe calls. It
    // bounds the fallback loop that marks descriptors close-on-exec.
    unsigned int descriptorLimit = 0;
};

ExecTarget TargetOf(const SpawnRequest& request, const std::filesystem::path& executable) {
    ExecTarget target;
    if (request.executableDescriptor >= 0) {
        target.descriptor = request.executableDescriptor;
        target.keepForInterpreter = StartsWithShebang(request.executableDescriptor);
    } else {
        target.path = executable.c_str();
    }
    struct rlimit limit {};
    // A soft limit of 1024 gives 1024. An unlimited soft limit, one of 1048576 or more, or a
    // failed getrlimit gives 1048576.
    target.descriptorLimit =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1048576
            ? static_cast<unsigned int>(limit.rlim_cur)
            : 1048576U;
    return target;
}

// Runs between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const SpawnRequest& request, const ExecTarget& target, char* const* argv, char* const* envp,
                            int errorPipe) {
    // Signals are still blocked here, inherited from SignalsBlocked, so no handler copied from the
    // parent can run before it is reset.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);  // fails harmlessly for KILL, STOP and libc's own
    }
    if (request.newSession && ::setsid() < 0) {
        WriteErrorAndExit(errorPipe, errno);
    }
    if (!request.workingDirectory.empty() && ::chdir(request.workingDirectory.c_str()) != 0) {
        WriteErrorAndExit(errorPipe, errno);
    }
    // Marking instead of closing keeps the error pipe usable until the exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // This loop runs only when close_range fails, for example on a kernel without it. It marks
        // each descriptor up to the precomputed limit instead.
        for (unsigned int fd = STDERR_FILENO + 1; fd < target.descriptorLimit; ++fd) {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    if (target.keepForInterpreter && ::fcntl(target.descriptor, F_SETFD, 0) != 0) {
        WriteErrorAndExit(errorPipe, errno);
    }
    // Signals are unblocked only after every handler is default, so a pending signal gets its
    // default action rather than a handler of the parent's.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (target.descriptor >= 0) {
        ::fexecve(target.descriptor, argv, envp);
    } else {
        ::execve(target.path, argv, envp);
    }
    // This is reached only when the exec returned, that is, when it failed.
    WriteErrorAndExit(errorPipe, errno);
}

// Signals stay blocked across fork so that no handler of this process runs
// in a child before the child has reset them.
class SignalsBlocked {
public:
    // This blocks every signal in the calling thread and saves the previous mask, which the
    // destructor restores once the fork is done.
    SignalsBlocked() {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// A child of this process that execs the target; the caller reaps it.
SpawnResult SpawnChild(const SpawnRequest& request, ArgumentVector& argv, const ExecTarget& target) {
    SpawnResult result;
    int errorPipe[2];
    // O_CLOEXEC lets a successful exec close the child's write end, which is how the parent's read
    // below ends with end of file.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    pid_t pid = -1;
    int forkError = 0;
    {
        const SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) {
            ::close(errorPipe[0]);
            ExecChild(request, target, argv.pointers.data(), environ, errorPipe[1]);
        }
        // errno is saved before the destructor's pthread_sigmask runs.
        forkError = errno;
    }
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        result.error = forkError;
        return result;
    }

    int childError = 0;
    // This blocks until the child has either exec'd (end of file) or written an errno. The
    // parent's own write end is already closed, so the read cannot wait on it.
    const bool execFailed = ReadInt(errorPipe[0], childError);
    ::close(errorPipe[0]);
    if (execFailed) {
        // The exec failed: the child has nothing left to do but end.
        ReapNow(pid);
        // An errno of 0 is mapped to ENOEXEC so that a failure is never reported as success.
        result.error = childError != 0 ? childError : ENOEXEC;
        return result;
    }
    result.pid = pid;
    return result;
}

// The target runs as a grandchild: the intermediate child forks it, reports
// its pid and ends at once, and is reaped here. The program is then adopted
// by the system's reaper, which collects it when it ends.
SpawnResult SpawnDetached(const SpawnRequest& request, ArgumentVector& argv, const ExecTarget& target) {
    SpawnResult result;
    int errorPipe[2];
    int pidPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return result;
    }
    pid_t intermediate = -1;
    int forkError = 0;
    {
        const SignalsBlocked blocked;
        intermediate = ::fork();
        if (intermediate == 0) {
            ::close(errorPipe[0]);
            ::close(pidPipe[0]);
            // _Fork: no fork handlers, which may take locks another thread of
            // the parent held at the first fork.
            const pid_t program = ::_Fork();
            if (program == 0) {
                ExecChild(request, target, argv.pointers.data(), environ, errorPipe[1]);
            }
            // The pid and the _Fork errno go to the parent as two ints, read back in the same
            // order below.
            const int report[2] = {static_cast<int>(program), program < 0 ? errno : 0};
            WriteAll(pidPipe[1], report, sizeof report);
            ::_exit(0);
        }
        forkError = errno;
    }
    ::close(errorPipe[1]);
    ::close(pidPipe[1]);
    if (intermediate < 0) {
        ::close(errorPipe[0]);
        ::close(pidPipe[0]);
        result.error = forkError;
        return result;
    }
    // The intermediate is reaped at once, so it leaves no zombie, and the grandchild is orphaned.
    ReapNow(intermediate);

    int program = -1;
    int programForkError = 0;
    const bool reported = ReadInt(pidPipe[0], program) && ReadInt(pidPipe[0], programForkError);
    ::close(pidPipe[0]);
    if (!reported || program <= 0) {
        ::close(errorPipe[0]);
        // If the intermediate ended before writing both ints, reported is false and ECHILD is
        // returned.
        result.error = reported && programForkError != 0 ? programForkError : ECHILD;
        return result;
    }
    int childError = 0;
    // Only the grandchild still holds the write end, because the intermediate's copy closed at its
    // _exit. So this read waits for the grandchild's exec.
    const bool execFailed = ReadInt(errorPipe[0], childError);
    ::close(errorPipe[0]);
    if (execFailed) {
        // The failed grandchild is not this process's child, so it is not reaped here.
        result.error = childError != 0 ? childError : ENOEXEC;
        return result;
    }
    result.pid = program;
    return result;
}

}  // namespace

SpawnResult SpawnProcess(const SpawnRequest& request) {
    SpawnResult result;
    std::error_code error;
    std::filesystem::path executable = request.executable;
    // A relative path is made absolute because the child changes to workingDirectory before it
    // execs, and the path would otherwise resolve against that folder.
    if (!executable.empty() && executable.is_relative()) {
        executable = std::filesystem::absolute(executable, error);
        if (error) {
            result.error = error.value();
            return result;
        }
    }
    // A request with neither a path nor a descriptor has nothing to run.
    if (executable.empty() && request.executableDescriptor < 0) {
        result.error = ENOENT;
        return result;
    }
    if (!IsPassable(request, executable)) {
        result.error = EINVAL;
        return result;
    }
    ArgumentVector argv(executable, request.arguments);
    if (request.detach) {
        return SpawnDetached(request, argv, TargetOf(request, executable));
    }
    // posix_spawn needs a path. A descriptor, or detaching, takes the fork paths.
    return request.executableDescriptor >= 0 ? SpawnChild(request, argv, TargetOf(request, executable))
                                             : SpawnPath(request, argv, executable);
}

std::optional<std::uint32_t> WaitForExitCode(pid_t pid) {
    // waitpid with 0 or -1 would wait for any child, so these values return nothing instead.
    if (pid <= 0) {
        return std::nullopt;
    }
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            break;
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        // A program killed by SIGKILL (9) gives 128 + 9 = 137.
        return static_cast<std::uint32_t>(128 + WTERMSIG(status));
    }
    return std::nullopt;
}

std::string SpawnFailureMessage(int error) {
    // An error of 2 yields the prefix followed by "2.".
    return std::string(kSpawnFailurePrefix) + std::to_string(error) + ".";
}

}  // namespace Gloamvale::Core::Os
