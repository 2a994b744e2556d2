#include "apps/launcher/install_hold.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/install_folder_names.h"
#include "core/launcher_window_state.h"
#include "core/os/held_entries.h"
#include "core/os/install_owner.h"
#include "core/os/unique_fd.h"
#include "core/path_output.h"
#include "tests/support/held_folder.h"
#include "tests/support/player_account.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
using Core::Os::LockFile;
using Core::Os::LockMode;
using Testing::TakeLockIn;

constexpr std::chrono::milliseconds kNoWait{0};

class InstallHoldTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        Testing::WriteFile(launcher_, "launcher");
    }

    // The install root as the game update holds it open.
    Core::Os::UniqueFd Root() const {
        return Core::Os::UniqueFd(::open(install_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // What setup's repair and uninstall, or a second game update, would get.
    LockFile TakeWhole() const { return TakeLockIn(install_, Core::InstallFolderNames::kInstallLock, kNoWait); }
    // What repair and uninstall take once they hold the install lock.
    LockFile TakeWindowsWhole() const { return TakeLockIn(install_, Core::InstallFolderNames::kWindowLock, kNoWait); }

    Testing::TempDir box_{"gloamvale-install-hold"};
    fs::path install_ = box_ / "Gloamvale";
    fs::path launcher_ = install_ / "GloamvaleLauncher.exe";
};

// The window holds its install from its start to its end; its own game update
// has it whole for the run and hands it back, and nobody else gets it
// whole meanwhile.
TEST_F(InstallHoldTest, TheWindowHoldsItsInstallAndLendsItToItsOwnUpdate) {
    InstallHold hold(launcher_);
    ASSERT_TRUE(hold.held());
    ASSERT_TRUE(TakeWindowsWhole().busy);
    EXPECT_EQ(hold.RefusalMessage(), "");
    EXPECT_TRUE(TakeWhole().busy);

    {
        const LockFile run = hold.TakeRunTurn(Root().get(), install_, kNoWait);
        ASSERT_TRUE(run.held()) << run.refusal;
        EXPECT_EQ(run.mode, LockMode::Exclusive);
        EXPECT_TRUE(TakeLockIn(install_, Core::InstallFolderNames::kInstallLock, kNoWait, LockMode::Shared).busy);
    }
    EXPECT_TRUE(TakeWhole().busy) << "the run's end leaves the install held";
    hold.Keep();
    const LockFile beside = TakeLockIn(install_, Core::InstallFolderNames::kInstallLock, kNoWait, LockMode::Shared);
    EXPECT_TRUE(beside.held()) << "shared again: " << beside.refusal;
    EXPECT_TRUE(TakeWhole().busy);
}

// A window started while another run had the install whole counts from its
// start (its window lock), and takes its install hold once that run has ended.
TEST_F(InstallHoldTest, AWindowStartedBesideARunTakesItsHoldWhenTheRunEnds) {
    std::optional<LockFile> other(TakeWhole());
    ASSERT_TRUE(other->held()) << other->refusal;
    InstallHold hold(launcher_);
    EXPECT_FALSE(hold.held());
    const LockFile windows = TakeWindowsWhole();
    EXPECT_TRUE(windows.busy) << "a repair or an uninstall would change the install under the window";
    EXPECT_EQ(windows.holderPid, ::getpid());
    const LockFile refused = hold.TakeRunTurn(Root().get(), install_, std::chrono::milliseconds(100));
    EXPECT_TRUE(refused.busy);
    other.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hold.Keep();
    EXPECT_TRUE(hold.held());
    EXPECT_TRUE(TakeWhole().busy);
}

// A window opened while a repair or an uninstall has both locks whole takes
// its hold once that run is over, without waiting for it.
TEST_F(InstallHoldTest, AWindowOpenedDuringARepairHoldsItsInstallOnceTheRepairIsOver) {
    std::optional<LockFile> repair(TakeWhole());
    std::optional<LockFile> windows(TakeWindowsWhole());
    ASSERT_TRUE(repair->held() && windows->held());
    InstallHold hold(launcher_);
    EXPECT_FALSE(hold.held());
    windows.reset();
    EXPECT_TRUE(TakeWindowsWhole().held()) << "the window took no lock while the repair held it";
    repair.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hold.Keep();
    EXPECT_TRUE(hold.held());
    EXPECT_TRUE(TakeWindowsWhole().busy);
}

// An install removed under the window: it says so, and neither its update
// nor its hold writes there again.
TEST_F(InstallHoldTest, AnInstallThatWentAwayIsNamedAndNotWrittenAgain) {
    InstallHold hold(launcher_);
    ASSERT_TRUE(hold.held());
    // Open, as the running program's file is, so its inode stays its own.
    const Core::Os::UniqueFd running(::open(launcher_.c_str(), O_RDONLY | O_CLOEXEC));
    fs::remove_all(install_);
    const std::string gone = "The Gloamvale install " + Core::FormatQuotedPath(install_) +
                             " was removed while the launcher ran; install it again, then start Gloamvale again to play.";
    EXPECT_EQ(hold.RefusalMessage(), gone);
    const LockFile refused = hold.TakeRunTurn(Root().get(), install_, kNoWait);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(refused.refusal, gone);

    // A folder of that name made again (another install) is not this one.
    fs::create_directories(install_);
    Testing::WriteFile(launcher_, "another launcher");
    EXPECT_EQ(hold.RefusalMessage(), gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hold.Keep();
    EXPECT_FALSE(fs::exists(install_ / Core::InstallFolderNames::kInstallLock));
    EXPECT_FALSE(fs::exists(install_ / Core::InstallFolderNames::kWindowLock));
}

// Root's window on a player's install takes no lock and creates nothing
// there, not even later: it says whose install it is, for its update, its
// hand-off and PLAY alike.
TEST_F(InstallHoldTest, AWindowOnAnotherAccountsInstallHoldsAndCreatesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's install needs root";
    }
    ASSERT_TRUE(Testing::GiveToPlayer(install_, 0755));
    ASSERT_TRUE(Testing::GiveToPlayer(launcher_, 0755));
    InstallHold hold(launcher_);
    const std::string line = "Launcher window refused the folder " + Core::FormatQuotedPath(install_) +
                             ": belongs to another account (" + std::to_string(Testing::kPlayerUid) + ").";
    EXPECT_EQ(hold.ForeignMessage(), line);
    EXPECT_EQ(hold.RefusalMessage(), line);
    EXPECT_FALSE(hold.held());
    EXPECT_FALSE(fs::exists(install_ / Core::InstallFolderNames::kWindowLock)) << "no window lock to hold";
    EXPECT_EQ(hold.TakeRunTurn(Root().get(), install_, kNoWait).refusal, line);
    EXPECT_EQ(hold.TakeWholeForHandOff(), line);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hold.Keep();
    EXPECT_FALSE(hold.held());
    const std::vector<fs::path> entries(fs::directory_iterator(install_), fs::directory_iterator{});
    EXPECT_EQ(entries, std::vector<fs::path>{launcher_}) << "the launcher file alone";
}

// The hold works in the folder the window start judged: once that folder is
// renamed away and another put at its name, holding the same launcher file,
// the locks taken later and the root lent to the window's update are still
// the judged folder's, and the new folder gets no lock file.
TEST_F(InstallHoldTest, TheLocksAndTheLentRootStayInTheFolderJudgedAtTheStart) {
    std::optional<LockFile> other(TakeWhole());
    ASSERT_TRUE(other->held()) << other->refusal;
    Core::Os::OpenedInstall judged = Core::Os::OpenInstallRoot(install_);
    ASSERT_TRUE(judged.root) << judged.error.message() << " " << judged.check.why;
    InstallHold hold(launcher_, std::move(judged));
    ASSERT_TRUE(TakeWindowsWhole().busy);
    ASSERT_FALSE(hold.held());

    const fs::path away = box_ / "Gloamvale.away";
    fs::rename(install_, away);
    fs::create_directories(install_);
    fs::create_hard_link(away / "GloamvaleLauncher.exe", launcher_);
    ASSERT_EQ(hold.RefusalMessage(), "") << "the launcher file at its name is still the running one";
    other.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    hold.Keep();

    EXPECT_TRUE(hold.held());
    EXPECT_TRUE(TakeLockIn(away, Core::InstallFolderNames::kInstallLock, kNoWait).busy);
    for (const std::string_view name :
         {Core::InstallFolderNames::kInstallLock, Core::InstallFolderNames::kWindowLock}) {
        EXPECT_FALSE(fs::exists(install_ / name)) << name;
    }
    const Core::Os::OpenedInstall lent = hold.RootFor(install_);
    ASSERT_TRUE(lent.root);
    const Core::Os::UniqueFd awayFd(::open(away.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(Core::Os::SameOpenFile(lent.root.get(), awayFd.get()));
}

// Closed while its game update holds the install, the window says so to the
// runs that wait for it: it holds the closed-window lock whole, with what its
// download has left in whole mebibytes, nothing while it does not download,
// and an empty note once the run has ended. Open, or closed while no run of
// its holds the install (one that waits gives up), it says nothing of it.
TEST_F(InstallHoldTest, AWindowClosedDuringItsRunSaysWhatItsDownloadHasLeft) {
    namespace Names = Core::InstallFolderNames;
    const auto seen = [&] { return Core::DescribeLauncherWindow(Root().get(), ::getpid(), "GloamvaleLauncher.exe"); };
    const auto closedLockFree = [&] {
        return TakeLockIn(install_, Names::kClosedWindowLock, kNoWait).held();
    };
    {
        InstallHold waiting(launcher_);
        waiting.WindowOpened();
        waiting.RunProgress(true, std::nullopt);
        waiting.WindowClosed();
        EXPECT_EQ(seen().state, Core::LauncherWindowState::Open);
        EXPECT_TRUE(closedLockFree()) << "a run that holds no turn is no closed window's download";
    }

    InstallHold hold(launcher_);
    hold.WindowOpened();
    const LockFile run = hold.TakeRunTurn(Root().get(), install_, kNoWait);
    ASSERT_TRUE(run.held()) << run.refusal;
    hold.RunProgress(true, (12u << 20) + 5);
    EXPECT_EQ(seen().state, Core::LauncherWindowState::Open);
    EXPECT_TRUE(closedLockFree());

    hold.WindowClosed();
    struct Step {
        bool running;
        std::optional<std::uint64_t> left;
        std::string names;
    };
    const std::string process = "GloamvaleLauncher.exe, process " + std::to_string(::getpid());
    const Step steps[] = {
        {true, (12u << 20) + 5, process + ", 12 MB left"},
        {true, (3u << 20) + 1, process + ", 3 MB left"},
        {true, 1000, process + ", 0 MB left"},
        {true, std::nullopt, process},  // verifying, installing
        {false, std::nullopt, process},
    };
    for (const Step& step : steps) {
        hold.RunProgress(step.running, step.left);
        const Core::LauncherWindowHolder holder = seen();
        EXPECT_EQ(holder.state, Core::LauncherWindowState::ClosedFinishing);
        EXPECT_EQ(Core::LauncherWindowNames(holder), step.names);
        EXPECT_FALSE(closedLockFree());
    }
    EXPECT_EQ(fs::file_size(install_ / Names::kClosedWindowLock), 0u) << "the ended run leaves an empty lock file";
    EXPECT_EQ(fs::status(install_ / Names::kClosedWindowLock).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace Gloamvale::Launcher
