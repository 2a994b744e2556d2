/*
 * Checks that work below an opened root never leaves it. The fixture makes
 * root/config/launcher.json and a separate elsewhere/launcher.json that must never change, then
 * holds root through NoLinkAtEnd. The tests cover links at the last element, walks given bad or
 * linked names, folders made with an exact mode under any umask, and removals that take a link but
 * never its target.
 */
#include "core/os/root_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/os/folder_rules.h"
#include "core/os/folder_tree.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

class RootFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(root_ / "config" / "launcher.json", "mine");
        WriteFile(elsewhere_ / "launcher.json", "someone else's");
        std::error_code error;
        // Every test works from this descriptor, so a failure here stops the test.
        fd_ = OpenFolder(root_, FolderRule::NoLinkAtEnd, error);
        ASSERT_TRUE(fd_) << error.message();
    }

    TempDir dir_;
    fs::path root_ = dir_ / "root";
    fs::path elsewhere_ = dir_ / "elsewhere";
    UniqueFd fd_;
};

TEST_F(RootFolderTest, TheRootItselfMustNotBeALink) {
    fs::create_directory_symlink(root_, dir_ / "linked");
    // The bare link, the trailing slash and "/." all reduce to the link as the last element.
    for (const fs::path& path : {dir_ / "linked", dir_ / "linked/", dir_ / "linked/."}) {
        SCOPED_TRACE(path.string());
        std::error_code error;
        EXPECT_FALSE(OpenFolder(path, FolderRule::NoLinkAtEnd, error));
        EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    }
    std::error_code error;
    EXPECT_FALSE(OpenFolder(root_ / "config" / "launcher.json", FolderRule::NoLinkAtEnd, error));
    EXPECT_EQ(error, std::errc::not_a_directory);
    // A trailing slash on a real folder is stripped and accepted.
    EXPECT_TRUE(OpenFolder(root_.string() + "/", FolderRule::NoLinkAtEnd, error));
}

