/*
 * Checks the per-user uninstall end to end against a sandbox that each test fills with a real
 * first install. Most tests vary the request or plant files, runs and links in the install, then
 * compare the result's status, message, counts and summary lines with what is left on disk. Forked
 * children hold the install's lock files to stand for a game update, an open or starting launcher
 * window or a closed window still downloading. Step hooks run code at named uninstall steps to
 * move folders away while the uninstall holds them, showing that removal goes through the folders
 * it opened and never through paths walked again. A last group covers the fallback inventory,
 * manifests that are unreadable or unsafe, and user data removal.
 */
#include "apps/setup/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/setup/first_install.h"
#include "apps/setup/uninstall_steps.h"
#include "core/install_folder_names.h"
#include "core/os/lock_file.h"
#include "core/step_hooks.h"
#include "tests/support/enum_words.h"
#include "tests/support/env_guard.h"
#include "tests/support/fail_at_every_step.h"
#include "tests/support/folder_swapper.h"
#include "tests/support/held_folder.h"
#include "tests/support/log_records.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/process_probe.h"
#include "tests/support/setup_payload.h"

namespace Gloamvale::Setup {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

// Each test starts from a fresh sandbox holding a complete install, both shortcuts and an empty
// in-memory log.
class UninstallTest : public ::testing::Test {
protected:
    // Logging goes to memory before the install, so that clearing the records at the end leaves
    // only what the uninstall logs for the checks on LoggedMessages.
    void SetUp() override {
        Testing::UseInMemoryLogging();
        // The launcher's own per-user files live below these folders.
        env_.Set("LOCALAPPDATA", (box_.dir / "local").string());
        // These two are cleared so that a value set in the outer environment cannot change where
        // the run looks.
        env_.Unset("GLOAMVALE_CACHE_DIR");
        env_.Unset("GLOAMVALE_PRODUCT_NAME");
        // A regular ".dll" in the payload is copied into the install; the fallback inventory
        // counts such files, which is why later counts include it.
        WriteFile(box_.payload / "openal.dll", "dll");
        Install();
        Core::ClearInMemoryLogRecords();
    }

    // Called again by tests that need a new install after one was removed; an ASSERT failing here
    // returns from this helper only, though gtest still marks the test failed.
    void Install() const {
        SetupInstallRequest install;
        install.sourceRoot = box_.payload;
        install.installRoot = box_.installRoot;
        install.startMenuShortcutPath = box_.startMenuShortcut;
        install.desktopShortcutPath = box_.desktopShortcut;
        install.createDesktopShortcut = true;
        install.launchAfterInstall = false;
        ASSERT_TRUE(SetupFirstInstall(install, {}, {}).ok);
    }

    // Fields in declaration order: the three paths, the user data root, uninstall confirmed, user
    // data not asked for and not confirmed; the rest keep their defaults, so sourceRoot is empty
    // and not checked, the wait is 30000 ms and no notice is given.
    SetupUninstallRequest Request() const {
        return {box_.installRoot, box_.startMenuShortcut, box_.desktopShortcut, box_.userData, true, false, false};
    }

    fs::path Installed(const char* name) const { return box_.installRoot / name; }

    Testing::EnvGuard env_;
    Testing::SetupSandbox box_;
};

// With user data present but not asked for, everything of the install goes and the user data file
// stays byte for byte.
TEST_F(UninstallTest, RemovesTheWholeInstallAndBothShortcuts) {
    WriteFile(box_.userData / "settings.json", "{}");
    const SetupUninstallResult result = SetupUninstall(Request());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(FormatSetupUninstallSummary(result),
              "Setup uninstall: uninstalled (removed=8, install-root=removed, user-data=retained, shortcuts=removed). "
              "Setup repair and uninstall validated");
    EXPECT_EQ(result.message, "Gloamvale launcher install was removed.");
    EXPECT_TRUE(result.manifestRead);
    EXPECT_FALSE(result.inventoryUsed);
    EXPECT_TRUE(result.desktopShortcutRemoved);
    EXPECT_FALSE(fs::exists(box_.installRoot));
    EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
    // The start menu folder goes because setup made it and the uninstall left it empty.
    EXPECT_FALSE(fs::exists(box_.startMenuShortcut.parent_path())) << "the menu folder setup made";
    EXPECT_FALSE(fs::exists(box_.desktopShortcut));
    EXPECT_TRUE(result.userDataRetained);
    EXPECT_EQ(ReadFile(box_.userData / "settings.json"), "{}");
    // A full removal logs exactly one info line, the result message, and no retained-entries line.
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              std::vector<std::string>{"Gloamvale launcher install was removed."});

    // Run again: nothing is left to remove, and nothing at the root is an error.
    EXPECT_EQ(SetupUninstall(Request()).status, SetupUninstallStatus::InstallUnavailable);
}

// Another run (a game update, a launcher self-update apply, a repair) holds
// the install in its own process: the uninstall waits for it, and when the
// wait runs out it names that process and removes nothing.
TEST_F(UninstallTest, WaitsForTheRunThatHoldsTheInstallOrRefusesNamingIt) {
    // A file the programs made, which must survive the refused round and go in the other.
    WriteFile(Installed("Game/GloamvaleClient.exe"), "client");
    // The refused round runs first: the round that ends in time removes the whole install, leaving
    // nothing for a second refusal to protect.
    for (const bool endsInTime : {false, true}) {
        SCOPED_TRACE(endsInTime ? "the holder ends during the wait" : "the holder outlasts the wait");
        int ready[2];
        // The child writes one byte once it has tried for the lock, so the uninstall starts only
        // after the lock is really held.
        ASSERT_EQ(::pipe(ready), 0);
        // Flushing before fork keeps buffered output from being written once by each process.
        std::fflush(nullptr);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const Core::Os::LockFile lock =
                Testing::TakeLockIn(box_.installRoot, Core::InstallFolderNames::kInstallLock);
            const char taken = lock.held() ? '1' : '0';
            (void)!::write(ready[1], &taken, 1);
            // The child holds the lock 800 ms: a 200 ms wait ends first and is refused, a 20000 ms
            // wait outlasts the holder and goes ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            ::_exit(0);
        }
        char taken = '0';
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        // A child that could not take the lock would make the round test nothing, so the test
        // stops here.
        ASSERT_EQ(taken, '1');

        SetupUninstallRequest request = Request();
        request.installLockWaitMs = endsInTime ? 20000 : 200;
        const SetupUninstallResult result = SetupUninstall(request);
        int status = 0;
        ::waitpid(holder, &status, 0);
        if (!endsInTime) {
            EXPECT_EQ(result.status, SetupUninstallStatus::InstallUnavailable);
            // The refusal names the lock file by its full path and the holding process as
            // HolderOfThisProgram prints it.
            EXPECT_EQ(result.message, "Another run of this install holds its lock \"" +
                                          Installed("gloamvale_install.lock").string() + "\"" +
                                          Testing::HolderOfThisProgram(holder) +
                                          ". Uninstall changed nothing; run it again when that run has finished.");
            EXPECT_EQ(ReadFile(Installed("Game/GloamvaleClient.exe")), "client");
            EXPECT_TRUE(fs::exists(Installed("install_manifest.json")));
            EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
        } else {
            EXPECT_TRUE(result.ok) << result.message;
            EXPECT_FALSE(fs::exists(box_.installRoot));
        }
    }
}

