/*
 * Works on entries named relative to an open folder descriptor: status queries, rename, copy and
 * hard link all take a folder descriptor and a name, so nothing is looked up by full path. The
 * query helpers fold any failure into false, while the move, copy and link functions return an
 * error_code that is empty on success. LinkOrCopyEntryAt falls back to CopyEntryAt when the hard
 * link cannot be made.
 */
#include "core/os/held_entries.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/os/atomic_file.h"
#include "core/os/last_error.h"
#include "core/os/regular_file.h"

namespace Gloamvale::Core::Os {

// Flag 0 follows a final link, AT_SYMLINK_NOFOLLOW reports the link itself; error is cleared on
// success so a caller can reuse it.
bool StatEntryAt(int folderFd, const std::string& name, bool followLink, struct stat& info, std::error_code& error) {
    if (::fstatat(folderFd, name.c_str(), &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        error = LastError();
        return false;
    }
    error.clear();
    return true;
}

bool EntryExistsAt(int folderFd, const std::string& name) {
    struct stat info {};
    std::error_code ignored;
    // Any failure, EACCES as well as ENOENT, counts as absent.
    return StatEntryAt(folderFd, name, false, info, ignored);
}

bool IsRegularFileAt(int folderFd, const std::string& name, bool followLink) {
    struct stat info {};
    std::error_code ignored;
    return StatEntryAt(folderFd, name, followLink, info, ignored) && S_ISREG(info.st_mode);
}

// Both device and inode, since inode numbers repeat across file systems.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameOpenFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && SameFile(first, second);
}

EntryBelow OpenEntryFolder(const std::filesystem::path& path, FolderRule rule, std::error_code& error) {
    EntryBelow entry;
    entry.name = path.filename().string();
    if (!IsEntryName(entry.name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    entry.folder = OpenFolder(ParentOrCurrent(path), rule, error);
    return entry;
}

std::error_code MoveEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to, MoveRule rule) {
    // RENAME_NOREPLACE makes the existence check and the move one step, so an entry that appears
    // meanwhile is never overwritten.
    const int moved = rule == MoveRule::Replace
                          ? ::renameat(fromFd, from.c_str(), toFd, to.c_str())
                          : ::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE);
    // On success the destination folder is synced so the new name itself reaches the disk.
    if (moved != 0) {
        return LastError();
    }
    ::fsync(toFd);
    return {};
}

std::error_code CopyEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to,
                            const FileCopier& copier) {
    // O_NONBLOCK keeps a FIFO at the name from blocking the open; the S_ISREG check then refuses
    // it.
    const UniqueFd source(::openat(fromFd, from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!source || ::fstat(source.get(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code error;
    // Made with the source's permission bits; O_EXCL means an existing entry or link at to fails
    // here.
    const UniqueFd copy = CreateNewFileAt(toFd, to.c_str(), info.st_mode & 07777, error);
    if (!copy) {
        return error;
    }
    // A copier error removes the partial entry; the copy descriptor closes at scope end either
    // way.
    if ((error = copier(source.get(), copy.get()))) {
        ::unlinkat(toFd, to.c_str(), 0);
    }
    return error;
}

std::error_code LinkOrCopyEntryAt(int fromFd, const std::string& from, int toFd, const std::string& to) {
    // O_NOFOLLOW makes a link at from fail with ELOOP, which is turned into EINVAL like any
    // non-regular file.
    const UniqueFd source(::openat(fromFd, from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (!source || ::fstat(source.get(), &info) != 0) {
        return errno == ELOOP ? std::make_error_code(std::errc::invalid_argument) : LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // The link publishes the source's bytes under a second name: they must
    // be on disk before that name is relied on.
    if (::fsync(source.get()) != 0) {
        return LastError();
    }
    // linkat fails on an occupied name, so the old entry goes first; ENOENT just means nothing was
    // there.
    if (::unlinkat(toFd, to.c_str(), 0) != 0 && errno != ENOENT) {
        return LastError();
    }
    if (::linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) == 0) {
        ::fsync(toFd);
        return {};
    }
    // Only a link that cannot be made falls back to a copy: another file system, refusal, link
    // count or no link support; any other error is returned.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) {
        return LastError();
    }
    return CopyEntryAt(fromFd, from, toFd, to);
}

}  // namespace Gloamvale::Core::Os
