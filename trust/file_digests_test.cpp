/*
 * Checks CopyFileTakingSha256 in two ways. Every byte must land in the copy with the matching
 * digest and count, for sizes around the chunk size. A write or read that cannot succeed must make
 * it return false.
 */
#include "trust/file_digests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/vdp_builder.h"
#include "trust/hex_text.h"

namespace Gloamvale::Trust {
namespace {

std::string DigestedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i/4096 term shifts the pattern every 4096 bytes: at i = 4096 the value is 53249,
        // whose low byte is 1 where i*13 alone would give 0.
        bytes[i] = static_cast<char>(i * 13 + i / 4096);
    }
    return bytes;
}

// The copy holds every byte, and the digest taken while writing is the one
// of those bytes; sizes around the read chunk included, from a descriptor the
// caller holds (read from its first byte wherever its offset stands).
TEST(CopyFileTakingSha256, CopiesEveryByteAndDigestsWhatItWrote) {
    const Testing::TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kFileChunkBytes, kFileChunkBytes + 1, 3 * kFileChunkBytes + 17}) {
        SCOPED_TRACE(size);
        const std::string bytes = DigestedBytes(size);
        Testing::WriteFile(dir / "staged.vdp", bytes);
        const int out = ::open((dir / "copy.vdp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        std::array<std::uint8_t, 32> digest{};
        std::uint64_t copied = 0;
        const int in = ::open((dir / "staged.vdp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        ::lseek(in, static_cast<off_t>(size / 2), SEEK_SET);
        EXPECT_TRUE(CopyFileTakingSha256(in, out, digest, copied));
        ::close(in);
        ::close(out);
        EXPECT_EQ(copied, size);
        EXPECT_EQ(EncodeLowerHex(digest), Testing::Sha256Hex(bytes));
        EXPECT_EQ(Testing::ReadFile(dir / "copy.vdp"), bytes);
    }
}

TEST(CopyFileTakingSha256, AFailedReadOrWriteIsNoCopy) {
    const Testing::TempDir dir;
    Testing::WriteFile(dir / "staged.vdp", DigestedBytes(2 * kFileChunkBytes));
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t copied = 0;

    const int in = ::open((dir / "staged.vdp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    const int readOnly = ::open((dir / "staged.vdp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // A descriptor opened read-only cannot be written, so the write side fails.
    EXPECT_FALSE(CopyFileTakingSha256(in, readOnly, digest, copied)) << "nothing could be written";
    ::close(readOnly);
    ::close(in);

    const int out = ::open((dir / "copy.vdp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // A directory opens but cannot be read as a file, so the read side fails.
    EXPECT_FALSE(CopyFileTakingSha256(folder, out, digest, copied)) << "an open folder is not a file";
    ::close(folder);
    ::close(out);
}

}  // namespace
}  // namespace Gloamvale::Trust
