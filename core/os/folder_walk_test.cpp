/*
 * Tests the folder walker on real folders made in a fresh temporary folder, each walk starting
 * from a descriptor of that folder held by the fixture. Cases that hand a folder to another
 * account need chown and run only as root, skipping otherwise; the ACL case skips where setfacl
 * fails. Table-driven cases pair a folder and a check with the error expected, and a handle must
 * come back exactly when none is expected. The last test drives the chain opener both as root and,
 * through RunAsPlayer, as the player account.
 */
#include "core/os/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/os/folder_chain.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

// Owner given to folders that must be another account's, used as a bare number with chown and in
// the setfacl entry.
constexpr uid_t kOtherUid = 54321;

// Permission bits of the entry itself, setuid, setgid and sticky included; lstat keeps a link from
// being followed, and 0 comes back when the entry cannot be read.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each test gets a fresh TempDir and a plain read descriptor of it, which SetUp asserts opened, so
// no walk ever starts from -1.
class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root_);
    }

    // Opens one name directly below the temporary folder, as a single step of a walk.
    UniqueFd Step(const std::string& name, const FolderStep& step, std::error_code& error) const {
        return OpenFolderStep(root_.get(), name, step, error);
    }

    TempDir dir_;
    UniqueFd root_;
};

// Each folder is judged by the check the caller passes in: the same folder
// opens without one and is refused with one.
TEST_F(FolderWalkTest, EachCheckRefusesWhatItMust) {
    // Only root can chown "foreign" to another account.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another account needs root";
    }
    fs::create_directory(dir_ / "own");
    fs::create_directory(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 0777);
    // Owned by kOtherUid with the default mode, so only its owner fails the checks.
    fs::create_directory(dir_ / "foreign");
    ASSERT_EQ(::chown((dir_ / "foreign").c_str(), kOtherUid, kOtherUid), 0);
    // A link to a folder: O_NOFOLLOW fails the open, and WhyNotOpened reports it as ELOOP without
    // a check or as SymbolicLink with one.
    fs::create_directory_symlink(dir_ / "own", dir_ / "linked");
    // An empty expected error means the step must open; "shared" under WrittenForCaller is refused
    // as OpenToOthers, not by owner, because CheckOpenedFolder runs CheckChainFolder before the
    // owner rule.
    struct Case {
        const char* name;
        FolderCheck check;
        std::error_code expected;
    } cases[] = {
        {"own", FolderCheck::None, {}},
        {"own", FolderCheck::ClosedToOthers, {}},
        {"own", FolderCheck::OwnedByCaller, {}},
        {"shared", FolderCheck::None, {}},
        {"shared", FolderCheck::ClosedToOthers, FolderChainError::OpenToOthers},
        {"foreign", FolderCheck::None, {}},
        {"foreign", FolderCheck::ClosedToOthers, FolderChainError::ForeignOwner},
        {"foreign", FolderCheck::OwnedByCaller, FolderChainError::ForeignOwner},
        {"own", FolderCheck::WrittenForCaller, {}},
        {"foreign", FolderCheck::WrittenForCaller, FolderChainError::ForeignOwner},
        {"shared", FolderCheck::WrittenForCaller, FolderChainError::OpenToOthers},
        {"linked", FolderCheck::None, std::make_error_code(std::errc::too_many_symbolic_link_levels)},
        {"linked", FolderCheck::ClosedToOthers, FolderChainError::SymbolicLink},
        {"missing", FolderCheck::ClosedToOthers, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " check " + std::to_string(static_cast<int>(c.check)));
        std::error_code error;
        // Every other step field keeps its default, so nothing is made or tightened.
        const UniqueFd folder = Step(c.name, {.check = c.check}, error);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(static_cast<bool>(folder), !c.expected);
    }
    // tightenOwnFolders was never set, so no case may have changed the 0777 folder.
    EXPECT_EQ(ModeOf(dir_ / "shared"), 0777u) << "a check alone changes nothing";
}

// Needs no root: the caller owns "shared", so TightenOwnFolder clears its group and other write
// through the descriptor and the check then passes on the mode read again.
TEST_F(FolderWalkTest, OwnFoldersOpenToOthersAreTightenedOnlyWhenAsked) {
    fs::create_directory(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 0777);
    std::error_code error;
    EXPECT_TRUE(Step("shared", {.check = FolderCheck::ClosedToOthers, .tightenOwnFolders = true}, error))
        << error.message();
    // 0777 without group and other write is 0755.
    EXPECT_EQ(ModeOf(dir_ / "shared"), 0755u);
}

