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

// An install's place: a root-owned sticky share any account but the caller
// and root may write (as /tmp, or root:games 1775 and 1770) is refused,
// naming the share, whatever the install there; a share root's or the
// caller's own group alone may write takes it. Asked for, the walk-through
// rule holds the same roots (setup's uninstall, which removes what an earlier
// build put there).
TEST(InstallOwner, OpenInstallRootRefusesAStickyShareOthersMayWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "root-owned shares need root";
    }
    constexpr gid_t kGames = 54330;
    const Testing::TempDir srv(Testing::TempDir::OutsideBuildTree{}, "gloamvale-srv");
    ASSERT_EQ(::chmod(srv.path().c_str(), 0755), 0);
    const struct {
        const char* name;
        gid_t group;
        mode_t mode;
        bool refused;
    } cases[] = {
        {"tmp", 0, 01777, true},
        {"games-1775", kGames, 01775, true},
        {"games-1770", kGames, 01770, true},
        {"roots-1755", kGames, 01755, false},
        {"roots-own-group-1770", 0, 01770, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path share = srv / c.name;
        fs::create_directories(share / "Gloamvale");
        ASSERT_EQ(::chown(share.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(share.c_str(), c.mode), 0);
        const OpenedInstall judged = OpenInstallRoot(share / "Gloamvale");
        EXPECT_EQ(judged.check.refused, c.refused);
        EXPECT_EQ(static_cast<bool>(judged.root), !c.refused);
        if (c.refused) {
            EXPECT_EQ(judged.check.folder, share);
            EXPECT_EQ(judged.check.why, "shared with other accounts; choose a folder of your own");
        }
        EXPECT_TRUE(OpenInstallRoot(share / "Gloamvale", {.refuseSharedFolders = false}).root);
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
