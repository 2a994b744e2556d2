#include "core/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Core {
namespace {

using Testing::TempDir;
using Testing::WriteFile;

TEST(ReadFileText, TrimsOnlyTrailingWhitespace) {
    const TempDir dir;
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"abc \r\n\t", "abc"},
        {"\n  abc", "\n  abc"},
        {"a b\tc\n", "a b\tc"},
        {" \r\n\t ", ""},
        {"", ""},
        {std::string("ab\0cd\n", 6), std::string("ab\0cd", 5)},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "file.txt", c.bytes);
        EXPECT_EQ(ReadFileText(dir / "file.txt"), c.expected);
    }
}

TEST(ReadFileText, AnythingButAReadableRegularFileIsEmpty) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    EXPECT_EQ(ReadFileText(dir / "missing"), "");
    EXPECT_EQ(ReadFileText(dir / "folder"), "");
    EXPECT_EQ(ReadFileText(dir / "fifo"), "");  // must not block waiting for a writer
    // A named file is read only as itself: a link at its name leads nowhere.
    WriteFile(dir / "elsewhere.sig", "abc");
    std::filesystem::create_symlink(dir / "elsewhere.sig", dir / "linked.sig");
    EXPECT_EQ(ReadFileText(dir / "linked.sig"), "");
    EXPECT_EQ(ReadFileText(dir / "elsewhere.sig"), "abc");
}

// A signature is one short line: a file of the bound is read, a longer one is
// no signature and reads as empty.
TEST(ReadFileText, AFileLongerThanTheBoundIsEmpty) {
    const TempDir dir;
    WriteFile(dir / "bound.sig", std::string(kMaxSignatureTextBytes, 'a'));
    WriteFile(dir / "longer.sig", std::string(kMaxSignatureTextBytes + 1, 'a'));
    EXPECT_EQ(ReadFileText(dir / "bound.sig"), std::string(kMaxSignatureTextBytes, 'a'));
    EXPECT_EQ(ReadFileText(dir / "longer.sig"), "");
}

}  // namespace
}  // namespace Gloamvale::Core
