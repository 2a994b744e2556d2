#include "core/os/install_owner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;

TEST(InstallOwner, OpenInstallRootHoldsOnlyAClosedFolderOfTheCallers) {
    const Testing::TempDir dir;
    fs::create_directories(dir / "mine");
    fs::create_directories(dir / "open" / "below");
    fs::permissions(dir / "open", fs::perms::all);
    fs::create_directories(dir / "theirs");
    const bool asRoot = Testing::GiveToOtherUser(dir / "theirs");

    struct Case {
        fs::path root;
        bool held;
        bool refused;
        fs::path namedFolder;
    };
    std::vector<Case> cases = {
        {dir / "mine", true, false, {}},
        {dir / "missing", false, false, {}},
        {dir / "open" / "below", false, true, dir / "open"},
    };
    if (asRoot) {
        cases.push_back({dir / "theirs", false, true, dir / "theirs"});
        // A link to it leads to the same install, and the refusal names it.
        fs::create_directory_symlink(dir / "theirs", dir / "link");
        cases.push_back({dir / "link", false, true, dir / "theirs"});
    }
    for (const Case& row : cases) {
        SCOPED_TRACE(row.root.string());
        const OpenedInstall opened = OpenInstallRoot(row.root);
        EXPECT_EQ(static_cast<bool>(opened.root), row.held);
        EXPECT_EQ(opened.check.refused, row.refused);
        EXPECT_EQ(opened.check.folder, row.namedFolder);
        EXPECT_EQ(static_cast<bool>(opened.error), !row.held);
    }
}

// The walk also holds the folder that holds the root's name, as it reached
// that folder, and tells whether the name is a link: what the root is put in
// place, set aside or removed from.
TEST(InstallOwner, OpenInstallRootHoldsTheFolderOfTheRootsName) {
    const Testing::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::create_directories(dir / "mine");
    fs::create_directory_symlink(dir / "mine", dir / "link");
    struct Case {
        fs::path root;
        bool held;
        bool parentHeld;
        std::string name;
        bool linked;
    } cases[] = {
        {dir / "mine", true, true, "mine", false},
        {dir / "mine" / "", true, true, "mine", false},
        {dir / "missing", false, true, "missing", false},
        {dir / "gone" / "below", false, false, "", false},
        {dir / "link", true, true, "link", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.root.string());
        const OpenedInstall opened = OpenInstallRoot(row.root);
        EXPECT_EQ(static_cast<bool>(opened.root), row.held);
        EXPECT_EQ(static_cast<bool>(opened.parent), row.parentHeld);
        EXPECT_EQ(opened.name, row.name);
        EXPECT_EQ(opened.linked, row.linked);
        if (row.parentHeld) {
            EXPECT_EQ(opened.parentPath, base);
            struct stat held {};
            struct stat named {};
            ASSERT_EQ(::fstat(opened.parent.get(), &held), 0);
            ASSERT_EQ(::stat(base.c_str(), &named), 0);
            EXPECT_TRUE(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
        }
        if (row.held) {
            EXPECT_EQ(opened.resolved, base / "mine");
        }
    }
}

// Only the folder held goes, from its place, and only empty: one put at its
// name after the open stays, and so does the root moved away.
TEST(InstallOwner, RemoveInstallRootTakesOnlyTheHeldRootFromItsPlace) {
    const Testing::TempDir dir;
    const fs::path root = dir / "Gloamvale";
    struct Case {
        const char* name;
        void (*change)(const fs::path& root);
        std::error_code error;
        bool rootStays;
    } cases[] = {
        {"empty and in place", [](const fs::path&) {}, {}, false},
        {"not empty", [](const fs::path& at) { fs::create_directory(at / "kept"); },
         std::make_error_code(std::errc::directory_not_empty), true},
        {"another folder put in its place",
         [](const fs::path& at) {
             fs::rename(at, at.parent_path() / "moved");
             fs::create_directory(at);
         },
         std::error_code(ESTALE, std::generic_category()), true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root);
        fs::remove_all(dir / "moved");
        fs::create_directory(root);
        const OpenedInstall opened = OpenInstallRoot(root);
        ASSERT_TRUE(opened.root);
        row.change(root);
        EXPECT_EQ(RemoveInstallRoot(opened), row.error);
        EXPECT_EQ(fs::exists(root), row.rootStays);
    }
    EXPECT_TRUE(fs::is_directory(dir / "moved")) << "the held root moved away stays";
}

}  // namespace
}  // namespace Gloamvale::Core::Os