TEST_F(RootFolderTest, AWalkNeverLeavesTheRoot) {
    fs::create_directory_symlink(elsewhere_, root_ / "linked");
    fs::create_directory_symlink(elsewhere_, root_ / "config" / "deeper");
    WriteFile(root_ / "file", "");
    struct Case {
        const char* relative;
        // An empty or "." relative path opens the root itself. ".." is refused rather than
        // resolved, and so is an absolute path.
        std::errc expected;  // std::errc() when the walk succeeds
    } cases[] = {
        {"config", std::errc()},
        {"./config/", std::errc()},
        {"", std::errc()},
        {".", std::errc()},
        {"linked", std::errc::too_many_symbolic_link_levels},
        {"config/deeper", std::errc::too_many_symbolic_link_levels},
        {"file", std::errc::not_a_directory},
        {"missing", std::errc::no_such_file_or_directory},
        {"config/../config", std::errc::invalid_argument},
        {"/etc", std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        std::error_code error;
        // No check is made, yet a link on the way still fails with ELOOP.
        const UniqueFd folder = OpenFolderBelow(fd_.get(), c.relative, {.check = FolderCheck::None}, error);
        EXPECT_EQ(static_cast<bool>(folder), c.expected == std::errc());
        if (c.expected != std::errc()) {
            EXPECT_EQ(error, c.expected);
        }
    }
    std::error_code error;
    // With a folder check, the same link is reported as FolderChainError::SymbolicLink instead.
    EXPECT_FALSE(OpenFolderBelow(fd_.get(), "linked", {.check = FolderCheck::ClosedToOthers}, error));
    EXPECT_EQ(error, FolderChainError::SymbolicLink) << "with a check a link is refused in the chain's words";
    EntryBelow entry = OpenEntryFolderBelow(fd_.get(), "linked/launcher.json", {.check = FolderCheck::None}, error);
    EXPECT_FALSE(entry.folder);
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    // "." and the doubled slash are dropped, leaving config as the folder and launcher.json as the
    // name.
    entry = OpenEntryFolderBelow(fd_.get(), "./config//launcher.json", {.check = FolderCheck::None}, error);
    ASSERT_TRUE(entry.folder);
    EXPECT_EQ(entry.name, "launcher.json");
    entry = OpenEntryFolderBelow(fd_.get(), ".", {.check = FolderCheck::None}, error);
    EXPECT_FALSE(entry.folder) << "the root itself is no entry below it";
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST_F(RootFolderTest, MakesMissingFoldersButNotThroughALink) {
    std::error_code error;
    const FolderStep make700{.check = FolderCheck::None, .create = true, .createMode = 0700};
    // Both "new" and "deeper" are made, each with mode 0700.
    EXPECT_TRUE(OpenFolderBelow(fd_.get(), "config/new/deeper", make700, error)) << error.message();
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "new" / "deeper"));
    // owner_all is exactly 0700.
    EXPECT_EQ(fs::status(root_ / "config" / "new").permissions(), fs::perms::owner_all);
    // The folders made get exactly the mode asked for, whatever the umask;
    // one that was there keeps its own.
    for (const mode_t mask : {mode_t{077}, mode_t{002}}) {
        // A 077 mask would strip group and other bits, and a 002 mask the other-write bit. The
        // expected 0755 shows that the mode is not left to the umask.
        const mode_t previous = ::umask(mask);
        const std::string name = "umask" + std::to_string(mask);
        EXPECT_TRUE(OpenFolderBelow(fd_.get(), fs::path("config") / name / "inner",
                                    {.check = FolderCheck::None, .create = true, .createMode = 0755}, error));
        ::umask(previous);
        EXPECT_EQ(fs::status(root_ / "config" / name).permissions(), static_cast<fs::perms>(0755)) << mask;
        EXPECT_EQ(fs::status(root_ / "config" / name / "inner").permissions(), static_cast<fs::perms>(0755)) << mask;
    }
    // "new" keeps its 0700 after later walks that asked for 0755.
    EXPECT_EQ(fs::status(root_ / "config" / "new").permissions(), fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere_, root_ / "linked");
    EXPECT_FALSE(OpenFolderBelow(fd_.get(), "linked/new", make700, error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    // The refused walk made nothing in the link's target.
    EXPECT_FALSE(fs::exists(elsewhere_ / "new"));
}

TEST_F(RootFolderTest, RemovalsTakeTheLinkNeverItsTarget) {
    fs::create_symlink(elsewhere_ / "launcher.json", root_ / "config" / "file-link");
    fs::create_directory_symlink(elsewhere_, root_ / "config" / "folder-link");
    fs::create_directory(root_ / "empty");
    std::error_code error;
    const UniqueFd config = OpenFolderBelow(fd_.get(), "config", {.check = FolderCheck::None}, error);
    ASSERT_TRUE(config);
    // Both links go without anything in elsewhere being followed.
    EXPECT_TRUE(RemoveEntryAt(config.get(), "file-link", error));
    EXPECT_TRUE(RemoveEntryAt(config.get(), "folder-link", error));
    // A missing entry returns false with no error.
    EXPECT_FALSE(RemoveEntryAt(config.get(), "missing", error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(RemoveEntryAt(fd_.get(), "empty", error));
    EXPECT_FALSE(RemoveEntryAt(fd_.get(), "config", error));
    // A folder that still holds entries fails with ENOTEMPTY and stays.
    EXPECT_EQ(error, std::errc::directory_not_empty);
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");

    fs::create_directory_symlink(elsewhere_, root_ / "config" / "folder-link");
    WriteFile(root_ / "config" / "a" / "b" / "c.txt", "deep");
    // The whole tree goes, including a folder link inside it, while the link's target is left
    // untouched.
    RemoveTreeAt(fd_.get(), "config", error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(root_ / "config"));
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");
    // Removing the same tree a second time is no error.
    RemoveTreeAt(fd_.get(), "config", error);
    EXPECT_FALSE(error) << "a missing tree is no error";
}

// A file removal takes a file or the link itself, never a folder, and finds
// nothing to remove without an error.
TEST_F(RootFolderTest, AFileRemovalNeverTakesAFolder) {
    fs::create_directory_symlink(elsewhere_, root_ / "folder-link");
    fs::create_directory(root_ / "empty");
    std::error_code error;
    // A link to a folder is a file entry, so the link itself goes.
    EXPECT_TRUE(RemoveFileAt(fd_.get(), "folder-link", error));
    EXPECT_FALSE(RemoveFileAt(fd_.get(), "empty", error));
    // A real folder is refused with EISDIR and stays in place.
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(root_ / "empty"));
    EXPECT_FALSE(RemoveFileAt(fd_.get(), "missing", error));
    EXPECT_FALSE(error);
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
