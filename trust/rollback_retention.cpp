#include "trust/rollback_retention.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/root_folder.h"
#include "trust/rollback_snapshots.h"

namespace Gloamvale::Trust {
namespace {

// How many snapshots of a package stay besides the one just made.
constexpr std::size_t kOtherSnapshotsKept = 1;

int OpenForLock(int folderFd, const char* name) {
    return ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void TakeSharedLock(int fd) {
    if (fd >= 0) {
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

// Removes the snapshot and its sidecar from the held folder unless a reader
// holds it.
void RemoveUnlessRead(int folderFd, const std::string& snapshot) {
    const Core::Os::UniqueFd fd(OpenForLock(folderFd, snapshot.c_str()));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // The sidecar goes first: a snapshot without one is never a candidate.
        std::error_code ignored;
        Core::Os::RemoveEntryAt(folderFd, snapshot + ".install_state.json", ignored);
        Core::Os::RemoveEntryAt(folderFd, snapshot, ignored);
    }
}

}  // namespace

void PruneRollbackSnapshots(int folderFd, std::string_view relativePath, std::string_view justMade) {
    std::size_t kept = 0;
    for (const RollbackSnapshotCandidate& candidate : ScanRollbackSnapshotsAt(folderFd, relativePath)) {
        if (candidate.name == justMade) {
            continue;
        }
        if (kept < kOtherSnapshotsKept) {
            ++kept;
            continue;
        }
        RemoveUnlessRead(folderFd, candidate.name);
    }
}

SnapshotReadLock::SnapshotReadLock(const std::filesystem::path& snapshot) : fd_(OpenForLock(AT_FDCWD, snapshot.c_str())) {
    TakeSharedLock(fd_);
}

SnapshotReadLock::SnapshotReadLock(int folderFd, const std::string& name) : fd_(OpenForLock(folderFd, name.c_str())) {
    TakeSharedLock(fd_);
}

SnapshotReadLock::~SnapshotReadLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace Gloamvale::Trust
