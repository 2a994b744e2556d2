// "--install-state" run as a user runs it, with the per-user folders pinned
// to a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Testing {
namespace {

// Its manifestVersion 1 and buildNumber "180" match the "manifest_v1_build180" part of the
// snapshot name that ManifestFileIsRecordedIntoTheState expects. That test also checks the
// snapshot holds exactly these bytes.
const std::string kManifest =
    R"({"schemaVersion": 1, "manifestVersion": 1, "channel": "dev", "generatedAtUtc": "2026-12-01T00:00:00Z",)"
    R"( "productVersion": "0.1.0-dev", "buildNumber": "180", "minimumLauncherManifestVersion": 1, "packages": [],)"
    R"( "rollback": {"previousManifestVersion": 1, "previousBuildNumber": "172", "rollbackAllowed": false,)"
    R"( "notes": ""}})";

// The first output line when a run writes a new state file. kLoaded below differs only in
// "loaded", which a run prints when it reads an existing one.
const std::string kSaved =
    "Local install state: saved (launcher-build=172, game-build=172, channel=dev, files=0, issues=0). Local install "
    "state validated";
const std::string kLoaded =
    "Local install state: loaded (launcher-build=172, game-build=172, channel=dev, files=0, issues=0). Local install "
    "state validated";

// The text as a regular expression that matches only itself.
std::string Escaped(const std::string& text) {
    // Puts a backslash before each regex metacharacter; "$&" is the whole match. For example,
    // "(x=1)." becomes "\(x=1\)\.", so a fixed line can sit inside a larger pattern.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Each test gets its own temporary home, so state files never carry over between tests.
class InstallStateCommandTest : public ::testing::Test {
protected:
    // Declared before the paths built from it: members are initialised in declaration order, so
    // moving this below them would build the paths from an unconstructed TempDir.
    TempDir home_;
    std::filesystem::path local_ = home_ / "local";
    std::filesystem::path product_ = local_ / "Gloamvale";
    // The default state file the program is expected to pick under LOCALAPPDATA when no root
    // option is given.
    std::filesystem::path stateFile_ = product_ / "install_state.json";

    // Always passes "--install-state" first, with `extra` after it, so an option given without a
    // value ends the argument list.
    ProgramRun Run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--install-state"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramOptions options;
        options.workingDirectory = home_.path();
        options.setEnv = {"LOCALAPPDATA=" + local_.string(), "HOME=" + home_.path().string()};
        // Unset so that a product name from the test's environment cannot rename the expected
        // "Gloamvale" folder.
        options.unsetEnv = {"GLOAMVALE_PRODUCT_NAME"};
        return RunProgram(BuiltProgram("GloamvaleLauncher.exe"), args, options);
    }

    // The two path lines that follow the status line, each quoted in double quotes.
    std::string PathLines(const std::filesystem::path& product) const {
        return "state-path=\"" + (product / "install_state.json").string() + "\"\nsnapshot-root=\"" +
               (product / "Updates" / "ManifestSnapshots").string() + "\"\n";
    }
};

TEST_F(InstallStateCommandTest, FirstRunSavesSecondRunLoads) {
    const ProgramRun first = Run();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, kSaved + "\n" + PathLines(product_));
    const std::string written = ReadFile(stateFile_);
    // The saved state records the product folder as its install root.
    EXPECT_NE(written.find("\"installRoot\": \"" + product_.string() + "\""), std::string::npos) << written;

    const ProgramRun second = Run();
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, kLoaded + "\n" + PathLines(product_));
    // Loading leaves the file byte for byte as the first run wrote it.
    EXPECT_EQ(ReadFile(stateFile_), written);
}

