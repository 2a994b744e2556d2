#include "core/os/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "core/os/closed_to_others.h"
#include "core/os/held_entries.h"
#include "core/os/regular_file.h"
#include "core/path_output.h"

namespace Gloamvale::Core::Os {
namespace {

// What is read of the system's lock table and of a process's names, which
// only describe who holds a lock.
constexpr std::uint64_t kMaxProcLocksBytes = 16u << 20;
constexpr std::uint64_t kMaxProcNameBytes = 64u << 10;

namespace fs = std::filesystem;

// What a refusal's text is made of.
struct RefusalDetail {
    fs::path path;      // the lock file, or its folder
    std::string error;  // the system's text for the error
    std::string owner;  // the file owner's account name
    pid_t holderPid = 0;
    std::string holderProgram;  // the file name of the holder's program
};

// Every refusal's text: {path}, {error}, {owner} and {holder} are filled in.
// A file that is in the way says how to get past it: it can go, since only
// a run that holds a lock file removes it and the folder is the caller's.
struct LockRefusalText {
    LockRefusal why;
    std::string_view text;
};
constexpr std::array<LockRefusalText, 10> kLockRefusalTexts = {{
    {LockRefusal::FolderUnavailable, "The folder {path} could not be opened to take its lock: {error}."},
    {LockRefusal::Link, "The lock file {path} is a link; it was not used. Remove it and try again."},
    {LockRefusal::NotRegularFile,
     "The lock file {path} is not a regular file; it was not used. Remove it and try again."},
    {LockRefusal::OtherAccount,
     "The lock file {path} belongs to the account {owner}; it was not used. Remove it and try again."},
    {LockRefusal::OpenToOthers,
     "The lock file {path} can be opened by another account; it was not used. Remove it and try again."},
    {LockRefusal::OpenFailed, "The lock file {path} could not be opened: {error}."},
    {LockRefusal::ExamineFailed, "The lock file {path} could not be examined: {error}."},
    {LockRefusal::LockFailed, "The lock file {path} could not be locked: {error}."},
    {LockRefusal::Busy, "Another run of this install holds its lock {path}{holder}."},
    {LockRefusal::Removed, "The lock file {path} was removed while this run waited for it."},
}};

// " (<program>, process <pid>)", or less when the system does not tell.
std::string HolderText(const RefusalDetail& detail) {
    if (detail.holderPid <= 0) {
        return {};
    }
    const std::string process = "process " + std::to_string(detail.holderPid);
    return " (" + (detail.holderProgram.empty() ? process : detail.holderProgram + ", " + process) + ")";
}

std::string RefusalTextFor(LockRefusal why, const RefusalDetail& detail) {
    std::string_view pattern;
    for (const LockRefusalText& entry : kLockRefusalTexts) {
        if (entry.why == why) {
            pattern = entry.text;
        }
    }
    const std::array<std::pair<std::string_view, std::string>, 4> fields = {{
        {"{path}", FormatQuotedPath(detail.path)},
        {"{error}", detail.error},
        {"{owner}", FormatQuotedText(detail.owner)},
        {"{holder}", HolderText(detail)},
    }};
    std::string text(pattern);
    for (const auto& [field, value] : fields) {
        if (const std::size_t at = text.find(field); at != std::string::npos) {
            text.replace(at, field.size(), value);
        }
    }
    return text;
}

LockFile NotTaken(LockRefusal why, const RefusalDetail& detail) {
    LockFile lock;
    lock.why = why;
    lock.busy = why == LockRefusal::Busy;
    lock.holderPid = detail.holderPid;
    lock.holderProgram = detail.holderProgram;
    lock.refusal = RefusalTextFor(why, detail);
    return lock;
}

// Opens the lock file below `folderFd`, creating it owner-only when missing.
// Never follows a link and never blocks on a FIFO planted there.
UniqueFd OpenLockFile(int folderFd, const std::string& name, int& error) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd created(::openat(folderFd, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (created) {
            // Exactly 0600 whatever the umask.
            if (::fchmod(created.get(), 0600) != 0) {
                error = errno;
                return {};
            }
            return created;
        }
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
        UniqueFd existing(::openat(folderFd, name.c_str(), kFlags));
        if (existing || errno != ENOENT) {
            error = existing ? 0 : errno;
            return existing;
        }
        // Removed between the two opens: create it again.
    }
    error = ENOENT;
    return {};
}

// The processes that hold an flock on the file of `info`, from /proc/locks
// (a process the system does not show to the caller has id 0 there).
LockHolders FlockHolders(const struct stat& info) {
    LockHolders holders;
    std::istringstream locks(ReadFileAt(AT_FDCWD, "/proc/locks", kMaxProcLocksBytes).bytes);
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"; waiters carry "->".
        std::istringstream fields(line);
        std::string ordinal, kind, mode, access, pid, file;
        if (!(fields >> ordinal >> kind) || kind != "FLOCK" || !(fields >> mode >> access >> pid >> file)) {
            continue;
        }
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) {
            continue;
        }
        if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino) {
            holders.held = true;
            if (const long value = std::strtol(pid.c_str(), nullptr, 10); value > 0) {
                holders.processes.push_back(static_cast<pid_t>(value));
            }
        }
    }
    if (!holders.processes.empty()) {
        holders.program = ProgramOfProcess(holders.processes.front());
    }
    return holders;
}

