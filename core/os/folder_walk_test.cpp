#include "core/os/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/folder_chain.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::TempDir;

constexpr uid_t kOtherUid = 54321;

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root_);
    }

    UniqueFd Step(const std::string& name, const FolderStep& step, std::error_code& error) const {
        return OpenFolderStep(root_.get(), name, step, error);
    }

    TempDir dir_;
    UniqueFd root_;
};

// Each folder is judged by the check the caller passes in: the same folder
// opens without one and is refused with one.
TEST_F(FolderWalkTest, EachCheckRefusesWhatItMust) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another account needs root";
    }
    fs::create_directory(dir_ / "own");
    fs::create_directory(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 0777);
    fs::create_directory(dir_ / "foreign");
    ASSERT_EQ(::chown((dir_ / "foreign").c_str(), kOtherUid, kOtherUid), 0);
    fs::create_directory_symlink(dir_ / "own", dir_ / "linked");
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
        {"linked", FolderCheck::None, std::make_error_code(std::errc::too_many_symbolic_link_levels)},
        {"linked", FolderCheck::ClosedToOthers, FolderChainError::SymbolicLink},
        {"missing", FolderCheck::ClosedToOthers, std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " check " + std::to_string(static_cast<int>(c.check)));
        std::error_code error;
        const UniqueFd folder = Step(c.name, {.check = c.check}, error);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(static_cast<bool>(folder), !c.expected);
    }
    EXPECT_EQ(ModeOf(dir_ / "shared"), 0777u) << "a check alone changes nothing";
}

TEST_F(FolderWalkTest, OwnFoldersOpenToOthersAreTightenedOnlyWhenAsked) {
    fs::create_directory(dir_ / "shared");
    ::chmod((dir_ / "shared").c_str(), 0777);
    std::error_code error;
    EXPECT_TRUE(Step("shared", {.check = FolderCheck::ClosedToOthers, .tightenOwnFolders = true}, error))
        << error.message();
    EXPECT_EQ(ModeOf(dir_ / "shared"), 0755u);
}

TEST_F(FolderWalkTest, FoldersMadeByTheWalkGetTheModeNamedWhateverTheUmask) {
    for (const mode_t mode : {mode_t{0700}, mode_t{0755}, mode_t{0775}}) {
        SCOPED_TRACE(mode);
        const mode_t previous = ::umask(077);
        std::error_code error;
        const fs::path below = "made" + std::to_string(mode);
        const UniqueFd folder =
            WalkFolders(root_.get(), {below.string(), "a", "b"}, {.create = true, .createMode = mode}, error);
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
    EXPECT_FALSE(MakeFolderExactly(root_.get(), "kept", 0700, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(ModeOf(dir_ / "kept"), 0750u);
}

TEST_F(FolderWalkTest, AFailedWalkSaysHowFarItGot) {
    fs::create_directories(dir_ / "a" / "b");
    fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "b" / "linked");
    std::error_code error;
    std::size_t walked = 99;
    EXPECT_FALSE(WalkFolders(root_.get(), {"a", "b", "linked", "c"}, {}, error, &walked));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(walked, 2u);
    EXPECT_TRUE(WalkFolders(root_.get(), {"a", "b"}, {}, error, &walked));
    EXPECT_EQ(walked, 2u);
}

}  // namespace
}  // namespace Gloamvale::Core::Os
