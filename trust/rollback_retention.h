#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Rollback snapshots are kept for the startup recovery, which needs only the
// newest ones that verify; without a bound every update would leave another
// full copy of the game behind.
namespace Gloamvale::Trust {

// After a committed activation: keeps the snapshot `justMade` (its entry
// name) and the newest other snapshot of the package at `relativePath` (with
// their install-state sidecars) in the rollback folder held open at
// `folderFd`, and removes the older ones below that descriptor. A snapshot
// that a recovery is reading (it holds SnapshotReadLock) is left in place.
void PruneRollbackSnapshots(int folderFd, std::string_view relativePath, std::string_view justMade);

// A shared lock on a snapshot for as long as the object lives, so that no
// pruning removes it while it is read. Holds nothing when the file cannot be
// opened (its own checks then fail).
class SnapshotReadLock {
public:
    explicit SnapshotReadLock(const std::filesystem::path& snapshot);
    // The snapshot `name` of the rollback folder held open at `folderFd`.
    SnapshotReadLock(int folderFd, const std::string& name);
    ~SnapshotReadLock();
    SnapshotReadLock(const SnapshotReadLock&) = delete;
    SnapshotReadLock& operator=(const SnapshotReadLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace Gloamvale::Trust
