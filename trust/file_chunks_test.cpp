#include "trust/file_chunks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
// their own threads; sizes around the chunk size included.
TEST(StreamFileChunksTwice, BothConsumersSeeTheWholeFileInOrder) {
    const Testing::TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kFileChunkBytes - 1, kFileChunkBytes,
                                   kFileChunkBytes + 1, 5 * kFileChunkBytes + 4321}) {
        const std::string bytes = ChunkedBytes(size);
        Testing::WriteFile(dir / "package.vdp", bytes);
        std::string here;
        std::string alongside;
        std::thread::id hereThread;
        std::thread::id alongsideThread;
        struct stat opened {};

        const FileChunksOutcome outcome = StreamFileChunksTwice(
            dir / "package.vdp",
            [&](std::span<const std::uint8_t> chunk) {
                hereThread = std::this_thread::get_id();
                here.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            },
            [&](std::span<const std::uint8_t> chunk) {
                alongsideThread = std::this_thread::get_id();
                alongside.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            },
            &opened);

        EXPECT_EQ(outcome, FileChunksOutcome::Complete) << size;
        EXPECT_EQ(here, bytes) << size;
        EXPECT_EQ(alongside, bytes) << size;
        EXPECT_EQ(static_cast<std::size_t>(opened.st_size), size);
        if (size > 0) {
            EXPECT_EQ(hereThread, std::this_thread::get_id());
            EXPECT_NE(alongsideThread, std::this_thread::get_id());
        }
    }
}

TEST(StreamFileChunksTwice, RefusesWhatIsNotARegularFile) {
    const Testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    int calls = 0;
    const ChunkConsumer count = [&](std::span<const std::uint8_t>) { ++calls; };
    for (const char* name : {"pipe", "folder", "missing"}) {
        EXPECT_EQ(StreamFileChunksTwice(dir / name, count, count), FileChunksOutcome::OpenFailed) << name;
    }
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace Gloamvale::Trust
