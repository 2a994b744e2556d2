/*
 * Tests that a HeldInstall keeps every file operation in the folder opened at hold time: after
 * that folder is renamed and replaced, when a link inside it leads elsewhere, and for paths
 * outside it, plus the line returned when a hold fails. Each test checks both the return values
 * and the files left on disk.
 */
#include "handoff/held_install.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Handoff {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// The held install folder is renamed away and another folder is planted at
// its name: every step of an update still acts in the folder that was
// judged, and the planted one is never written through.
TEST(HeldInstall, AFolderSwappedAfterTheHoldIsNeverWrittenThrough) {
    const Testing::TempDir dir;
    const fs::path install = dir / "install";
    WriteFile(install / "GloamvaleLauncher.exe", "old");
    WriteFile(install / "GloamvaleLauncher.exe.pending", "new");
    WriteFile(install / "stale.json", "stale");
    HeldInstall held;
    // A trailing separator is dropped from the name, and "install/." counts as the root while a
    // folder below it does not.
    ASSERT_EQ(HoldInstall(install.string() + "/", "Launcher update", held), std::nullopt);
    EXPECT_EQ(held.named, install);
    EXPECT_TRUE(IsHeldInstallRoot(held, install / "."));
    EXPECT_FALSE(IsHeldInstallRoot(held, install / "Rollback"));

    // From here `install` names a planted folder; the held descriptor still refers to the one now
    // called "moved".
    fs::rename(install, dir / "moved");
    WriteFile(install / "GloamvaleLauncher.exe", "planted");
    WriteFile(install / "stale.json", "planted");

    // The calls still name `install`, yet each acts in "moved": Rollback is made there, the
    // pending launcher replaces the old one and stale.json goes. An error_code that tests false
    // means success.
    EXPECT_FALSE(MakeHeldFolders(held, install / "Rollback"));
    EXPECT_FALSE(MoveHeldFile(held, install / "GloamvaleLauncher.exe.pending", install / "GloamvaleLauncher.exe"));
    EXPECT_TRUE(RemoveHeldFile(held, install / "stale.json"));
    // A file written only into "moved" is found under the old name, so lookups go through the hold
    // as well.
    WriteFile(dir / "moved" / "Rollback" / "old.exe", "kept");
    EXPECT_TRUE(HeldEntryExists(held, install / "Rollback" / "old.exe"));

    EXPECT_EQ(ReadFile(dir / "moved" / "GloamvaleLauncher.exe"), "new");
    EXPECT_EQ(ReadFile(dir / "moved" / "Rollback" / "old.exe"), "kept");
    EXPECT_FALSE(fs::exists(dir / "moved" / "stale.json"));
    // The planted folder keeps its files and gains no Rollback.
    EXPECT_EQ(ReadFile(install / "GloamvaleLauncher.exe"), "planted");
    EXPECT_EQ(ReadFile(install / "stale.json"), "planted");
    EXPECT_FALSE(fs::exists(install / "Rollback"));
}

