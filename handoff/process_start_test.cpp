/*
 * Runs the plain start against the probe program, which writes a record of its argv and session
 * state to the file named by GLOAMVALE_PROBE_RECORD. Each test reads that record to see what the
 * child actually got.
 */
#include "handoff/process_start.h"

#include <gtest/gtest.h>

#include "tests/support/env_guard.h"
#include "tests/support/process_probe.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

using Testing::ProcessProbeProgram;

class PlainStart : public ::testing::Test {
protected:
    // Every probe started by these tests writes its record into this test's own temporary folder.
    PlainStart() { env_.Set("GLOAMVALE_PROBE_RECORD", record_.string()); }

    Testing::TempDir dir_;
    // Declared after dir_ because members are initialized in declaration order, and this path is
    // built from dir_.
    std::filesystem::path record_ = dir_ / "record.json";
    Testing::EnvGuard env_;
};

TEST_F(PlainStart, AWaitedStartReportsTheExitCode) {
    env_.Set("GLOAMVALE_PROBE_EXIT", "42");
    const BootstrapperProcessResult result = LaunchProcess({
        .executable = ProcessProbeProgram(),
        .workingDirectory = dir_.path(),
        .arguments = {"C:\\Games\\", "", "Grüße \"quoted\""},
        .waitForExit = true,
    });
    EXPECT_TRUE(result.started);
    EXPECT_GT(result.processId, 0u);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 42u);
    EXPECT_EQ(result.message, "Verified process started.");
    const auto record = Testing::ReadProbeRecord(record_);
    ASSERT_TRUE(record);
    // argv[0] is the executable path, and the trailing backslash, the empty argument and the
    // quotes each arrive unchanged as one argument.
    EXPECT_EQ(record->argv, (std::vector<std::string>{ProcessProbeProgram().string(), "C:\\Games\\", "",
                                                      "Grüße \"quoted\""}));
    // A waited start stays in this process's session.
    EXPECT_FALSE(record->sessionLeader);
}

TEST_F(PlainStart, AStartNobodyWaitsForRunsInItsOwnSession) {
    const BootstrapperProcessResult result = StartProcess({.executable = ProcessProbeProgram(), .hideWindow = true});
    EXPECT_TRUE(result.started);
    EXPECT_GT(result.processId, 0u);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.exitCode, 0xFFFFFFFFu);
    // The probe is not waited for and runs alongside the test, so the test waits for the record
    // rather than reading it at once.
    const auto record = Testing::WaitForProbeRecord(record_);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->sessionLeader);
}

TEST_F(PlainStart, RefusalsStartNothing) {
    struct Case {
        const char* name;
        BootstrapperProcessRequest request;
        const char* message;
    };
    const Case cases[] = {
        {"argument not UTF-8",
         {.executable = ProcessProbeProgram(), .arguments = {"fine", "caf\xE9"}, .waitForExit = true},
         "A process argument could not be converted to UTF-16."},
        {"missing program", {.executable = dir_ / "GloamvaleClient.exe"}, "CreateProcessW failed with error 2."},
        {"folder as program", {.executable = dir_.path()}, "CreateProcessW failed with error 13."},
        {"missing working folder",
         {.executable = ProcessProbeProgram(), .workingDirectory = dir_ / "gone"},
         "CreateProcessW failed with error 2."},
    };
    for (const Case& c : cases) {
        const BootstrapperProcessResult result = StartProcess(c.request);
        EXPECT_FALSE(result.started) << c.name;
        EXPECT_EQ(result.processId, 0u) << c.name;
        EXPECT_FALSE(result.exited) << c.name;
        EXPECT_EQ(result.exitCode, 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
    // No record file means the probe ran in none of the cases, including the UTF-8 refusal that
    // stops before anything is spawned.
    EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace Gloamvale::Handoff
