/*
 * Opens, creates and reads regular files so that each check and action works on one descriptor,
 * never on the path again. Opens add O_NONBLOCK so that a FIFO does not block the open.
 * KeepIfRegular then fstats the descriptor, refuses anything that is not a regular file, and
 * clears O_NONBLOCK. Creation uses O_EXCL and sets the exact mode with fchmod. ReadFileAt chains
 * the open and ReadOpenFile, which reads up to a limit and keeps one byte beyond it to show the
 * file was too large.
 */
#include "core/os/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

UniqueFd KeepIfRegular(UniqueFd fd, std::error_code& error, struct stat* info) {
    struct stat own {};
    // Callers that pass no info still need a stat record, so a local one stands in for it.
    struct stat& record = info != nullptr ? *info : own;
    if (::fstat(fd.get(), &record) != 0) {
        error = LastError();
        return {};
    }
    if (!S_ISREG(record.st_mode)) {
        error = std::make_error_code(std::errc::not_supported);
        return {};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK only served the open. Clearing it lets later reads and writes on the regular file
    // block normally.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = LastError();
        return {};
    }
    error.clear();
    return fd;
}

UniqueFd KeepNew(int raw, mode_t mode, std::error_code& error) {
    if (raw < 0) {
        error = LastError();
        return {};
    }
    UniqueFd fd(raw);
    // fchmod sets the mode after creation, so the umask applied by openat does not change the
    // final bits.
    if (::fchmod(fd.get(), mode) != 0) {
        error = LastError();
        return {};
    }
    error.clear();
    return fd;
}

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Error reporting is optional for ReadOpenFile, so this writes only when a target was given.
void Say(std::error_code* error, std::error_code why) {
    if (error != nullptr) {
        *error = why;
    }
}

}  // namespace

bool IsEntryName(std::string_view name) {
    // An entry name with a '/', or "." or "..", could reach outside the held folder, so it is
    // refused.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

UniqueFd OpenRegularFile(const std::filesystem::path& path, int accessFlags, std::error_code& error,
                         struct stat* info) {
    return OpenRegularFileAt(AT_FDCWD, path.c_str(), accessFlags, error, info);
}

UniqueFd OpenRegularFileAt(int dirFd, const char* name, int accessFlags, std::error_code& error,
                           struct stat* info) {
    UniqueFd fd(::openat(dirFd, name, accessFlags | kOpenFlags));
    if (!fd) {
        error = LastError();
        return {};
    }
    return KeepIfRegular(std::move(fd), error, info);
}

UniqueFd OpenRegularFileFollowingAt(int dirFd, const char* name, int accessFlags, std::error_code& error,
                                    struct stat* info) {
    // The same flags with O_NOFOLLOW removed: the link is followed, but KeepIfRegular still judges
    // what it leads to.
    UniqueFd fd(::openat(dirFd, name, accessFlags | (kOpenFlags & ~O_NOFOLLOW)));
    if (!fd) {
        error = LastError();
        return {};
    }
    return KeepIfRegular(std::move(fd), error, info);
}

UniqueFd CreateNewFileAt(int dirFd, const char* name, mode_t mode, std::error_code& error) {
    const int raw = ::openat(dirFd, name, kCreateFlags, mode);
    UniqueFd fd = KeepNew(raw, mode, error);
    // A file made here whose mode could not be set is not left behind.
    if (raw >= 0 && !fd) {
        ::unlinkat(dirFd, name, 0);
    }
    return fd;
}

FileReadOutcome ReadOpenFile(int fd, std::uint64_t maxBytes, std::string& bytes, std::error_code* error) {
    bytes.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Say(error, LastError());
        return FileReadOutcome::NotOpened;
    }
    if (!S_ISREG(info.st_mode)) {
        Say(error, std::make_error_code(std::errc::not_supported));
        return FileReadOutcome::NotOpened;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Say(error, LastError());
            bytes.clear();
            return FileReadOutcome::ReadFailed;
        }
        if (got == 0) {
            Say(error, {});
            return FileReadOutcome::Read;
        }
        // The file may grow while it is read: the limit counts what arrived.
        const std::uint64_t room = maxBytes - bytes.size() + 1;
        bytes.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(got))));
        if (bytes.size() > maxBytes) {
            Say(error, std::make_error_code(std::errc::file_too_large));
            return FileReadOutcome::TooLarge;
        }
    }
}

FileRead ReadFileAt(int dirFd, std::string_view name, std::uint64_t limit, bool followLink) {
    FileRead read;
    // With a held folder, only one plain entry is allowed. With AT_FDCWD, any non-empty path is
    // allowed.
    if (dirFd != AT_FDCWD ? !IsEntryName(name) : name.empty()) {
        read.error = std::make_error_code(std::errc::invalid_argument);
        return read;
    }
    // Copied because a string_view need not end in NUL, and openat needs a C string.
    const std::string entry(name);
    const UniqueFd fd = followLink ? OpenRegularFileFollowingAt(dirFd, entry.c_str(), O_RDONLY, read.error)
                                   : OpenRegularFileAt(dirFd, entry.c_str(), O_RDONLY, read.error);
    // If the open failed, the outcome stays NotOpened, with the error the open set.
    if (fd) {
        read.outcome = ReadOpenFile(fd.get(), limit, read.bytes, &read.error);
    }
    return read;
}

}  // namespace Gloamvale::Core::Os
