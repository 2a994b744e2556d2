// Every program answers the common shell under its own name and purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

// One built program: its file name, the name it prints in its identity line, usage and log paths,
// and the text expected after "Purpose: ".
struct Program {
    const char* file;
    const char* name;
    const char* purpose;
};

// Every ProgramShell test runs each of these four programs.
const Program kPrograms[] = {
    {"GloamvaleLauncher.exe", "GloamvaleLauncher", "Minimal Gloamvale launcher executable bootstrap shell."},
    {"GloamvaleUpdater.exe", "GloamvaleUpdater", "Lock-aware launcher/game updater."},
    {"GloamvaleBootstrapper.exe", "GloamvaleBootstrapper", "Verified launcher and updater bootstrapper."},
    {"GloamvaleSetup.exe", "GloamvaleSetup", "Per-user Gloamvale launcher installer and maintenance tool."},
};

// The expected identity line without its line feed. Callers append "\n" or further usage lines.
std::string ProgramIdentityLine(const char* name) {
    return std::string(name) + " | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev";
}

TEST(ProgramShell, VersionPrintsTheIdentityLine) {
    for (const Program& program : kPrograms) {
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--version"});
        EXPECT_EQ(run.exitCode, 0) << program.file;
        EXPECT_EQ(run.out, ProgramIdentityLine(program.name) + "\n");
    }
}

TEST(ProgramShell, UnknownOptionsPrintTheUsageBlock) {
    for (const Program& program : kPrograms) {
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--no-such-option"});
        // An unknown option is not an error: the program exits with 0 after printing usage.
        EXPECT_EQ(run.exitCode, 0) << program.file;
        const std::string head = ProgramIdentityLine(program.name) + "\nUsage: " + program.name +
                                 " [--help] [--version] [--smoke]\nPurpose: " + program.purpose + "\nNote: ";
        // Only the head through "Note: " is fixed. The rest must end with a line feed.
        EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
        EXPECT_EQ(run.out.back(), '\n');
    }
}

TEST(ProgramShell, SmokeWritesItsLogsBelowTheWorkingDirectory) {
    for (const Program& program : kPrograms) {
        const TempDir dir;
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--smoke"}, {.workingDirectory = dir.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The stamp folder is matched as eight digits, six digits and three digits joined by
        // underscores, because it comes from the time of the run.
        const std::string folder =
            std::string("artifacts/logs/") + program.name + R"(/\d{8}_\d{6}_\d{3}/)" + program.name;
        EXPECT_TRUE(std::regex_match(
            run.out, std::regex("Log file: " + folder + "\\.log\nJSONL log file: " + folder +
                                "\\.jsonl\nIn-memory log records: 3\n" + program.name + " smoke test passed\\.\n")))
            << run.out;
        // 16 is the length of "JSONL log file: ", so jsonl starts at the path, which runs to the
        // next line feed.
        const std::string jsonl = run.out.substr(run.out.find("JSONL log file: ") + 16);
        // The path is relative to the working folder, and the JSONL log there must not be empty.
        EXPECT_FALSE(ReadFile(dir / jsonl.substr(0, jsonl.find('\n'))).empty());
    }
}

// Another user made the log folders first and planted stamp folders whose log
// files link to a root-only file: every program logs to standard error only,
// says why, and appends nothing to that file.
TEST(ProgramShell, SmokeNeverLogsIntoLogFoldersAnotherUserOwns) {
    for (const Program& program : kPrograms) {
        const TempDir dir;
        const std::filesystem::path victim = dir / "root-only";
        WriteFile(victim, "secret");
        ::chmod(victim.c_str(), 0600);
        const std::filesystem::path logs = dir / "artifacts" / "logs";
        std::filesystem::create_directories(logs / program.name);
        // Four stamp folders, for milliseconds 0, 250, 500 and 750, each holding a log-named link
        // to the root-only file.
        for (int ms = 0; ms < 1000; ms += 250) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "20260314_093015_%03d", ms);
            std::filesystem::create_directory(logs / program.name / stamp);
            std::filesystem::create_symlink(victim, logs / program.name / stamp / (std::string(program.name) + ".log"));
        }
        ::chmod(logs.c_str(), 0777);
        // GiveToOtherUser succeeds only when run as root, so the case is skipped otherwise.
        if (!GiveToOtherUser(logs)) {
            GTEST_SKIP() << "giving a folder to another user needs root";
        }

        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--smoke"}, {.workingDirectory = dir.path()});
        EXPECT_EQ(run.exitCode, 0) << program.file << ": " << run.err;
        // No log file lines are printed, only the in-memory count and the pass line.
        EXPECT_EQ(run.out, "In-memory log records: 3\n" + std::string(program.name) + " smoke test passed.\n");
        EXPECT_EQ(run.err.rfind("Logging to standard error only: log folder \"artifacts/logs\" belongs to another "
                                "account (nobody).\n",
                                0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find("smoke path touched the structured JSONL logging facade"), std::string::npos);
        EXPECT_EQ(ReadFile(victim), "secret") << program.file;
        // Eight entries are the four stamp folders and their four links, so the program created
        // nothing in the planted folder.
        EXPECT_EQ(ListTree(logs / program.name).size(), 8u) << program.file;
    }
}

TEST(ProgramShell, SmokeFailsWhenTheLogRootIsAFile) {
    const TempDir dir;
    // A file named artifacts stands where the log root folder would be created.
    WriteFile(dir / "artifacts", "");
    const ProgramRun run =
        RunProgram(BuiltProgram("GloamvaleUpdater.exe"), {"--smoke"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // Logging setup fails, so the program prints only this line to standard error and exits with
    // 1.
    EXPECT_EQ(run.err, "GloamvaleUpdater logging initialization failed.\n");
}

}  // namespace
}  // namespace Gloamvale::Testing
