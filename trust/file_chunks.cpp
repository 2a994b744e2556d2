/*
 * Reads a regular file through positioned reads of kFileChunkBytes from byte 0 to its end and
 * passes each chunk to a consumer. The descriptor's own offset is never moved. The two-consumer
 * pass reads each chunk once into one of ChunkHandover's two buffers, runs one consumer on the
 * calling thread and queues the same buffer for a helper thread running Run. Acquire, Hand, Finish
 * and Run share a mutex and one condition variable. A buffer is refilled only after the helper
 * clears its busy flag, so the reader gets at most one chunk ahead.
 */
#include "trust/file_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os/regular_file.h"

namespace Gloamvale::Trust {
namespace {

// One positioned read; 0 at end of file, -1 on an error (EINTR retried).
ssize_t ReadChunkAt(int fd, std::vector<std::uint8_t>& buffer, off_t offset) {
    // Only EINTR is retried, at the same offset; any other error or end of file returns at once.
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

// Both buffers are allocated up front, 2 MiB in all. consume_ is held by reference, so the
// consumer must outlive the handover.
ChunkHandover::ChunkHandover(const ChunkConsumer& consume) : consume_(consume) {
    for (auto& buffer : buffers_) {
        buffer.assign(kFileChunkBytes, 0);
    }
}

std::vector<std::uint8_t>& ChunkHandover::Acquire(std::size_t index) {
    // Chunks 0, 2, 4 and so on share slot 0, and chunks 1, 3, 5 share slot 1.
    const std::size_t slot = index % buffers_.size();
    std::unique_lock lock(mutex_);
    // Blocks until the helper has consumed chunk index - 2, which used this buffer last.
    changed_.wait(lock, [&] { return !busy_[slot]; });
    return buffers_[slot];
}

void ChunkHandover::Hand(std::size_t index, std::size_t size, std::size_t skip) {
    const std::size_t slot = index % buffers_.size();
    {
        const std::lock_guard lock(mutex_);
        busy_[slot] = true;
        sizes_[slot] = size;
        skips_[slot] = skip;
        queue_.push_back(slot);
    }
    // notify_all, because the reader waiting in Acquire and the helper waiting in Run share one
    // condition variable.
    changed_.notify_all();
}

void ChunkHandover::Finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void ChunkHandover::Run() {
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            // After Finish, chunks still in the queue are consumed first; Run returns only once
            // the queue is empty.
            changed_.wait(lock, [&] { return finished_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            slot = queue_.front();
            queue_.pop_front();
        }
        // The consumer runs outside the lock, so the reader can fill the other buffer in the
        // meantime.
        consume_(std::span<const std::uint8_t>(buffers_[slot].data() + skips_[slot], sizes_[slot]));
        {
            const std::lock_guard lock(mutex_);
            busy_[slot] = false;
        }
        changed_.notify_all();
    }
}

Core::Os::UniqueFd OpenFileForChunks(int dirFd, const char* name, struct stat* info) {
    // The reason for a failure is discarded; callers see only an empty descriptor.
    std::error_code error;
    return Core::Os::OpenRegularFileFollowingAt(dirFd, name, O_RDONLY, error, info);
}

FileChunksOutcome StreamFileChunks(const std::filesystem::path& path, const ChunkConsumer& consume) {
    const Core::Os::UniqueFd file = OpenFileForChunks(AT_FDCWD, path.c_str());
    return file ? StreamDescriptorChunks(file.get(), consume) : FileChunksOutcome::OpenFailed;
}

FileChunksOutcome StreamDescriptorChunks(int fd, const ChunkConsumer& consume) {
    struct stat info {};
    // A negative descriptor, a failed fstat or anything but a regular file gives OpenFailed before
    // any consumer call.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileChunksOutcome::OpenFailed;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<std::uint8_t> buffer(kFileChunkBytes, 0);
    off_t offset = 0;
    for (;;) {
        // pread starts at offset 0 whatever the descriptor's offset is, and leaves that offset
        // unchanged.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got > 0) {
            consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
            offset += got;
        } else if (got == 0) {
            return FileChunksOutcome::Complete;
        } else if (errno != EINTR) {
            return FileChunksOutcome::ReadFailed;
        }
    }
}

FileChunksOutcome StreamDescriptorChunksTwice(int fd, const ChunkConsumer& consumeHere,
                                              const ChunkConsumer& consumeAlongside) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileChunksOutcome::OpenFailed;
    }
    // The helper lambda refers to handover, so the thread must be joined before handover goes out
    // of scope.
    ChunkHandover handover(consumeAlongside);
    std::thread helper;
    try {
        helper = std::thread([&handover] { handover.Run(); });
    } catch (const std::system_error&) {
        // No second thread to be had: the same pass on this one.
        return StreamDescriptorChunks(fd, [&](std::span<const std::uint8_t> chunk) {
            consumeHere(chunk);
            consumeAlongside(chunk);
        });
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileChunksOutcome outcome = FileChunksOutcome::Complete;
    off_t offset = 0;
    for (std::size_t index = 0;; ++index) {
        std::vector<std::uint8_t>& buffer = handover.Acquire(index);
        const ssize_t got = ReadChunkAt(fd, buffer, offset);
        // On end of file or error the loop stops; chunks already handed over are still consumed
        // after Finish.
        if (got <= 0) {
            outcome = got == 0 ? FileChunksOutcome::Complete : FileChunksOutcome::ReadFailed;
            break;
        }
        offset += got;
        // Handing over before consumeHere lets both consumers read the same buffer at once;
        // neither writes to it.
        handover.Hand(index, static_cast<std::size_t>(got));
        consumeHere(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    // Finish must come before join, or Run would wait forever for another chunk.
    handover.Finish();
    helper.join();
    return outcome;
}

}  // namespace Gloamvale::Trust
