#include "core/os/folder_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/os/closed_to_others.h"
#include "tests/support/env_guard.h"
#include "tests/support/folder_swapper.h"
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
        const ClosedPath opened = OpenClosedPath(c.path);
        EXPECT_EQ(opened.error, c.expected) << opened.error.message();
        EXPECT_EQ(static_cast<bool>(opened.folder), !c.expected);
        EXPECT_EQ(c.expected ? opened.failedFolder : opened.resolved, c.named);
        if (c.expected) {
            EXPECT_EQ(FolderErrorText(opened.error, opened.failedFolder), "a link");
            EXPECT_TRUE(opened.resolved.empty());
        }
    }
}

// Asked to, the walk hands back the folders it passed, "/" first, as it
// reached them: a link followed leaves none of the folders on its way
// there, and a walk that stops hands back those down to the folder it
// stood in. Each is the folder at its path.
TEST(OpenClosedPathTest, HandsBackTheFoldersItPassedAsReached) {
    const Testing::TempDir dir;
    const fs::path player = fs::weakly_canonical(dir.path()) / "player";
    fs::create_directories(player / "games");
    fs::create_directory_symlink(player, dir / "absolute");
    fs::create_directory_symlink("player", dir / "relative");
    const auto prefixes = [](const fs::path& folder) {
        std::vector<fs::path> paths{"/"};
        for (const fs::path& name : folder.relative_path()) {
            paths.push_back(paths.back() / name);
        }
        return paths;
    };
    struct Case {
        fs::path path;
        bool reached;
        fs::path lastPassed;
    } cases[] = {
        {player / "games", true, player},
        {dir / "absolute" / "games", true, player},
        {dir / "relative" / "games", true, player},
        {player / "missing" / "deeper", false, player},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ClosedPath opened = OpenClosedPath(c.path, {.holdAncestors = true});
        EXPECT_EQ(static_cast<bool>(opened.folder), c.reached) << opened.error.message();
        std::vector<fs::path> passed;
        for (const HeldFolder& held : opened.ancestors) {
            passed.push_back(held.path);
            struct stat atPath {};
            struct stat info {};
            ASSERT_EQ(::stat(held.path.c_str(), &atPath), 0);
            ASSERT_EQ(::fstat(held.folder.get(), &info), 0);
            EXPECT_TRUE(atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino) << held.path;
        }
        EXPECT_EQ(passed, prefixes(c.lastPassed));
    }
    EXPECT_TRUE(OpenClosedPath(player / "games").ancestors.empty()) << "only when asked";
}

