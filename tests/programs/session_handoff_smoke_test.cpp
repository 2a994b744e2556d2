// "--session-handoff-smoke" run as a user runs it, with the per-user folders
// pinned to a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

namespace fs = std::filesystem;

// Descriptor line printed first on both the success and the failure run; each test prepends it to
// its expected output, so only the result line differs between them.
const std::string kDescriptor =
    "LauncherSessionHandoff[handoff=yes, owner-private=yes, argv-payload=no, access-token=blocked, "
    "refresh-token=blocked, verified-client-launch=yes, server-validation=no, client-consumption=no, "
    "token='Session handoff validated']\n";

TEST(SessionHandoffSmoke, MintsAndRemovesItsFileInAPrivateFolder) {
    const TempDir home;
    // LOCALAPPDATA points at home/local, so the program creates Gloamvale/SessionHandoff inside
    // the temporary folder; the working directory is the temporary folder too.
    const ProgramRun run = RunProgram(BuiltProgram("GloamvaleLauncher.exe"), {"--session-handoff-smoke"},
                                      {.workingDirectory = home.path(),
                                       .setEnv = {"LOCALAPPDATA=" + (home / "local").string()}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // All of stdout is compared exactly: the descriptor, the result line, then the token text on
    // its own line.
    EXPECT_EQ(run.out, kDescriptor +
                           "LauncherSessionHandoffResult[success=yes, status=handoff-ready, payload-written=yes, "
                           "owner-private=yes, argv-payload=no, access-token=absent, refresh-token=absent, "
                           "client-signature=not-run, client-launch=not-started, token='Session handoff validated']\n"
                           "Session handoff validated\n");
    const fs::path folder = home / "local" / "Gloamvale" / "SessionHandoff";
    // An empty folder after exit, together with payload-written=yes, shows the file was written
    // and then removed.
    EXPECT_TRUE(fs::is_empty(folder));
    struct stat info {};
    // lstat, not stat, so a symlink here would be reported as a link rather than as its target.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits; 0700 means owner-only access with no special bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(SessionHandoffSmoke, AFolderThatCannotBeWrittenFailsWithTheSameThreeLines) {
    const TempDir home;
    // The folder's place is taken by a symlink: refused, never followed.
    fs::create_directories(home / "local" / "Gloamvale");
    fs::create_directory(home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", home / "local" / "Gloamvale" / "SessionHandoff");
    const ProgramRun run = RunProgram(BuiltProgram("GloamvaleLauncher.exe"), {"--session-handoff-smoke"},
                                      {.workingDirectory = home.path(),
                                       .setEnv = {"LOCALAPPDATA=" + (home / "local").string()}});
    EXPECT_EQ(run.exitCode, 1);
    // Failure keeps the same three-line shape; only the result line changes, to success=no with
    // status payload-write-failed.
    EXPECT_EQ(run.out, kDescriptor +
                           "LauncherSessionHandoffResult[success=no, status=payload-write-failed, payload-written=no, "
                           "owner-private=no, argv-payload=no, access-token=absent, refresh-token=absent, "
                           "client-signature=not-run, client-launch=not-started, token='Session handoff validated']\n"
                           "Session handoff validated\n");
    // An empty target shows nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
}

}  // namespace
}  // namespace Gloamvale::Testing
