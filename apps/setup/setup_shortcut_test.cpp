/*
 * Tests the built-in desktop entry writer: which requests give a valid entry, which messages
 * explain the others, and that another account's folder is refused both by the writer and by
 * OpenEntryFolders.
 */
#include "apps/setup/setup_shortcut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/setup_payload.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

TEST(SetupShortcutTest, WritesAValidEntryOrSaysWhyNot) {
    const Testing::TempDir dir;
    // The cases run in order and share folders: "desk", made by the second case, is reused by the
    // third, which then fails only on its non-UTF-8 target.
    struct Case {
        const char* name;
        fs::path shortcut;
        fs::path target;
        std::string description;
        bool created;
        const char* message;
        bool comment;
    } cases[] = {
        {"new folders", dir / "menu" / "Gloamvale" / "Gloamvale.desktop", dir / "G" / "GloamvaleLauncher.exe",
         "Launch Gloamvale", true, "Shortcut created.", true},
        {"description not UTF-8", dir / "desk" / "Gloamvale.desktop", dir / "G" / "GloamvaleLauncher.exe",
         "Launch \xC3(", true, "Shortcut created.", false},
        {"target not UTF-8", dir / "desk" / "Other.desktop", dir / "G\xFF" / "GloamvaleLauncher.exe", "", false,
         "Windows shortcut could not be saved.", false},
        {"parent is a file", dir / "blocker" / "Gloamvale.desktop", dir / "G" / "GloamvaleLauncher.exe", "", false,
         "Shortcut parent directory could not be created.", false},
    };
    // A regular file named blocker stands where the last case needs a folder.
    WriteFile(dir / "blocker", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target's parent is passed as the install root, so the request's target is that root
        // joined with the launcher program name.
        SetupShortcutRequest request = MakeLauncherShortcutRequest(c.target.parent_path(), c.shortcut);
        request.description = c.description;
        std::string message;
        EXPECT_EQ(CreateDesktopEntryShortcut(request, message), c.created);
        EXPECT_EQ(message, c.message);
        // The entry exists exactly when creation succeeded.
        EXPECT_EQ(fs::exists(c.shortcut), c.created);
        if (c.created) {
            EXPECT_EQ(Testing::DesktopEntryComplaints(c.shortcut), "");
            // A Comment line appears only when the description was valid UTF-8.
            EXPECT_EQ(ReadFile(c.shortcut).find("\nComment=") != std::string::npos, c.comment);
        }
    }
}

// The entry's folder follows the owner rule of the folders written for the
// caller: another account's folder (or one below it) is refused in a line
// after the writer's own sentence, naming the folder and whose it is, and
// nothing is made in it.
TEST(SetupShortcutTest, WritesNoEntryInAnotherAccountsFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's folder needs root";
    }
    const Testing::TempDir dir;
    const fs::path friends = dir / "friends";
    fs::create_directory(friends);
    // Giving the folder to a different id makes it another account's folder.
    ASSERT_EQ(::chown(friends.c_str(), 54321, 54321), 0);
    // The folder itself and a missing folder below it are both refused with the same line naming
    // the owned folder.
    for (const fs::path& shortcut : {friends / "Gloamvale.desktop", friends / "menu" / "Gloamvale.desktop"}) {
        SCOPED_TRACE(shortcut);
        std::string message;
        EXPECT_FALSE(CreateDesktopEntryShortcut(MakeLauncherShortcutRequest(dir / "G", shortcut), message));
        EXPECT_EQ(message, "Shortcut parent directory could not be created.\nEntry folder \"" + friends.string() +
                               "\" belongs to another account (54321); nothing was written there.");
        EXPECT_TRUE(fs::is_empty(friends));
        EntryFolders held;
        // The menu folder lies in the test's own folder and passes, so the returned line is the
        // desktop folder's refusal.
        EXPECT_EQ(OpenEntryFolders({}, dir / "menu" / "Gloamvale.desktop", &shortcut, held),
                  "Desktop entry folder \"" + friends.string() +
                      "\" belongs to another account (54321); nothing was written there.");
    }
}

}  // namespace
}  // namespace Gloamvale::Setup
