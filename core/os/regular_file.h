#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <system_error>

#include "core/os/unique_fd.h"

// Files in folders another user may reach: open what exists once, never
// through a symlink and never blocking on a FIFO, and act only on that
// descriptor; create what is new so that nothing planted there is reused.
namespace Gloamvale::Core::Os {

// Opens an existing file with `accessFlags` (O_RDONLY, O_RDWR, O_WRONLY,
// O_APPEND...) plus O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC|O_NOCTTY, and keeps the
// descriptor only when fstat says it is a regular file; it is then put back
// into blocking mode. A symlink at the path fails with ELOOP, anything that is
// not a regular file (a FIFO, a device, a folder) with
// std::errc::not_supported. `info`, when given, receives the fstat record.
UniqueFd OpenRegularFile(const std::filesystem::path& path, int accessFlags, std::error_code& error,
                         struct stat* info = nullptr);
// The same below an open folder (`dirFd`, or AT_FDCWD) for a single name.
UniqueFd OpenRegularFileAt(int dirFd, const char* name, int accessFlags, std::error_code& error,
                           struct stat* info = nullptr);
// OpenRegularFileAt with a link at `name` followed: what it leads to must be
// a regular file. For the files the trust checks read as they are reached
// (a staged package, a snapshot or its install state).
UniqueFd OpenRegularFileFollowingAt(int dirFd, const char* name, int accessFlags, std::error_code& error,
                                    struct stat* info = nullptr);

// Creates a file that did not exist (O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|
// O_CLOEXEC) and sets exactly `mode` with fchmod, whatever the umask. Anything
// already at the path, a symlink included, fails with EEXIST. A file made
// whose mode cannot be set is removed again.
UniqueFd CreateNewFile(const std::filesystem::path& path, mode_t mode, std::error_code& error);
UniqueFd CreateNewFileAt(int dirFd, const char* name, mode_t mode, std::error_code& error);

}  // namespace Gloamvale::Core::Os
