#include "core/os/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/other_account.h"
#include "tests/support/planted.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Core::Os {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::TempDir;
using Testing::WriteFile;

constexpr std::string_view kName = "test.lock";
constexpr std::chrono::milliseconds kNoWait{0};

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// A folder as a home and an install commonly are: every account may enter
// and read it, only its owner write.
void OpenForReading(const TempDir& dir) { fs::permissions(dir.path(), fs::perms(0755)); }

TEST(LockFile, IsCreatedOwnerOnlyWhateverTheUmaskAndHeldUntilReleased) {
    const TempDir dir;
    const mode_t previous = ::umask(0);
    LockFile lock = TakeLockFile(dir.path(), kName, kNoWait);
    ::umask(previous);
    ASSERT_TRUE(lock.held()) << lock.refusal;
    struct stat info {};
    ASSERT_EQ(::lstat((dir / kName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    EXPECT_FALSE(TakeLockFile(dir.path(), kName, kNoWait).held());
    lock = {};
    EXPECT_TRUE(TakeLockFile(dir.path(), kName, kNoWait).held()) << "the file that is there is used again";
}

TEST(LockFile, ABusyLockNamesTheProcessThatHoldsItAndGoesWithThatProcess) {
    const TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const LockFile lock = TakeLockFile(dir.path(), kName, kNoWait);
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

    const LockFile busy = TakeLockFile(dir.path(), kName, std::chrono::milliseconds(100));
    EXPECT_FALSE(busy.held());
    EXPECT_TRUE(busy.busy);
    EXPECT_EQ(busy.holderPid, holder);
    EXPECT_EQ(busy.refusal, "Another run of this install holds its lock " + Quoted(dir / kName) + " (process " +
                                std::to_string(holder) + ").");

    // Killed: its lock is gone with it.
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(TakeLockFile(dir.path(), kName, kNoWait).held());
}

TEST(LockFile, AnotherAccountCanNeitherTakeNorBlockIt) {
    const TempDir dir;
    OpenForReading(dir);
    {
        // Before any lock file exists: the other account holds the folder
        // itself and cannot create the lock file.
        const Testing::OtherAccountProcess other([&] {
            const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const LockFile attempt = TakeLockFile(dir.path(), kName, kNoWait);
            return folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0 && !attempt.held() && !attempt.busy;
        });
        ASSERT_TRUE(other.succeeded());
        const LockFile mine = TakeLockFile(dir.path(), kName, kNoWait);
        EXPECT_TRUE(mine.held()) << mine.refusal;
    }
    // Once it exists: the other account cannot open it, so neither takes nor
    // waits for it, and the owner's next run takes it at once.
    const Testing::OtherAccountProcess other([&] {
        const LockFile attempt = TakeLockFile(dir.path(), kName, kNoWait);
        return ::open((dir / kName).c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES && !attempt.held() &&
               !attempt.busy;
    });
    ASSERT_TRUE(other.succeeded());
    const LockFile mine = TakeLockFile(dir.path(), kName, kNoWait);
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
         "belongs to another account"},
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
        WriteFile(dir / "elsewhere", "kept");
        c.plant(dir / kName, dir / "elsewhere");
        const LockFile lock = TakeLockFile(dir.path(), kName, kNoWait);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.busy);
        EXPECT_EQ(lock.refusal, "The lock file " + Quoted(dir / kName) + " " + c.reason + "; it was not used.");
        EXPECT_EQ(ReadFile(dir / "elsewhere"), "kept");
    }
}

TEST(LockFile, AFolderThatCannotBeOpenedIsNamed) {
    const TempDir dir;
    const LockFile lock = TakeLockFile(dir / "missing", kName, kNoWait);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.refusal, "The folder " + Quoted(dir / "missing") +
                                " could not be opened to take its lock: No such file or directory.");
}

}  // namespace
}  // namespace Gloamvale::Core::Os
