#include "core/os/owner_private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

struct stat LStat(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The mode bits the writer sets must not depend on the caller's umask.
class OwnerPrivateFile : public ::testing::Test {
protected:
    OwnerPrivateFile() : previousUmask_(::umask(0)) {}
    ~OwnerPrivateFile() override { ::umask(previousUmask_); }

    TempDir dir_;
    mode_t previousUmask_;
};

TEST_F(OwnerPrivateFile, CreatesAPrivateFolderAndAPrivateFileWithExactlyTheBytes) {
    const fs::path folder = dir_ / "Gloamvale" / "SessionHandoff";
    for (const std::string& bytes : {std::string("token-abc"), std::string(), std::string("a\0b\r\n", 5)}) {
        ASSERT_FALSE(WriteOwnerPrivateFile(folder / "game-session.token", bytes));
        EXPECT_EQ(ReadFile(folder / "game-session.token"), bytes);
        const struct stat file = LStat(folder / "game-session.token");
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        EXPECT_EQ(file.st_uid, ::geteuid());
        const struct stat dir = LStat(folder);
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        EXPECT_EQ(dir.st_uid, ::geteuid());
        EXPECT_FALSE(fs::exists(folder / "game-session.token.tmp"));
    }
}

TEST_F(OwnerPrivateFile, TightensAnOpenFolderAndALeftOverTemporaryFile) {
    const fs::path folder = dir_ / "SessionHandoff";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    WriteFile(folder / "session_handoff_1.json.tmp", "left from a crash");
    ::chmod((folder / "session_handoff_1.json.tmp").c_str(), 0666);

    ASSERT_FALSE(WriteOwnerPrivateFile(folder / "session_handoff_1.json", "{}"));
    EXPECT_EQ(LStat(folder).st_mode & 07777, 0700u);
    EXPECT_EQ(LStat(folder / "session_handoff_1.json").st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(folder / "session_handoff_1.json"), "{}");

    EXPECT_FALSE(MakeOwnerPrivateDirectory(dir_ / "fresh" / "deeper"));
    EXPECT_EQ(LStat(dir_ / "fresh" / "deeper").st_mode & 07777, 0700u);
}

TEST_F(OwnerPrivateFile, ALongContentReplacedByAShortOneLeavesNoTail) {
    const fs::path token = dir_ / "private" / "game-session.token";
    ASSERT_FALSE(WriteOwnerPrivateFile(token, std::string(4096, 'L')));
    ASSERT_FALSE(WriteOwnerPrivateFile(token, "short"));
    EXPECT_EQ(ReadFile(token), "short");
}

TEST_F(OwnerPrivateFile, RefusesAFolderThatIsNotPrivatelyOurs) {
    const fs::path real = dir_ / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0755);
    fs::create_directory_symlink(real, dir_ / "linked");
    WriteFile(dir_ / "file", "x");

    for (const fs::path& folder : {dir_ / "linked", dir_ / "file"}) {
        EXPECT_TRUE(MakeOwnerPrivateDirectory(folder)) << folder;
        EXPECT_TRUE(WriteOwnerPrivateFile(folder / "game-session.token", "secret")) << folder;
    }
    EXPECT_FALSE(fs::exists(real / "game-session.token"));
    EXPECT_FALSE(fs::exists(real / "game-session.token.tmp"));
    EXPECT_EQ(LStat(real).st_mode & 07777, 0755u) << "the folder behind the link was changed";
}

TEST_F(OwnerPrivateFile, RefusesAFolderAnotherUserOwns) {
    const fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    if (::chown(foreign.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    EXPECT_TRUE(MakeOwnerPrivateDirectory(foreign));
    EXPECT_TRUE(WriteOwnerPrivateFile(foreign / "game-session.token", "secret"));
    EXPECT_FALSE(fs::exists(foreign / "game-session.token"));
    EXPECT_EQ(LStat(foreign).st_mode & 07777, 0777u);
    EXPECT_EQ(LStat(foreign).st_uid, 65534u);
}

TEST_F(OwnerPrivateFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const fs::path folder = dir_ / "handoff";
    ASSERT_FALSE(WriteOwnerPrivateFile(folder / "game-session.token", "old"));

    // A symlink at the temporary name is never followed.
    fs::create_symlink(dir_ / "elsewhere", folder / "game-session.token.tmp");
    EXPECT_TRUE(WriteOwnerPrivateFile(folder / "game-session.token", "new"));
    EXPECT_EQ(ReadFile(folder / "game-session.token"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
    fs::remove(folder / "game-session.token.tmp");

    // A folder that a rename cannot replace stands at the target.
    WriteFile(folder / "session_handoff_x.json" / "inside", "kept");
    EXPECT_TRUE(WriteOwnerPrivateFile(folder / "session_handoff_x.json", "{}"));
    EXPECT_EQ(ReadFile(folder / "session_handoff_x.json" / "inside"), "kept");
    EXPECT_FALSE(fs::exists(folder / "session_handoff_x.json.tmp"));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
