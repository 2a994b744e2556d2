#include "core/os/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

TEST(CreateNewFile, NeverReusesWhatIsThereAndSetsTheModeDespiteTheUmask) {
    const TempDir dir;
    WriteFile(dir / "target", "root-only bytes");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::error_code error;
    EXPECT_FALSE(CreateNewFile(dir / "link", 0600, error));
    EXPECT_EQ(error, std::make_error_code(std::errc::file_exists));
    EXPECT_FALSE(CreateNewFile(dir / "target", 0600, error));
    EXPECT_EQ(ReadFile(dir / "target"), "root-only bytes");

    const mode_t old = ::umask(0077);
    const UniqueFd fd = CreateNewFile(dir / "fresh", 0644, error);
    ::umask(old);
    ASSERT_TRUE(fd) << error.message();
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
