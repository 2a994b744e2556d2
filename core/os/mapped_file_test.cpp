/*
 * Tests MappedFile on files written into a temporary folder. The cases check that every byte,
 * including NUL and 0xFF, is seen across several pages, and that an empty file is a valid empty
 * view that clears an error set beforehand. They also check that a missing path, a folder and a
 * FIFO are refused without blocking, and that moves hand the map on until the last owner unmaps
 * it. Whether a map exists is read from this process's /proc/self/maps.
 */
#include "core/os/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

using Testing::TempDir;
using Testing::WriteFile;

std::string AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A map of the file is listed in /proc/self/maps with the file's path, so finding that text means
// some map of it still exists in this process.
bool IsMappedInThisProcess(const std::filesystem::path& path) {
    return Testing::ReadFile("/proc/self/maps").find(path.string()) != std::string::npos;
}

TEST(MappedFileTest, ViewsEveryByteOfAFileIncludingZeroBytes) {
    TempDir dir;
    std::string content = "GVVDP0\r\n";
    content.push_back('\0');
    content.append(70000, 'x');  // crosses page boundaries
    content.push_back('\xff');
    WriteFile(dir / "package.vdp", content);

    std::error_code error;
    const MappedFile file = MappedFile::Open(dir / "package.vdp", error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(file.size(), content.size());
    EXPECT_EQ(AsText(file.bytes()), content);
}

TEST(MappedFileTest, EmptyFileIsAnEmptyViewWithoutError) {
    TempDir dir;
    WriteFile(dir / "empty.vdp", "");
    // The error starts out set, to show that Open clears it even when it returns an empty view.
    std::error_code error = std::make_error_code(std::errc::io_error);
    const MappedFile file = MappedFile::Open(dir / "empty.vdp", error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(file.bytes().empty());
}

TEST(MappedFileTest, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // A FIFO without a writer must be refused, not block the caller.
    for (const char* name : {"missing.vdp", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        std::error_code error;
        const MappedFile file = MappedFile::Open(dir / name, error);
        EXPECT_TRUE(error);
        EXPECT_TRUE(file.bytes().empty());
    }
}

TEST(MappedFileTest, MapIsReleasedByTheLastOwner) {
    TempDir dir;
    const std::filesystem::path path = dir / "owned.vdp";
    WriteFile(path, std::string(8192, 'a'));

    std::error_code error;
    {
        MappedFile first = MappedFile::Open(path, error);
        ASSERT_FALSE(error);
        ASSERT_TRUE(IsMappedInThisProcess(path));

        MappedFile second = std::move(first);
        // A moved-from view holds nothing, so its destructor at the end of the scope unmaps
        // nothing.
        EXPECT_TRUE(first.bytes().empty());
        EXPECT_EQ(second.size(), 8192u);
        EXPECT_EQ(second.bytes()[8191], 'a');

        MappedFile third;
        third = std::move(second);
        EXPECT_TRUE(second.bytes().empty());
        EXPECT_TRUE(IsMappedInThisProcess(path));
    }
    // Only third still held the map when the scope closed, and its destructor removed it.
    EXPECT_FALSE(IsMappedInThisProcess(path));
}

TEST(MappedFileTest, MoveAssignmentReleasesTheOverwrittenMap) {
    TempDir dir;
    WriteFile(dir / "old.vdp", "old bytes");
    WriteFile(dir / "new.vdp", "new bytes");
    std::error_code error;
    MappedFile view = MappedFile::Open(dir / "old.vdp", error);
    ASSERT_FALSE(error);
    view = MappedFile::Open(dir / "new.vdp", error);
    ASSERT_FALSE(error);
    // The move assignment released the old map before taking the new one, so no map of old.vdp is
    // left.
    EXPECT_FALSE(IsMappedInThisProcess(dir / "old.vdp"));
    EXPECT_EQ(AsText(view.bytes()), "new bytes");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