// An ACL entry that lets another account write is masked by a mode, not
// removed: asked to close only what a mode opens, the walk refuses such a
// folder and leaves it as it is.
TEST_F(FolderWalkTest, AnAclOpeningAnOwnFolderIsRefusedWhenOnlyItsModeMayBeClosed) {
    // Gives kOtherUid a named rwx entry on each folder; a failing setfacl skips the test.
    for (const char* name : {"acl", "acl-and-mode"}) {
        fs::create_directory(dir_ / name);
        if (std::system(("setfacl -m u:" + std::to_string(kOtherUid) + ":rwx '" + (dir_ / name).string() + "'").c_str()) !=
            0) {
            GTEST_SKIP() << "setfacl is not available here";
        }
    }
    ::chmod((dir_ / "acl-and-mode").c_str(), 0777);
    // With tightenModeOnly, TightenOwnFolder sees the named writer and returns without chmod, so
    // CheckChainFolder refuses the folder as OpenToOthers.
    const FolderStep modeOnly{.check = FolderCheck::ClosedToOthers, .tightenOwnFolders = true, .tightenModeOnly = true};
    for (const char* name : {"acl", "acl-and-mode"}) {
        SCOPED_TRACE(name);
        // The mode as setfacl and chmod left it, which the refused step must not change.
        const mode_t before = ModeOf(dir_ / name);
        std::error_code error;
        EXPECT_FALSE(Step(name, modeOnly, error));
        EXPECT_EQ(error, FolderChainError::OpenToOthers);
        EXPECT_EQ(ModeOf(dir_ / name), before);
    }
    // Without tightenModeOnly the same folder is tightened by its mode and accepted.
    std::error_code error;
    EXPECT_TRUE(Step("acl", {.check = FolderCheck::ClosedToOthers, .tightenOwnFolders = true}, error))
        << "closing by the mode alone masks the entry: " << error.message();
}

TEST_F(FolderWalkTest, FoldersMadeByTheWalkGetTheModeNamedWhateverTheUmask) {
    // A umask of 077 would strip every group and other bit, so 0755 and 0775 come out right only
    // through MakeFolderExactly's fchmod.
    for (const mode_t mode : {mode_t{0700}, mode_t{0755}, mode_t{0775}}) {
        SCOPED_TRACE(mode);
        // The umask goes back right after the walk, before an ASSERT can leave the test with it
        // still 077.
        const mode_t previous = ::umask(077);
        std::error_code error;
        // A first name per mode, so every level is made by this walk; to_string prints decimal,
        // giving "made448", "made493" and "made509" for 0700, 0755 and 0775.
        const fs::path below = "made" + std::to_string(mode);
        const UniqueFd folder =
            OpenFolderBelow(root_.get(), below / "a" / "b", {.create = true, .createMode = mode}, error);
        ::umask(previous);
        ASSERT_TRUE(folder) << error.message();
        for (const fs::path& made : {dir_ / below, dir_ / below / "a", dir_ / below / "a" / "b"}) {
            EXPECT_EQ(ModeOf(made), mode) << made;
        }
    }
    // A folder that is there already keeps its own mode.
    fs::create_directory(dir_ / "kept");
    ::chmod((dir_ / "kept").c_str(), 0750);
    std::error_code error;
    // "kept" exists, so mkdirat fails with EEXIST: no handle, no error and no fchmod, leaving
    // 0750.
    EXPECT_FALSE(MakeFolderExactly(root_.get(), "kept", 0700, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(ModeOf(dir_ / "kept"), 0750u);
}

// The link inside a/b points back at a; the default step has no check, so it fails with ELOOP and
// "failed" gets the names up to and including the link.
TEST_F(FolderWalkTest, AFailedWalkSaysHowFarItGot) {
    fs::create_directories(dir_ / "a" / "b");
    fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "b" / "linked");
    std::error_code error;
    fs::path failed = "root";
    EXPECT_FALSE(OpenFolderBelow(root_.get(), "a/b/linked/c", {}, error, &failed));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(failed, "root/a/b/linked");
    failed = "root";
    // On success OpenFolderBelow clears error and leaves "failed" as given.
    EXPECT_TRUE(OpenFolderBelow(root_.get(), "a/b", {}, error, &failed));
    EXPECT_EQ(failed, "root") << "nothing failed";
    // Without walksUp, ".." is refused by SplitNames before anything opens, and the whole relative
    // path is appended unnormalised.
    EXPECT_FALSE(OpenFolderBelow(root_.get(), "a/../a", {}, error, &failed));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_EQ(failed, "root/a/../a");
}

// Only a walk that may go up takes a ".." element, and judges the folder it
// reaches as the rest.
TEST_F(FolderWalkTest, AWalkGoesUpOnlyWhenItsStepSaysSo) {
    fs::create_directories(dir_ / "a" / "b");
    std::error_code error;
    const UniqueFd a = OpenFolderBelow(root_.get(), "a", {}, error);
    ASSERT_TRUE(a) << error.message();
    // The default step has walksUp false, so a path starting with ".." fails with EINVAL.
    EXPECT_FALSE(OpenFolderBelow(a.get(), "../a/b", {}, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    // With walksUp, ".." is opened like any other name from a, reaching the temporary folder, then
    // a, then b; matching inodes prove b was reached.
    const UniqueFd b = OpenFolderBelow(a.get(), "../a/b", {.walksUp = true}, error);
    ASSERT_TRUE(b) << error.message();
    struct stat reached {};
    struct stat expected {};
    ASSERT_EQ(::fstat(b.get(), &reached), 0);
    ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &expected), 0);
    EXPECT_EQ(reached.st_ino, expected.st_ino);
    // As root, the folder ".." reaches is given to kOtherUid so OwnedByCaller refuses it, then
    // chowned back to root.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir_.path().c_str(), kOtherUid, kOtherUid), 0);
        EXPECT_FALSE(OpenFolderBelow(a.get(), "../a", {.check = FolderCheck::OwnedByCaller, .walksUp = true}, error));
        EXPECT_EQ(error, FolderChainError::ForeignOwner) << "the folder above is judged";
        ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
    }
}