// Another process of this account that holds the install's lock file `name`
// in `mode` until the object goes: a window holds the window lock shared, a
// game update the install lock whole.
class ChildHolding {
public:
    // One lock file it holds, and what it writes in it (held whole).
    struct Held {
        // One of the install folder's lock file names, taken relative to the install root.
        std::string_view name;
        Core::Os::LockMode mode = Core::Os::LockMode::Shared;
        std::string note;
    };

    ChildHolding(const fs::path& installRoot, std::string_view name, Core::Os::LockMode mode)
        : ChildHolding(installRoot, std::vector<std::string_view>{name}, mode) {}
    ChildHolding(const fs::path& installRoot, const std::vector<std::string_view>& names, Core::Os::LockMode mode)
        : ChildHolding(installRoot, HeldAlike(names, mode)) {}
    // Each of `locks`, in their order.
    ChildHolding(const fs::path& installRoot, const std::vector<Held>& locks) {
        int ready[2];
        // Without a pipe nothing is forked: pid_ stays -1, so held() is false and End does
        // nothing.
        if (::pipe(ready) != 0) {
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<Core::Os::LockFile> holding;
            bool all = true;
            for (const Held& lock : locks) {
                // A zero wait makes a lock already held elsewhere fail at once, and held() records
                // that failure.
                holding.push_back(Testing::TakeLockIn(installRoot, lock.name, std::chrono::milliseconds(0), lock.mode));
                all = all && holding.back().held() &&
                      (lock.note.empty() || !Core::Os::WriteHeldLockNote(holding.back(), lock.note));
            }
            const char taken = all ? '1' : '0';
            (void)!::write(ready[1], &taken, 1);
            ::pause();
            ::_exit(0);
        }
        char taken = '0';
        // A child that died before writing makes read return 0 rather than 1, so held_ stays false
        // and the test's ASSERT stops it.
        held_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == '1';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~ChildHolding() { End(); }
    ChildHolding(const ChildHolding&) = delete;
    ChildHolding& operator=(const ChildHolding&) = delete;

    // Kills and reaps the child; tests call it early to end a holder mid-uninstall and rely on
    // that ending to free the child's locks. Setting pid_ to -1 makes a second call, and the
    // destructor after it, do nothing.
    void End() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

private:
    // Every name gets the same mode and no note.
    static std::vector<Held> HeldAlike(const std::vector<std::string_view>& names, Core::Os::LockMode mode) {
        std::vector<Held> locks;
        for (const std::string_view name : names) {
            locks.push_back({name, mode, {}});
        }
        return locks;
    }

    pid_t pid_ = -1;
    bool held_ = false;
};

// An open launcher window counts from its first moment, whoever held the
// install lock then: open before the uninstall, it is waited for and, still
// open, named; opened while the uninstall waited for another run, it keeps
// the uninstall out once that run is over. Either way nothing is removed, and
// what the uninstall waits for is said before it waits: a launcher whose
// window is not open yet is named as starting or updating itself.
TEST_F(UninstallTest, AnOpenWindowKeepsTheUninstallOutAndIsNamed) {
    using Core::Os::LockMode;
    namespace Names = Core::InstallFolderNames;
    // The children run this test program.
    const std::string program = Core::Os::ProgramOfProcess(::getpid());
    // The refusal for an open window, which names this test program and the holding process id.
    const auto windowOpen = [&program](pid_t window) {
        return "Uninstall did not run: the Gloamvale window of this install is open (" + program + ", process " +
               std::to_string(window) + "). Close the Gloamvale window, then run it again.";
    };
    // The notice runs on the uninstall's thread in the async case below while saidSoFar reads on
    // this one, so both go through the mutex.
    std::mutex mutex;
    std::vector<std::string> said;
    SetupUninstallRequest request = Request();
    request.waitNotice = [&](const std::string& line) {
        const std::lock_guard<std::mutex> guard(mutex);
        said.push_back(line);
    };
    const auto saidSoFar = [&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return said;
    };

    {
        SCOPED_TRACE("a window open before the uninstall");
        const ChildHolding window(box_.installRoot, Names::kWindowLock, LockMode::Shared);
        ASSERT_TRUE(window.held());
        // A 300 ms wait keeps the refused cases short; the notice reads it back as "300
        // milliseconds".
        request.installLockWaitMs = 300;
        const SetupUninstallResult refused = SetupUninstall(request);
        EXPECT_EQ(refused.status, SetupUninstallStatus::InstallUnavailable);
        EXPECT_EQ(refused.message, windowOpen(window.pid()));
        // Exactly one notice line, said before the wait starts, naming the window's program and
        // process.
        EXPECT_EQ(saidSoFar(), std::vector<std::string>{"Uninstall waits up to 300 milliseconds for the Gloamvale "
                                                        "window of this install to close (" +
                                                        program + ", process " + std::to_string(window.pid()) + ")."});
        EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
    }
    {
        SCOPED_TRACE("a launcher still starting or updating itself, its window not open yet");
        // No uninstall runs between cases, so the list is cleared without the mutex.
        said.clear();
        // The child holds the start lock and the window lock together, and the messages name it as
        // starting or updating, not as an open window.
        const ChildHolding starting(box_.installRoot, {Names::kLauncherStartLock, Names::kWindowLock},
                                    LockMode::Shared);
        ASSERT_TRUE(starting.held());
        const std::string holder = "(" + program + ", process " + std::to_string(starting.pid()) + ")";
        const SetupUninstallResult refused = SetupUninstall(request);
        EXPECT_EQ(refused.status, SetupUninstallStatus::InstallUnavailable);
        EXPECT_EQ(refused.message, "Uninstall did not run: the Gloamvale launcher of this install is starting or "
                                   "updating itself " +
                                       holder + ". Close the Gloamvale window once it opens, then run it again.");
        EXPECT_EQ(saidSoFar(), std::vector<std::string>{"Uninstall waits up to 300 milliseconds for the Gloamvale "
                                                        "launcher of this install, which is starting or updating "
                                                        "itself " +
                                                        holder + "."});
        EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
    }
    {
        SCOPED_TRACE("a window opened while the uninstall waited for a game update");
        said.clear();
        // An exclusive install lock stands for a game update; the 30000 ms wait reads back as "30
        // seconds" and is far longer than this case needs.
        ChildHolding update(box_.installRoot, Names::kInstallLock, LockMode::Exclusive);
        ASSERT_TRUE(update.held());
        request.installLockWaitMs = 30000;
        // The uninstall runs on another thread so this one can open a window while the uninstall
        // waits.
        auto uninstalling = std::async(std::launch::async, [&] { return SetupUninstall(request); });
        // The first notice line shows the uninstall is already waiting for the update before the
        // window is opened.
        ASSERT_TRUE(Testing::EventuallyTrue([&] { return !saidSoFar().empty(); }, std::chrono::seconds(20)));
        const ChildHolding window(box_.installRoot, Names::kWindowLock, LockMode::Shared);
        ASSERT_TRUE(window.held());
        const pid_t updatePid = update.pid();
        // Ending the update frees the install lock; the uninstall then finds the window and
        // refuses instead of removing anything.
        update.End();
        const SetupUninstallResult refused = uninstalling.get();
        EXPECT_EQ(refused.status, SetupUninstallStatus::InstallUnavailable);
        EXPECT_EQ(refused.message, windowOpen(window.pid()));
        // Only the wait for the update is announced: the window that keeps it out afterwards adds
        // no notice line.
        EXPECT_EQ(saidSoFar(),
                  std::vector<std::string>{"Uninstall waits up to 30 seconds for " + program + " (process " +
                                           std::to_string(updatePid) + "), which holds this install's lock \"" +
                                           Installed("gloamvale_install.lock").string() + "\"."});
        EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
        EXPECT_TRUE(fs::exists(Installed("install_manifest.json")));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
    }
    // With no window left it goes ahead, and takes the window lock file along.
    const SetupUninstallResult removed = SetupUninstall(request);
    EXPECT_TRUE(removed.ok) << removed.message;
    EXPECT_FALSE(fs::exists(box_.installRoot));
}

// A launcher whose window closed while its game download runs on holds the
// closed-window lock whole with the bytes it has left: the uninstall waits
// for that download and refuses naming it so, with what is left when the
// note tells, and never asks to close a window. A note that is not the
// window's own (left by an ended run, or held by another process) counts
// for nothing: the window is named as open.
TEST_F(UninstallTest, AClosedWindowFinishingItsDownloadIsNamedAsThat) {
    using Core::Os::LockMode;
    namespace Names = Core::InstallFolderNames;
    const std::string program = Core::Os::ProgramOfProcess(::getpid());
    // One holder setup of the closed-window lock and the wording it should bring.
    struct Case {
        const char* name;
        std::string note;       // in the closed-window lock, held by the window
        bool closedLockHeld;    // by the window; otherwise by nobody
        bool noteOfAnother;     // the lock held, with this note, by another process
        std::string waitsFor;   // what the wait line says it waits for
        std::string stands;     // the refusal's state and advice, around the names
        std::string advice;
        std::string left;       // ", 12 MB left", or nothing
    };
    const std::string closedWait = "a closed Gloamvale window of this install to finish its game download";
    const std::string closedStands = "a closed Gloamvale window of this install is still finishing its game download";
    const std::string closedAdvice = "Run it again once that download has finished.";
    const std::string openWait = "the Gloamvale window of this install to close";
    const std::string openStands = "the Gloamvale window of this install is open";
    const std::string openAdvice = "Close the Gloamvale window, then run it again.";
    // 13107200 bytes are 12.5 MiB and read as ", 12 MB left"; 1 byte reads ", 0 MB left", so the
    // count is rounded down. An empty or damaged note leaves the amount out but is still named as
    // a download.
    const Case cases[] = {
        {"12.5 MB left", "13107200\n", true, false, closedWait, closedStands, closedAdvice, ", 12 MB left"},
        {"less than a mebibyte left", "1\n", true, false, closedWait, closedStands, closedAdvice, ", 0 MB left"},
        {"not downloading (checking, verifying)", "", true, false, closedWait, closedStands, closedAdvice, ""},
        {"a damaged note", "12x\n", true, false, closedWait, closedStands, closedAdvice, ""},
        {"a note an ended run left", "13107200\n", false, false, openWait, openStands, openAdvice, ""},
        {"the lock of another process", "13107200\n", false, true, openWait, openStands, openAdvice, ""},
    };
    std::vector<std::string> said;
    SetupUninstallRequest request = Request();
    request.installLockWaitMs = 300;
    request.waitNotice = [&said](const std::string& line) { said.push_back(line); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        // Each case starts without the closed-window lock file, so no note from the case before is
        // read.
        fs::remove(box_.installRoot / Names::kClosedWindowLock);
        if (!c.closedLockHeld && !c.noteOfAnother) {
            // This holder ends at the close of the block, leaving its note in a lock file nobody
            // holds, as an ended run would.
            const ChildHolding ended(box_.installRoot, {{Names::kClosedWindowLock, LockMode::Exclusive, c.note}});
            ASSERT_TRUE(ended.held());
        }
        // Kept for the whole case, so the note stays held by a process that is not the window.
        std::optional<ChildHolding> other;
        if (c.noteOfAnother) {
            other.emplace(box_.installRoot,
                          std::vector<ChildHolding::Held>{{Names::kClosedWindowLock, LockMode::Exclusive, c.note}});
            ASSERT_TRUE(other->held());
        }
        // The window always holds its window lock shared; it holds the closed-window lock as well
        // only in the cases that say so.
        std::vector<ChildHolding::Held> locks = {{Names::kWindowLock, LockMode::Shared, {}}};
        if (c.closedLockHeld) {
            locks.push_back({Names::kClosedWindowLock, LockMode::Exclusive, c.note});
        }
        const ChildHolding window(box_.installRoot, locks);
        ASSERT_TRUE(window.held());
        // The amount left goes inside the parentheses, after the process id.
        const std::string names = "(" + program + ", process " + std::to_string(window.pid()) + c.left + ")";
        const SetupUninstallResult refused = SetupUninstall(request);
        EXPECT_EQ(refused.status, SetupUninstallStatus::InstallUnavailable);
        EXPECT_EQ(refused.message, "Uninstall did not run: " + c.stands + " " + names + ". " + c.advice);
        // One notice line, and it names the same state and holder as the refusal.
        EXPECT_EQ(said, std::vector<std::string>{"Uninstall waits up to 300 milliseconds for " + c.waitsFor + " " +
                                                 names + "."});
        EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
    }
    // With no window left the uninstall goes ahead, and takes the
    // closed-window lock file along, with a note an ended run left in it.
    ASSERT_TRUE(fs::exists(box_.installRoot / Names::kClosedWindowLock));
    const SetupUninstallResult removed = SetupUninstall(request);
    EXPECT_TRUE(removed.ok) << removed.message;
    EXPECT_FALSE(fs::exists(box_.installRoot));
}

// An uninstall whose step fails, whichever it is, stops there with a failure
// and leaves what the next uninstall finishes.
TEST_F(UninstallTest, AFailedStepIsFinishedByTheNextUninstall) {
    // Reinstalls before each run when the previous one got as far as removing the root, so every
    // failing step starts from a whole install.
    const auto uninstall = [&] {
        if (!fs::exists(box_.installRoot)) {
            Install();
        }
        return SetupUninstall(Request());
    };
    Testing::FailAtEveryStep<UninstallStep>(uninstall,
                                            [&](UninstallStep, bool reached, const SetupUninstallResult& failed) {
                                                if (!reached) {
                                                    return;  // the user data is not asked to go
                                                }
                                                // A run stopped at any step reports a failure, and a
                                                // plain second run then finishes the removal,
                                                // shortcuts included.
                                                EXPECT_FALSE(failed.ok);
                                                const SetupUninstallResult finished = SetupUninstall(Request());
                                                EXPECT_TRUE(finished.ok) << finished.message;
                                                EXPECT_FALSE(fs::exists(box_.installRoot));
                                                EXPECT_FALSE(fs::exists(box_.startMenuShortcut));
                                            });
}

// The root goes from the folder that holds it, and only while it is still
// the folder the uninstall emptied: a folder put at its name once the root
// was moved away after the open is left alone, and so is the root, so the
// uninstall fails at its last step and removes nothing else there.
TEST_F(UninstallTest, AFolderPutInPlaceOfTheHeldRootIsNotRemoved) {
    const fs::path aside = box_.dir / "moved-away";
    // The hook reaches these paths through its context pointer, since a plain function pointer
    // cannot capture.
    struct Swap {
        fs::path root;
        fs::path aside;
    } swap{box_.installRoot, aside};
    // The unary plus turns the captureless lambda into a plain function pointer for SetStepHook.
    const auto swapAtRemoval = +[](UninstallStep step, void* context) {
        const auto* plan = static_cast<const Swap*>(context);
        // The swap happens at the last step, after the held root was emptied: the old root moves
        // aside and an empty folder takes its name.
        if (step == UninstallStep::RemoveInstallRoot) {
            fs::rename(plan->root, plan->aside);
            fs::create_directory(plan->root);
        }
        return false;
    };
    Core::SetStepHook<UninstallStep>(swapAtRemoval, &swap);
    const SetupUninstallResult result = SetupUninstall(Request());
    // The hook is cleared at once so that no later uninstall runs it.
    Core::SetStepHook<UninstallStep>(nullptr, nullptr);
    EXPECT_EQ(result.status, SetupUninstallStatus::RemovalFailed);
    EXPECT_EQ(result.message, "Install root cleanup failed.");
    EXPECT_FALSE(result.installRootRemoved);
    EXPECT_TRUE(fs::is_directory(box_.installRoot)) << "the folder put in its place";
    EXPECT_TRUE(fs::is_directory(aside)) << "the root the uninstall held and emptied";
    // The held root, now in the aside folder, was emptied before the swap; only its own removal
    // failed.
    EXPECT_TRUE(Testing::ListTree(aside).empty());
}

// The menu and desktop entry folders are opened once, before anything is
// removed, and the entries go from the folders held: folders put at their
// names once those were moved away keep what is in them.
TEST_F(UninstallTest, ShortcutsGoFromTheFoldersOpenedBeforeTheRemoval) {
    struct Swap {
        std::vector<fs::path> folders;
    } swap{{box_.startMenuShortcut.parent_path(), box_.desktopShortcut.parent_path()}};
    const auto swapAtRemoval = +[](UninstallStep step, void* context) {
        // At the shortcut step each entry folder is moved aside and an entry of the same name is
        // planted at the old path.
        if (step == UninstallStep::RemoveShortcuts) {
            for (const fs::path& folder : static_cast<const Swap*>(context)->folders) {
                fs::rename(folder, folder.string() + ".moved");
                WriteFile(folder / "Gloamvale.desktop", "planted");
            }
        }
        return false;
    };
    Core::SetStepHook<UninstallStep>(swapAtRemoval, &swap);
    const SetupUninstallResult result = SetupUninstall(Request());
    Core::SetStepHook<UninstallStep>(nullptr, nullptr);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.startMenuShortcutRemoved);
    EXPECT_TRUE(result.desktopShortcutRemoved);
    for (const fs::path& entry : {box_.startMenuShortcut, box_.desktopShortcut}) {
        SCOPED_TRACE(entry.string());
        // The planted entry at the original path stays, while the entry inside the moved folder is
        // gone, because removal used the folder opened before.
        EXPECT_EQ(ReadFile(entry), "planted");
        EXPECT_FALSE(fs::exists(fs::path(entry.parent_path().string() + ".moved") / entry.filename()));
    }
}

