#pragma once

#include <chrono>
#include <filesystem>

// An exclusive advisory lock (flock) on a folder, so that two processes of one
// user never write into the same folder at once. The lock is released when the
// object goes away or its process ends, however it ends.
namespace Gloamvale::Core::Os {

struct FolderLock {
    int fd = -1;        // -1: not held
    bool busy = false;  // not held because another holder kept it for the whole wait

    FolderLock() = default;
    explicit FolderLock(int heldFd) : fd(heldFd) {}
    FolderLock(FolderLock&& other) noexcept : fd(other.fd), busy(other.busy) { other.fd = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    bool held() const { return fd >= 0; }
};

// Locks the existing folder at `folder`, waiting up to `wait` for another
// holder to let go. Not held when the folder cannot be opened or locked, or
// (`busy`) when the wait ran out.
FolderLock LockFolderExclusive(const std::filesystem::path& folder, std::chrono::milliseconds wait);

}  // namespace Gloamvale::Core::Os