// The owner rule of the folders a program writes for its caller, seen by
// root with a player's folders and by the player with root's: a folder of
// another account is refused, naming the account, and nothing is made in or
// below it; root's sticky folder that all share is no account's own.
TEST(CallersOwnFolders, AFolderOfAnotherAccountIsNeitherWrittenNorTaken) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second account needs root";
    }
    // Opened to search by others so the player, run through RunAsPlayer, can reach the folders
    // below.
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path players = dir / "players";
    const fs::path roots = dir / "roots";
    const fs::path shared = dir / "shared";
    for (const fs::path& folder : {players, roots, shared}) {
        fs::create_directory(folder);
    }
    ASSERT_TRUE(Testing::GiveToPlayer(players, 0775));
    // A root-owned folder inside the player's, which the player must not take as its own.
    fs::create_directory(players / "crash-of-root");
    ASSERT_EQ(::chmod((players / "crash-of-root").c_str(), 0755), 0);
    // A player-owned folder inside root's, which root must not write.
    fs::create_directory(roots / "crash-of-player");
    ASSERT_TRUE(Testing::GiveToPlayer(roots / "crash-of-player", 0755));
    ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
    // A root-owned sticky folder all may write, accepted for the player by SharedRootStickyFolder.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // An empty refused means the chain must open; otherwise it names the folder expected in
    // "failed" and why the text FolderErrorClause must give.
    struct Case {
        const char* name;
        bool asPlayer;
        fs::path base;
        const char* below;
        bool callersOwn;
        fs::path refused;  // empty: opened
        std::string why;
    };
    const std::string player = "belongs to another account (" + std::to_string(Testing::kPlayerUid) + ")";
    const std::string root = "belongs to another account (root)";
    const Case cases[] = {
        {"root in the player's folder", false, players, "Gloamvale", true, players, player},
        {"root on a path through the player's folder", false, players / "deeper", "Gloamvale", true, players, player},
        {"root below its own folder", false, roots, "crash-of-player", true, roots / "crash-of-player", player},
        {"the player in root's folder", true, players, "crash-of-root", true, players / "crash-of-root", root},
        {"the player in root's folder, closed to others only", true, players, "crash-of-root", false, {}, ""},
        {"root's own", false, roots, "made", true, {}, ""},
        {"the player's own", true, players, "made", true, {}, ""},
        {"the player in root's shared sticky folder", true, shared, "made-by-player", true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reports by a number rather than EXPECT so one result carries back through RunAsPlayer;
        // the failure message below spells out each code.
        const auto open = [&c] {
            std::error_code error;
            fs::path failed;
            const UniqueFd folder =
                OpenFolderChain(c.base, c.below, {.createMode = 0755, .callersOwn = c.callersOwn}, error, &failed);
            if (c.refused.empty()) {
                return folder ? 0 : 1;
            }
            if (folder || error != FolderChainError::ForeignOwner) {
                return 2;
            }
            if (failed != c.refused) {
                return 3;
            }
            return FolderErrorClause(error, failed) == c.why ? 0 : 4;
        };
        // Player cases run under RunAsPlayer with umask 002, the others directly as root.
        EXPECT_EQ(c.asPlayer ? Testing::RunAsPlayer(002, open) : open(), 0)
            << "1: refused, 2: not refused as another account's, 3: another folder named, 4: another text";
    }
    // The refusal came before anything was made: neither the name asked for nor "deeper" exists
    // below the player's folder.
    EXPECT_FALSE(fs::exists(players / "Gloamvale")) << "root made a folder in the player's";
    EXPECT_FALSE(fs::exists(players / "deeper"));
    // Its mode is still the 0775 it was given, so no walk tightened the player's folder.
    EXPECT_EQ(ModeOf(players), 0775u);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