// The menu and desktop entry folders are reached below the folders the walk
// to the install root passed and held (a default install's home and
// ~/.local/share), not by another walk from "/": once that walk is done, a
// folder of theirs moved away, with another put at its name that holds
// entries of the same names, is not where the entries are removed.
TEST_F(UninstallTest, EntryFoldersAreReachedBelowTheFoldersTheRootsWalkPassed) {
    // A default-like layout below a fake home, so that the folders on the walk to the root include
    // home and its .local/share.
    const fs::path home = box_.dir / "home";
    SetupUninstallRequest request = Request();
    request.installRoot = home / ".local/share/Gloamvale";
    request.startMenuShortcutPath = home / ".local/share/applications/Gloamvale/Gloamvale.desktop";
    request.desktopShortcutPath = home / "Desktop/Gloamvale.desktop";
    struct Swap {
        fs::path folder;
        fs::path aside;
        std::vector<fs::path> entries;
    };
    // Runs right after the root is opened, before the entry folders are, and moves one folder of
    // the walk aside.
    const auto swapOnceTheRootIsOpen = +[](UninstallStep step, void* context) {
        const auto* swap = static_cast<const Swap*>(context);
        if (step == UninstallStep::RootOpened) {
            fs::rename(swap->folder, swap->aside);
            for (const fs::path& entry : swap->entries) {
                WriteFile(entry, "planted");
            }
        }
        return false;
    };
    // The first round swaps home, which holds every path of the request; the second swaps
    // .local/share, which does not hold the desktop entry.
    for (const fs::path& swapped : {home, home / ".local/share"}) {
        SCOPED_TRACE(swapped.string());
        Swap swap{swapped, swapped.string() + ".moved", {request.startMenuShortcutPath, request.desktopShortcutPath}};
        // Both rounds start from a clean home; removing home also takes the .local/share.moved of
        // the previous round, which lies inside it.
        fs::remove_all(home);
        fs::remove_all(box_.dir / "home.moved");
        ASSERT_TRUE(SetupFirstInstall({.sourceRoot = box_.payload,
                                       .installRoot = request.installRoot,
                                       .startMenuShortcutPath = request.startMenuShortcutPath,
                                       .desktopShortcutPath = request.desktopShortcutPath,
                                       .createDesktopShortcut = true,
                                       .launchAfterInstall = false},
                                      {}, {})
                        .ok);
        Core::SetStepHook<UninstallStep>(swapOnceTheRootIsOpen, &swap);
        const SetupUninstallResult result = SetupUninstall(request);
        Core::SetStepHook<UninstallStep>(nullptr, nullptr);
        ASSERT_TRUE(result.ok) << result.message;
        // The root is removed where it was moved to, showing the uninstall kept the folder it had
        // opened.
        EXPECT_FALSE(fs::exists(swap.aside / request.installRoot.lexically_relative(swapped)));
        for (const fs::path& entry : swap.entries) {
            SCOPED_TRACE(entry.string());
            const fs::path below = entry.lexically_relative(swapped);
            // Worked case: with .local/share swapped, the desktop entry home/Desktop/... is
            // relative "../../Desktop/...", so it lies outside the swap and is removed at its real
            // path.
            if (below.begin()->string() == "..") {
                EXPECT_FALSE(fs::exists(entry)) << "an entry outside the folder swapped";
                continue;
            }
            EXPECT_EQ(ReadFile(entry), "planted");
            EXPECT_FALSE(fs::exists(swap.aside / below));
        }
        // The menu folder setup made is removed inside the moved tree, where the held folders
        // lead.
        EXPECT_FALSE(fs::exists(swap.aside / request.startMenuShortcutPath.parent_path().lexically_relative(swapped)))
            << "the menu folder setup made";
    }
}

