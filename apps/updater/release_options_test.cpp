/*
 * Checks ParseTargetReleaseOptions through a helper that builds a real argv from strings and
 * presets a target PID of 99, so each row can show which fields the parser wrote. One table pins
 * the number rules, the defaults (a 30000 ms timeout and a 100 ms poll) and the fields a failed
 * parse leaves written. Another pins how a lock file option is made absolute and kept at most
 * once.
 */
#include "apps/updater/release_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Updater {
namespace {

namespace fs = std::filesystem;

struct Parsed {
    bool ok = false;
    Handoff::TargetReleaseRequest request;
};

Parsed Parse(std::vector<std::string> args) {
    // argv[0] is the program name, so the strings passed in are only options, as on a real command
    // line.
    args.insert(args.begin(), "GloamvaleUpdater.exe");
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        // The pointers stay valid because args outlives the parse call below.
        argv.push_back(arg.c_str());
    }
    Parsed parsed;
    parsed.request.targetPid = 99;  // a caller's default, kept unless the command line gives one
    parsed.ok = ParseTargetReleaseOptions(static_cast<int>(argv.size()), argv.data(), parsed.request);
    return parsed;
}

// The PID takes values past 32 bits (4294967296), while the timeout refuses them and the poll tops
// out at 4294967295. Leading zeros pass, but a sign, a suffix or hex fails the whole parse.
TEST(ParseTargetReleaseOptions, NumbersTable) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::uint64_t pid;
        std::uint32_t timeoutMs;
        std::uint32_t pollMs;
    } cases[] = {
        {{}, true, 99, 30000, 100},
        {{"--target-pid", "0012", "--timeout-ms", "0", "--poll-ms", "0"}, true, 12, 0, 0},
        {{"--target-pid", "4294967296"}, true, 4294967296ull, 30000, 100},
        {{"--timeout-ms", "4294967296"}, false, 99, 30000, 100},
        {{"--poll-ms", "4294967295"}, true, 99, 30000, 4294967295u},
        {{"--target-pid", "-1"}, false, 99, 30000, 100},
        {{"--timeout-ms", "+5"}, false, 99, 30000, 100},
        {{"--poll-ms", "5ms"}, false, 99, 30000, 100},
        {{"--target-pid", "0x10"}, false, 99, 30000, 100},
        // The fields before the first bad number keep what they got.
        {{"--target-pid", "7", "--timeout-ms", "soon", "--poll-ms", "5"}, false, 7, 30000, 100},
        {{"--target-pid", "7", "--timeout-ms", "500", "--poll-ms", "-5"}, false, 7, 500, 100},
        // An empty value, or an option that stands last, keeps the default.
        {{"--target-pid", "", "--timeout-ms", "500"}, true, 99, 500, 100},
        {{"--timeout-ms", "500", "--poll-ms"}, true, 99, 500, 100},
        // Only the first occurrence counts.
        {{"--poll-ms", "5", "--poll-ms", "6"}, true, 99, 30000, 5},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) {
            // Joins the row's options so a failing row names itself in the trace.
            line += arg + ' ';
        }
        SCOPED_TRACE(line);
        const Parsed parsed = Parse(c.args);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.request.targetPid, c.pid);
        EXPECT_EQ(parsed.request.timeoutMs, c.timeoutMs);
        EXPECT_EQ(parsed.request.pollMs, c.pollMs);
    }
}

TEST(ParseTargetReleaseOptions, AtMostOneLockFileMadeAbsolute) {
    Testing::TempDir dir;
    // Relative lock files resolve against the current folder, so the test fixes that folder to the
    // temp folder for its scope.
    Testing::ScopedCurrentDirectory inDir(dir.path());
    const fs::path here = fs::current_path();
    const struct {
        std::vector<std::string> args;
        std::vector<fs::path> lockFiles;
    } cases[] = {
        {{"--lock-file", "GloamvaleLauncher.exe"}, {here / "GloamvaleLauncher.exe"}},
        {{"--lock-file", "./bin/../GloamvaleLauncher.exe"}, {here / "GloamvaleLauncher.exe"}},
        {{"--lock-file", "/opt/a/GloamvaleLauncher.exe", "--lock-file", "/opt/b/x.exe"},
         {"/opt/a/GloamvaleLauncher.exe"}},
        {{"--lock-file"}, {}},
        {{"--lock-file", ""}, {}},
        {{"--lock-file", "a.exe", "--target-pid", "x"}, {}},
    };
    // The last row shows that a bad number leaves no lock file, even one that stood before it on
    // the line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        EXPECT_EQ(Parse(c.args).request.lockFiles, c.lockFiles);
    }
}

}  // namespace
}  // namespace Gloamvale::Updater
