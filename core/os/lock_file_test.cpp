#include "core/os/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/os/root_folder.h"
#include "core/path_output.h"
#include "tests/support/held_folder.h"
#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/process_probe.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

constexpr std::string_view kName = "test.lock";
constexpr std::chrono::milliseconds kNoWait{0};

// A folder as a home and an install commonly are: every account may enter
// and read it, only its owner write.
void OpenForReading(const TempDir& dir) { fs::permissions(dir.path(), fs::perms(0755)); }

// The lock file kName in a folder held open once, as the programs hold the
// folders they take their locks in.
class HeldLockFolder {
public:
    explicit HeldLockFolder(const fs::path& folder) : path_(folder), folder_(Testing::HoldFolder(folder)) {}

    LockFile Take(std::chrono::milliseconds wait = kNoWait, LockMode mode = LockMode::Exclusive) const {
        return TakeLockFileAt(folder_.get(), path_, kName, wait, mode);
    }

private:
    fs::path path_;
    UniqueFd folder_;
};

TEST(LockFile, IsCreatedOwnerOnlyWhateverTheUmaskAndHeldUntilReleased) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    const mode_t previous = ::umask(0);
    LockFile lock = locks.Take();
    ::umask(previous);
    ASSERT_TRUE(lock.held()) << lock.refusal;
    struct stat info {};
    ASSERT_EQ(::lstat((dir / kName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    EXPECT_FALSE(locks.Take().held());
    lock = {};
    EXPECT_TRUE(locks.Take().held()) << "the file that is there is used again";
}

TEST(LockFile, ABusyLockNamesTheProcessThatHoldsItAndGoesWithThatProcess) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const LockFile lock = locks.Take();
        const char taken = lock.held() ? '1' : '0';
        (void)!::write(ready[1], &taken, 1);
        ::pause();
        ::_exit(0);
    }
    char taken = '0';
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(taken, '1');

    const LockFile busy = locks.Take(std::chrono::milliseconds(100));
    EXPECT_FALSE(busy.held());
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.holderPid, holder);
    EXPECT_EQ(busy.refusal, "Another run of this install holds its lock " + FormatQuotedPath(dir / kName) +
                                Testing::HolderOfThisProgram(holder) + ".");

    // Killed: its lock is gone with it.
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(locks.Take().held());
}

TEST(LockFile, AnotherAccountCanNeitherTakeNorBlockIt) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    OpenForReading(dir);
    {
        // Before any lock file exists: the other account holds the folder
        // itself and cannot create the lock file.
        const Testing::OtherAccountProcess other([&] {
            const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const LockFile attempt = TakeLockFileAt(folder, dir.path(), kName, kNoWait);
            return folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 && !attempt.held() && !attempt.busy;
        });
        ASSERT_TRUE(other.succeeded());
        const LockFile mine = locks.Take();
        EXPECT_TRUE(mine.held()) << mine.refusal;
    }
    // Once it exists: the other account cannot open it, so neither takes nor
    // waits for it, and the owner's next run takes it at once.
    const Testing::OtherAccountProcess other([&] {
        const LockFile attempt = HeldLockFolder(dir.path()).Take();
        return ::open((dir / kName).c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES && !attempt.held() &&
               !attempt.busy;
    });
    ASSERT_TRUE(other.succeeded());
    const LockFile mine = locks.Take();
    EXPECT_TRUE(mine.held()) << mine.refusal;
}

TEST(LockFile, AnythingButAnOwnerOnlyFileOfTheCallersIsNotUsed) {
    const struct {
        const char* what;
        void (*plant)(const fs::path& at, const fs::path& elsewhere);
        const char* reason;
    } cases[] = {
        {"link to a file of the owner's",
         [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }, "is a link"},
        {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "is not a regular file"},
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "is not a regular file"},
        {"another account's file",
         [](const fs::path& at, const fs::path&) {
             WriteFile(at, "");
             fs::permissions(at, fs::perms(0600));
             ASSERT_TRUE(Testing::GiveToOtherUser(at));
         },
         "belongs to the account \"nobody\""},
        {"the owner's file readable by every account",
         [](const fs::path& at, const fs::path&) {
             WriteFile(at, "");
             fs::permissions(at, fs::perms(0644));
         },
         "can be opened by another account"},
        {"the owner's file readable by a shared group",
         [](const fs::path& at, const fs::path&) {
             WriteFile(at, "");
             fs::permissions(at, fs::perms(0640));
             ASSERT_TRUE(Testing::GiveToOtherGroup(at));
         },
         "can be opened by another account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const HeldLockFolder locks(dir.path());
        WriteFile(dir / "elsewhere", "kept");
        c.plant(dir / kName, dir / "elsewhere");
        const LockFile lock = locks.Take();
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.busy);
        EXPECT_EQ(lock.refusal, "The lock file " + FormatQuotedPath(dir / kName) + " " + c.reason +
                                    "; it was not used. Remove it and try again.");
        EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept");
    }
}