TEST_F(UninstallTest, UntrackedFilesKeepTheirFolders) {
    // A backup beside the configuration and a file under an untracked folder: neither is tracked,
    // so both stay with the folders holding them.
    WriteFile(Installed("config/launcher.json.backup.123"), "kept");
    WriteFile(Installed("mods/GloamvaleClient.exe"), "kept");
    const SetupUninstallResult result = SetupUninstall(Request());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Tracked Gloamvale files were removed; untracked install data was retained.");
    EXPECT_EQ(FormatSetupUninstallSummary(result),
              "Setup uninstall: uninstalled (removed=8, install-root=retained-data, user-data=retained, "
              "shortcuts=removed). Setup repair and uninstall validated");
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(box_.installRoot)) {
        left.insert(entry.path().lexically_relative(box_.installRoot).generic_string());
    }
    // The emptied tracked files are gone, but config stays because it still holds the backup.
    EXPECT_EQ(left, (std::set<std::string>{"config", "config/launcher.json.backup.123", "mods",
                                           "mods/GloamvaleClient.exe"}));
    // Sorted: the configuration folder's entries are listed one by one under "config/", while the
    // top-level "mods" is listed as a single entry, its contents not named.
    EXPECT_EQ(result.retainedEntries, (std::vector<std::string>{"config/launcher.json.backup.123", "mods"}));
    EXPECT_EQ(FormatRetainedEntriesLine(result),
              "Uninstall kept in the install folder: \"config/launcher.json.backup.123\", \"mods\".");
    // When data is retained, the retained-entries line is logged before the result message.
    EXPECT_EQ(Testing::LoggedMessages(Core::LogCategory::Launcher, Core::LogLevel::Info),
              (std::vector<std::string>{FormatRetainedEntriesLine(result), result.message}));
}

