#include "handoff/session_handoff_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/env_guard.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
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

// The client starts in a folder of its own, so the folder it is handed is
// absolute: a relative base is resolved against the working folder, and
// without a working folder there is no folder at all (and nothing relative
// is ever written).
TEST(SessionHandoffFolder, IsAbsoluteOrEmpty) {
    Testing::EnvGuard env;
    const Testing::TempDir dir;
    fs::create_directory(dir / "work");
    const Testing::ScopedCurrentDirectory cwd(dir / "work");
    env.Set("LOCALAPPDATA", "relative/local");
    EXPECT_EQ(SessionHandoffDirectory(), dir / "work" / "relative" / "local" / "Gloamvale" / "SessionHandoff");
    const SessionHandoffLocation location = ResolveSessionHandoffLocation();
    EXPECT_EQ(location.base, dir / "work" / "relative" / "local");
    ASSERT_TRUE(WriteOwnerPrivateFile(SessionHandoffDirectory() / "game-session.token", "token"));
    EXPECT_EQ(Testing::ReadFile(dir / "work" / "relative" / "local" / "Gloamvale" / "SessionHandoff" /
                                "game-session.token"),
              "token");

    fs::remove_all(dir / "work");  // the working folder is gone
    EXPECT_EQ(SessionHandoffDirectory(), fs::path());
    EXPECT_FALSE(WriteOwnerPrivateFile(SessionHandoffDirectory() / "game-session.token", "token"));
    EXPECT_FALSE(WriteOwnerPrivateFile("relative/game-session.token", "token"));
}

// With the per-user base in a shared folder, another user who made
// "Gloamvale" there could move "SessionHandoff" aside and put a token of
// their own where the client looks: the write is refused.
TEST(SessionHandoffFolder, AProductFolderAnotherUserMadeIsRefused) {
    Testing::EnvGuard env;
    const Testing::TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(shared / "Gloamvale");
    ::chmod((shared / "Gloamvale").c_str(), 0755);
    if (::geteuid() != 0 || !Testing::GiveToOtherUser(shared / "Gloamvale")) {
        GTEST_SKIP() << "a root-owned shared folder and another user's folder need root";
    }
    env.Set("LOCALAPPDATA", shared.string());
    EXPECT_FALSE(WriteOwnerPrivateFile(SessionHandoffDirectory() / "game-session.token", "token"));
    EXPECT_FALSE(fs::exists(shared / "Gloamvale" / "SessionHandoff"));
}

}  // namespace
}  // namespace Gloamvale::Handoff
