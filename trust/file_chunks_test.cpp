#include "trust/file_chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace Gloamvale::Trust {
namespace {

std::string ChunkedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 1000);
    }
    return bytes;
}

// Both consumers of the two-thread pass see every byte once, in order, on
// their own threads; sizes around the chunk size included, for a file held
// open (read from its first byte wherever the descriptor's offset stands, and
// left there).
TEST(StreamDescriptorChunksTwice, BothConsumersSeeTheWholeFileInOrder) {
    const Testing::TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kFileChunkBytes - 1, kFileChunkBytes,
                                   kFileChunkBytes + 1, 5 * kFileChunkBytes + 4321}) {
        SCOPED_TRACE(size);
        const std::string bytes = ChunkedBytes(size);
        Testing::WriteFile(dir / "package.vdp", bytes);
        std::string here;
        std::string alongside;
        std::thread::id hereThread;
        std::thread::id alongsideThread;
        const ChunkConsumer consumeHere = [&](std::span<const std::uint8_t> chunk) {
            hereThread = std::this_thread::get_id();
            here.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        };
        const ChunkConsumer consumeAlongside = [&](std::span<const std::uint8_t> chunk) {
            alongsideThread = std::this_thread::get_id();
            alongside.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        };

        const int fd = ::open((dir / "package.vdp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const off_t offset = static_cast<off_t>(size / 2);
        ::lseek(fd, offset, SEEK_SET);
        const FileChunksOutcome outcome = StreamDescriptorChunksTwice(fd, consumeHere, consumeAlongside);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), offset);
        ::close(fd);

        EXPECT_EQ(outcome, FileChunksOutcome::Complete);
        EXPECT_EQ(here, bytes);
        EXPECT_EQ(alongside, bytes);
        if (size > 0) {
            EXPECT_EQ(hereThread, std::this_thread::get_id());
            EXPECT_NE(alongsideThread, std::this_thread::get_id());
        }
    }
}

// What is not a regular file is not opened for reading (a FIFO is not waited
// on), and a held folder is not read.
TEST(StreamDescriptorChunksTwice, RefusesWhatIsNotARegularFile) {
    const Testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    int calls = 0;
    const ChunkConsumer count = [&](std::span<const std::uint8_t>) { ++calls; };
    for (const char* name : {"pipe", "folder", "missing"}) {
        EXPECT_FALSE(OpenFileForChunks(AT_FDCWD, (dir / name).c_str())) << name;
    }
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(StreamDescriptorChunksTwice(folder, count, count), FileChunksOutcome::OpenFailed);
    ::close(folder);
    EXPECT_EQ(StreamDescriptorChunksTwice(-1, count, count), FileChunksOutcome::OpenFailed);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace Gloamvale::Trust