// What the programs made in the install while they ran (the game, its
// packages, the updates, the launcher's rollback, the session handoff
// folder, logs, cache, install state, remembered e-mail, a launcher update's
// leftovers) goes with it, and so does the root when nothing else is left. A
// link among them is removed, never followed.
TEST_F(UninstallTest, RemovesWhatTheProgramsMadeInTheInstall) {
    const fs::path outside = box_.dir / "outside";
    WriteFile(outside / "keep.txt", "someone else's");
    // The first round uses the fixture's install; that round removes the root, so the second round
    // reinstalls without a desktop shortcut.
    for (const bool withUserFile : {false, true}) {
        SCOPED_TRACE(withUserFile ? "with a file of the user's" : "only the suite's");
        if (!fs::exists(box_.installRoot)) {
            ASSERT_TRUE(SetupFirstInstall({box_.payload, box_.installRoot, box_.startMenuShortcut, {}, "dev", false,
                                           false},
                                          {}, {})
                            .ok);
        }
        for (const char* file :
             {"Game/GloamvaleClient.exe", "Game.previous/GloamvaleClient.exe", "Game.pending/data/sectors.txt",
              "Packages/gloamvale_client.vdp", "Packages/gloamvale_client.vdp.metadata.json",
              "Updates/Staging/launcher/GloamvaleLauncher.staged.exe", "Updates/ManifestSnapshots/manifest_v1.json",
              "Updates/Rollback/gloamvale_client.vdp", "Rollback/GloamvaleLauncher.rollback.exe",
              "artifacts/logs/launcher/launcher.log", "artifacts/diagnostics/gloamvale_launcher_diagnostics.zip",
              "Cache/launcher_manifest_v1.cache.json", "install_state.json", "install_state.json.tmp",
              "remember_email.txt", "GloamvaleLauncher.exe.pending", "GloamvaleLauncher.exe.self-update.json",
              "launcher_self_update_result.json"}) {
            // Files the programs make inside the install; none of them is tracked.
            WriteFile(Installed(file), "made by the suite");
        }
        fs::create_directories(Installed("SessionHandoff"));
        // A folder link among the logs pointing outside the install; its target's file must
        // survive.
        fs::create_directory_symlink(outside, Installed("artifacts/logs/linked"));
        if (withUserFile) {
            WriteFile(Installed("notes.txt"), "the user's");
        }
        const SetupUninstallResult result = SetupUninstall(Request());
        ASSERT_TRUE(result.ok) << result.message;
        // Still 8 with all these extra files, so removedCount counts tracked files only and not
        // what the programs made.
        EXPECT_EQ(result.removedCount, 8u);
        EXPECT_EQ(ReadFile(outside / "keep.txt"), "someone else's");
        if (withUserFile) {
            // The only file left is the user's own, so the root stays holding just that.
            EXPECT_EQ(Testing::ListTree(box_.installRoot), std::vector<fs::path>{"notes.txt"});
            EXPECT_EQ(result.retainedEntries, std::vector<std::string>{"notes.txt"});
        } else {
            EXPECT_FALSE(fs::exists(box_.installRoot));
            EXPECT_TRUE(result.retainedEntries.empty());
        }
        // The menu folder goes in both rounds, whether the root stays or not.
        EXPECT_FALSE(fs::exists(box_.startMenuShortcut.parent_path()));
    }
}

