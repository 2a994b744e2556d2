/*
 * Drives RunApplicationShell with captured stdout and stderr, inside a fresh temporary working
 * directory, to pin its exact output, its exit codes, and the log files the smoke creates.
 */
#include "core/app_shell.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "core/logging.h"
#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core {
namespace {

using Testing::CaptureOutput;

const ApplicationInfo kInfo{"GloamvaleLauncher", "Minimal Gloamvale launcher executable bootstrap shell.", "the note"};

struct ShellRun {
    int exitCode;
    std::string out;
    std::string err;
};

ShellRun RunShell(std::vector<const char*> argv) {
    CaptureOutput err(CaptureOutput::Stream::Stderr);
    CaptureOutput out(CaptureOutput::Stream::Stdout);
    // Both streams are captured only around this one call, and stdout is finished before stderr.
    const int code = RunApplicationShell(static_cast<int>(argv.size()), argv.data(), kInfo);
    std::string outText = out.Finish();
    return {code, outText, err.Finish()};
}

// This must equal FormatBuildIdentity's output exactly, followed by the newline that WriteLine
// adds.
const std::string kIdentity =
    "GloamvaleLauncher | 0.1.0-dev | Build 172 | Phase 0.11.22.1 | Config Dev | Channel dev\n";
const std::string kUsage = kIdentity +
                           "Usage: GloamvaleLauncher [--help] [--version] [--smoke]\n"
                           "Purpose: Minimal Gloamvale launcher executable bootstrap shell.\n"
                           "Note: the note\n";

// Logging is shut down before and after each test, so no session carries over between tests.
// `cwd_` is declared after `dir_`, so the directory exists before it becomes the working directory
// and `cwd_` is destroyed first. The smoke's relative "artifacts/logs" path therefore lands inside
// the temporary directory.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { ShutdownLogging(); }
    void TearDown() override { ShutdownLogging(); }
    Testing::TempDir dir_;
    Testing::ScopedCurrentDirectory cwd_{dir_.path()};
};

TEST_F(ShellTest, VersionAndUsageGoToStandardOutput) {
    struct Case {
        std::vector<const char*> argv;
        std::string out;
    } cases[] = {
        {{"prog", "--version"}, kIdentity},
        {{"prog"}, kUsage},
        {{"prog", "--help"}, kUsage},
        {{"prog", "--unknown", "--Version"}, kUsage},
    };
    for (const Case& c : cases) {
        const ShellRun run = RunShell(c.argv);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(ShellTest, SmokeWinsOverVersionAndReportsTheSession) {
    const ShellRun run = RunShell({"prog", "--version", "--smoke"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(IsLoggingInitialized());  // the smoke ends its session

    // The timestamp pattern is eight digits, six digits and three digits, joined by underscores.
    const std::string stamp = R"(\d{8}_\d{6}_\d{3})";
    const std::string folder = "artifacts/logs/GloamvaleLauncher/" + stamp + "/GloamvaleLauncher";
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("Log file: " + folder + "\\.log\n" + "JSONL log file: " + folder + "\\.jsonl\n" +
                            "In-memory log records: 3\n"
                            "GloamvaleLauncher smoke test passed\\.\n")))
        << run.out;
    // 16 is the length of "JSONL log file: ". The rest of the line is a path relative to the
    // temporary directory.
    const std::string jsonlPath = run.out.substr(run.out.find("JSONL log file: ") + 16);
    const std::string jsonl = Testing::ReadFile(dir_ / jsonlPath.substr(0, jsonlPath.find('\n')));
    EXPECT_NE(jsonl.find("GloamvaleLauncher smoke path touched the structured JSONL logging facade and in-memory "
                         "ring buffer."),
              std::string::npos);
}

TEST_F(ShellTest, SmokeFailsWithOneLineWhenLoggingCannotStart) {
    // A regular file named "artifacts" stops the log directory from being created, so
    // InitializeLogging fails.
    Testing::WriteFile(dir_ / "artifacts", "a file where the log root should be");
    const ShellRun run = RunShell({"prog", "--smoke"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "GloamvaleLauncher logging initialization failed.\n");
}

}  // namespace
}  // namespace Gloamvale::Core
