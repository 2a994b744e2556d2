#include "handoff/session_handoff_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

TEST(SessionHandoffFolder, LiesInTheLocalDataFolderUnderTheFixedProductWord) {
    Testing::EnvGuard env;
    env.Set("GLOAMVALE_PRODUCT_NAME", "OtherProduct");
    env.Set("LOCALAPPDATA", "/pinned/local");
    EXPECT_EQ(SessionHandoffDirectory(), fs::path("/pinned/local/Gloamvale/SessionHandoff"));
    env.Unset("LOCALAPPDATA");
    env.Set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(SessionHandoffDirectory(), fs::path("/xdg/data/Gloamvale/SessionHandoff"));
}

TEST(SessionHandoffFolder, OwnerPrivateModesOnlyForWhatIsOurs) {
    const Testing::TempDir dir;
    Testing::WriteFile(dir / "file", "x");
    ::chmod((dir / "file").c_str(), 0644);
    fs::create_directory(dir / "folder");
    ::chmod((dir / "folder").c_str(), 0755);
    fs::create_symlink(dir / "file", dir / "link");

    EXPECT_TRUE(ApplyOwnerPrivateAcl(dir / "file"));
    EXPECT_TRUE(ApplyOwnerPrivateAcl(dir / "folder"));
    EXPECT_FALSE(ApplyOwnerPrivateAcl(dir / "link"));
    EXPECT_FALSE(ApplyOwnerPrivateAcl(dir / "missing"));
    EXPECT_EQ(fs::status(dir / "file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(dir / "folder").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace Gloamvale::Launcher