// Each case changes the request or plants a manifest, then checks that nothing was removed from
// the install, the shortcut or the payload.
TEST_F(UninstallTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(SetupUninstallRequest&)> change;
        SetupUninstallStatus status;
        const char* message;
    } cases[] = {
        {"not confirmed", [](auto& r) { r.uninstallConfirmed = false; }, SetupUninstallStatus::ConfirmationRequired,
         "Uninstall requires explicit confirmation."},
        {"user data not confirmed", [](auto& r) { r.removeUserData = true; },
         SetupUninstallStatus::UserDataConfirmationRequired,
         "User-data removal requires separate explicit confirmation."},
        {"bare root", [](auto& r) { r.installRoot = "/"; }, SetupUninstallStatus::InvalidRequest,
         "Uninstall install, shortcut, or user-data paths are invalid."},
        {"relative desktop", [](auto& r) { r.desktopShortcutPath = "Gloamvale.desktop"; },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"empty start menu", [](auto& r) { r.startMenuShortcutPath.clear(); }, SetupUninstallStatus::InvalidRequest,
         nullptr},
        {"user data inside the install",
         [this](auto& r) {
             // Asking for user data removal and confirming it gets past the confirmation checks,
             // so the overlap of folders is what is refused.
             r.removeUserData = r.userDataRemovalConfirmed = true;
             r.userDataRoot = box_.installRoot / "data";
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"install inside the user data",
         [this](auto& r) {
             r.removeUserData = r.userDataRemovalConfirmed = true;
             r.userDataRoot = box_.installRoot.parent_path();
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"same folder",
         [this](auto& r) {
             r.removeUserData = r.userDataRemovalConfirmed = true;
             // The trailing "." names the install root itself.
             r.userDataRoot = box_.installRoot / ".";
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"bare user data root",
         [](auto& r) {
             r.removeUserData = r.userDataRemovalConfirmed = true;
             r.userDataRoot = "/";
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"missing root", [this](auto& r) { r.installRoot = box_.dir / "nothing"; },
         SetupUninstallStatus::InstallUnavailable, "Uninstall requires an existing install root."},
        {"parent entry in the manifest",
         [this](auto&) { WriteFile(Installed("install_manifest.json"), R"({"files":[{"path":"../payload"}]})"); },
         SetupUninstallStatus::ManifestUnsafe, "Install manifest contains an unsafe path; uninstall made no changes."},
        {"absolute entry in the manifest",
         [this](auto&) { WriteFile(Installed("install_manifest.json"), R"({"files":[{"path":"/etc/hosts"}]})"); },
         SetupUninstallStatus::ManifestUnsafe, nullptr},
        {"NUL byte in a manifest entry",
         [this](auto&) {
             WriteFile(Installed("notes.txt"), "the user's own notes");
             // A path cut at its NUL byte would name notes.txt, the user's file, which must
             // survive every case.
             WriteFile(Installed("install_manifest.json"), R"({"files":[{"path":"notes.txt\u0000.dll"}]})");
         },
         SetupUninstallStatus::ManifestUnsafe, nullptr},
        {"control byte in a manifest entry",
         [this](auto&) { WriteFile(Installed("install_manifest.json"), R"({"files":[{"path":"a\u001b.dll"}]})"); },
         SetupUninstallStatus::ManifestUnsafe, nullptr},
        {"setup's own folder",
         [this](auto& r) {
             // Setup's own folder, or a folder below it, is refused as an install root.
             r.installRoot = box_.payload;
             r.sourceRoot = box_.payload;
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"a folder below setup's own",
         [this](auto& r) {
             r.installRoot = box_.installRoot;
             r.sourceRoot = box_.installRoot.parent_path();
         },
         SetupUninstallStatus::InvalidRequest, nullptr},
        {"root is a link",
         [this](auto& r) {
             // This link stays in the sandbox after its case, which later cases here do not touch.
             fs::create_directory_symlink(box_.installRoot, box_.dir / "linked-root");
             r.installRoot = box_.dir / "linked-root";
         },
         SetupUninstallStatus::InstallUnavailable, nullptr},
    };
    // The manifest is saved once and written back after each case, so a case that replaced it does
    // not affect the next one.
    const std::string manifest = ReadFile(Installed("install_manifest.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupUninstallRequest request = Request();
        c.change(request);
        const SetupUninstallResult result = SetupUninstall(request);
        EXPECT_EQ(result.status, c.status);
        // A null message means the case checks its status only.
        if (c.message != nullptr) {
            EXPECT_EQ(result.message, c.message);
        }
        EXPECT_EQ(result.removedCount, 0u);
        EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
        EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
        EXPECT_TRUE(fs::exists(box_.payload / "GloamvaleLauncher.exe"));
        EXPECT_TRUE(fs::exists(box_.payload / "GloamvaleLauncher.exe.sig"));
        EXPECT_TRUE(fs::exists(Installed("install_manifest.json")));
        WriteFile(Installed("install_manifest.json"), manifest);
    }
    // Only the NUL case writes notes.txt, and no case removed it.
    EXPECT_EQ(ReadFile(Installed("notes.txt")), "the user's own notes");
}

TEST_F(UninstallTest, ALinkedRootIsRefusedByTheFolderItPointsTo) {
    const fs::path link = box_.dir / "linked-root";
    fs::create_directory_symlink(box_.installRoot, link);
    SetupUninstallRequest request = Request();
    request.installRoot = link;
    const SetupUninstallResult result = SetupUninstall(request);
    EXPECT_EQ(result.status, SetupUninstallStatus::InstallUnavailable);
    // The refusal names the link's target, resolved by fs::canonical.
    EXPECT_EQ(result.message, "Uninstall refused an install root that is a link; the folder it points to is \"" +
                                  fs::canonical(box_.installRoot).string() + "\".");
    EXPECT_EQ(result.removedCount, 0u);
    EXPECT_TRUE(fs::is_symlink(link));
    // The target folder is untouched: its whole tree still counts 10 entries.
    EXPECT_EQ(Testing::ListTree(box_.installRoot).size(), 10u) << "six payload files, openal.dll, config, manifest";
    EXPECT_TRUE(fs::exists(box_.startMenuShortcut));
}

// A FIFO where the manifest belongs, or a link to one, never holds the
// uninstall up: the manifest reads as unreadable and is removed.
TEST_F(UninstallTest, AFifoAsTheManifestIsUnreadableAndNeverWaitedOn) {
    // Each round rebuilds the root from the payload, so the manifest is replaced by a FIFO or by a
    // link to a FIFO outside the root.
    for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "link to a FIFO" : "FIFO");
        fs::remove_all(box_.installRoot);
        fs::copy(box_.payload, box_.installRoot);
        const fs::path fifo = throughLink ? box_.dir / "fifo" : Installed("install_manifest.json");
        fs::remove(fifo);
        // Opening a FIFO for reading blocks until a writer appears, so an uninstall that read it
        // as a file would hang here.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (throughLink) {
            fs::create_symlink(fifo, Installed("install_manifest.json"));
        }
        const SetupUninstallResult result = SetupUninstall(Request());
        ASSERT_TRUE(result.ok) << result.message;
        // The FIFO counts as an unreadable manifest, so the fallback inventory is used and the
        // FIFO or link goes with the root.
        EXPECT_FALSE(result.manifestRead);
        EXPECT_TRUE(result.inventoryUsed);
        EXPECT_FALSE(fs::exists(box_.installRoot));
    }
}

// Without a manifest the fixed names are taken only in a folder that holds
// the launcher: elsewhere nothing of the folder is removed.
TEST_F(UninstallTest, WithoutAManifestOnlyALauncherFolderLosesItsProgramNames) {
    // The folder holds no launcher, only names the inventory would otherwise claim.
    const fs::path other = box_.dir / "other";
    for (const char* name : {"GloamvaleUpdater.exe", "GloamvaleUpdater.exe.sig", "plugin.dll", "config/launcher.json",
                             "Game/data.txt"}) {
        WriteFile(other / name, "not setup's");
    }
    SetupUninstallRequest request = Request();
    request.installRoot = other;
    const SetupUninstallResult result = SetupUninstall(request);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(result.inventoryUsed);
    EXPECT_EQ(result.removedCount, 0u);
    EXPECT_TRUE(result.untrackedDataRetained);
    // 5 files plus the config and Game folders make the 7 entries, all kept.
    EXPECT_EQ(Testing::ListTree(other).size(), 7u);
}

// The user data the prompt promises goes first, so that with the default
// root (where the launcher keeps its per-user files and writes its logs) the
// emptied folder goes too.
TEST_F(UninstallTest, ConfirmedUserDataGoesBeforeTheRootIsDecided) {
    // Files the programs made, plus a link among the logs that leads outside the install.
    WriteFile(Installed("remember_email.txt"), "player@example.com");
    WriteFile(Installed("SessionHandoff/game-session.token"), "secret token");
    WriteFile(Installed("artifacts/logs/launcher/2026-12-13_07-00-00/launcher.log"), "log");
    WriteFile(box_.dir / "elsewhere" / "keep.txt", "kept");
    fs::create_directory_symlink(box_.dir / "elsewhere", Installed("artifacts/logs/linked"));
    WriteFile(box_.userData / "settings.json", "{}");
    SetupUninstallRequest request = Request();
    // Both flags are set, so the user data folder is removed before the uninstall decides whether
    // the root can go.
    request.removeUserData = request.userDataRemovalConfirmed = true;
    const SetupUninstallResult result = SetupUninstall(request);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(FormatSetupUninstallSummary(result),
              "Setup uninstall: uninstalled (removed=8, install-root=removed, user-data=removed, shortcuts=removed). "
              "Setup repair and uninstall validated");
    EXPECT_FALSE(fs::exists(box_.installRoot));
    // The file reached through the link survives, so the link was removed, not followed.
    EXPECT_EQ(ReadFile(box_.dir / "elsewhere" / "keep.txt"), "kept") << "a link among the logs is removed, not followed";

    // Without the second confirmation the logs made in the install go with
    // it all the same: they are the suite's own.
    ASSERT_TRUE(SetupFirstInstall({box_.payload, box_.installRoot, box_.startMenuShortcut, {}, "dev", false, false},
                                  {}, {})
                    .ok);
    WriteFile(Installed("artifacts/logs/launcher.log"), "log");
    // Logs in the install still go, and the emptied root goes with them.
    EXPECT_TRUE(SetupUninstall(Request()).installRootRemoved);
}

// A second process swaps "config" between the real folder and a link to a
// folder outside the install while the uninstall runs: nothing outside is
// ever removed, whichever way each round ends.
TEST_F(UninstallTest, AFolderSwappedForALinkNeverLeadsOutOfTheRoot) {
    const fs::path outside = box_.dir / "outside";
    // 40 tracked files in config, and 40 files of the same names outside, give a swap many chances
    // to land mid-removal.
    constexpr int kFiles = 40;
    nlohmann::json files = nlohmann::json::array();
    for (int index = 0; index < kFiles; ++index) {
        files.push_back({{"path", "config/f" + std::to_string(index)}});
    }
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(box_.installRoot);
        fs::remove_all(outside);
        for (int index = 0; index < kFiles; ++index) {
            WriteFile(Installed("config") / ("f" + std::to_string(index)), "installed");
            WriteFile(outside / ("f" + std::to_string(index)), "someone else's");
        }
        WriteFile(Installed("install_manifest.json"), nlohmann::json({{"files", files}}).dump());
        SetupUninstallResult result;
        {
            // The swapper swaps the folder for the link until it goes out of scope, so it stops
            // before the outside folder is counted.
            const Testing::FolderSwapper swapper(Installed("config"), outside);
            result = SetupUninstall(Request());
        }
        // A round may succeed, refuse the manifest or fail a removal, depending on where the swap
        // lands.
        EXPECT_TRUE(result.ok || result.status == SetupUninstallStatus::ManifestUnsafe ||
                    result.status == SetupUninstallStatus::RemovalFailed)
            << result.message;
        // The rule that must hold in every round: all 40 outside files remain.
        ASSERT_EQ(Testing::ListTree(outside).size(), static_cast<std::size_t>(kFiles));
    }
}

// The confirmed user data lies in a folder of another account's: it is
// that account's to remove, not this caller's (root's, here). That is known
// before anything is removed: the install stays whole, and a line after the
// step's sentence names the folder and whose it is.
TEST_F(UninstallTest, ConfirmedUserDataInAnotherAccountsFolderIsLeftAsItIs) {
    WriteFile(box_.userData / "settings.json", "{}");
    // Giving the folder to uid 54321 needs the test to run as root; elsewhere this ASSERT stops
    // the test.
    ASSERT_EQ(::chown(box_.userData.parent_path().c_str(), 54321, 54321), 0);
    SetupUninstallRequest request = Request();
    request.removeUserData = request.userDataRemovalConfirmed = true;
    const SetupUninstallResult result = SetupUninstall(request);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, SetupUninstallStatus::RemovalFailed);
    // Two lines: the step's failure, then the folder and the id of the account that owns it.
    EXPECT_EQ(result.message, "Explicitly confirmed user data could not be removed.\nUser data folder \"" +
                                  box_.userData.parent_path().string() +
                                  "\" belongs to another account (54321); nothing was removed there.");
    EXPECT_EQ(ReadFile(box_.userData / "settings.json"), "{}");
    EXPECT_EQ(result.removedCount, 0u);
    // The ownership is found before anything is removed, so the install itself is still whole.
    EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
}

