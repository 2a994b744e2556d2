#include "core/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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
    const std::filesystem::path temp = to.string() + ".move-" + std::to_string(::getpid());
    if (std::error_code error = CopyFileSynced(from, temp)) {
        return error;
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        std::error_code error = LastError();
        ::unlink(temp.c_str());
        return error;
    }
    SyncDirectory(ParentOrCurrent(to));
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

PendingFile CreatePendingFile(const std::filesystem::path& target, const std::filesystem::path& tempPath,
                              mode_t mode, std::error_code& error) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        error = AtomicFileError::TargetNotRegularFile;
        return {};
    }
    // A stale file of that name (a crashed run's, or one planted there) is
    // removed, never reused: the new one is created where nothing stands,
    // and whatever could not be removed makes the creation fail.
    ::unlink(tempPath.c_str());
    PendingFile pending;
    pending.fd = UniqueFd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!pending.fd) {
        error = LastError();
        return {};
    }
    if ((error = SetExactMode(pending.fd.get(), mode))) {
        pending.fd.Reset();
        ::unlink(tempPath.c_str());
        return {};
    }
    pending.path = tempPath;
    pending.target = target;
    error.clear();
    return pending;
}

std::error_code CommitPendingFile(PendingFile& pending) {
    std::error_code error;
    if (!pending.fd) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
    } else if (::fsync(pending.fd.get()) != 0) {
        error = LastError();
    }
    if (pending.fd && ::close(pending.fd.Release()) != 0 && !error) {
        error = LastError();
    }
    if (!error && ::rename(pending.path.c_str(), pending.target.c_str()) != 0) {
        error = LastError();
    }
    if (error) {
        ::unlink(pending.path.c_str());
        return error;
    }
    SyncDirectory(ParentOrCurrent(pending.target));
    return {};
}

void DiscardPendingFile(PendingFile& pending) {
    pending.fd.Reset();
    if (!pending.path.empty()) {
        ::unlink(pending.path.c_str());
    }
}

std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& tempPath, mode_t mode) {
    std::error_code error;
    PendingFile pending = CreatePendingFile(target, tempPath, mode, error);
    if (error) {
        return error;
    }
    if ((error = WriteAll(pending.fd.get(), bytes))) {
        DiscardPendingFile(pending);
        return error;
    }
    return CommitPendingFile(pending);
}

std::error_code WriteFileAtomicAt(int dirFd, std::string_view name, std::string_view bytes, std::string_view tempSuffix,
                                  const AtomicWriteOptions& options) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || tempSuffix.empty()) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    const std::string target(name);
    const std::string tempName = target + std::string(tempSuffix);
    if (struct stat info {}; options.refuseOddTarget &&
                            ::fstatat(dirFd, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                            !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        return AtomicFileError::TargetNotRegularFile;
    }
    // A stale temporary file is removed, never reused: one planted there could
    // be held open by its owner, or be a FIFO that would block the write.
    ::unlinkat(dirFd, tempName.c_str(), 0);
    std::error_code error;
    const UniqueFd file = CreateNewFileAt(dirFd, tempName.c_str(), options.mode, error);
    if (!file) {
        return error;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = LastError();
    } else if (!S_ISREG(info.st_mode) || (options.closedToOthers && !ClosedToOthers(file.get(), info))) {
        error = std::make_error_code(std::errc::permission_denied);
    }
    if (!error) {
        error = WriteAll(file.get(), bytes);
    }
    if (!error && ::fsync(file.get()) != 0) {
        error = LastError();
    }
    if (!error && ::renameat(dirFd, tempName.c_str(), dirFd, target.c_str()) != 0) {
        error = LastError();
    }
    if (error) {
        ::unlinkat(dirFd, tempName.c_str(), 0);
        return error;
    }
    // Some file systems refuse fsync on folders; the rename happened.
    ::fsync(dirFd);
    return {};
}

std::error_code WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes,
                                        std::string_view tempSuffix, const AtomicWriteOptions& options) {
    const UniqueFd folder(::open(ParentOrCurrent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return LastError();
    }
    return WriteFileAtomicAt(folder.get(), target.filename().native(), bytes, tempSuffix, options);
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
    std::error_code error;
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        error = CreateFoldersWithMode(parent);
        if (error) {
            return error;
        }
    }
    std::string temp = target.native();
    temp += tempSuffix;
    return WriteFileAtomic(target, bytes, temp, mode);
}

}  // namespace Gloamvale::Core::Os
