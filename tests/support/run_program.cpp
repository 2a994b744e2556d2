/*
 * Starts a built program as a child with its standard input, output and error on pipes, feeds it
 * the configured input and collects both outputs and its exit status. RunProgram first builds argv
 * and an environment. The environment is the parent's, minus unset names and overridden names,
 * plus the set entries. It then starts the child with posix_spawn, or with fork and exec when an
 * account or a umask is asked for. A single poll loop drains both output pipes while writing the
 * input without blocking. It can also run a hook once while the child is stopped.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tests/support/drop_account.h"
#include "tests/support/test_paths.h"

extern char** environ;

namespace Gloamvale::Testing {
namespace {

// Copies the parent's environment, dropping each entry whose name matches a setEnv entry's name or
// is listed in unsetEnv, then appends setEnv in its order. Example: parent PATH=/bin and HOME=/h,
// setEnv {"HOME=/t"}, unsetEnv {"PATH"} gives only HOME=/t. An entry without '=' uses its whole
// text as its name.
std::vector<std::string> BuildEnvironment(const ProgramOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        const auto overridden = [&](const std::string& item) { return item.substr(0, item.find('=')) == name; };
        if (std::any_of(options.setEnv.begin(), options.setEnv.end(), overridden) ||
            std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end()) {
            continue;
        }
        env.push_back(text);
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

// The pointers point into the strings' own buffers, so the strings must outlive the result and
// stay unchanged; the trailing null ends the array as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// Example: "a\nb" gives {"a","b"}, "a\n" gives {"a"} because the loop stops once start reaches the
// end, "a\n\nb" gives {"a","","b"}, and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

std::filesystem::path BuiltProgram(const std::string& fileName) {
    return std::filesystem::path(std::string(kProgramDir)) / fileName;
}

std::filesystem::path NextBuildLauncher() {
    return std::filesystem::path(std::string(kProgramDir)).parent_path() / "tools" / "next" / "GloamvaleLauncher.exe";
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ProgramOptions& options) {
    ProgramRun run;
    // A child that exits without reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int outPipe[2], errPipe[2], inPipe[2];
    // Every pipe is close-on-exec, so the child keeps only the copies dup2 places on descriptors 0
    // to 2 (dup2 clears the flag), and no other write end reaches the child.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }

    // argv[0] is the program path unless argv0 overrides it; the given args follow it.
    std::vector<std::string> argvText{options.argv0.empty() ? program.string() : options.argv0};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv = Pointers(argvText);
    std::vector<std::string> envText = BuildEnvironment(options);
    std::vector<char*> envp = Pointers(envText);

    pid_t pid = -1;
    int spawned = 0;
    if (!options.account && !options.umask) {
        spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    } else {
        // posix_spawn can neither change the account nor the umask: a plain
        // fork that does only async-signal-safe calls before exec.
        pid = ::fork();
        // In the child, a failed account drop or chdir exits with 126 and a failed exec with 127;
        // the parent sees these as ordinary exit codes, not as a failure to start.
        if (pid == 0) {
            ::dup2(inPipe[0], STDIN_FILENO);
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            if (options.account &&
                !DropToAccount(options.account->uid, options.account->gid, std::nullopt, options.account->groups)) {
                ::_exit(126);
            }
            if (options.umask) {
                ::umask(*options.umask);
            }
            if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
                ::_exit(126);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        // fork reports its failure through errno, which is kept so the report below covers both
        // ways of starting.
        spawned = pid < 0 ? errno : 0;
    }
    // The parent closes the child's ends of the pipes; while its own write ends stayed open, the
    // output pipes would never reach end of file and the loop below would not end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(spawned);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::close(inPipe[1]);
        return run;
    }

    // Feed the input without blocking on a child that does not read it.
    std::size_t written = 0;
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    int inFd = inPipe[1];
    // With no input, standard input is closed at once so the child reads end of file; poll ignores
    // the negative descriptor left in fds[2].
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }

    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // Counts the output pipes not yet at end of file; the loop ends when both are, not when the
    // child exits.
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        fds[2].fd = inFd;
        // A program that may stop is looked at between short waits: stopped,
        // it writes nothing that would end the wait.
        const bool mayStop = options.whileStopped && !run.stopped;
        if (::poll(fds, 3, mayStop ? 20 : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        siginfo_t stop{};
        // With WNOHANG, waitid returns 0 and leaves si_pid at 0 when nothing has stopped, so
        // si_pid tells whether a stop happened; the hook runs only once because stopped then stays
        // true.
        if (mayStop && ::waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED | WNOHANG) == 0 && stop.si_pid == pid) {
            run.stopped = true;
            options.whileStopped();
            ::kill(pid, SIGCONT);
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also trigger a read, so a closed pipe reads 0 and is closed
            // here; a read error other than EINTR closes it too.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Writes as much of the rest as the nonblocking pipe takes; a failed write or reaching
            // the end closes the pipe so the child sees end of file.
            const ssize_t wrote = ::write(inFd, options.input.data() + written, options.input.size() - written);
            if (wrote > 0) {
                written += static_cast<std::size_t>(wrote);
            }
            if (wrote < 0 || written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) {
        ::close(inFd);
    }

    int status = 0;
    // The child is reaped only after both outputs ended; EINTR just retries the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace Gloamvale::Testing