// A folder inside the install that links elsewhere is never followed: an
// entry that would be removed through it makes the uninstall refuse before
// anything is removed, and a link that is itself an entry goes, not its
// target.
TEST_F(UninstallTest, LinksInsideTheRootAreNeverFollowed) {
    const fs::path outside = box_.dir / "outside";
    WriteFile(outside / "plugin.dll", "someone else's");
    fs::create_directory_symlink(outside, Installed("plugins"));
    // The first entry is safe and the second reaches outside through the link.
    WriteFile(Installed("install_manifest.json"),
              R"({"files":[{"path":"GloamvaleLauncher.exe"},{"path":"plugins/plugin.dll"}]})");
    SetupUninstallResult result = SetupUninstall(Request());
    EXPECT_EQ(result.status, SetupUninstallStatus::ManifestUnsafe);
    // The refusal comes before any removal: the launcher, listed first, is still there.
    EXPECT_EQ(result.message, "Uninstall inventory contains an unsafe path.");
    EXPECT_EQ(result.removedCount, 0u);
    EXPECT_TRUE(fs::exists(Installed("GloamvaleLauncher.exe")));
    EXPECT_EQ(ReadFile(outside / "plugin.dll"), "someone else's");

    // Without a manifest the fallback inventory is used; it is allowed since the launcher is in
    // the folder.
    fs::remove(Installed("install_manifest.json"));
    fs::remove(Installed("plugins"));
    fs::create_symlink(outside / "plugin.dll", Installed("linked.dll"));
    result = SetupUninstall(Request());
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.inventoryUsed);
    // symlink_status checks the link itself, so the link is shown gone while its target stays.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Installed("linked.dll"))));
    EXPECT_EQ(ReadFile(outside / "plugin.dll"), "someone else's");
}

