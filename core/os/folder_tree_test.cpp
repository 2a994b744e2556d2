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
#include "tests/support/private_mounts.h"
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

// A folder of the player's mounted into the tree (a bind mount of a folder
// on the same disk, which keeps the device number; another file system; a
// file mounted over a file), below the folder a walk starts from or at the
// very name it is given: the removal keeps it and all it holds, removes
// everything else, and names it; the judging walks never enter it, and one
// that refuses mounts refuses a mounted file as it does a folder. The walk's
// own start may be a mount: what lies on it is removed as ever.
TEST_F(HeldTreeTest, NoWalkLeavesTheFileSystemItStartedOn) {
    Testing::PrivateMounts mounts;
    if (!mounts.usable()) {
        GTEST_SKIP() << mounts.why();
    }
    struct Case {
        const char* name;
        bool file;  // a file mounted over a file, else a folder
        bool tmpfs;
    };
    const Case cases[] = {{"bind", false, false}, {"tmpfs", false, true}, {"file", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path players = elsewhere_ / c.name;
        const fs::path game = root_ / c.name / "Game";
        const fs::path mod = game / "data" / "mods";
        fs::create_directories(players);
        fs::create_directories(game / "data" / "maps");
        WriteFile(game / "data" / "maps" / "sector.txt", "game file");
        if (c.file) {
            WriteFile(players / "save.txt", "player's save");
            WriteFile(mod, "installed over");
            ASSERT_TRUE(mounts.Bind(players / "save.txt", mod));
        } else {
            fs::create_directories(mod);
            ASSERT_TRUE(c.tmpfs ? mounts.Tmpfs(mod) : mounts.Bind(players, mod));
            fs::create_directories(mod / "inner" / "empty");
            WriteFile(mod / "inner" / "save.txt", "player's save");
        }
        const fs::path save = c.file ? mod : mod / "inner" / "save.txt";
        const UniqueFd top = Testing::HoldFolder(game.parent_path());
        const UniqueFd data = Testing::HoldFolder(game / "data");
        {
            // A file is judged as a folder is, also at the very name given.
            fs::path failed;
            std::error_code error;
            EXPECT_FALSE(JudgeFolderTree(top.get(), "Game", kBelowInstallRootStep, failed, error));
            EXPECT_EQ(error, FolderChainError::MountPoint);
            EXPECT_EQ(failed, fs::path("Game/data/mods"));
            EXPECT_FALSE(JudgeFolderTree(data.get(), "mods", kBelowInstallRootStep, failed, error));
            EXPECT_EQ(error, FolderChainError::MountPoint);
            EXPECT_EQ(failed, fs::path("mods"));
            EXPECT_TRUE(
                JudgeFolderTree(top.get(), "Game", kBelowInstallRootStep, failed, error, MountedFolder::PassOver))
                << error.message();
            EXPECT_TRUE(JudgeFolderTree(data.get(), "maps", kBelowInstallRootStep, failed, error)) << error.message();
        }
        if (!c.file) {
            fs::remove(mod / "inner" / "save.txt");
            EXPECT_FALSE(IsEmptyFolderTree(data.get(), "mods"));
            EXPECT_FALSE(IsEmptyFolderTree(top.get(), "Game"));
            EXPECT_FALSE(RemoveEmptyFolderTree(data.get(), "mods"));
            EXPECT_TRUE(fs::is_directory(mod / "inner" / "empty")) << "no empty folder of the mount goes";
            WriteFile(save, "player's save");
        }

        fs::path failed;
        std::error_code error;
        std::vector<fs::path> kept;
        RemoveTreeAt(top.get(), "Game", error, &failed, &kept);
        EXPECT_EQ(error, FolderChainError::MountPoint);
        EXPECT_EQ(failed, fs::path("Game/data/mods"));
        EXPECT_EQ(kept, std::vector<fs::path>{"Game/data/mods"});
        EXPECT_EQ(ReadFile(save), "player's save");
        EXPECT_FALSE(fs::exists(game / "data" / "maps")) << "everything else goes";

        // Given the mount's own name, the removal keeps it whole too.
        RemoveTreeAt(data.get(), "mods", error, &failed);
        EXPECT_EQ(error, FolderChainError::MountPoint);
        EXPECT_EQ(ReadFile(save), "player's save");
    }

    // A walk that starts on a mount (an install folder on a second disk).
    const fs::path disk = root_ / "disk";
    fs::create_directories(disk);
    ASSERT_TRUE(mounts.Tmpfs(disk));
    fs::create_directories(disk / "Game" / "data" / "empty");
    WriteFile(disk / "Game" / "data" / "sector.txt", "game file");
    const UniqueFd start = Testing::HoldFolder(disk);
    fs::path failed;
    std::error_code error;
    EXPECT_TRUE(JudgeFolderTree(start.get(), "Game", kBelowInstallRootStep, failed, error)) << error.message();
    fs::create_directories(disk / "Updates" / "Staging");
    EXPECT_TRUE(IsEmptyFolderTree(start.get(), "Updates"));
    EXPECT_TRUE(RemoveEmptyFolderTree(start.get(), "Updates"));
    RemoveTreeAt(start.get(), "Game", error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(disk / "Game"));
}

}  // namespace
}  // namespace Gloamvale::Core::Os
