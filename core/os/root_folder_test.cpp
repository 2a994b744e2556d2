#include "core/os/root_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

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
        fd_ = OpenRootFolder(root_, error);
        ASSERT_TRUE(fd_) << error.message();
    }

    TempDir dir_;
    fs::path root_ = dir_ / "root";
    fs::path elsewhere_ = dir_ / "elsewhere";
    UniqueFd fd_;
};

TEST_F(RootFolderTest, TheRootItselfMustNotBeALink) {
    fs::create_directory_symlink(root_, dir_ / "linked");
    for (const fs::path& path : {dir_ / "linked", dir_ / "linked/", dir_ / "linked/."}) {
        SCOPED_TRACE(path.string());
        std::error_code error;
        EXPECT_FALSE(OpenRootFolder(path, error));
        EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    }
    std::error_code error;
    EXPECT_FALSE(OpenRootFolder(root_ / "config" / "launcher.json", error));
    EXPECT_EQ(error, std::errc::not_a_directory);
    EXPECT_TRUE(OpenRootFolder(root_.string() + "/", error));
}

TEST_F(RootFolderTest, AWalkNeverLeavesTheRoot) {
    fs::create_directory_symlink(elsewhere_, root_ / "linked");
    fs::create_directory_symlink(elsewhere_, root_ / "config" / "deeper");
    WriteFile(root_ / "file", "");
    struct Case {
        const char* relative;
        std::errc expected;  // std::errc() when the walk succeeds
    } cases[] = {
        {"config", std::errc()},
        {"./config/", std::errc()},
        {"", std::errc()},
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
        const UniqueFd folder = OpenFolderBelow(fd_.get(), c.relative, error);
        EXPECT_EQ(static_cast<bool>(folder), c.expected == std::errc());
        if (c.expected != std::errc()) {
            EXPECT_EQ(error, c.expected);
        }
    }
    std::error_code error;
    EntryBelow entry = OpenParentBelow(fd_.get(), "linked/launcher.json", error);
    EXPECT_FALSE(entry.folder);
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    entry = OpenParentBelow(fd_.get(), "./config//launcher.json", error);
    ASSERT_TRUE(entry.folder);
    EXPECT_EQ(entry.name, "launcher.json");
    entry = OpenParentBelow(fd_.get(), ".", error);
    EXPECT_FALSE(entry.folder) << "the root itself is no entry below it";
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST_F(RootFolderTest, MakesMissingFoldersButNotThroughALink) {
    std::error_code error;
    EXPECT_TRUE(MakeFoldersBelow(fd_.get(), "config/new/deeper", 0700, error)) << error.message();
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "new" / "deeper"));
    EXPECT_EQ(fs::status(root_ / "config" / "new").permissions(), fs::perms::owner_all);
    // The folders made get exactly the mode asked for, whatever the umask;
    // one that was there keeps its own.
    for (const mode_t mask : {mode_t{077}, mode_t{002}}) {
        const mode_t previous = ::umask(mask);
        const std::string name = "umask" + std::to_string(mask);
        EXPECT_TRUE(MakeFoldersBelow(fd_.get(), fs::path("config") / name / "inner", 0755, error));
        ::umask(previous);
        EXPECT_EQ(fs::status(root_ / "config" / name).permissions(), static_cast<fs::perms>(0755)) << mask;
        EXPECT_EQ(fs::status(root_ / "config" / name / "inner").permissions(), static_cast<fs::perms>(0755)) << mask;
    }
    EXPECT_EQ(fs::status(root_ / "config" / "new").permissions(), fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere_, root_ / "linked");
    EXPECT_FALSE(MakeFoldersBelow(fd_.get(), "linked/new", 0700, error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(fs::exists(elsewhere_ / "new"));
}

TEST_F(RootFolderTest, RemovalsTakeTheLinkNeverItsTarget) {
    fs::create_symlink(elsewhere_ / "launcher.json", root_ / "config" / "file-link");
    fs::create_directory_symlink(elsewhere_, root_ / "config" / "folder-link");
    fs::create_directory(root_ / "empty");
    std::error_code error;
    const UniqueFd config = OpenFolderBelow(fd_.get(), "config", error);
    ASSERT_TRUE(config);
    EXPECT_TRUE(RemoveEntryAt(config.get(), "file-link", error));
    EXPECT_TRUE(RemoveEntryAt(config.get(), "folder-link", error));
    EXPECT_FALSE(RemoveEntryAt(config.get(), "missing", error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(RemoveEntryAt(fd_.get(), "empty", error));
    EXPECT_FALSE(RemoveEntryAt(fd_.get(), "config", error));
    EXPECT_EQ(error, std::errc::directory_not_empty);
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");

    fs::create_directory_symlink(elsewhere_, root_ / "config" / "folder-link");
    WriteFile(root_ / "config" / "a" / "b" / "c.txt", "deep");
    RemoveTreeAt(fd_.get(), "config", error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(root_ / "config"));
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");
    RemoveTreeAt(fd_.get(), "config", error);
    EXPECT_FALSE(error) << "a missing tree is no error";
}

// A file removal takes a file or the link itself, never a folder, and finds
// nothing to remove without an error.
TEST_F(RootFolderTest, AFileRemovalNeverTakesAFolder) {
    fs::create_directory_symlink(elsewhere_, root_ / "folder-link");
    fs::create_directory(root_ / "empty");
    std::error_code error;
    EXPECT_TRUE(RemoveFileAt(fd_.get(), "folder-link", error));
    EXPECT_FALSE(RemoveFileAt(fd_.get(), "empty", error));
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(root_ / "empty"));
    EXPECT_FALSE(RemoveFileAt(fd_.get(), "missing", error));
    EXPECT_FALSE(error);
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");
}

TEST_F(RootFolderTest, ListsTheFolderAndKeepsTheCallersDescriptor) {
    WriteFile(root_ / "a.dll", "");
    std::error_code error;
    std::vector<std::string> names = ListFolder(fd_.get(), error);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.dll", "config"}));
    EXPECT_EQ(ListFolder(fd_.get(), error).size(), 2u) << "a second listing starts from the beginning";
    struct stat info {};
    EXPECT_EQ(::fstat(fd_.get(), &info), 0);
}

// A chain of `count` folders below the root, the first named `name`.
fs::path NestedFolders(const fs::path& root, const std::string& name, int count) {
    fs::path path = root / name;
    for (int level = 1; level < count; ++level) {
        path /= "d";
    }
    fs::create_directories(path);
    return path;
}

TEST_F(RootFolderTest, AnEmptyTreeHoldsOnlyEmptyFoldersWithinTheDepthLimit) {
    const int deepest = kEmptyTreeDepthLimit + 1;  // the named folder and the levels below it
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool empty;
    } cases[] = {
        {"lone", [](const fs::path& root) { fs::create_directory(root / "lone"); }, true},
        {"branches",
         [](const fs::path& root) {
             fs::create_directories(root / "branches" / "a" / "b");
             fs::create_directories(root / "branches" / "c");
         },
         true},
        {"deep-file", [](const fs::path& root) { WriteFile(NestedFolders(root, "deep-file", 6) / "left.log", ""); },
         false},
        {"folder-link",
         [this](const fs::path& root) {
             fs::create_directories(root / "folder-link" / "a");
             fs::create_directory_symlink(elsewhere_, root / "folder-link" / "a" / "link");
         },
         false},
        {"dangling-link",
         [](const fs::path& root) {
             fs::create_directory(root / "dangling-link");
             fs::create_symlink(root / "missing", root / "dangling-link" / "link");
         },
         false},
        {"itself-a-link",
         [this](const fs::path& root) { fs::create_directory_symlink(elsewhere_, root / "itself-a-link"); }, false},
        {"a-file", [](const fs::path& root) { WriteFile(root / "a-file", ""); }, false},
        {"missing", [](const fs::path&) {}, false},
        {"at-the-limit", [deepest](const fs::path& root) { NestedFolders(root, "at-the-limit", deepest); }, true},
        {"past-the-limit", [deepest](const fs::path& root) { NestedFolders(root, "past-the-limit", deepest + 1); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(root_);
        EXPECT_EQ(IsEmptyFolderTree(fd_.get(), c.name), c.empty);
    }
}

TEST_F(RootFolderTest, RemovingAnEmptyTreeStopsAtTheFirstEntryThatHoldsSomething) {
    fs::create_directories(root_ / "empty" / "a" / "b");
    fs::create_directories(root_ / "empty" / "c");
    EXPECT_TRUE(RemoveEmptyFolderTree(fd_.get(), "empty"));
    EXPECT_FALSE(fs::exists(root_ / "empty"));

    fs::create_directories(root_ / "linked" / "a");
    fs::create_directory_symlink(elsewhere_, root_ / "linked" / "a" / "link");
    EXPECT_FALSE(RemoveEmptyFolderTree(fd_.get(), "linked"));
    EXPECT_TRUE(fs::is_symlink(root_ / "linked" / "a" / "link"));
    EXPECT_EQ(ReadFile(elsewhere_ / "launcher.json"), "someone else's");
    EXPECT_FALSE(RemoveEmptyFolderTree(fd_.get(), "config")) << "a folder holding a file stays";
    EXPECT_EQ(ReadFile(root_ / "config" / "launcher.json"), "mine");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