TEST_F(UninstallTest, AnUnreadableManifestFallsBackToTheManagedInventory) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
    } cases[] = {
        {"not JSON", "not json"},
        {"entry without path", R"({"files":[{"size":1}]})"},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the root from the payload, adding the configuration and a ".dll" no
        // manifest lists.
        fs::remove_all(box_.installRoot);
        fs::copy(box_.payload, box_.installRoot);
        WriteFile(Installed("config/launcher.json"), "{}");
        WriteFile(Installed("extra.dll"), "untracked by any manifest, owned by setup");
        if (c.manifest) {
            WriteFile(Installed("install_manifest.json"), *c.manifest);
        }
        const SetupUninstallResult result = SetupUninstall(Request());
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_FALSE(result.manifestRead);
        EXPECT_TRUE(result.inventoryUsed);
        // 3 programs, 3 signatures, the configuration, openal.dll, extra.dll.
        EXPECT_EQ(result.removedCount, 9u);
        EXPECT_FALSE(fs::exists(box_.installRoot));
    }
    // A folder that does not exist yields only the 7 fixed entries: 3 programs, 3 ".sig" files and
    // config/launcher.json, with no ".dll" found.
    EXPECT_EQ(CollectManagedInventory(box_.dir / "nowhere").size(), 7u);
}

TEST_F(UninstallTest, ListedTwiceOrAlreadyGoneIsCountedOnce) {
    // The updater's signature is gone before the run but still listed, showing that a missing file
    // does not count.
    fs::remove(Installed("GloamvaleUpdater.exe.sig"));
    WriteFile(Installed("install_manifest.json"),
              R"({"files":[{"path":"GloamvaleUpdater.exe"},{"path":"./GloamvaleUpdater.exe"},)"
              R"({"path":"GloamvaleUpdater.exe.sig"},{"path":"GloamvaleLauncher.exe"}]})");
    const SetupUninstallResult result = SetupUninstall(Request());
    ASSERT_TRUE(result.ok);
    // The updater, listed twice and once as "./", counts once, and so does the launcher, which
    // makes 2.
    EXPECT_EQ(result.removedCount, 2u);
    // Only what the manifest lists is removed; other payload files stay, so untracked data is
    // retained.
    EXPECT_TRUE(result.untrackedDataRetained) << "the bootstrapper was not listed";
}

TEST_F(UninstallTest, ConfirmedUserDataRemovalTakesTheLaunchersPerUserDataToo) {
    // The launcher's per-user folder lies under LOCALAPPDATA, which SetUp pointed into the
    // sandbox.
    const fs::path local = box_.dir / "local";
    WriteFile(box_.userData / "screenshots" / "shot.png", "png");
    WriteFile(local / "Gloamvale" / "Cache" / "launcher_manifest_v1.cache.json", "{}");
    WriteFile(local / "Gloamvale" / "Cache" / "launcher_manifest_v1.sig.cache.txt", "sig");
    WriteFile(local / "Gloamvale" / "remember_email.txt", "player@example.com");
    WriteFile(local / "Gloamvale" / "SessionHandoff" / "game-session.token", "secret token");
    WriteFile(local / "Gloamvale" / "install_state.json", "{}");
    SetupUninstallRequest request = Request();
    request.removeUserData = request.userDataRemovalConfirmed = true;

    const SetupUninstallResult result = SetupUninstall(request);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.userDataRemoved);
    EXPECT_FALSE(result.userDataRetained);
    EXPECT_NE(FormatSetupUninstallSummary(result).find("user-data=removed"), std::string::npos);
    EXPECT_FALSE(fs::exists(box_.userData));
    EXPECT_FALSE(fs::exists(local / "Gloamvale" / "Cache"));
    EXPECT_FALSE(fs::exists(local / "Gloamvale" / "remember_email.txt"));
    EXPECT_FALSE(fs::exists(local / "Gloamvale" / "SessionHandoff"));
    // The install state goes with the install whether user data was asked for or not.
    EXPECT_FALSE(fs::exists(local / "Gloamvale" / "install_state.json")) << "made by the suite, gone with the install";

    // A user data folder that is already gone counts as removed.
    fs::remove_all(box_.installRoot);
    ASSERT_TRUE(SetupFirstInstall({box_.payload, box_.installRoot, box_.startMenuShortcut, {}, "dev", false, false},
                                  {}, {})
                    .ok);
    // A user data folder that no longer exists counts as removed, not as a failure.
    EXPECT_TRUE(SetupUninstall(request).userDataRemoved);
}

}  // namespace
}  // namespace Gloamvale::Setup
