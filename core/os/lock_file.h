#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/os/unique_fd.h"

// An advisory lock (flock) that keeps two runs of one account apart, held on
// an owner-only lock file in the folder it guards: another account can
// neither open that file nor so take or block the lock. The lock goes with
// the descriptor, so it is released when the object goes away or its process
// ends, however it ends. A lock counts only while its file is the one at the
// name: a run that locked a file another run removed meanwhile drops it and
// takes the file that is there now. An exclusive lock keeps out every other
// holder; a shared one lets other shared holders in and keeps exclusive ones
// out (a running program that only needs its folder to stay).
namespace Gloamvale::Core::Os {

// Why a lock is not held; each has its one text in lock_file.cpp.
enum class LockRefusal : std::uint32_t {
    None = 0,
    FolderUnavailable,  // the folder could not be opened
    Link,               // a link at the name
    NotRegularFile,     // a folder, a FIFO... at the name
    OtherAccount,       // a file of another account's at the name
    OpenToOthers,       // the caller's file, but another account can open it
    OpenFailed,         // the file could not be opened for another reason
    ExamineFailed,      // fstat failed
    LockFailed,         // flock failed other than for another holder
    Busy,               // another run held it for the whole wait
    Removed,            // its file left the name while this run waited
};

enum class LockMode : std::uint32_t {
    Exclusive = 0,
    Shared,
};

struct LockFile {
    UniqueFd fd;                 // open while held
    UniqueFd folder;             // the folder that holds the file, while held
    std::string name;            // the file's name in that folder
    std::filesystem::path path;  // the file's path, for texts, while held
    LockMode mode = LockMode::Exclusive;
    bool busy = false;          // another run kept it for the whole wait
    pid_t holderPid = 0;        // that run's process id, when the system tells it
    std::string holderProgram;  // the file name of that run's program, when the system tells it
    LockRefusal why = LockRefusal::None;
    // Why it is not held, or why a change of mode was refused (one sentence);
    // empty otherwise. A busy lock names the program that holds it and its
    // process id, when the system tells them.
    std::string refusal;

    bool held() const { return static_cast<bool>(fd); }
};

// Takes the lock file `name` in the folder open as `folderFd` (duplicated for
// the lock, named `folderPath` in texts), waiting up to `wait` for another
// holder to let go. The file is created 0600 when missing (never through a
// link); one that is there is used only when it is a regular file of the
// caller's that no other account can open, by its mode, its group or its ACL
// (OwnerOnly in closed_to_others.h). Once locked, the file must still be
// linked at `name`; when it is not (its holder removed it), the lock is
// dropped and the file now at `name` is taken, within the same wait.
// Anything else there, or a folder descriptor that cannot be used, leaves it
// not held with the reason; a file of another account's is named with its
// owner.
LockFile TakeLockFileAt(int folderFd, const std::filesystem::path& folderPath, std::string_view name,
                        std::chrono::milliseconds wait, LockMode mode = LockMode::Exclusive);

// Turns a held lock exclusive or shared on its own descriptor, waiting up to
// `wait` for other holders to let go; turning it shared never waits. The
// system turns a shared lock exclusive by giving it up first: while this
// waits, the lock is not held, and a wait that ends without it takes the
// shared lock back. True when the lock is held in `mode` and its file is still
// the one at its name. False otherwise, with `why`, `busy`, `holderPid` and
// `refusal` saying why; the lock is then still held shared when that could be
// had (held() says), and not held when its file left the name.
bool ChangeHeldLockMode(LockFile& lock, LockMode mode, std::chrono::milliseconds wait);

// Who holds the lock file `name` in the folder open as `folderFd` now, read
// from the system's table of locks without taking the lock, so that a run
// that must not start beside them can say at once whom it waits for.
struct LockHolders {
    bool held = false;             // some process holds it (shared or whole)
    std::vector<pid_t> processes;  // their ids, those the system tells
    std::string program;           // the file name of the first one's program
};
LockHolders FindLockHolders(int folderFd, std::string_view name);

// The file name of the program process `pid` runs ("GloamvaleLauncher.exe"),
// also for a process of the caller's that keeps others from reading its
// memory and program link; empty when the system does not tell.
std::string ProgramOfProcess(pid_t pid);

// A few bytes a run keeps in the lock file it holds whole, for the runs that
// find it among the holders (how far it has got): replaces what the file
// held. Refused for a lock not held whole.
std::error_code WriteHeldLockNote(const LockFile& lock, std::string_view note);

// What the lock file `name` in the folder open as `folderFd` holds, at most
// `limit` bytes: read only from a regular file of the caller's that no other
// account can open, never through a link; empty otherwise. Only what its
// holder wrote counts: read it while FindLockHolders names that holder.
std::string ReadLockNote(int folderFd, std::string_view name, std::uint64_t limit);

// Removes a held lock's file while still holding it, so that a run waiting on
// it takes a new file rather than the removed one; a name that no longer
// leads to the held file is left alone. The lock stays held until `lock` goes.
std::error_code RemoveHeldLockFile(const LockFile& lock);

}  // namespace Gloamvale::Core::Os
