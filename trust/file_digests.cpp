/*
 * Takes the digests a signature check needs from one read of an open file, and copies a file while
 * hashing it. Both passes go through StreamDescriptorChunksTwice, which hands each chunk to two
 * consumers; the first runs on the calling thread. The file's identity is its device, inode, size,
 * and modification and change times in nanoseconds, taken by fstat so that a later status can be
 * compared with the file that was read.
 */
#include "trust/file_digests.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "core/os/atomic_file.h"
#include "trust/ed25519ph_prehash.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Trust {
namespace {

std::int64_t Nanoseconds(const struct timespec& time) {
    // Seconds are scaled to nanoseconds and the nanosecond part is added, so 2 s and 5 ns give
    // 2000000005. Two times that differ only below a second still compare unequal.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

// Writes every chunk `stream` reads to `out` while the SHA-256 of the chunks
// is taken on the stream's second thread.
template <typename Stream>
bool CopyTakingSha256(const Stream& stream, int out, std::array<std::uint8_t, 32>& sha256, std::uint64_t& size) {
    Sha256Digest digest;
    bool written = true;
    size = 0;
    const FileChunksOutcome read = stream(
        [&](std::span<const std::uint8_t> chunk) {
            // Once `written` is false, later chunks are neither written nor counted. The hashing
            // consumer still sees them, so the stream is read to its end.
            if (written) {
                const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                written = !Core::Os::WriteAll(out, bytes);
                size += chunk.size();
            }
        },
        [&](std::span<const std::uint8_t> chunk) { digest.Update(chunk); });
    // Final runs only when the read was complete and no write cleared `written`, so `sha256` is
    // left untouched otherwise.
    return read == FileChunksOutcome::Complete && written && digest.Final(sha256);
}

}  // namespace

FileDigests DigestDescriptorForSignature(int fd) {
    FileDigests digests;
    Ed25519phPrehash prehash;
    Sha256Digest sha256;
    struct stat opened {};
    // The status is taken before the read, so the identity describes the file as opened. If fstat
    // fails, the outcome stays at its OpenFailed default.
    if (::fstat(fd, &opened) != 0) {
        return digests;
    }
    // SHA-512 is the slower of the two here: it runs on the calling thread.
    digests.outcome = StreamDescriptorChunksTwice(
        fd, [&](std::span<const std::uint8_t> chunk) { prehash.Update(chunk); },
        [&](std::span<const std::uint8_t> chunk) { sha256.Update(chunk); });
    if (digests.outcome == FileChunksOutcome::OpenFailed) {
        return digests;
    }
    // On ReadFailed the identity is still filled, but the digests stay zero.
    digests.identity = IdentityOf(opened);
    if (digests.outcome == FileChunksOutcome::Complete) {
        if (!sha256.Final(digests.sha256)) {
            digests.outcome = FileChunksOutcome::ReadFailed;
            return digests;
        }
        prehash.Finish(digests.prehash);
    }
    return digests;
}

FileDigests DigestFileForSignature(const std::filesystem::path& path) {
    const Core::Os::UniqueFd file = OpenFileForChunks(AT_FDCWD, path.c_str());
    // When the open fails, the default FileDigests is returned, whose outcome is OpenFailed.
    return file ? DigestDescriptorForSignature(file.get()) : FileDigests{};
}

bool DigestsDescribe(const FileDigests& digests, const struct stat& info) {
    return digests.complete() && digests.identity == IdentityOf(info);
}

bool CopyFileTakingSha256(int from, int out, std::array<std::uint8_t, 32>& sha256, std::uint64_t& size) {
    return CopyTakingSha256(
        [&](const ChunkConsumer& here, const ChunkConsumer& alongside) {
            return StreamDescriptorChunksTwice(from, here, alongside);
        },
        out, sha256, size);
}

bool DescriptorFileIdentity(int fd, FileIdentity& identity) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

}  // namespace Gloamvale::Trust
