#include "core/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "core/os/closed_to_others.h"
#include "core/os/folder_chain.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core::Os {
namespace {

std::error_code CloseChecked(int fd, std::error_code previous) {
    if (::close(fd) != 0 && !previous) {
        return LastError();
    }
    return previous;
}

// The mode the caller named, whatever the umask.
std::error_code SetExactMode(int fd, mode_t mode) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        return LastError();
    }
    return {};
}

class AtomicFileCategoryImpl : public std::error_category {
public:
    const char* name() const noexcept override { return "atomic-file"; }
    std::string message(int) const override { return "target exists and is not a regular file"; }
};

// Opens `path` for writing with `flags` (O_CREAT, O_TRUNC...), never through a
// symlink and without blocking on a FIFO, and keeps the descriptor only for a
// regular file.
UniqueFd OpenForWriting(const std::filesystem::path& path, int flags, mode_t mode, std::error_code& error) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | flags, mode));
    if (!fd) {
        // ENXIO: a FIFO without a reader.
        error = errno == ENXIO ? make_error_code(AtomicFileError::TargetNotRegularFile) : LastError();
        return {};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        error = AtomicFileError::TargetNotRegularFile;
        return {};
    }
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
        error = LastError();
        return {};
    }
    error.clear();
    return fd;
}

std::filesystem::path ParentOrCurrent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string TempName(std::string_view name, std::string_view suffix) {
    std::string temp(name);
    temp += suffix;
    return temp;
}

// `bytes` into a pending file just created (`error` is its creation's), then
// its commit; a pending file that fails removes its entry as it goes.
std::error_code WriteAndCommit(PendingFile& pending, std::string_view bytes, std::error_code error) {
    if (error || (error = WriteAll(pending.Fd(), bytes))) {
        return error;
    }
    return pending.Commit();
}

// Copies what is left of `in` onto `out` inside the kernel (copy_file_range,
// which also shares extents where the file system can), and through a buffer
// where the kernel cannot copy between these two files. `size` is the size the
// source had when opened: a kernel copy that stops short of it hands over to
// the buffer, which reads to the real end.
std::error_code CopyBytes(int in, int out, off_t size) {
    off_t total = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) {
            total += copied;
            continue;
        }
        if (copied == 0) {
            if (total >= size) {
                return {};
            }
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
            return LastError();
        }
        break;
    }
    // Both offsets stand where the kernel copy stopped.
    static constexpr std::size_t kChunk = 1 << 20;
    std::string buffer(kChunk, '\0');
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (got == 0) {
            return {};
        }
        if (std::error_code error = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return error;
        }
    }
}

}  // namespace

bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

const std::error_category& AtomicFileCategory() {
    static const AtomicFileCategoryImpl category;
    return category;
}

std::error_code make_error_code(AtomicFileError error) { return {static_cast<int>(error), AtomicFileCategory()}; }

std::error_code WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return {};
}

std::error_code CopyFileSynced(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return LastError();
    }
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        std::error_code error = LastError();
        ::close(in);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code error;
    UniqueFd opened = OpenForWriting(to, O_CREAT | O_TRUNC, info.st_mode & 07777, error);
    if (!opened) {
        ::close(in);
        return error;
    }
    if ((error = SetExactMode(opened.get(), info.st_mode & 07777))) {
        ::close(in);
        ::unlink(to.c_str());
        return error;
    }
    const int out = opened.get();
    error = CopyBytes(in, out, info.st_size);
    if (!error && ::fsync(out) != 0) {
        error = LastError();
    }
    ::close(in);
    if (::close(opened.Release()) != 0 && !error) {
        error = LastError();
    }
    if (error) {
        ::unlink(to.c_str());
    }
    return error;
}

std::error_code CopyOpenFileSynced(int in, int out) {
    struct stat info {};
    if (::fstat(in, &info) != 0 || ::lseek(in, 0, SEEK_SET) < 0) {
        return LastError();
    }
    if (std::error_code error = CopyBytes(in, out, info.st_size)) {
        return error;
    }
    return ::fsync(out) == 0 ? std::error_code{} : LastError();
}

std::error_code LinkOrCopyFileSynced(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The link publishes the source's bytes under a second name: they must
    // be on disk before that name is relied on.
    if (std::error_code error = SyncFile(from)) {
        return error;
    }
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
        return LastError();
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) {
        return LastError();
    }
    return CopyFileSynced(from, to);
}

std::error_code SyncFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    std::error_code error;
    if (::fsync(fd) != 0) {
        error = LastError();
    }
    return CloseChecked(fd, error);
}

std::error_code SyncDirectory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    std::error_code error;
    // Some file systems refuse fsync on folders; the rename still happened.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = LastError();
    }
    return CloseChecked(fd, error);
}

std::error_code ReplacingMove(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return {};
    }
    if (errno != EXDEV) {
        return LastError();
    }
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code error;
    PendingFile copy = CreatePendingFile(to, to.string() + ".move-" + std::to_string(::getpid()),
                                         {.mode = static_cast<mode_t>(info.st_mode & 07777)}, error);
    if (error || (error = CopyOpenFileSynced(in.get(), copy.Fd())) || (error = copy.Commit())) {
        return error;
    }
    if (::unlink(from.c_str()) != 0) {
        return LastError();
    }
    return {};
}

std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return LastError();
    }
    SyncDirectory(ParentOrCurrent(to));
    return {};
}