// Inside the install every operation goes through the held folders, so a
// folder swapped for a link leads none of them elsewhere.
TEST(HeldInstall, OperationsInsideTheInstallNeverFollowALinkOnTheWay) {
    const Testing::TempDir dir;
    const fs::path install = dir / "install";
    const fs::path outside = dir / "outside";
    WriteFile(install / "a.exe", "a");
    WriteFile(outside / "b.exe", "someone else's");
    // Linked stands inside the install but leads to a folder outside it.
    fs::create_directory_symlink(outside, install / "Linked");
    HeldInstall held;
    ASSERT_EQ(HoldInstall(install, "Launcher update", held), std::nullopt);

    EXPECT_TRUE(HeldEntryExists(held, install / "a.exe"));
    EXPECT_FALSE(HeldEntryExists(held, install / "Linked" / "b.exe"));
    // A link on the way fails a move whichever end it is on, so both calls return an error and
    // neither file moves.
    EXPECT_TRUE(MoveHeldFile(held, install / "Linked" / "b.exe", install / "a.exe"));
    EXPECT_TRUE(MoveHeldFile(held, install / "a.exe", install / "Linked" / "a.exe"));
    // The walk stops at the link rather than finding nothing, so removal reports false and the
    // quiet removal leaves b.exe in place.
    EXPECT_FALSE(RemoveHeldFile(held, install / "Linked" / "b.exe"));
    RemoveHeldEntryQuietly(held, install / "Linked" / "b.exe");
    EXPECT_FALSE(SameHeldFile(held, install / "Linked" / "b.exe", install / "Linked" / "b.exe"));
    // The link on the way is reported as ELOOP.
    EXPECT_EQ(MakeHeldFolders(held, install / "Linked" / "new"), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(ReadFile(outside / "b.exe"), "someone else's");
    EXPECT_EQ(ReadFile(install / "a.exe"), "a");
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_FALSE(fs::exists(outside / "a.exe"));

    // Through a real folder the same calls succeed, and a second removal of the gone file still
    // reports true.
    EXPECT_FALSE(MakeHeldFolders(held, install / "Rollback"));
    EXPECT_FALSE(MoveHeldFile(held, install / "a.exe", install / "Rollback" / "a.exe"));
    EXPECT_TRUE(SameHeldFile(held, install / "Rollback" / "a.exe", install / "Rollback" / "a.exe"));
    EXPECT_TRUE(RemoveHeldFile(held, install / "Rollback" / "a.exe"));
    EXPECT_FALSE(fs::exists(install / "Rollback" / "a.exe"));
    EXPECT_TRUE(RemoveHeldFile(held, install / "Rollback" / "a.exe")) << "nothing there is no error";
}

// A path outside the install, named plainly or through "..", is refused by
// every operation, and what stands there is left as it is.
TEST(HeldInstall, APathOutsideTheInstallIsRefusedWithoutTouchingIt) {
    const Testing::TempDir dir;
    const fs::path install = dir / "install";
    WriteFile(install / "a.exe", "a");
    HeldInstall held;
    ASSERT_EQ(HoldInstall(install, "Launcher update", held), std::nullopt);
    // Both spellings name the same file; the one through ".." is normalized before it is related
    // to the install, so it is refused before any walk.
    for (const fs::path& outside : {dir / "staging" / "result.json", install / ".." / "staging" / "result.json"}) {
        SCOPED_TRACE(outside);
        WriteFile(dir / "staging" / "result.json", "theirs");
        EXPECT_FALSE(OpenHeldEntry(held, outside).inside);
        EXPECT_EQ(OpenHeldEntry(held, outside).error, std::errc::operation_not_permitted);
        EXPECT_FALSE(HeldEntryExists(held, outside));
        EXPECT_FALSE(SameHeldFile(held, outside, outside));
        EXPECT_FALSE(RemoveHeldFile(held, outside));
        RemoveHeldEntryQuietly(held, outside);
        EXPECT_EQ(MoveHeldFile(held, install / "a.exe", outside), std::errc::operation_not_permitted);
        EXPECT_EQ(MoveHeldFile(held, outside, install / "a.exe"), std::errc::operation_not_permitted);
        EXPECT_EQ(MakeHeldFolders(held, outside.parent_path() / "new"), std::errc::operation_not_permitted);
        EXPECT_EQ(ReadFile(dir / "staging" / "result.json"), "theirs");
        EXPECT_EQ(ReadFile(install / "a.exe"), "a");
        EXPECT_FALSE(fs::exists(dir / "staging" / "new"));
    }
}

TEST(HeldInstall, AFolderNotHeldIsOneLineNamingItAndWhy) {
    const Testing::TempDir dir;
    fs::create_directories(dir / "open" / "install");
    // Mode 0777 on the parent makes the walk refuse the install below it, and the line names that
    // parent rather than the install.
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
        // A failed hold leaves no root, so every path afterwards counts as outside.
        EXPECT_FALSE(held.root);
        EXPECT_FALSE(OpenHeldEntry(held, c.folder / "x").inside);
    }
}

}  // namespace
}  // namespace Gloamvale::Handoff
