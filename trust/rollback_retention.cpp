#include "trust/rollback_retention.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "trust/activation_paths.h"
#include "trust/rollback_snapshots.h"

namespace Gloamvale::Trust {
namespace {

// How many snapshots of a package stay besides the one just made.
constexpr std::size_t kOtherSnapshotsKept = 1;

int OpenForLock(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Removes the snapshot and its sidecar unless a reader holds it.
void RemoveUnlessRead(const std::filesystem::path& snapshot) {
    const int fd = OpenForLock(snapshot);
    if (fd < 0) {
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The sidecar goes first: a snapshot without one is never a candidate.
        std::error_code ignored;
        std::filesystem::remove(WithSuffix(snapshot, ".install_state.json"), ignored);
        std::filesystem::remove(snapshot, ignored);
    }
    ::close(fd);
}

}  // namespace

void PruneRollbackSnapshots(const std::filesystem::path& rollbackRoot, std::string_view relativePath,
                            const std::filesystem::path& justMade) {
    std::size_t kept = 0;
    for (const RollbackSnapshotCandidate& candidate : ScanRollbackSnapshots(rollbackRoot, relativePath)) {
        if (PathsEqual(candidate.snapshotPath, justMade)) {
            continue;
        }
        if (kept < kOtherSnapshotsKept) {
            ++kept;
            continue;
        }
        RemoveUnlessRead(candidate.snapshotPath);
    }
}

SnapshotReadLock::SnapshotReadLock(const std::filesystem::path& snapshot) : fd_(OpenForLock(snapshot)) {
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

SnapshotReadLock::~SnapshotReadLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace Gloamvale::Trust
