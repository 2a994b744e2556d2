#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/os/unique_fd.h"

// Durable file replacement. On POSIX a rename replaces its target atomically,
// so a target is never removed before a retry: a failed write or rename leaves
// the old file in place and reports the error.
namespace Gloamvale::Core::Os {

enum class AtomicFileError {
    // Something other than a regular file or a symbolic link (a FIFO, a
    // device, a folder) stands at the target: it is never written through
    // or replaced.
    TargetNotRegularFile = 1,
};

const std::error_category& AtomicFileCategory();
std::error_code make_error_code(AtomicFileError error);

// rename(2); across file systems (EXDEV) a regular file is copied to a
// temporary sibling of the target, fsynced, renamed over the target, and the
// source is removed.
std::error_code ReplacingMove(const std::filesystem::path& from, const std::filesystem::path& to);

// rename(2) that never replaces: fails with EEXIST (or ENOTEMPTY) when
// anything is at `to`, so a folder can be moved into a place that must be free.
std::error_code MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes every byte to the open descriptor, retrying after EINTR and short
// writes.
std::error_code WriteAll(int fd, std::string_view bytes);

// Creates or truncates `path` (never following a symlink at it, never
// blocking on a FIFO; anything but a regular file there is refused with
// AtomicFileError::TargetNotRegularFile), writes every byte, fsyncs and
// closes. The file gets exactly `mode`, whatever the umask.
std::error_code WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// A new file being written, to be renamed over `target` once complete.
struct PendingFile {
    UniqueFd fd;
    std::filesystem::path path;  // the temporary file
    std::filesystem::path target;
};

// Refuses a `target` that exists and is neither a regular file nor a
// symbolic link (the rename replaces a link itself, never what it points to)
// with AtomicFileError::TargetNotRegularFile; then removes a stale file at
// `tempPath` and creates it new (O_CREAT|O_EXCL|O_NOFOLLOW, exactly `mode`
// whatever the umask), so nothing planted there is ever reused or followed.
PendingFile CreatePendingFile(const std::filesystem::path& target, const std::filesystem::path& tempPath, mode_t mode,
                              std::error_code& error);
// fsyncs and closes the file, renames it over its target and syncs the
// folder. On failure the temporary file is removed and the target is left as
// it was.
std::error_code CommitPendingFile(PendingFile& pending);
// Closes and removes the temporary file.
void DiscardPendingFile(PendingFile& pending);

// Writes `bytes` to `tempPath` (CreatePendingFile), renames it over `target`
// and syncs the folder. On failure the temporary file is removed and `target`
// is left as it was.
std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const std::filesystem::path& tempPath, mode_t mode = 0644);

// WriteFileAtomic through the temporary sibling "<target><tempSuffix>",
// creating the target's missing parent folders first (0755).
std::error_code WriteFileAtomicBeside(const std::filesystem::path& target, std::string_view bytes,
                                      std::string_view tempSuffix, mode_t mode = 0644);

// The atomic writer for a folder held open (the other front ends are named
// wrappers of it or of WriteFileAtomic): writes `bytes` to the entry
// "<name><tempSuffix>" of `dirFd` (a stale one removed first, never reused;
// created O_EXCL|O_NOFOLLOW with exactly `mode`), fsyncs it, renames it over
// `name` and syncs the folder. A `name` that is not one plain entry name, or
// an empty suffix, is refused with EINVAL. Whatever is at `name` is replaced
// by the rename without being opened; with `refuseOddTarget` something other
// than a regular file or a link there is refused instead, with
// AtomicFileError::TargetNotRegularFile. With `closedToOthers` a temporary file that is not closed to others (an ACL
// inherited from the folder) is refused with EACCES. On failure the
// temporary file is removed and `name` is left as it was.
struct AtomicWriteOptions {
    mode_t mode = 0644;
    bool closedToOthers = false;
    bool refuseOddTarget = false;
};
std::error_code WriteFileAtomicAt(int dirFd, std::string_view name, std::string_view bytes, std::string_view tempSuffix,
                                  const AtomicWriteOptions& options = {});

// WriteFileAtomicAt in the folder of `target`, opened once as named (the
// current folder for a bare name).
std::error_code WriteFileAtomicInFolder(const std::filesystem::path& target, std::string_view bytes,
                                        std::string_view tempSuffix, const AtomicWriteOptions& options = {});

// WriteFileAtomicAt in the folder of `target` (the current folder for a bare
// name), opened once by the owner rule of the folders a program writes for
// its caller: every folder from "/" closed to others, the folder itself the
// caller's own (OpenFolderChain with checkBase and callersOwn; missing
// folders made 0755). On failure `failedFolder`, when given, names the
// folder that was refused or could not be opened.
std::error_code WriteFileAtomicInCallersFolder(const std::filesystem::path& target, std::string_view bytes,
                                               std::string_view tempSuffix, const AtomicWriteOptions& options = {},
                                               std::filesystem::path* failedFolder = nullptr);

// Copies a regular file onto `to` (created or truncated as WriteFileSynced
// does) and fsyncs the copy, so that a later rename publishes
// complete bytes. The copy is made inside the kernel where it can be. A failed
// copy is removed.
std::error_code CopyFileSynced(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the whole regular file open at `in`, from its start, onto the open
// file `out` (inside the kernel where it can) and fsyncs `out`.
std::error_code CopyOpenFileSynced(int in, int out);

// A second name for a regular file: a hard link when `to` lies on the same
// file system (no bytes are copied; only for files that are replaced by
// rename and never written in place, since both names share the bytes), else
// CopyFileSynced. The source is fsynced first; a file at `to` is replaced.
std::error_code LinkOrCopyFileSynced(const std::filesystem::path& from, const std::filesystem::path& to);

// fsync of a folder, so that a rename inside it survives a crash.
std::error_code SyncDirectory(const std::filesystem::path& dir);

// fsync of an existing file.
std::error_code SyncFile(const std::filesystem::path& path);

}  // namespace Gloamvale::Core::Os

template <>
struct std::is_error_code_enum<Gloamvale::Core::Os::AtomicFileError> : std::true_type {};
