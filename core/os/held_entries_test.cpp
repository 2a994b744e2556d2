#include "core/os/held_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

class HeldEntriesTest : public Testing::HeldFolderTest {
protected:
    void SetUp() override {
        WriteFile(folder_ / "package.vdp", "new");
        WriteFile(folder_ / "package.vdp.previous", "old");
        WriteFile(elsewhere_ / "package.vdp", "someone else's");
        Hold();
    }

    const fs::path& folder_ = root_;
};

TEST_F(HeldEntriesTest, StatusOfLinksAndFiles) {
    fs::create_symlink(folder_ / "package.vdp", folder_ / "link.vdp");
    fs::create_symlink(folder_ / "never-there", folder_ / "dangling");
    EXPECT_TRUE(IsRegularFileAt(fd_.get(), "package.vdp"));
    EXPECT_FALSE(IsRegularFileAt(fd_.get(), "link.vdp"));
    EXPECT_TRUE(IsRegularFileAt(fd_.get(), "link.vdp", true));
    EXPECT_TRUE(EntryExistsAt(fd_.get(), "dangling"));
    EXPECT_FALSE(EntryExistsAt(fd_.get(), "never-there"));
    struct stat info {};
    std::error_code error;
    EXPECT_FALSE(StatEntryAt(fd_.get(), "dangling", true, info, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST_F(HeldEntriesTest, OpenDescriptorsOfOneFolderMatch) {
    fs::create_symlink(folder_, elsewhere_ / "link");
    const UniqueFd again(::open((elsewhere_ / "link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd other(::open(elsewhere_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(SameOpenFile(fd_.get(), again.get()));
    EXPECT_FALSE(SameOpenFile(fd_.get(), other.get()));
    EXPECT_FALSE(SameOpenFile(fd_.get(), -1));
}

TEST_F(HeldEntriesTest, MovesReplaceOrRefuseAnOccupiedName) {
    EXPECT_EQ(MoveEntryAt(fd_.get(), "package.vdp.previous", fd_.get(), "package.vdp", MoveRule::NoReplace),
              std::errc::file_exists);
    EXPECT_EQ(ReadFile(folder_ / "package.vdp"), "new");
    EXPECT_FALSE(MoveEntryAt(fd_.get(), "package.vdp.previous", fd_.get(), "package.vdp"));
    EXPECT_EQ(ReadFile(folder_ / "package.vdp"), "old");
    EXPECT_FALSE(fs::exists(folder_ / "package.vdp.previous"));
    // Nothing to move: the target is left as it is.
    EXPECT_EQ(MoveEntryAt(fd_.get(), "missing", fd_.get(), "package.vdp"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(ReadFile(folder_ / "package.vdp"), "old");
}

// The folder's name taken over by a link to another folder after it was
// opened: the move stays in the folder held, the other one is untouched.
TEST_F(HeldEntriesTest, AMoveStaysInTheFolderHeld) {
    fs::rename(folder_, dir_ / "moved");
    fs::create_directory_symlink(elsewhere_, folder_);
    EXPECT_FALSE(MoveEntryAt(fd_.get(), "package.vdp.previous", fd_.get(), "package.vdp"));
    EXPECT_EQ(ReadFile(elsewhere_ / "package.vdp"), "someone else's");
    EXPECT_EQ(ReadFile(dir_ / "moved" / "package.vdp"), "old");
}

// A copy is a new entry with the source's mode; a name already taken (a link
// included) is never reused or written through.
TEST_F(HeldEntriesTest, CopiesOntoANewEntryOnly) {
    ASSERT_EQ(::chmod((folder_ / "package.vdp").c_str(), 0640), 0);
    EXPECT_FALSE(CopyEntryAt(fd_.get(), "package.vdp", fd_.get(), "copy.vdp"));
    EXPECT_EQ(ReadFile(folder_ / "copy.vdp"), "new");
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "copy.vdp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    fs::create_symlink(elsewhere_ / "package.vdp", folder_ / "planted.vdp");
    EXPECT_EQ(CopyEntryAt(fd_.get(), "package.vdp", fd_.get(), "planted.vdp"), std::errc::file_exists);
    EXPECT_EQ(ReadFile(elsewhere_ / "package.vdp"), "someone else's");
}

// A copier of the caller's writes the copy; one that fails leaves no entry
// behind, whatever it wrote.
TEST_F(HeldEntriesTest, ACopyTheCopierFailedIsRemoved) {
    const FileCopier failing = [](int, int out) {
        EXPECT_EQ(::write(out, "part", 4), 4);
        return std::make_error_code(std::errc::io_error);
    };
    EXPECT_EQ(CopyEntryAt(fd_.get(), "package.vdp", fd_.get(), "copy.vdp", failing), std::errc::io_error);
    EXPECT_FALSE(EntryExistsAt(fd_.get(), "copy.vdp"));

    int copies = 0;
    const FileCopier counting = [&copies](int in, int out) {
        ++copies;
        return CopyOpenFileSynced(in, out);
    };
    EXPECT_FALSE(CopyEntryAt(fd_.get(), "package.vdp", fd_.get(), "copy.vdp", counting));
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(ReadFile(folder_ / "copy.vdp"), "new");
}

// Bytes that span several kernel copy calls' worth of pages and end mid-page.
std::string LargeBytes() {
    std::string bytes(3 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131 + i / 4096);
    }
    return bytes;
}

ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// A second name shares the bytes on one file system and is a whole copy with
// the source's mode across them, replacing a longer file there and leaving
// no other entry behind.
TEST_F(HeldEntriesTest, ASecondNameSharesTheBytesOnOneFileSystemAndCopiesAcrossThem) {
    const std::string bytes = LargeBytes();
    WriteFile(folder_ / "active.vdp", bytes);
    WriteFile(folder_ / "snapshot.vdp", "an older file at the name");

    ASSERT_FALSE(LinkOrCopyEntryAt(fd_.get(), "active.vdp", fd_.get(), "snapshot.vdp"));
    EXPECT_EQ(InodeOf(folder_ / "snapshot.vdp"), InodeOf(folder_ / "active.vdp"));
    EXPECT_EQ(ReadFile(folder_ / "snapshot.vdp"), bytes);

    // /dev/shm is a file system of its own: no link can reach it.
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const Testing::TempDir other(std::string("/dev/shm/gloamvale-link-test"));
    WriteFile(other / "snapshot.vdp", std::string(8 * 1024 * 1024, 'x'));  // longer: replaced whole
    const UniqueFd otherFd = Testing::HoldFolder(other.path());
    ASSERT_TRUE(otherFd);
    ::chmod((folder_ / "active.vdp").c_str(), 0640);
    ASSERT_FALSE(LinkOrCopyEntryAt(fd_.get(), "active.vdp", otherFd.get(), "snapshot.vdp"));
    EXPECT_NE(InodeOf(other / "snapshot.vdp"), InodeOf(folder_ / "active.vdp"));
    EXPECT_EQ(ReadFile(other / "snapshot.vdp"), bytes);
    struct stat info {};
    ASSERT_EQ(::stat((other / "snapshot.vdp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    for (const auto& entry : fs::directory_iterator(other.path())) {
        EXPECT_EQ(entry.path().filename(), "snapshot.vdp") << "no temporary copy is left";
    }
}

// A second name is the same file, replacing what stood at the name (a link
// there is replaced, not followed); a link is never given a second name.
TEST_F(HeldEntriesTest, ASecondNameIsTheSameFileAndReplacesTheName) {
    fs::create_symlink(elsewhere_ / "package.vdp", folder_ / "rollback.vdp");
    EXPECT_FALSE(LinkOrCopyEntryAt(fd_.get(), "package.vdp", fd_.get(), "rollback.vdp"));
    struct stat first {};
    struct stat second {};
    std::error_code error;
    ASSERT_TRUE(StatEntryAt(fd_.get(), "package.vdp", false, first, error));
    ASSERT_TRUE(StatEntryAt(fd_.get(), "rollback.vdp", false, second, error));
    EXPECT_TRUE(SameFile(first, second));
    EXPECT_EQ(ReadFile(elsewhere_ / "package.vdp"), "someone else's");

    // Only a regular file gets a second name: not a link, a folder, or nothing.
    fs::create_symlink(elsewhere_ / "package.vdp", folder_ / "linked.vdp");
    fs::create_directory(folder_ / "folder.vdp");
    for (const auto& [source, why] :
         {std::pair{"linked.vdp", std::errc::invalid_argument}, std::pair{"folder.vdp", std::errc::invalid_argument},
          std::pair{"missing.vdp", std::errc::no_such_file_or_directory}}) {
        EXPECT_EQ(LinkOrCopyEntryAt(fd_.get(), source, fd_.get(), "copy.vdp"), why) << source;
        EXPECT_FALSE(EntryExistsAt(fd_.get(), "copy.vdp")) << source;
    }
}

}  // namespace
}  // namespace Gloamvale::Core::Os
