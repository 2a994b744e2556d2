#include "core/os/folder_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kFriendUid = 54321;

// The walk from "/" follows a link only when the link itself is the caller's
// or root's: in a root-owned sticky folder (as /tmp) any account may leave a
// link and re-point it later, so another account's link is refused where it
// stands, whatever it points at. A link followed leaves no trace in the path
// the walk reports.
TEST(OpenClosedPathTest, FollowsOnlyLinksOfTheCallerOrRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another account needs root";
    }
    const Testing::TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directories(dir / "player" / "games");
    fs::create_directory_symlink(dir / "player", shared / "roots");
    fs::create_directory_symlink("../player", shared / "relative");
    fs::create_directory_symlink(dir / "player", shared / "friends");
    ASSERT_EQ(::lchown((shared / "friends").c_str(), kFriendUid, kFriendUid), 0);
    fs::create_directory_symlink(shared / "friends", shared / "roots-to-friends");

    struct Case {
        fs::path path;
        std::error_code expected;
        fs::path named;  // the resolved path, or the link refused
    } cases[] = {
        {shared / "roots" / "games", {}, dir / "player" / "games"},
        {shared / "relative" / "games", {}, dir / "player" / "games"},
        {shared / "friends" / "games", FolderChainError::SymbolicLink, shared / "friends"},
        {shared / "friends", FolderChainError::SymbolicLink, shared / "friends"},
        {shared / "roots-to-friends" / "games", FolderChainError::SymbolicLink, shared / "friends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::error_code error;
        fs::path failed;
        fs::path resolved;
        const UniqueFd folder = OpenClosedPath(c.path, error, &failed, &resolved);
        EXPECT_EQ(error, c.expected) << error.message();
        EXPECT_EQ(static_cast<bool>(folder), !c.expected);
        EXPECT_EQ(c.expected ? failed : resolved, c.named);
        if (c.expected) {
            EXPECT_EQ(FolderErrorText(error, failed), "a link");
            EXPECT_TRUE(resolved.empty());
        }
    }
}

}  // namespace
}  // namespace Gloamvale::Core::Os
