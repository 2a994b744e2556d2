#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/os/unique_fd.h"

struct stat;

// Streams a file through a consumer in 1 MiB chunks from one buffer, so that
// no file is ever held in memory whole.
namespace Gloamvale::Trust {

inline constexpr std::size_t kFileChunkBytes = 1'048'576;

enum class FileChunksOutcome {
    Complete,    // read to end of file
    OpenFailed,  // could not be opened as a regular file
    ReadFailed,  // a read failed before end of file
};

using ChunkConsumer = std::function<void(std::span<const std::uint8_t>)>;

// The helper thread's side of a two-thread pass: it consumes the chunks a
// reader hands over, in order, while the reader uses them too. Two buffers
// of kFileChunkBytes let the reader fill the next chunk while the helper is
// still on the previous one. The helper thread runs Run until Finish.
class ChunkHandover {
public:
    explicit ChunkHandover(const ChunkConsumer& consume);
    ChunkHandover(const ChunkHandover&) = delete;
    ChunkHandover& operator=(const ChunkHandover&) = delete;

    // The buffer for chunk `index`, once the helper is done with its last use.
    std::vector<std::uint8_t>& Acquire(std::size_t index);
    // Hands bytes [skip, skip + size) of chunk `index`'s buffer to the helper.
    void Hand(std::size_t index, std::size_t size, std::size_t skip = 0);
    // No more chunks: Run returns once it has consumed those handed over.
    void Finish();
    void Run();

private:
    const ChunkConsumer& consume_;
    std::array<std::vector<std::uint8_t>, 2> buffers_;
    std::array<std::size_t, 2> sizes_{};
    std::array<std::size_t, 2> skips_{};
    std::array<bool, 2> busy_{};
    std::deque<std::size_t> queue_;
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Opens the entry `name` of the folder `dirFd` (AT_FDCWD: `name` is a path)
// for reading as every read here opens a file: a link there followed, other
// readers and writers not excluded, a FIFO not waited on. Empty unless it is
// a regular file; `info`, when given, receives its status.
Core::Os::UniqueFd OpenFileForChunks(int dirFd, const char* name, struct stat* info = nullptr);

// Opens `path` for reading (other readers and writers are not excluded) and
// hands every chunk read, in order, to `consume`.
FileChunksOutcome StreamFileChunks(const std::filesystem::path& path, const ChunkConsumer& consume);

// The same for a file the caller holds open: reads from its first byte
// (positioned reads, so the descriptor's offset does not matter and stays
// where it was) to its end. OpenFailed when `fd` is not a regular file.
FileChunksOutcome StreamDescriptorChunks(int fd, const std::function<void(std::span<const std::uint8_t>)>& consume);

// As StreamDescriptorChunks (the file the caller holds open, read as that
// reads it), but every chunk, read once, goes to two consumers that run at
// the same time: `consumeHere` on the calling thread and `consumeAlongside`
// on a helper thread (both see every chunk in order; two 1 MiB buffers in
// all).
FileChunksOutcome StreamDescriptorChunksTwice(int fd, const ChunkConsumer& consumeHere,
                                              const ChunkConsumer& consumeAlongside);

}  // namespace Gloamvale::Trust
