#include "core/os/folder_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/os/folder_rules.h"
#include "tests/support/held_folder.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

class FolderTreeTest : public Testing::HeldFolderTest {
protected:
    void SetUp() override {
        WriteFile(root_ / "top.vdp", "a");
        WriteFile(root_ / "Packages" / "client.vdp", "b");
        fs::create_directories(root_ / "Packages" / "empty");
        WriteFile(elsewhere_ / "secret", "not below the root");
        fs::create_directory_symlink(elsewhere_, root_ / "Packages" / "away");
        Hold();
    }

    // "<relative> <depth> <kind>" for each entry, in the order visited.
    std::vector<std::string> Walk(const FolderTreeVisit& also, bool& all, std::error_code& error) {
        std::vector<std::string> seen;
        all = VisitFolderTree(
            fd_.get(),
            [&](const FolderTreeEntry& entry) {
                const char* kind = S_ISDIR(entry.info.st_mode)   ? "folder"
                                   : S_ISLNK(entry.info.st_mode) ? "link"
                                                                 : "file";
                seen.push_back(entry.relative.string() + " " + std::to_string(entry.depth) + " " + kind);
                EXPECT_EQ(entry.name, entry.relative.filename().string());
                return also(entry);
            },
            error);
        return seen;
    }
};

// Every entry once, a folder before what it holds; a link is an entry of its
// own and what it leads to is never visited.
TEST_F(FolderTreeTest, VisitsEveryEntryAndFollowsNoLink) {
    bool all = false;
    std::error_code error;
    std::vector<std::string> seen = Walk([](const FolderTreeEntry&) { return true; }, all, error);
    EXPECT_TRUE(all);
    EXPECT_FALSE(error);
    const auto at = [&](const std::string& text) { return std::find(seen.begin(), seen.end(), text) - seen.begin(); };
    EXPECT_LT(at("Packages 0 folder"), at("Packages/client.vdp 1 file"));
    EXPECT_LT(at("Packages 0 folder"), at("Packages/empty 1 folder"));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Packages 0 folder", "Packages/away 1 link", "Packages/client.vdp 1 file",
                                              "Packages/empty 1 folder", "top.vdp 0 file"}));
}

TEST_F(FolderTreeTest, StopsAtTheFirstEntryRefused) {
    bool all = true;
    std::error_code error;
    const std::vector<std::string> seen =
        Walk([](const FolderTreeEntry& entry) { return entry.name != "client.vdp"; }, all, error);
    EXPECT_FALSE(all);
    EXPECT_FALSE(error);
    EXPECT_EQ(seen.back(), "Packages/client.vdp 1 file");
}

// A folder swapped for a link between its visit and the walk going into it
// is not entered: the walk fails instead of listing where the link leads.
TEST_F(FolderTreeTest, AFolderSwappedForALinkIsNeverEntered) {
    bool all = true;
    std::error_code error;
    const std::vector<std::string> seen = Walk(
        [&](const FolderTreeEntry& entry) {
            if (entry.name == "Packages") {
                fs::rename(root_ / "Packages", dir_ / "moved");
                fs::create_directory_symlink(elsewhere_, root_ / "Packages");
            }
            return true;
        },
        all, error);
    EXPECT_FALSE(all);
    EXPECT_TRUE(error);
    for (const std::string& entry : seen) {
        EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
    }
}

// A held folder with one file of its own and a folder elsewhere a link may
// lead to.
class HeldTreeTest : public Testing::HeldFolderTest {
protected:
    void SetUp() override {
        WriteFile(root_ / "config" / "launcher.json", "mine");
        WriteFile(elsewhere_ / "launcher.json", "someone else's");
        Hold();
    }
};

TEST_F(HeldTreeTest, ListsTheFolderAndKeepsTheCallersDescriptor) {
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

TEST_F(HeldTreeTest, AnEmptyTreeHoldsOnlyEmptyFoldersWithinTheDepthLimit) {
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

TEST_F(HeldTreeTest, RemovingAnEmptyTreeStopsAtTheFirstEntryThatHoldsSomething) {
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

// A tree is judged folder by folder, by the rule of the folders below an
// install root, before anything in it changes: the first folder an ACL
// lets another account write, or another account's own, is named below the
// held folder wherever it lies; one of the caller's that only its mode
// opens is closed and passes. Nothing, a file or a link at the name passes,
// and no link in the tree is followed.
TEST_F(HeldTreeTest, JudgingATreeNamesTheFirstFolderAnotherAccountMayWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's folder needs root";
    }
    fs::create_directories(root_ / "Game" / "data" / "mods");
    fs::create_directory_symlink(elsewhere_, root_ / "Game" / "away");
    fs::create_directory_symlink(elsewhere_, root_ / "linked");
    const std::string acl = "setfacl -m u:" + std::to_string(Testing::kOtherUid) + ":rwx '";
    if (::system((acl + elsewhere_.string() + "'").c_str()) != 0) {
        GTEST_SKIP() << "setfacl is not available here";
    }
    const auto judge = [&](const std::string& name, fs::path& failed) {
        std::error_code error;
        failed.clear();
        const bool passed = JudgeFolderTree(fd_.get(), name, kBelowInstallRootStep, failed, error);
        EXPECT_EQ(passed, !error) << name;
        return error;
    };
    fs::path failed;
    for (const char* passes : {"Game", "config", "missing", "linked"}) {
        EXPECT_FALSE(judge(passes, failed)) << passes;
    }

    const fs::path data = root_ / "Game" / "data";
    ASSERT_EQ(::system((acl + data.string() + "'").c_str()), 0);
    EXPECT_EQ(judge("Game", failed), FolderChainError::OpenToOthers);
    EXPECT_EQ(failed, fs::path("Game/data"));
    ASSERT_EQ(::system(("setfacl -b '" + data.string() + "'").c_str()), 0);

    ASSERT_TRUE(Testing::GiveToOtherUser(data / "mods"));
    EXPECT_EQ(judge("Game", failed), FolderChainError::ForeignOwner);
    EXPECT_EQ(failed, fs::path("Game/data/mods"));
    ASSERT_EQ(::lchown((data / "mods").c_str(), ::geteuid(), ::getegid()), 0);

    fs::permissions(data, static_cast<fs::perms>(0777));
    EXPECT_FALSE(judge("Game", failed));
    EXPECT_EQ(fs::status(data).permissions(), static_cast<fs::perms>(0755)) << "closed again";
}

}  // namespace
}  // namespace Gloamvale::Core::Os