// A walk given the folders an earlier walk passed and held starts at the
// deepest of them the path lies in: a folder of the path moved away since,
// with another put at its name, is where it goes on, whether it opens a
// folder, makes one or follows a relative link there. A path that is not
// lexically normal is walked from "/".
TEST(OpenClosedPathTest, StartsAtTheDeepestHeldFolderThePathLiesIn) {
    const Testing::TempDir dir;
    const fs::path player = fs::weakly_canonical(dir.path()) / "player";
    const fs::path moved = player.string() + ".moved";
    fs::create_directories(player / "games" / "old");
    fs::create_directory_symlink("old", player / "games" / "link");
    const ClosedPath first = OpenClosedPath(player / "games", {.holdAncestors = true});
    ASSERT_TRUE(first.folder);
    fs::rename(player, moved);
    fs::create_directories(player / "games" / "old");
    fs::create_directories(player / "games" / "new" / "deeper");
    fs::create_directory_symlink("new", player / "games" / "link");
    struct Case {
        fs::path path;
        bool make;
        fs::path reached;
    } cases[] = {
        {player / "games" / "old", false, moved / "games" / "old"},
        {player / "games" / "new" / "deeper", true, moved / "games" / "new" / "deeper"},
        {player / "games" / "link", false, moved / "games" / "old"},
        {player / "games" / "." / "old", false, player / "games" / "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ClosedPath opened = OpenClosedPath(c.path, {.createMissing = c.make, .heldAbove = &first.ancestors});
        ASSERT_TRUE(opened.folder) << opened.error.message();
        struct stat atPath {};
        struct stat info {};
        ASSERT_EQ(::stat(c.reached.c_str(), &atPath), 0);
        ASSERT_EQ(::fstat(opened.folder.get(), &info), 0);
        EXPECT_TRUE(atPath.st_dev == info.st_dev && atPath.st_ino == info.st_ino);
    }
}

// A path the walk reaches through a root-owned sticky folder others may
// write (as /tmp) is refused when the caller asks, naming that folder, and
// with createMissing nothing is made: not directly in it, not below a
// private folder there. A link there whose target starts again from "/", or
// leads out of it, reaches no shared folder. The one exempt folder passes.
TEST(OpenClosedPathTest, RefusesAPathThroughAFolderSharedWithOthers) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a root-owned shared folder needs root";
    }
    const Testing::TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directories(shared / "private");
    ASSERT_EQ(::chmod((shared / "private").c_str(), 0700), 0);
    fs::create_directories(dir / "player" / "games");
    fs::create_directory_symlink(dir / "player", shared / "roots");
    fs::create_directory_symlink("../player", shared / "out");
    fs::create_directory_symlink("private", shared / "inside");
    const std::string exempt = (shared / "private").string();
    // A clone below /tmp puts this test's folder below a shared folder too:
    // the walk then stops at the first of those, on every path but the
    // exempt one.
    std::optional<fs::path> outer;
    for (fs::path above = dir.path(); above != above.parent_path(); above = above.parent_path()) {
        const UniqueFd folder(::open(above.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (folder && ::fstat(folder.get(), &info) == 0 && SharedWithOthers(folder.get(), info)) {
            outer = above.parent_path();
        }
    }

    struct Case {
        fs::path path;
        bool refused;
        fs::path named;  // the resolved path, or the shared folder
        std::string_view exempt = "";
    } cases[] = {
        {shared / "gone", true, shared},
        {shared / "private", true, shared},
        {shared / "private" / "gone" / "deeper", true, shared},
        {shared / "inside" / "gone", true, shared},
        {shared / "roots" / "games", false, dir / "player" / "games"},
        {shared / "out" / "games", false, dir / "player" / "games"},
        {dir / "player" / "games", false, dir / "player" / "games"},
        {shared / "private" / "Gloamvale", false, shared / "private" / "Gloamvale", exempt},
    };
    // Without the rule asked for, the shared folder is one to walk through;
    // a walk that starts below the folders held on the way (down to
    // "private") judges them again.
    const ClosedPath passed = OpenClosedPath(shared / "private" / "held", {.holdAncestors = true});
    ASSERT_EQ(passed.ancestors.back().path, fs::weakly_canonical(shared / "private"));
    for (const std::vector<HeldFolder>* heldAbove :
         {static_cast<const std::vector<HeldFolder>*>(nullptr), &passed.ancestors}) {
        for (const bool create : {false, true}) {
            for (Case c : cases) {
                SCOPED_TRACE(c.path.string() + (create ? " (made)" : "") + (heldAbove ? " (from held)" : ""));
                if (outer && c.exempt.empty()) {
                    c.refused = true;
                    c.named = *outer;
                }
                const std::vector<std::string> before = Testing::ListTreeWithOwners(dir.path());
                const ClosedPath opened = OpenClosedPath(c.path, {.createMissing = create,
                                                                  .refuseSharedFolders = true,
                                                                  .sharedRuleExemptFolder = c.exempt,
                                                                  .heldAbove = heldAbove});
                const std::error_code& error = opened.error;
                const fs::path& failed = opened.failedFolder;
                const fs::path& resolved = opened.resolved;
                const UniqueFd& folder = opened.folder;
                if (c.refused) {
                    EXPECT_EQ(error, FolderChainError::SharedFolder) << error.message();
                    EXPECT_EQ(failed, c.named);
                    EXPECT_EQ(FolderErrorText(error, failed),
                              "shared with other accounts; choose a folder of your own");
                    EXPECT_EQ(Testing::ListTreeWithOwners(dir.path()), before) << "nothing is made";
                } else if (fs::exists(c.path) || create) {
                    EXPECT_TRUE(folder) << error.message();
                    EXPECT_EQ(resolved, c.named);
                } else {
                    EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
                }
            }
        }
    }
}

// A per-user base folder the programs have to make (~/.local, ~/.local/share,
// ~/.config, ~/.cache) is made 0700 whatever the umask, as the XDG
// base-directory rules say; the program's own folders below it get the mode
// the caller names, and a base folder that is there is left as it is.
TEST(CreateFoldersWithModeTest, MakesPerUserBaseFoldersOwnerOnly) {
    const Testing::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directory(home);
    Testing::EnvGuard env;
    env.Set("HOME", home.string());
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        env.Unset(name);
    }
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        for (const char* top : {".local", ".config", ".cache"}) {
            fs::remove_all(home / top);
        }
        const mode_t previous = ::umask(mask);
        for (const fs::path& own :
             {home / ".local/share/Gloamvale/Updates", home / ".config/Gloamvale", home / ".cache/Gloamvale"}) {
            EXPECT_FALSE(CreateFoldersWithMode(own, 0755)) << own;
        }
        std::error_code error;
        EXPECT_TRUE(OpenFolderChain(home / ".cache/Gloamvale", "Manifests", {.callersOwn = true}, error))
            << error.message();
        ::umask(previous);
        for (const char* base : {".local", ".local/share", ".config", ".cache"}) {
            EXPECT_EQ(modeOf(home / base), 0700u) << base;
        }
        for (const char* own : {".local/share/Gloamvale", ".local/share/Gloamvale/Updates", ".config/Gloamvale",
                                ".cache/Gloamvale", ".cache/Gloamvale/Manifests"}) {
            EXPECT_EQ(modeOf(home / own), 0755u) << own;
        }
    }
    fs::remove_all(home / ".local");
    fs::create_directory(home / ".local");
    ASSERT_EQ(::chmod((home / ".local").c_str(), 0755), 0);
    EXPECT_FALSE(CreateFoldersWithMode(home / ".local/share/Gloamvale", 0755));
    EXPECT_EQ(modeOf(home / ".local"), 0755u) << "a base folder that is there stays as it is";
    EXPECT_EQ(modeOf(home / ".local/share"), 0700u);
}