// ACLs set with setfacl on a real lock file. Reading is enough to open the
// file and flock it, so a named user or group that may read under the mask
// lets another account take the lock or block every run; the mode's group
// bits show only the mask.
TEST(LockFile, AnAclThatLetsAnotherAccountOpenItIsNotUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to be another account";
    }
    if (::system("command -v setfacl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setfacl (package acl) is not installed";
    }
    const std::string other = std::to_string(Testing::kUnusedUid);
    const struct {
        const char* what;
        gid_t group;      // the file's owning group
        std::string acl;  // for setfacl -m
        bool used;
    } cases[] = {
        {"a named user that may read (shows as 0640)", 0, "u:" + other + ":r", false},
        {"a named group that may read (shows as 0640)", 0, "g:" + other + ":r", false},
        {"another account's owning group that may read through its own entry", Testing::kUnusedGid, "g::r,u:root:rw",
         false},
        {"a named user whose read the mask takes away", 0, "u:" + other + ":r,m::-", true},
        {"the caller as named user", 0, "u:root:rw", true},
        // Its mode shows the mask (group rw), its owning group may do nothing.
        {"another account's owning group that the ACL shuts out", Testing::kUnusedGid, "g::-,u:root:rw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const HeldLockFolder locks(dir.path());
        OpenForReading(dir);
        ASSERT_TRUE(locks.Take().held());
        const fs::path file = dir / kName;
        ASSERT_EQ(::chown(file.c_str(), 0, c.group), 0);
        ASSERT_EQ(::system(("setfacl -m '" + c.acl + "' '" + file.string() + "'").c_str()), 0);

        // The other account opens the file if it can and keeps its lock.
        const Testing::OtherAccountProcess attempt([&] {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        EXPECT_EQ(attempt.succeeded(), !c.used) << "the other account's reach is what the case says";

        const LockFile lock = locks.Take();
        EXPECT_EQ(lock.held(), c.used) << lock.refusal;
        if (!c.used) {
            EXPECT_FALSE(lock.busy) << "a lock another account can block is refused, not waited for";
            EXPECT_EQ(lock.why, LockRefusal::OpenToOthers);
            EXPECT_EQ(lock.refusal, "The lock file " + FormatQuotedPath(file) +
                                        " can be opened by another account; it was not used. Remove it and try again.");
        }
    }
}

// A folder the caller could not open leaves no descriptor to lock in: the
// refusal names the folder.
TEST(LockFile, AFolderThatCannotBeOpenedIsNamed) {
    const TempDir dir;
    std::error_code error;
    const UniqueFd missing = OpenFolder(dir / "missing", FolderRule::NoLinkAtEnd, error);
    ASSERT_FALSE(missing);
    const LockFile lock = TakeLockFileAt(missing.get(), dir / "missing", kName, kNoWait);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.why, LockRefusal::FolderUnavailable);
    EXPECT_EQ(lock.refusal, "The folder " + FormatQuotedPath(dir / "missing") +
                                " could not be opened to take its lock: Bad file descriptor.");
}

// A child process that takes the lock, says so through a pipe and then does
// what the test asks when the test writes to it: 'r' removes the lock file
// while holding it, then the child ends; 'e' just ends.
class LockHolder {
public:
    LockHolder(const fs::path& folder, std::chrono::milliseconds wait) {
        int ready[2];
        int go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) {
            return;
        }
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const LockFile lock = HeldLockFolder(folder).Take(wait);
            const char taken = lock.held() ? '1' : '0';
            (void)!::write(ready[1], &taken, 1);
            char what = 'e';
            (void)!::read(go[0], &what, 1);
            if (what == 'r' && RemoveHeldLockFile(lock)) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
    }
    ~LockHolder() {
        End('e');
        ::close(ready_);
    }

    // Whether the child took the lock (waits for it to try).
    bool Took() {
        char taken = '0';
        return ::read(ready_, &taken, 1) == 1 && taken == '1';
    }
    // Tells the child what to do and waits for its end; its exit code.
    int End(char what) {
        if (pid_ <= 0) {
            return -1;
        }
        (void)!::write(go_, &what, 1);
        ::close(go_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    int go_ = -1;
};

// The waiter's lock, checked where it matters: the file it holds is the one
// at the name, so a later run meets it.
bool HoldsTheFileAtItsName(const fs::path& folder, const LockFile& lock) {
    struct stat held {};
    struct stat named {};
    return lock.held() && ::fstat(lock.fd.get(), &held) == 0 && held.st_nlink > 0 &&
           ::lstat((folder / kName).c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev;
}

TEST(LockFile, AWaiterWhoseHolderRemovesTheFileTakesTheFileAtTheName) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    LockHolder holder(dir.path(), kNoWait);
    ASSERT_TRUE(holder.Took());
    // The waiter opens the file now held, then waits on it.
    LockHolder waiter(dir.path(), std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(holder.End('r'), 0) << "the holder removed its file while it held it";
    ASSERT_TRUE(waiter.Took());

    // The waiter holds the file now at the name: a third run is kept out.
    struct stat named {};
    ASSERT_EQ(::lstat((dir / kName).c_str(), &named), 0);
    const LockFile third = locks.Take(std::chrono::milliseconds(100));
    EXPECT_FALSE(third.held()) << "two runs both hold the install";
    EXPECT_TRUE(third.busy);
    EXPECT_EQ(third.holderPid, waiter.pid());
    EXPECT_EQ(waiter.End('e'), 0);
    EXPECT_TRUE(locks.Take().held());
}

TEST(LockFile, ALockTakenAfterItsFileWasReplacedIsTheNewFiles) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a new file" : "removed");
        LockHolder holder(dir.path(), kNoWait);
        ASSERT_TRUE(holder.Took());
        std::thread waiting([&] {
            const LockFile lock = locks.Take(std::chrono::seconds(20));
            EXPECT_TRUE(HoldsTheFileAtItsName(dir.path(), lock)) << lock.refusal;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (replaced) {
            // Another run of the owner's put a fresh file in its place.
            WriteFile(dir / "fresh", "");
            fs::permissions(dir / "fresh", fs::perms(0600));
            fs::rename(dir / "fresh", dir / kName);
            holder.End('e');
        } else {
            holder.End('r');
        }
        waiting.join();
    }
}

TEST(LockFile, OnlyItsHolderRemovesItsFile) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    LockFile lock = locks.Take();
    ASSERT_TRUE(lock.held());
    // Replaced behind the holder's back: the name now leads elsewhere and stays.
    WriteFile(dir / "other", "kept");
    fs::rename(dir / "other", dir / kName);
    EXPECT_FALSE(RemoveHeldLockFile(lock));
    EXPECT_EQ(ReadFile(dir / kName), "kept");

    fs::remove(dir / kName);
    lock = locks.Take();
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(RemoveHeldLockFile(lock));
    EXPECT_FALSE(fs::exists(dir / kName));
    EXPECT_TRUE(lock.held()) << "held until it goes";
    EXPECT_TRUE(RemoveHeldLockFile(LockFile{}));
}

// A running program holds its folder shared: beside others like it, and
// keeping out a run that needs the folder whole, which names the holder.
TEST(LockFile, SharedHoldersStandTogetherAndKeepAnExclusiveTakerOut) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    {
        const LockFile first = locks.Take(kNoWait, LockMode::Shared);
        const LockFile second = locks.Take(kNoWait, LockMode::Shared);
        ASSERT_TRUE(first.held()) << first.refusal;
        ASSERT_TRUE(second.held()) << second.refusal;
        const LockFile whole = locks.Take(std::chrono::milliseconds(100));
        EXPECT_FALSE(whole.held());
        EXPECT_EQ(whole.refusal, "Another run of this install holds its lock " + FormatQuotedPath(dir / kName) +
                                     Testing::HolderOfThisProgram(::getpid()) + ".");
    }
    const LockFile whole = locks.Take();
    ASSERT_TRUE(whole.held()) << whole.refusal;
    EXPECT_TRUE(locks.Take(std::chrono::milliseconds(100), LockMode::Shared).busy);
}

// A shared hold turned exclusive for a while and back keeps an exclusive
// taker out throughout; turning it exclusive waits for the other shared
// holders, and a wait that runs out leaves it shared.
TEST(LockFile, AHeldLockTurnsExclusiveAndBackKeepingOthersOut) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    LockFile hold = locks.Take(kNoWait, LockMode::Shared);
    ASSERT_TRUE(hold.held()) << hold.refusal;
    ASSERT_TRUE(ChangeHeldLockMode(hold, LockMode::Exclusive, kNoWait)) << hold.refusal;
    EXPECT_EQ(hold.mode, LockMode::Exclusive);
    EXPECT_TRUE(locks.Take(kNoWait, LockMode::Shared).busy);
    ASSERT_TRUE(ChangeHeldLockMode(hold, LockMode::Shared, kNoWait)) << hold.refusal;
    EXPECT_TRUE(locks.Take().busy);

    {
        const LockFile other = locks.Take(kNoWait, LockMode::Shared);
        ASSERT_TRUE(other.held()) << other.refusal;
        EXPECT_FALSE(ChangeHeldLockMode(hold, LockMode::Exclusive, std::chrono::milliseconds(200)));
        EXPECT_TRUE(hold.busy);
        EXPECT_EQ(hold.refusal, "Another run of this install holds its lock " + FormatQuotedPath(dir / kName) +
                                    Testing::HolderOfThisProgram(::getpid()) + ".");
        EXPECT_TRUE(hold.held()) << "shared again after the wait";
        EXPECT_EQ(hold.mode, LockMode::Shared);
        EXPECT_TRUE(locks.Take().busy);
    }
    // The other holder lets go during the wait.
    LockFile other = locks.Take(kNoWait, LockMode::Shared);
    std::thread letGo([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other = {};
    });
    EXPECT_TRUE(ChangeHeldLockMode(hold, LockMode::Exclusive, std::chrono::seconds(20))) << hold.refusal;
    letGo.join();
    EXPECT_TRUE(hold.refusal.empty());
}

// The file was removed while the hold waited to turn exclusive (its install
// went away): the lock on it keeps nobody out and is not held.
TEST(LockFile, AHoldWhoseFileWasRemovedMeanwhileIsDropped) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    LockFile hold = locks.Take(kNoWait, LockMode::Shared);
    LockFile other = locks.Take(kNoWait, LockMode::Shared);
    ASSERT_TRUE(hold.held() && other.held());
    std::thread remove([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_FALSE(RemoveHeldLockFile(other));
        other = {};
    });
    EXPECT_FALSE(ChangeHeldLockMode(hold, LockMode::Exclusive, std::chrono::seconds(20)));
    remove.join();
    EXPECT_FALSE(hold.held());
    EXPECT_EQ(hold.why, LockRefusal::Removed);
    EXPECT_EQ(hold.refusal,
              "The lock file " + FormatQuotedPath(dir / kName) + " was removed while this run waited for it.");
}

