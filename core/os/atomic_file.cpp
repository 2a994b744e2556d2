#include "core/os/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "core/os/closed_to_others.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"
#include "core/os/unique_fd.h"

namespace Gloamvale::Core::Os {
namespace {

class AtomicFileCategoryImpl : public std::error_category {
public:
    const char* name() const noexcept override { return "atomic-file"; }
    std::string message(int) const override { return "target exists and is not a regular file"; }
};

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

std::error_code WriteFileAtomicAt(int dirFd, std::string_view name, std::string_view bytes,
                                  const AtomicWriteOptions& options) {
    std::error_code error;
    PendingFile pending = CreatePendingFileAt(dirFd, name, TempName(name, options.tempSuffix), options, error);
    return WriteAndCommit(pending, bytes, error);
}

std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const AtomicWriteOptions& options, FolderRule folder,
                                std::filesystem::path* failedFolder) {
    std::error_code error;
    const UniqueFd held = OpenFolder(ParentOrCurrent(target), folder, error, failedFolder);
    if (!held) {
        return error;
    }
    return WriteFileAtomicAt(held.get(), target.filename().native(), bytes, options);
}

}  // namespace Gloamvale::Core::Os
