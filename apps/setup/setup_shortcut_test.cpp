#include "apps/setup/setup_shortcut.h"

#include <gtest/gtest.h>

#include "tests/support/setup_payload.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

TEST(SetupShortcutTest, WritesAValidEntryOrSaysWhyNot) {
    const Testing::TempDir dir;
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
    WriteFile(dir / "blocker", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupShortcutRequest request = MakeLauncherShortcutRequest(c.target.parent_path(), c.shortcut);
        request.description = c.description;
        std::string message;
        EXPECT_EQ(CreateDesktopEntryShortcut(request, message), c.created);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(fs::exists(c.shortcut), c.created);
        if (c.created) {
            EXPECT_EQ(Testing::DesktopEntryComplaints(c.shortcut), "");
            EXPECT_EQ(ReadFile(c.shortcut).find("\nComment=") != std::string::npos, c.comment);
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Setup