std::error_code WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::error_code error;
    UniqueFd fd = OpenForWriting(path, O_CREAT | O_TRUNC, mode, error);
    if (!fd) {
        return error;
    }
    if ((error = SetExactMode(fd.get(), mode))) {
        return error;
    }
    error = WriteAll(fd.get(), bytes);
    if (!error && ::fsync(fd.get()) != 0) {
        error = LastError();
    }
    return CloseChecked(fd.Release(), error);
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      tempName_(std::move(other.tempName_)),
      armed_(std::exchange(other.armed_, false)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_ = std::move(other.name_);
        tempName_ = std::move(other.tempName_);
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

void PendingFile::Discard() {
    file_.Reset();
    if (std::exchange(armed_, false)) {
        ::unlinkat(folder_.get(), tempName_.c_str(), 0);
    }
}

std::error_code PendingFile::Commit() {
    std::error_code error;
    if (!armed_ || !file_) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
    } else if (::fsync(file_.get()) != 0) {
        error = LastError();
    }
    if (file_ && ::close(file_.Release()) != 0 && !error) {
        error = LastError();
    }
    if (!error && ::renameat(folder_.get(), tempName_.c_str(), folder_.get(), name_.c_str()) != 0) {
        error = LastError();
    }
    if (error) {
        Discard();
        return error;
    }
    armed_ = false;
    // Some file systems refuse fsync on folders; the rename happened.
    ::fsync(folder_.get());
    return {};
}

PendingFile PendingFile::Create(UniqueFd folder, std::string_view name, std::string_view tempName,
                                const AtomicWriteOptions& options, std::error_code& error) {
    if (!IsEntryName(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    const std::string target(name);
    if (struct stat info {}; options.refuseOddTarget &&
                            ::fstatat(folder.get(), target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        error = AtomicFileError::TargetNotRegularFile;
        return {};
    }
    if (!IsEntryName(tempName) || tempName == name) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    PendingFile pending;
    pending.folder_ = std::move(folder);
    pending.name_ = target;
    pending.tempName_ = std::string(tempName);
    // A stale temporary file is removed, never reused: one planted there could
    // be held open by its owner, or be a FIFO that would block the write;
    // whatever could not be removed makes the creation fail.
    ::unlinkat(pending.folder_.get(), pending.tempName_.c_str(), 0);
    pending.file_ = CreateNewFileAt(pending.folder_.get(), pending.tempName_.c_str(), options.mode, error);
    if (!pending.file_) {
        return {};
    }
    pending.armed_ = true;
    struct stat info {};
    if (::fstat(pending.file_.get(), &info) != 0) {
        error = LastError();
    } else if (!S_ISREG(info.st_mode) || (options.closedToOthers && !ClosedToOthers(pending.file_.get(), info))) {
        error = std::make_error_code(std::errc::permission_denied);
    }
    if (error) {
        return {};  // `pending` removes its entry as it goes
    }
    return pending;
}

PendingFile CreatePendingFileAt(int dirFd, std::string_view name, std::string_view tempName,
                                const AtomicWriteOptions& options, std::error_code& error) {
    UniqueFd folder(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        error = LastError();
        return {};
    }
    return PendingFile::Create(std::move(folder), name, tempName, options, error);
}

PendingFile CreatePendingFile(const std::filesystem::path& target, const std::filesystem::path& tempPath,
                              const AtomicWriteOptions& options, std::error_code& error) {
    UniqueFd folder(::open(ParentOrCurrent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = LastError();
        return {};
    }
    // A temporary file elsewhere could not be renamed within the held folder:
    // it has no entry name there, and is refused as such.
    const bool sameFolder = ParentOrCurrent(tempPath) == ParentOrCurrent(target);
    return PendingFile::Create(std::move(folder), target.filename().native(),
                               sameFolder ? tempPath.filename().native() : std::string(), options, error);
}

std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& tempPath, mode_t mode) {
    std::error_code error;
    PendingFile pending = CreatePendingFile(target, tempPath, {.mode = mode, .refuseOddTarget = true}, error);
    return WriteAndCommit(pending, bytes, error);
}

std::error_code WriteFileAtomicAt(int dirFd, std::string_view name, std::string_view bytes, std::string_view tempSuffix,
                                  const AtomicWriteOptions& options) {
    std::error_code error;
    PendingFile pending = CreatePendingFileAt(dirFd, name, TempName(name, tempSuffix), options, error);
    return WriteAndCommit(pending, bytes, error);
}

std::error_code WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes,
                                        std::string_view tempSuffix, const AtomicWriteOptions& options) {
    std::error_code error;
    const std::string name = target.filename().native();
    PendingFile pending =
        CreatePendingFile(target, ParentOrCurrent(target) / TempName(name, tempSuffix), options, error);
    return WriteAndCommit(pending, bytes, error);
}

std::error_code WriteFileAtomicInCallersFolder(const std::filesystem::path& target, std::string_view bytes,
                                               std::string_view tempSuffix, const AtomicWriteOptions& options,
                                               std::filesystem::path* failedFolder) {
    std::error_code error;
    const UniqueFd folder = OpenFolderChain(ParentOrCurrent(target), {},
                                            {.createMode = 0755, .checkBase = true, .callersOwn = true}, error,
                                            failedFolder);
    if (!folder) {
        return error;
    }
    return WriteFileAtomicAt(folder.get(), target.filename().native(), bytes, tempSuffix, options);
}

std::error_code WriteFileAtomicBeside(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view tempSuffix, mode_t mode) {
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        if (std::error_code error = CreateFoldersWithMode(parent)) {
            return error;
        }
    }
    std::string temp = target.native();
    temp += tempSuffix;
    return WriteFileAtomic(target, bytes, temp, mode);
}

}  // namespace Gloamvale::Core::Os
