#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Gloamvale::Testing {

struct ProgramRun {
    int exitCode = -1;  // 128 + signal when the program died by a signal
    std::string out;
    std::string err;
    bool stopped = false;  // it stopped, and ProgramOptions::whileStopped ran
};

struct ProgramOptions {
    std::filesystem::path workingDirectory;  // empty: the current folder
    std::vector<std::string> setEnv;         // "NAME=VALUE" entries laid over the environment
    std::vector<std::string> unsetEnv;       // names removed from the environment
    std::string input;                       // written to standard input, which is then closed
    std::string argv0;                       // the program's argv[0]; empty: its path
    // Another account to run as (user and group id, and the supplementary
    // groups it is a member of; only root may), and the umask to run with.
    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };
    std::optional<Account> account;
    std::optional<mode_t> umask;
    // Runs, while the program is stopped, the first time it stops (a step
    // hook of a test build may stop it, SIGSTOP, at a fixed point of a run);
    // the program then goes on (SIGCONT). `stopped` tells it did.
    std::function<void()> whileStopped;
};

// Runs a program to its end and collects its exit code and both outputs.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ProgramOptions& options = {});

// Path of one of the built programs ("GloamvaleLauncher.exe", ...).
std::filesystem::path BuiltProgram(const std::string& fileName);
// The launcher of the next build (173), built from the same sources.
std::filesystem::path NextBuildLauncher();

// The lines of a program's output, without their line feeds; a last line
// without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace Gloamvale::Testing
