#include "core/os/folder_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/held_folder.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;
using Testing::WriteFile;

class FolderTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(root_ / "top.vdp", "a");
        WriteFile(root_ / "Packages" / "client.vdp", "b");
        fs::create_directories(root_ / "Packages" / "empty");
        WriteFile(elsewhere_ / "secret", "not below the root");
        fs::create_directory_symlink(elsewhere_, root_ / "Packages" / "away");
        fd_ = Testing::HoldFolder(root_);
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

    TempDir dir_;
    fs::path root_ = dir_ / "root";
    fs::path elsewhere_ = dir_ / "elsewhere";
    UniqueFd fd_;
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

}  // namespace
}  // namespace Gloamvale::Core::Os
