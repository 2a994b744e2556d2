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
