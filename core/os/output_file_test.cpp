#include "core/os/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/os/closed_to_others.h"
#include "tests/support/other_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

// In a folder every account may write into (as /tmp) the caller may write
// its own file, made new or replaced; what another account left at the name
// (its file, its link) is refused with the reason and left as it is.
TEST(OutputFile, ASharedStickyFolderTakesOnlyTheCallersOwnFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another account need root";
    }
    const TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const Testing::OtherAccountProcess other([&] {
        return ::close(::creat((shared / "theirs").c_str(), 0666)) == 0 &&
               ::symlink((shared / "theirs").c_str(), (shared / "link").c_str()) == 0;
    });
    ASSERT_TRUE(other.succeeded());
    const std::string owner = AccountNameOrId(Testing::kUnusedUid);

    for (int i = 0; i < 2; ++i) {
        const OutputFile mine = OpenOutputFile(shared / "mine");
        ASSERT_TRUE(mine) << mine.error.message();
        EXPECT_FALSE(WriteOutputFile(mine, "run " + std::to_string(i), {.mode = 0600}));
        EXPECT_EQ(Testing::ReadFile(shared / "mine"), "run " + std::to_string(i));
    }
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"theirs", "Report file \"" + (shared / "theirs").string() + "\" belongs to another account (" + owner +
                       "); choose another file with --out."},
        {"link", "Report file \"" + (shared / "link").string() + "\" is a link; choose another file with --out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputFile refused = OpenOutputFile(shared / c.name);
        EXPECT_FALSE(refused);
        EXPECT_EQ(OutputFileRefusal("Report", refused, "--out"), c.line);
        EXPECT_TRUE(WriteOutputFile(refused, "x"));
    }
    EXPECT_EQ(Testing::ReadFile(shared / "theirs"), "");
    EXPECT_TRUE(fs::is_symlink(shared / "link"));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