// Another account swaps a name in a shared sticky folder between nothing
// and a link to its own folder, open to all, while missing folders are made
// below that name: each is made below the last folder opened and opened
// without following a link, so nothing is ever made in the other account's
// folder, by any of the makers.
TEST(CreateFoldersWithModeTest, MakesNothingInAFolderAnotherAccountSwapsIn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account needs root";
    }
    const Testing::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path shared = dir / "shared";
    const fs::path friends = dir / "friends";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directories(friends);
    ASSERT_EQ(::chown(friends.c_str(), kFriendUid, kFriendUid), 0);
    ASSERT_EQ(::chmod(friends.c_str(), 0777), 0);
    const fs::path place = shared / "L";
    const Testing::LinkFlipper flipper(kFriendUid, kFriendUid, place, friends);

    const std::vector<std::function<bool(const fs::path&)>> makers = {
        [](const fs::path& path) { return !CreateFoldersWithMode(path, 0755); },
        [](const fs::path& path) { return static_cast<bool>(OpenClosedPath(path, {.createMissing = true}).folder); },
        [](const fs::path& path) {
            std::error_code error;
            return static_cast<bool>(OpenFolderChain(path, {}, {.callersOwn = true}, error));
        },
    };
    int made = 0;
    for (int round = 0; round < 600; ++round) {
        if (makers[static_cast<std::size_t>(round) % makers.size()](place / "a" / "b")) {
            ++made;
        }
        struct stat info {};
        if (::lstat(place.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            fs::remove_all(place);  // the caller's own folder: the next round races again
        }
        ASSERT_TRUE(fs::is_empty(friends)) << "round " << round;
    }
    EXPECT_GT(made, 0) << "the name was free in some rounds";
}

}  // namespace
}  // namespace Gloamvale::Core::Os
