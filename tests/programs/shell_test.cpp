// Every program answers the common shell under its own name and purpose.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

struct Program {
    const char* file;
    const char* name;
    const char* purpose;
};

const Program kPrograms[] = {
    {"GloamvaleLauncher.exe", "GloamvaleLauncher", "Minimal Gloamvale launcher executable bootstrap shell."},
    {"GloamvaleUpdater.exe", "GloamvaleUpdater", "Lock-aware launcher/game updater."},
    {"GloamvaleBootstrapper.exe", "GloamvaleBootstrapper", "Verified launcher and updater bootstrapper."},
    {"GloamvaleSetup.exe", "GloamvaleSetup", "Per-user Gloamvale launcher installer and maintenance tool."},
};

std::string Identity(const char* name) {
    return std::string(name) + " | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev";
}

TEST(ProgramShell, VersionPrintsTheIdentityLine) {
    for (const Program& program : kPrograms) {
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--version"});
        EXPECT_EQ(run.exitCode, 0) << program.file;
        EXPECT_EQ(run.out, Identity(program.name) + "\n");
    }
}

TEST(ProgramShell, UnknownOptionsPrintTheUsageBlock) {
    for (const Program& program : kPrograms) {
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--no-such-option"});
        EXPECT_EQ(run.exitCode, 0) << program.file;
        const std::string head = Identity(program.name) + "\nUsage: " + program.name +
                                 " [--help] [--version] [--smoke]\nPurpose: " + program.purpose + "\nNote: ";
        EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
        EXPECT_EQ(run.out.back(), '\n');
    }
}

TEST(ProgramShell, SmokeWritesItsLogsBelowTheWorkingDirectory) {
    for (const Program& program : kPrograms) {
        const TempDir dir;
        const ProgramRun run = RunProgram(BuiltProgram(program.file), {"--smoke"}, {.workingDirectory = dir.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string folder =
            std::string("artifacts/logs/") + program.name + R"(/\d{8}_\d{6}_\d{3}/)" + program.name;
        EXPECT_TRUE(std::regex_match(
            run.out, std::regex("Log file: " + folder + "\\.log\nJSONL log file: " + folder +
                                "\\.jsonl\nIn-memory log records: 3\n" + program.name + " smoke test passed\\.\n")))
            << run.out;
        const std::string jsonl = run.out.substr(run.out.find("JSONL log file: ") + 16);
        EXPECT_FALSE(ReadFile(dir / jsonl.substr(0, jsonl.find('\n'))).empty());
    }
}

TEST(ProgramShell, SmokeFailsWhenTheLogRootIsAFile) {
    const TempDir dir;
    WriteFile(dir / "artifacts", "");
    const ProgramRun run =
        RunProgram(BuiltProgram("GloamvaleUpdater.exe"), {"--smoke"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "GloamvaleUpdater logging initialization failed.\n");
}

}  // namespace
}  // namespace Gloamvale::Testing
