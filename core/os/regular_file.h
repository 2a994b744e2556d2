#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/unique_fd.h"

// Files in folders another user may reach: open what exists once, never
// through a symlink and never blocking on a FIFO, and act only on that
// descriptor; create what is new so that nothing planted there is reused.
namespace Gloamvale::Core::Os {

// One plain entry of a folder: not empty, no separator, not "." or "..".
bool IsEntryName(std::string_view name);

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
// O_CLOEXEC) as the entry `name` of the folder open as `dirFd`, and sets
// exactly `mode` with fchmod, whatever the umask. Anything already at the
// name, a symlink included, fails with EEXIST. A file made whose mode cannot
// be set is removed again.
UniqueFd CreateNewFileAt(int dirFd, const char* name, mode_t mode, std::error_code& error);

enum class FileReadOutcome {
    Read,
    NotOpened,   // missing, unopenable, a link, or not a regular file (a FIFO, a folder)
    TooLarge,    // longer than the limit: the bytes hold its first limit + 1 bytes
    ReadFailed,  // a read error after the open
};

// The bounded read itself, from a descriptor the caller opened (and judged),
// from its current offset: at most `maxBytes` bytes; NotOpened when it is
// not a regular file. On any outcome but Read and TooLarge, `bytes` is
// empty. `error`, when given, receives why on any outcome but Read.
FileReadOutcome ReadOpenFile(int fd, std::uint64_t maxBytes, std::string& bytes, std::error_code* error = nullptr);

// What one bounded read gave: `bytes` as ReadOpenFile leaves them; `error`
// says why on every outcome but Read (EFBIG for TooLarge).
struct FileRead {
    FileReadOutcome outcome = FileReadOutcome::NotOpened;
    std::string bytes;
    std::error_code error;
};

// The one bounded reader: opens the entry `name` of the folder held open as
// `dirFd` as OpenRegularFileAt does (never through a link at the name, never
// waiting on a FIFO, a regular file only) and reads it whole with
// ReadOpenFile, at most `limit` bytes. A name that is not one plain entry is
// refused with EINVAL; with AT_FDCWD, `name` is a path as the caller gave it
// (the path readers are adapters over this). With `followLink`, a link at
// the name is followed as OpenRegularFileFollowingAt does: for a system file
// named by a path the caller trusts (a font, nsswitch.conf, a /proc file).
FileRead ReadFileAt(int dirFd, std::string_view name, std::uint64_t limit, bool followLink = false);

}  // namespace Gloamvale::Core::Os
