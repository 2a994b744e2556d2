#pragma once

#include <filesystem>
#include <string_view>

// Rollback snapshots are kept for the startup recovery, which needs only the
// newest ones that verify; without a bound every update would leave another
// full copy of the game behind.
namespace Gloamvale::Trust {

// After a committed activation: keeps `justMade` and the newest other
// snapshot of the package at `relativePath` (with their install-state
// sidecars) and removes the older ones. A snapshot that a recovery is reading
// (it holds SnapshotReadLock) is left in place.
void PruneRollbackSnapshots(const std::filesystem::path& rollbackRoot, std::string_view relativePath,
                            const std::filesystem::path& justMade);

// A shared lock on a snapshot for as long as the object lives, so that no
// pruning removes it while it is read. Holds nothing when the file cannot be
// opened (its own checks then fail).
class SnapshotReadLock {
public:
    explicit SnapshotReadLock(const std::filesystem::path& snapshot);
    ~SnapshotReadLock();
    SnapshotReadLock(const SnapshotReadLock&) = delete;
    SnapshotReadLock& operator=(const SnapshotReadLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace Gloamvale::Trust