// The descriptor's file is still linked and still the one at `name` (not
// followed): the run that held it before did not remove or replace it.
bool StillAtName(int folderFd, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    std::error_code ignored;
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && StatEntryAt(folderFd, name, false, named, ignored) &&
           SameFile(named, held);
}

// Why the file at `name` could not be opened: a file of another account's
// is named with its owner, whatever the error.
LockFile OpenRefusal(int folderFd, const std::string& name, const fs::path& path, int error) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid != ::geteuid()) {
        return NotTaken(LockRefusal::OtherAccount, {.path = path, .owner = AccountNameOrId(info.st_uid)});
    }
    if (error == ELOOP) {
        return NotTaken(LockRefusal::Link, {.path = path});
    }
    if (error == EISDIR || error == ENXIO) {
        return NotTaken(LockRefusal::NotRegularFile, {.path = path});
    }
    return NotTaken(LockRefusal::OpenFailed, {.path = path, .error = std::strerror(error)});
}

// The file now at `name`, opened and found fit to lock; not held otherwise.
LockFile OpenUsableLockFile(int folderFd, const std::string& name, const fs::path& path) {
    int error = 0;
    UniqueFd fd = OpenLockFile(folderFd, name, error);
    if (!fd) {
        return OpenRefusal(folderFd, name, path, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return NotTaken(LockRefusal::ExamineFailed, {.path = path, .error = std::strerror(errno)});
    }
    if (!S_ISREG(info.st_mode)) {
        return NotTaken(LockRefusal::NotRegularFile, {.path = path});
    }
    if (info.st_uid != ::geteuid()) {
        return NotTaken(LockRefusal::OtherAccount, {.path = path, .owner = AccountNameOrId(info.st_uid)});
    }
    // Read is enough to take an flock: judged with the file's ACL.
    if (!OwnerOnly(fd.get(), info)) {
        return NotTaken(LockRefusal::OpenToOthers, {.path = path});
    }
    LockFile open;
    open.fd = std::move(fd);
    return open;
}

// Another run holds the lock of `fd`: named with its program and process.
LockFile BusyRefusal(int fd, const fs::path& path) {
    struct stat info {};
    const LockHolders holders = ::fstat(fd, &info) == 0 ? FlockHolders(info) : LockHolders{};
    const pid_t holder = holders.processes.empty() ? 0 : holders.processes.front();
    return NotTaken(LockRefusal::Busy, {.path = path, .holderPid = holder, .holderProgram = holders.program});
}

int FlockOperation(LockMode mode) { return mode == LockMode::Shared ? LOCK_SH : LOCK_EX; }

// flock has no timed form: polls the non-blocking one until `deadline`.
// 0, else the errno that ended it (EWOULDBLOCK: still held by another).
int FlockUntil(int fd, LockMode mode, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, FlockOperation(mode) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return errno;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return EWOULDBLOCK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

std::string ProgramOfProcess(pid_t pid) {
    if (pid <= 0) {
        return {};
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::string program = fs::read_symlink(proc + "/exe", error).filename().string();
    if (!error) {
        // A program whose file was replaced or removed since it started.
        constexpr std::string_view kDeleted = " (deleted)";
        if (program.ends_with(kDeleted)) {
            program.resize(program.size() - kDeleted.size());
        }
        return program;
    }
    // A process that keeps its memory to itself (the launcher does) hides
    // its program link even from its own account. Its kernel name is the
    // program's file name cut to 15 bytes; the name it was started by, which
    // anyone may read, completes it when it begins with that.
    std::istringstream comm(ReadFileAt(AT_FDCWD, proc + "/comm", kMaxProcNameBytes).bytes);
    std::string kernelName;
    if (!std::getline(comm, kernelName) || kernelName.empty()) {
        return {};
    }
    std::istringstream cmdline(ReadFileAt(AT_FDCWD, proc + "/cmdline", kMaxProcNameBytes).bytes);
    std::string started;
    std::getline(cmdline, started, '\0');
    const std::string startedName = fs::path(started).filename().string();
    return startedName.starts_with(kernelName) ? startedName : kernelName;
}

LockHolders FindLockHolders(int folderFd, std::string_view name) {
    struct stat info {};
    const std::string fileName(name);
    // Only a file of the caller's is a lock of the caller's runs.
    if (::fstatat(folderFd, fileName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return {};
    }
    return FlockHolders(info);
}

LockFile TakeLockFileAt(int folderFd, const fs::path& folderPath, std::string_view name, std::chrono::milliseconds wait,
                        LockMode mode) {
    const std::string fileName(name);
    const fs::path path = folderPath / fileName;
    UniqueFd folder(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        return NotTaken(LockRefusal::FolderUnavailable, {.path = folderPath, .error = std::strerror(errno)});
    }
    // A file locked after its holder removed it is dropped and the file at
    // the name is opened again, within the same wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        LockFile lock = OpenUsableLockFile(folder.get(), fileName, path);
        if (!lock.held()) {
            return lock;
        }
        if (const int error = FlockUntil(lock.fd.get(), mode, deadline); error == EWOULDBLOCK) {
            return BusyRefusal(lock.fd.get(), path);
        } else if (error != 0) {
            return NotTaken(LockRefusal::LockFailed, {.path = path, .error = std::strerror(error)});
        }
        if (StillAtName(folder.get(), fileName, lock.fd.get())) {
            lock.folder = std::move(folder);
            lock.name = fileName;
            lock.path = path;
            lock.mode = mode;
            return lock;
        }
        // Removed or replaced while this run waited: the lock is on a file
        // that no longer keeps anyone out.
        if (std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(1)) {
            return NotTaken(LockRefusal::Busy, {.path = path});
        }
    }
}

bool ChangeHeldLockMode(LockFile& lock, LockMode mode, std::chrono::milliseconds wait) {
    if (!lock.held() || !lock.folder) {
        return false;
    }
    const auto refuse = [&lock](LockFile refusal) {
        lock.why = refusal.why;
        lock.busy = refusal.busy;
        lock.holderPid = refusal.holderPid;
        lock.holderProgram = std::move(refusal.holderProgram);
        lock.refusal = std::move(refusal.refusal);
        return false;
    };
    const int error = FlockUntil(lock.fd.get(), mode, std::chrono::steady_clock::now() + wait);
    if (error != 0) {
        LockFile refusal = error == EWOULDBLOCK
                               ? BusyRefusal(lock.fd.get(), lock.path)
                               : NotTaken(LockRefusal::LockFailed, {.path = lock.path, .error = std::strerror(error)});
        // Only a shared lock waits to turn exclusive, and the system gave it
        // up for the wait: it is taken back when it can be.
        if (::flock(lock.fd.get(), LOCK_SH | LOCK_NB) != 0) {
            lock.fd.Reset();
        }
        lock.mode = LockMode::Shared;
        return refuse(std::move(refusal));
    }
    if (!StillAtName(lock.folder.get(), lock.name, lock.fd.get())) {
        lock.fd.Reset();
        return refuse(NotTaken(LockRefusal::Removed, {.path = lock.path}));
    }
    lock.mode = mode;
    lock.why = LockRefusal::None;
    lock.busy = false;
    lock.holderPid = 0;
    lock.holderProgram.clear();
    lock.refusal.clear();
    return true;
}

std::error_code WriteHeldLockNote(const LockFile& lock, std::string_view note) {
    if (!lock.held() || lock.mode != LockMode::Exclusive) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    // Written over the old note first and cut after it: a reader sees the
    // new note whole, or one followed by the old note's end, which readers
    // refuse.
    if (!note.empty() && ::pwrite(lock.fd.get(), note.data(), note.size(), 0) != static_cast<ssize_t>(note.size())) {
        return {errno, std::generic_category()};
    }
    if (::ftruncate(lock.fd.get(), static_cast<off_t>(note.size())) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

std::string ReadLockNote(int folderFd, std::string_view name, std::uint64_t limit) {
    std::error_code error;
    struct stat info {};
    const UniqueFd fd = OpenRegularFileAt(folderFd, std::string(name).c_str(), O_RDONLY, error, &info);
    std::string note;
    if (!fd || info.st_uid != ::geteuid() || !OwnerOnly(fd.get(), info) ||
        ReadOpenFile(fd.get(), limit, note) != FileReadOutcome::Read) {
        return {};
    }
    return note;
}

std::error_code RemoveHeldLockFile(const LockFile& lock) {
    if (!lock.held() || !lock.folder) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (!StillAtName(lock.folder.get(), lock.name, lock.fd.get())) {
        return {};
    }
    if (::unlinkat(lock.folder.get(), lock.name.c_str(), 0) != 0 && errno != ENOENT) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace Gloamvale::Core::Os
