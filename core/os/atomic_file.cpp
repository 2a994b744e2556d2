#include "core/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace Gloamvale::Core::Os {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code CloseChecked(int fd, std::error_code previous) {
    if (::close(fd) != 0 && !previous) {
        return LastError();
    }
    return previous;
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
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 07777);
    if (out < 0) {
        std::error_code error = LastError();
        ::close(in);
        return error;
    }
    std::error_code error = CopyBytes(in, out, info.st_size);
    if (!error && ::fsync(out) != 0) {
        error = LastError();
    }
    ::close(in);
    error = CloseChecked(out, error);
    if (error) {
        ::unlink(to.c_str());
    }
    return error;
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return LastError();
    }
    std::error_code error = WriteAll(fd, bytes);
    if (!error && ::fsync(fd) != 0) {
        error = LastError();
    }
    return CloseChecked(fd, error);
}

std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& tempPath, mode_t mode) {
    if (std::error_code error = WriteFileSynced(tempPath, bytes, mode)) {
        ::unlink(tempPath.c_str());
        return error;
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        std::error_code error = LastError();
        ::unlink(tempPath.c_str());
        return error;
    }
    SyncDirectory(ParentOrCurrent(target));
    return {};
}

std::error_code WriteFileAtomicBeside(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view tempSuffix, mode_t mode) {
    std::error_code error;
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            return error;
        }
    }
    std::string temp = target.native();
    temp += tempSuffix;
    return WriteFileAtomic(target, bytes, temp, mode);
}

}  // namespace Gloamvale::Core::Os