TEST_F(InstallStateCommandTest, RootOption) {
    const std::filesystem::path root = home_ / "with \"quote\"";
    const ProgramRun run = Run({"--install-state-root", root.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::filesystem::path product = root / "Gloamvale";
    // Inside the quoted output path, each quote in the folder name is printed as \".
    EXPECT_EQ(run.out, kSaved + "\nstate-path=\"" + (home_ / "with \\\"quote\\\"").string() +
                           "/Gloamvale/install_state.json\"\nsnapshot-root=\"" +
                           (home_ / "with \\\"quote\\\"").string() + "/Gloamvale/Updates/ManifestSnapshots\"\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(product / "install_state.json"));
    // With a root given, nothing is written at the default location.
    EXPECT_FALSE(std::filesystem::exists(stateFile_));

    // An option given last has no value: the default folder is used.
    const ProgramRun last = Run({"--install-state-root"});
    EXPECT_EQ(last.exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(stateFile_));
}

TEST_F(InstallStateCommandTest, MalformedStateIsRepaired) {
    WriteFile(stateFile_, "{ broken");
    const ProgramRun run = Run();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The backup name carries a UTC stamp of the form 8 digits, "T", 6 digits, "Z", so it is
    // matched by pattern and captured, not compared as fixed text.
    const std::regex expected(
        "Local install state: repaired \\(launcher-build=172, game-build=172, channel=dev, files=0, issues=0\\)\\. "
        "Local install state validated\n"
        "state-path=.*\nsnapshot-root=.*\n"
        "backup-path=(.*install_state\\.json\\.malformed\\.[0-9]{8}T[0-9]{6}Z\\.bak)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.out, match, expected)) << run.out;
    // The backup keeps the broken bytes unchanged.
    EXPECT_EQ(ReadFile(match[1].str()), "{ broken");
}

TEST_F(InstallStateCommandTest, FolderAtTheStatePathFails) {
    std::filesystem::create_directories(stateFile_);
    const ProgramRun run = Run();
    // A folder where the file should be gives exit 1 and a status with zero builds and channel
    // "none".
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              "Local install state: read-failed (launcher-build=0, game-build=0, channel=none, files=0, issues=0).\n" +
                  PathLines(product_));
    // The folder is neither removed nor replaced.
    EXPECT_TRUE(std::filesystem::is_directory(stateFile_));
}

TEST_F(InstallStateCommandTest, ManifestFileIsRecordedIntoTheState) {
    const std::filesystem::path manifest = home_ / "manifest.json";
    WriteFile(manifest, kManifest);
    const ProgramRun run = Run({"--manifest-file", manifest.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Three parts are expected in order: the usual saved status and paths, a snapshot-written
    // status with its path, then a second saved status. The captured path is checked against the
    // snapshot folder and the manifest's version and build.
    const std::regex expected(
        Escaped(kSaved) +
        "\nstate-path=.*\nsnapshot-root=.*\n"
        "Local install state: snapshot-written \\(launcher-build=0, game-build=0, channel=none, files=0, "
        "issues=0\\)\\. Local install state validated\n"
        "snapshot-path=(" +
        Escaped((product_ / "Updates" / "ManifestSnapshots").string()) +
        "/manifest_v1_build180_[0-9]{8}T[0-9]{6}Z\\.json)\n" + Escaped(kSaved) + "\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.out, match, expected)) << run.out;
    const std::string snapshotPath = match[1].str();
    EXPECT_EQ(ReadFile(snapshotPath), kManifest);
    const std::string state = ReadFile(stateFile_);
    // The state points at the snapshot just written and records the manifest's version.
    EXPECT_NE(state.find("\"manifestSnapshotPath\": \"" + snapshotPath + "\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"installedManifestVersion\": 1,"), std::string::npos) << state;
}

// Anything but a readable regular file is no manifest: a FIFO is refused at
// once instead of waiting for a writer that never comes.
TEST_F(InstallStateCommandTest, ManifestFileThatIsNoRegularFileFailsWithoutSavingAgain) {
    // A first run creates the state, so each refusal below can be checked to leave it unchanged.
    ASSERT_EQ(Run().exitCode, 0);
    const std::string before = ReadFile(stateFile_);
    ASSERT_EQ(::mkfifo((home_ / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directories(home_ / "folder.json");
    // Each entry is checked separately: a missing file, a FIFO and a folder.
    for (const std::string name : {"absent.json", "fifo.json", "folder.json"}) {
        SCOPED_TRACE(name);
        const ProgramRun run = Run({"--manifest-file", (home_ / name).string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, kLoaded + "\n" + PathLines(product_) +
                               "Local install state: snapshot-invalid-manifest (launcher-build=0, game-build=0, "
                               "channel=none, files=0, issues=0).\nsnapshot-path=\n");
        EXPECT_EQ(ReadFile(stateFile_), before);
        // No snapshot folder is created for a manifest that was refused.
        EXPECT_FALSE(std::filesystem::exists(product_ / "Updates"));
    }
}

// A manifest the command line names is opened without following a link and
// judged by the owner rule before anything is written: a link, a file of
// another account's, is refused in one line naming it.
TEST_F(InstallStateCommandTest, AManifestThatIsALinkOrAnotherAccountsIsRefusedAndNothingIsWritten) {
    // Giving a file to another account needs root, so the test skips without it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    ASSERT_EQ(Run().exitCode, 0);
    const std::string before = ReadFile(stateFile_);
    WriteFile(home_ / "manifest.json", kManifest);
    std::filesystem::create_symlink(home_ / "manifest.json", home_ / "linked.json");
    WriteFile(home_ / "friends.json", kManifest);
    ASSERT_TRUE(GiveToOtherUser(home_ / "friends.json"));
    const struct {
        const char* name;
        std::string why;
    } cases[] = {{"linked.json", "a link"}, {"friends.json", "belongs to another account (nobody)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Run({"--manifest-file", (home_ / c.name).string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Install state refused the manifest file \"" + (home_ / c.name).string() + "\": " + c.why +
                               ".\n");
        EXPECT_EQ(ReadFile(stateFile_), before);
        EXPECT_FALSE(std::filesystem::exists(product_ / "Updates"));
    }
    // The same manifest named directly is accepted. This shows the two refusals came from the link
    // and from the owner, not from the manifest's content.
    EXPECT_EQ(Run({"--manifest-file", (home_ / "manifest.json").string()}).exitCode, 0);
}

// The install the state describes is judged before the state is written: an
// install root another account may write, through an ACL or a folder on the
// way, is refused in one line naming the folder, and nothing is written.
TEST_F(InstallStateCommandTest, AnInstallOthersMayWriteIsRefusedAndNothingIsWritten) {
    ASSERT_EQ(Run().exitCode, 0);
    const std::string before = ReadFile(stateFile_);
    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::string open;
        std::string close;
    };
    // Each case has a shell command that grants another account write access and one that undoes
    // it.
    const Case cases[] = {
        {"an ACL that lets another account write", product_, "setfacl -m u:65534:rwx '" + product_.string() + "'",
         "setfacl -b '" + product_.string() + "'"},
        {"a folder on the way anyone may write", local_, "chmod 0777 '" + local_.string() + "'",
         "chmod 0755 '" + local_.string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.open.c_str()), 0);
        // The manifest named here does not exist, yet the expected refusal is about the folder.
        // This shows the folder is judged before the manifest is looked at.
        const ProgramRun run = Run({"--manifest-file", (home_ / "absent.json").string()});
        // Undone straight after the run, before any check, so the next case starts from the normal
        // permissions.
        std::system(c.close.c_str());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Install state refused the folder \"" + c.folder.string() +
                               "\": writable by another account.\n");
        EXPECT_EQ(ReadFile(stateFile_), before);
        EXPECT_FALSE(std::filesystem::exists(product_ / "Updates"));
    }
}

}  // namespace
}  // namespace Gloamvale::Testing
