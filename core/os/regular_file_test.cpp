#include "core/os/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

struct PlantedCase {
    const char* what;
    void (*plant)(const std::filesystem::path& at, const std::filesystem::path& elsewhere);
    std::errc expected;
};

// Each object a second user might leave at a path the programs read.
const PlantedCase kPlanted[] = {
    {"symlink to a regular file",
     [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); },
     std::errc::too_many_symbolic_link_levels},
    {"fifo", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, std::errc::not_supported},
    {"folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); }, std::errc::not_supported},
    {"missing", [](const auto&, const auto&) {}, std::errc::no_such_file_or_directory},
};

TEST(OpenRegularFile, RefusesEverythingButARegularFileWithoutBlocking) {
    for (const PlantedCase& c : kPlanted) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        WriteFile(dir / "secret", "not for the bundle");
        c.plant(dir / "entry", dir / "secret");
        std::error_code error;
        const UniqueFd fd = OpenRegularFile(dir / "entry", O_RDONLY, error);
        EXPECT_FALSE(fd);
        EXPECT_EQ(error, std::make_error_code(c.expected));
        // The bounded reader, at a held folder and by path, refuses the same.
        const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const FileRead& read : {ReadFileAt(folder.get(), "entry", 1 << 20),
                                     ReadFileAt(AT_FDCWD, (dir / "entry").native(), 1 << 20)}) {
            EXPECT_EQ(read.outcome, FileReadOutcome::NotOpened);
            EXPECT_EQ(read.error, std::make_error_code(c.expected));
            EXPECT_EQ(read.bytes, "");
        }
    }
}

TEST(OpenRegularFile, OpensARegularFileInBlockingModeAndReportsItsRecord) {
    const TempDir dir;
    WriteFile(dir / "log.txt", "line\n");
    std::error_code error;
    struct stat info {};
    const UniqueFd fd = OpenRegularFileAt(AT_FDCWD, (dir / "log.txt").c_str(), O_RDONLY, error, &info);
    ASSERT_TRUE(fd) << error.message();
    EXPECT_EQ(info.st_size, 5);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

class CreateNewFileAtTest : public Testing::HeldFolderTest {};

TEST_F(CreateNewFileAtTest, NeverReusesWhatIsThereAndSetsTheModeDespiteTheUmask) {
    WriteFile(root_ / "target", "root-only bytes");
    std::filesystem::create_symlink(root_ / "target", root_ / "link");
    Hold();
    std::error_code error;
    EXPECT_FALSE(CreateNewFileAt(fd_.get(), "link", 0600, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::file_exists));
    EXPECT_FALSE(CreateNewFileAt(fd_.get(), "target", 0600, error));
    EXPECT_EQ(ReadFile(root_ / "target"), "root-only bytes");

    const mode_t old = ::umask(0077);
    const UniqueFd fd = CreateNewFileAt(fd_.get(), "fresh", 0644, error);
    ::umask(old);
    ASSERT_TRUE(fd) << error.message();
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// The bound counts bytes exactly: a file of the limit is read whole, one byte
// more is too large, and the reason travels with the outcome.
TEST(ReadFileAt, ReadsAFileOfTheLimitAndRefusesOneByteMore) {
    const TempDir dir;
    const std::string bytes = std::string("line\0\r\n", 7) + std::string(70000, 'x');
    WriteFile(dir / "file", bytes);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const FileRead exact = ReadFileAt(folder.get(), "file", bytes.size());
    EXPECT_EQ(exact.outcome, FileReadOutcome::Read);
    EXPECT_FALSE(exact.error);
    EXPECT_EQ(exact.bytes, bytes);
    const std::size_t limit = bytes.size() - 1;
    const FileRead over = ReadFileAt(folder.get(), "file", limit);
    EXPECT_EQ(over.outcome, FileReadOutcome::TooLarge);
    EXPECT_EQ(over.error, std::errc::file_too_large);
    EXPECT_EQ(over.bytes, bytes.substr(0, limit + 1)) << "the first limit + 1 bytes";
    WriteFile(dir / "empty", "");
    const FileRead empty = ReadFileAt(folder.get(), "empty", 0);
    EXPECT_EQ(empty.outcome, FileReadOutcome::Read);
    EXPECT_EQ(empty.bytes, "");
}

// A name that would leave the held folder is not looked up at all.
TEST(ReadFileAt, RefusesNamesOutsideTheHeldFolder) {
    const TempDir dir;
    WriteFile(dir / "inner" / "file", "below");
    const UniqueFd folder(::open((dir / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"../inner/file", "/etc/hostname", ".", "..", ""}) {
        const FileRead read = ReadFileAt(folder.get(), name, 1 << 20);
        EXPECT_EQ(read.outcome, FileReadOutcome::NotOpened) << name;
        EXPECT_EQ(read.error, std::errc::invalid_argument) << name;
    }
}

// The folder is the one held: one put in its place by path after it was
// opened is not read.
// A system file read through the links its packages put in place: the link
// is followed, but a FIFO, a folder or a missing file is still refused, and
// without waiting.
TEST(ReadFileAt, FollowingALinkStillRefusesAllButARegularFile) {
    for (const PlantedCase& c : kPlanted) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        WriteFile(dir / "secret", "font bytes");
        c.plant(dir / "entry", dir / "secret");
        const FileRead read = ReadFileAt(AT_FDCWD, (dir / "entry").native(), 1 << 20, true);
        if (c.expected == std::errc::too_many_symbolic_link_levels) {
            EXPECT_EQ(read.outcome, FileReadOutcome::Read);
            EXPECT_EQ(read.bytes, "font bytes");
        } else {
            EXPECT_EQ(read.outcome, FileReadOutcome::NotOpened);
            EXPECT_EQ(read.error, std::make_error_code(c.expected));
        }
    }
}

TEST(ReadFileAt, ReadsFromTheHeldFolderAfterItsPathWasSwapped) {
    const TempDir dir;
    WriteFile(dir / "held" / "state.json", "judged");
    const UniqueFd folder(::open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    std::filesystem::rename(dir / "held", dir / "moved");
    WriteFile(dir / "held" / "state.json", "planted");
    const FileRead read = ReadFileAt(folder.get(), "state.json", 1 << 20);
    EXPECT_EQ(read.outcome, FileReadOutcome::Read);
    EXPECT_EQ(read.bytes, "judged");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
