#include "core/os/install_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;

TEST(InstallOwner, OnlyAFolderOfAnotherAccountIsAnotherUsersInstall) {
    const Testing::TempDir dir;
    fs::create_directory(dir / "mine");
    EXPECT_FALSE(InstallOfAnotherAccount(dir / "mine"));
    EXPECT_FALSE(InstallOfAnotherAccount(dir / "missing"));
    EXPECT_FALSE(InstallOfAnotherAccount(fs::path()));

    fs::create_directory(dir / "theirs");
    if (!Testing::GiveToOtherUser(dir / "theirs")) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    EXPECT_TRUE(InstallOfAnotherAccount(dir / "theirs"));
    // A link to it names the same install.
    fs::create_directory_symlink(dir / "theirs", dir / "link");
    EXPECT_TRUE(InstallOfAnotherAccount(dir / "link"));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
