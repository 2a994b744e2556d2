/*
 * Tests the restore swap, the rename-based text writes and file records in a temporary folder.
 * Each restore case checks the target's bytes, mode and that no ".repair" sibling stays; failure
 * cases check that the installed file survives.
 */
#include "apps/setup/maintenance_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/setup/setup_paths.h"
#include "tests/support/held_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

// Only the source is written in SetUp; each test makes the target state it needs.
class RestorePayloadFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = dir_ / "source" / "GloamvaleUpdater.exe";
        target_ = dir_ / "install" / "GloamvaleUpdater.exe";
        WriteFile(source_, "new updater bytes");
        // The source gets 0744, so the 0755 expected at the target comes from the installed-mode
        // rule, not from the source.
        fs::permissions(source_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    fs::path Sibling(std::string_view suffix) const { return Trust::WithSuffix(target_, suffix); }

    TempDir dir_;
    fs::path source_;
    fs::path target_;
};

// Leftover siblings from an earlier run are cleared before the copy and are gone afterwards.
TEST_F(RestorePayloadFileTest, ReplacesADifferentCopyAndLeavesNoSiblings) {
    WriteFile(target_, "damaged");
    WriteFile(Sibling(".repair.pending"), "leftover");
    WriteFile(Sibling(".repair.backup"), "leftover");
    ASSERT_TRUE(RestorePayloadFile(source_, target_));
    EXPECT_EQ(ReadFile(target_), "new updater bytes");
    EXPECT_EQ(fs::status(target_).permissions(), static_cast<fs::perms>(0755)) << "a program gets 0755";
    EXPECT_FALSE(fs::exists(Sibling(".repair.pending")));
    EXPECT_FALSE(fs::exists(Sibling(".repair.backup")));
}

// The same inode and write time show the matching file was left in place, not recopied.
TEST_F(RestorePayloadFileTest, AnIdenticalCopyIsNotTouched) {
    WriteFile(target_, "new updater bytes");
    const auto written = fs::last_write_time(target_);
    struct stat before {};
    ASSERT_EQ(::stat(target_.c_str(), &before), 0);
    ASSERT_TRUE(RestorePayloadFile(source_, target_));
    EXPECT_EQ(fs::last_write_time(target_), written);
    struct stat after {};
    ASSERT_EQ(::stat(target_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy";
    EXPECT_FALSE(fs::exists(Sibling(".repair.pending")));
    EXPECT_FALSE(fs::exists(Sibling(".repair.backup")));
}

// The target's parent folders do not exist yet and are made on the way.
TEST_F(RestorePayloadFileTest, AMissingCopyIsPutInPlaceBelowNewFolders) {
    target_ = dir_ / "install" / "deeper" / "GloamvaleUpdater.exe";
    ASSERT_TRUE(RestorePayloadFile(source_, target_));
    EXPECT_EQ(ReadFile(target_), "new updater bytes");
    EXPECT_FALSE(fs::exists(Sibling(".repair.backup")));
}

// A folder at the target fails the type check; an unreadable source fails before the leftover
// pending file is removed.
TEST_F(RestorePayloadFileTest, RefusalsChangeNothing) {
    // A folder where the file belongs.
    fs::create_directories(target_ / "inside");
    EXPECT_FALSE(RestorePayloadFile(source_, target_));
    EXPECT_TRUE(fs::is_directory(target_ / "inside"));
    EXPECT_FALSE(fs::exists(Sibling(".repair.pending")));
    fs::remove_all(target_);

    // An unreadable source: nothing is touched, leftovers included.
    WriteFile(target_, "installed");
    WriteFile(Sibling(".repair.pending"), "leftover");
    EXPECT_FALSE(RestorePayloadFile(dir_ / "source" / "missing.exe", target_));
    EXPECT_EQ(ReadFile(target_), "installed");
    EXPECT_EQ(ReadFile(Sibling(".repair.pending")), "leftover");
}

// A folder with contents at the pending name cannot be removed, so no copy is made and no backup
// appears.
TEST_F(RestorePayloadFileTest, AFailedCopyKeepsTheInstalledFile) {
    WriteFile(target_, "installed");
    // The pending name is taken by a folder that cannot be cleared away.
    WriteFile(Sibling(".repair.pending") / "keep", "x");
    EXPECT_FALSE(RestorePayloadFile(source_, target_));
    EXPECT_EQ(ReadFile(target_), "installed");
    EXPECT_FALSE(fs::exists(Sibling(".repair.backup")));
}

// The first write makes the config folder; the second goes through a held descriptor; then a
// non-empty folder at ".pending" makes the third fail with the second's content kept.
TEST(WriteSetupTextFileAtomicallyTest, ReplacesByRenameAndKeepsTheOldFileOnFailure) {
    const TempDir dir;
    const fs::path file = dir / "config" / "launcher.json";
    ASSERT_TRUE(WriteSetupTextFileAtomically(file, "first\r\n"));
    EXPECT_EQ(ReadFile(file), "first\r\n");
    // As setup writes into a folder it holds.
    const Core::Os::UniqueFd config = Testing::HoldFolder(dir / "config");
    ASSERT_TRUE(WriteSetupTextFileAt(config.get(), "launcher.json", "second"));
    EXPECT_EQ(ReadFile(file), "second");
    EXPECT_FALSE(fs::exists(Trust::WithSuffix(file, ".pending")));

    WriteFile(Trust::WithSuffix(file, ".pending") / "keep", "x");
    EXPECT_FALSE(WriteSetupTextFileAt(config.get(), "launcher.json", "third"));
    EXPECT_EQ(ReadFile(file), "second");
}

// "dll bytes" is 9 bytes; the failed record shows the all-ones size (the uint64 maximum) and an
// empty digest.
TEST(MakeSetupFileRecordTest, SizeAndDigestOfTheFile) {
    const TempDir dir;
    WriteFile(dir / "a.dll", "dll bytes");
    SetupFileRecord record;
    ASSERT_TRUE(MakeSetupFileRecord(dir / "a.dll", "a.dll", record));
    EXPECT_EQ(record.path, "a.dll");
    EXPECT_EQ(record.size, 9u);
    EXPECT_EQ(record.sha256, Testing::Sha256HexOfFile(dir / "a.dll"));

    const Core::Os::UniqueFd held = Testing::HoldFolder(dir.path());
    EXPECT_FALSE(MakeSetupFileRecordAt(held.get(), "missing", "missing", record));
    EXPECT_EQ(record.size, 18446744073709551615u);
    EXPECT_EQ(record.sha256, "");
}

}  // namespace
}  // namespace Gloamvale::Setup
