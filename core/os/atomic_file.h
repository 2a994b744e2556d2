#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/install_folder_names.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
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

// Writes every byte to the open descriptor, retrying after EINTR and short
// writes.
std::error_code WriteAll(int fd, std::string_view bytes);

// What a temporary file may be, and what it may replace.
struct AtomicWriteOptions {
    mode_t mode = 0644;  // exactly this, whatever the umask
    // Refuse a temporary file that is not closed to others (an ACL inherited
    // from the folder) with EACCES.
    bool closedToOthers = false;
    // Refuse a target that exists and is neither a regular file nor a
    // symbolic link with AtomicFileError::TargetNotRegularFile; without it
    // the rename replaces whatever stands there without opening it.
    bool refuseOddTarget = false;
    // The writers' temporary entry is "<name><tempSuffix>" in the target's
    // folder; an empty suffix is refused with EINVAL.
    std::string_view tempSuffix = InstallFolderNames::kTemporarySuffix;
};

// The one temporary-file writer: a new file in a held folder, to be renamed
// over its target entry in that same folder once complete. It holds its own
// descriptor of the folder, so neither the commit nor the removal goes back
// by path: a folder renamed away meanwhile still gets the file. Unless
// committed, the temporary entry is removed when the object goes away.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { Discard(); }

    explicit operator bool() const { return static_cast<bool>(file_); }
    // The temporary file, open for writing from its first byte.
    int Fd() const { return file_.get(); }

    // fsyncs and closes the file, renames it over the target entry and
    // fsyncs the folder. On failure the temporary entry is removed and the
    // target is left as it was.
    std::error_code Commit();
    // Closes the file and removes the temporary entry (nothing once committed).
    void Discard();

private:
    friend PendingFile CreatePendingFileAt(int dirFd, std::string_view name, std::string_view tempName,
                                           const AtomicWriteOptions& options, std::error_code& error);
    static PendingFile Create(UniqueFd folder, std::string_view name, std::string_view tempName,
                              const AtomicWriteOptions& options, std::error_code& error);

    UniqueFd folder_;
    UniqueFd file_;
    std::string name_;
    std::string tempName_;
    bool armed_ = false;  // the temporary entry is ours to remove
};

// The one creator: the temporary entry `tempName` of the folder open as
// `dirFd` (the object keeps a duplicate of it) for the target entry `name`:
// a stale entry of that name (a crashed run's, or one planted there) is
// removed, never reused, and the file is created new
// (O_CREAT|O_EXCL|O_NOFOLLOW) with exactly the mode asked, then checked as
// the options ask (their temporary suffix is not used: the name is given).
// A name or temporary name that is not one plain entry, or the same name
// twice, is refused with EINVAL. A caller with a path opens the folder once
// (OpenFolder) and calls this.
PendingFile CreatePendingFileAt(int dirFd, std::string_view name, std::string_view tempName,
                                const AtomicWriteOptions& options, std::error_code& error);

// The one writer of a whole byte string: `bytes` as the entry `name` of the
// folder held open as `dirFd`, through one PendingFile at
// "<name><options.tempSuffix>". On failure the temporary entry is removed
// and the target is left as it was.
std::error_code WriteFileAtomicAt(int dirFd, std::string_view name, std::string_view bytes,
                                  const AtomicWriteOptions& options = {});

// Adapter for callers with a path: the target's folder opened once as
// `folder` says (OpenFolder), then WriteFileAtomicAt with its file name.
std::error_code WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                                const AtomicWriteOptions& options = {}, FolderRule folder = FolderRule::AsNamed,
                                std::filesystem::path* failedFolder = nullptr);

// Copies the whole regular file open at `in`, from its start, onto the open
// file `out` (inside the kernel where it can) and fsyncs `out`.
std::error_code CopyOpenFileSynced(int in, int out);

}  // namespace Gloamvale::Core::Os

template <>
struct std::is_error_code_enum<Gloamvale::Core::Os::AtomicFileError> : std::true_type {};
