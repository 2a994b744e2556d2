#include "handoff/held_install.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// What is written below the held folder lands in the folder that was judged,
// also when another folder has since been put at its name.
TEST(HeldInstall, FilesOfTheInstallAreNamedBelowTheFolderJudged) {
    const Testing::TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install / "Rollback");
    HeldInstall held;
    ASSERT_EQ(HoldInstall(install.string() + "/", "Launcher update", held), std::nullopt);
    EXPECT_EQ(held.named, install);

    EXPECT_EQ(BelowHeldInstall(held, install), held.held);
    EXPECT_EQ(BelowHeldInstall(held, install / "Rollback" / "old.exe"), held.held / "Rollback" / "old.exe");
    for (const fs::path& outside : {dir / "staging" / "result.json", install / ".." / "other", dir.path(), fs::path()}) {
        EXPECT_EQ(BelowHeldInstall(held, outside), outside);
    }

    fs::rename(install, dir / "moved");
    fs::create_directories(install);
    WriteFile(BelowHeldInstall(held, install / "GloamvaleLauncher.exe"), "written");
    EXPECT_EQ(ReadFile(dir / "moved" / "GloamvaleLauncher.exe"), "written");
    EXPECT_TRUE(fs::is_empty(install));
}

// Inside the install every operation goes through the held folders, so a
// folder swapped for a link leads none of them elsewhere; a path outside the
// install is taken as given.
TEST(HeldInstall, OperationsInsideTheInstallNeverFollowALinkOnTheWay) {
    const Testing::TempDir dir;
    const fs::path install = dir / "install";
    const fs::path outside = dir / "outside";
    WriteFile(install / "a.exe", "a");
    WriteFile(outside / "b.exe", "someone else's");
    fs::create_directory_symlink(outside, install / "Linked");
    HeldInstall held;
    ASSERT_EQ(HoldInstall(install, "Launcher update", held), std::nullopt);

    EXPECT_TRUE(HeldEntryExists(held, install / "a.exe"));
    EXPECT_TRUE(HeldEntryExists(held, held.held / "a.exe"));
    EXPECT_FALSE(HeldEntryExists(held, install / "Linked" / "b.exe"));
    EXPECT_TRUE(HeldEntryExists(held, outside / "b.exe"));
    EXPECT_TRUE(MoveHeldFile(held, install / "Linked" / "b.exe", install / "a.exe"));
    EXPECT_TRUE(MoveHeldFile(held, install / "a.exe", install / "Linked" / "a.exe"));
    EXPECT_FALSE(RemoveHeldFile(held, install / "Linked" / "b.exe"));
    RemoveHeldEntryQuietly(held, held.held / "Linked" / "b.exe");
    EXPECT_FALSE(SameHeldFile(held, install / "Linked" / "b.exe", outside / "b.exe"));
    EXPECT_EQ(MakeHeldFolders(held, install / "Linked" / "new"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ReadFile(outside / "b.exe"), "someone else's");
    EXPECT_EQ(ReadFile(install / "a.exe"), "a");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_FALSE(fs::exists(outside / "a.exe"));

    EXPECT_FALSE(MakeHeldFolders(held, install / "Rollback"));
    EXPECT_FALSE(MoveHeldFile(held, held.held / "a.exe", install / "Rollback" / "a.exe"));
    EXPECT_TRUE(SameHeldFile(held, held.held / "Rollback" / "a.exe", install / "Rollback" / "a.exe"));
    EXPECT_TRUE(RemoveHeldFile(held, install / "Rollback" / "a.exe"));
    EXPECT_FALSE(fs::exists(install / "Rollback" / "a.exe"));
    EXPECT_TRUE(RemoveHeldFile(held, install / "Rollback" / "a.exe")) << "nothing there is no error";
    EXPECT_TRUE(RemoveHeldFile(held, outside / "b.exe"));
    EXPECT_FALSE(fs::exists(outside / "b.exe"));
}

TEST(HeldInstall, AFolderNotHeldIsOneLineNamingItAndWhy) {
    const Testing::TempDir dir;
    fs::create_directories(dir / "open" / "install");
    fs::permissions(dir / "open", fs::perms::all);
    struct Case {
        fs::path folder;
        std::string line;
    };
    const Case cases[] = {
        {dir / "open" / "install",
         "Launcher update refused the folder \"" + (dir / "open").string() + "\": writable by another account."},
        {dir / "missing", "Launcher update could not open the folder \"" + (dir / "missing").string() +
                              "\": No such file or directory."},
    };
    for (const Case& c : cases) {
        HeldInstall held;
        EXPECT_EQ(HoldInstall(c.folder, "Launcher update", held), c.line);
        EXPECT_FALSE(held.root);
        EXPECT_EQ(BelowHeldInstall(held, c.folder / "x"), c.folder / "x");
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