// Root ran a program on a player's install and left its lock file behind:
// the player's run says whose file it is and what to do.
TEST(LockFile, AFileThePlayerCannotOpenIsNamedWithItsOwner) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    OpenForReading(dir);
    {
        const LockFile rootsLock = locks.Take();
        ASSERT_TRUE(rootsLock.held());
    }
    ASSERT_EQ(::chown(dir.path().c_str(), Testing::kUnusedUid, Testing::kUnusedGid), 0);
    const std::string expected = "The lock file " + FormatQuotedPath(dir / kName) +
                                 " belongs to the account \"root\"; it was not used. Remove it and try again.";
    const Testing::OtherAccountProcess player([&] {
        const LockFile attempt = HeldLockFolder(dir.path()).Take();
        return !attempt.held() && !attempt.busy && attempt.why == LockRefusal::OtherAccount &&
               attempt.refusal == expected;
    });
    EXPECT_TRUE(player.succeeded());
    // Removed as the text says, the player's next run takes its own.
    const Testing::OtherAccountProcess removed(
        [&] { return ::unlink((dir / kName).c_str()) == 0 && HeldLockFolder(dir.path()).Take().held(); });
    EXPECT_TRUE(removed.succeeded());
}

// A run that holds a lock whole may keep a short note in it for those who
// find it there; a note replaces the one before, whatever their lengths, and
// only a lock held whole is written. The note is read only from an
// owner-only file of the caller's, never through a link.
TEST(LockFile, ANoteIsKeptOnlyInALockHeldWholeAndReadOnlyFromAnOwnerOnlyFile) {
    const TempDir dir;
    const HeldLockFolder locks(dir.path());
    const UniqueFd folder = Testing::HoldFolder(dir.path());
    {
        const LockFile shared = locks.Take(kNoWait, LockMode::Shared);
        ASSERT_TRUE(shared.held());
        EXPECT_TRUE(WriteHeldLockNote(shared, "1\n"));
        EXPECT_EQ(ReadLockNote(folder.get(), kName, 64), "");
    }
    const LockFile whole = locks.Take();
    ASSERT_TRUE(whole.held()) << whole.refusal;
    for (const std::string note : {"13107200\n", "7\n", "", "123456789012\n"}) {
        EXPECT_FALSE(WriteHeldLockNote(whole, note));
        EXPECT_EQ(ReadLockNote(folder.get(), kName, 64), note);
    }
    EXPECT_EQ(ReadLockNote(folder.get(), kName, 4), "") << "longer than the limit";
    EXPECT_EQ(fs::status(dir / kName).permissions(), fs::perms(0600));

    fs::permissions(dir / kName, fs::perms(0644));
    EXPECT_EQ(ReadLockNote(folder.get(), kName, 64), "") << "a file others can open";
    fs::permissions(dir / kName, fs::perms(0600));
    WriteFile(dir / "elsewhere", "99\n");
    fs::permissions(dir / "elsewhere", fs::perms(0600));
    fs::create_symlink(dir / "elsewhere", dir / "linked.lock");
    EXPECT_EQ(ReadLockNote(folder.get(), "linked.lock", 64), "") << "a link";
    EXPECT_EQ(ReadLockNote(folder.get(), "missing.lock", 64), "");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
