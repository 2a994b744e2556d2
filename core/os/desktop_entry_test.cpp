/*
 * Tests the desktop-entry writer at three levels: argument quoting against exact expected strings,
 * the formatted entry text with its optional and required keys, and the written file. A desktop
 * launcher must run that file with the right arguments in the right folder, and a write must leave
 * mode 0755, no pending file, and the old entry when it fails.
 */
#include "core/os/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/held_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_payload.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RunProgram;
using Testing::TempDir;
using Testing::WriteFile;

TEST(DesktopEntryTest, ExecArgumentsAreQuotedForBothEscapeLayers) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"--launcher-gui", R"("--launcher-gui")"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {R"(say "hi")", R"("say \\"hi\\"")"},
        {"$HOME `id`", R"("\\$HOME \\`id\\`")"},
        {R"(C:\Games\)", R"("C:\\\\Games\\\\")"},
        {"100%", R"("100%%")"},
        {"it's; a|b & c", R"("it's; a|b & c")"},
        {"Spiel-\xC3\xBC", "\"Spiel-\xC3\xBC\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuoteDesktopExecArgument(c.text), std::optional<std::string>(c.written));
    }
    // Bytes below 0x20 and DEL have no escaped form that an entry can carry, so each yields
    // nullopt.
    for (const char* unwritable : {"line\nbreak", "tab\there", "cr\r", "del\x7f"}) {
        EXPECT_EQ(QuoteDesktopExecArgument(unwritable), std::nullopt) << unwritable;
    }
}

TEST(DesktopEntryTest, EntryTextNamesTheProgramItsArgumentsAndFolder) {
    DesktopEntry entry;
    entry.name = "Gloamvale";
    entry.comment = "Launch Gloamvale";
    entry.executable = "/home/p/Gloamvale/GloamvaleLauncher.exe";
    entry.arguments = {"--launcher-gui"};
    entry.workingDirectory = "/home/p/Gloamvale";
    EXPECT_EQ(FormatDesktopEntry(entry),
              std::optional<std::string>("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Version=1.0\n"
                                         "Name=Gloamvale\n"
                                         "Comment=Launch Gloamvale\n"
                                         "Exec=\"/home/p/Gloamvale/GloamvaleLauncher.exe\" \"--launcher-gui\"\n"
                                         "Path=/home/p/Gloamvale\n"
                                         "Terminal=false\n"
                                         "Categories=Game;\n"));

    // An empty comment or working folder leaves the Comment or Path key out entirely rather than
    // writing it empty.
    entry.comment.clear();
    entry.workingDirectory.clear();
    const std::string bare = FormatDesktopEntry(entry).value_or("");
    EXPECT_EQ(bare.find("Comment="), std::string::npos);
    EXPECT_EQ(bare.find("Path="), std::string::npos);

    // An entry without a name cannot be formatted at all.
    entry.name.clear();
    EXPECT_EQ(FormatDesktopEntry(entry), std::nullopt);
}

// The desktop's own launcher runs the entry: the program must get exactly its
// arguments, in the folder the entry names, whatever the folder is called.
TEST(DesktopEntryTest, ALauncherOfTheDesktopRunsTheEntryAsWritten) {
    const TempDir dir;
    // The folder name holds a space, $, quotes, a backslash and backquotes, so both the Exec path
    // and the Path value must survive both escape layers.
    const fs::path folder = dir / R"(we ird $x "q" \b `c`)";
    const fs::path record = dir / "record.txt";
    fs::create_directories(folder);
    const fs::path program = folder / "GloamvaleLauncher.exe";
    // Records the working folder and then each argument in brackets, writing to a side file and
    // renaming it so the poll below never sees a partial record.
    WriteFile(program, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$RECORD.tmp\"\n"
                       "mv \"$RECORD.tmp\" \"$RECORD\"\n");
    fs::permissions(program, fs::perms::owner_all);

    DesktopEntry entry{.name = "Gloamvale",
                       .comment = "Launch Gloamvale",
                       .executable = program,
                       .arguments = {"--launcher-gui", "50% \"off\"", R"(back\slash)"},
                       .workingDirectory = folder};
    const fs::path file = dir / "Gloamvale.desktop";
    ASSERT_FALSE(WriteDesktopEntryAt(Testing::HoldFolder(dir.path()).get(), "Gloamvale.desktop", entry));

    EXPECT_EQ(Testing::DesktopEntryComplaints(file), "");

    const Testing::ProgramRun launch =
        RunProgram("/usr/bin/gio", {"launch", file.string()}, {.setEnv = {"RECORD=" + record.string()}});
    ASSERT_EQ(launch.exitCode, 0) << launch.err;
    // gio does not wait for the program; its record appears in one rename.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms and gives up after 60 s.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The entry's Path is the working folder, then the three arguments follow in order, each kept
    // whole with its %, quotes and backslash as given.
    EXPECT_EQ(ReadFile(record), folder.string() + "\n[--launcher-gui]\n[50% \"off\"]\n[back\\slash]\n");
}

TEST(DesktopEntryTest, WritingReplacesTheEntryWithMode0755AndLeavesNoPendingFile) {
    const TempDir dir;
    const fs::path file = dir / "Gloamvale.desktop";
    WriteFile(file, "old");
    ::chmod(file.c_str(), 0600);
    const UniqueFd folder = Testing::HoldFolder(dir.path());
    const mode_t previous = ::umask(077);
    const std::error_code error = WriteDesktopEntryAt(
        folder.get(), "Gloamvale.desktop", {.name = "Gloamvale", .executable = "/opt/g/GloamvaleLauncher.exe"});
    ::umask(previous);
    ASSERT_FALSE(error) << error.message();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(file).rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_FALSE(fs::exists(dir / "Gloamvale.desktop.pending"));

    // An entry that cannot be written leaves the old one in place.
    EXPECT_TRUE(WriteDesktopEntryAt(folder.get(), "Gloamvale.desktop",
                                    {.name = "Gloamvale", .executable = "/opt/new\nline/x"}));
    // The newline in the executable makes the write fail, and the old header and old path remain.
    EXPECT_EQ(ReadFile(file).rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(ReadFile(file).find("/opt/g/"), std::string::npos);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
