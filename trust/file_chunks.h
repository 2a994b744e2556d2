#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

struct stat;

// Streams a file through a consumer in 1 MiB chunks from one buffer, so that
// no file is ever held in memory whole.
namespace Gloamvale::Launcher {

inline constexpr std::size_t kFileChunkBytes = 1'048'576;

enum class FileChunksOutcome {
    Complete,    // read to end of file
    OpenFailed,  // could not be opened as a regular file
    ReadFailed,  // a read failed before end of file
};

using ChunkConsumer = std::function<void(std::span<const std::uint8_t>)>;

// Opens `path` for reading (other readers and writers are not excluded) and
// hands every chunk read, in order, to `consume`.
FileChunksOutcome StreamFileChunks(const std::filesystem::path& path, const ChunkConsumer& consume);

// As StreamFileChunks, but every chunk, read once, goes to two consumers that
// run at the same time: `consumeHere` on the calling thread and
// `consumeAlongside` on a helper thread (both see every chunk in order; two
// 1 MiB buffers in all). `opened`, when given, receives the status of the
// descriptor that was read.
FileChunksOutcome StreamFileChunksTwice(const std::filesystem::path& path, const ChunkConsumer& consumeHere,
                                        const ChunkConsumer& consumeAlongside, struct stat* opened = nullptr);

// The same for a file the caller holds open: reads from its first byte
// (positioned reads, so the descriptor's offset does not matter and stays
// where it was) to its end. OpenFailed when `fd` is not a regular file.
FileChunksOutcome StreamDescriptorChunks(int fd, const std::function<void(std::span<const std::uint8_t>)>& consume);

}  // namespace Gloamvale::Launcher
