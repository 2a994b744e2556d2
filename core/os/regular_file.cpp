#include "core/os/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/last_error.h"

namespace Gloamvale::Core::Os {
namespace {

UniqueFd KeepIfRegular(UniqueFd fd, std::error_code& error, struct stat* info) {
    struct stat own {};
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
    if (::fchmod(fd.get(), mode) != 0) {
        error = LastError();
        return {};
    }
    error.clear();
    return fd;
}

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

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
    UniqueFd fd(::openat(dirFd, name, accessFlags | (kOpenFlags & ~O_NOFOLLOW)));
    if (!fd) {
        error = LastError();
        return {};
    }
    return KeepIfRegular(std::move(fd), error, info);
}

UniqueFd CreateNewFile(const std::filesystem::path& path, mode_t mode, std::error_code& error) {
    return CreateNewFileAt(AT_FDCWD, path.c_str(), mode, error);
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

}  // namespace Gloamvale::Core::Os
