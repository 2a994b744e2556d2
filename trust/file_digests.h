#pragma once

#include <sodium.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "trust/file_chunks.h"

// Both digests a signature check of a file needs, its SHA-256 and the SHA-512
// prehash of Ed25519ph, from one read: each chunk is read once and hashed by
// two threads at the same time, so the pass costs the slower digest alone.
namespace Gloamvale::Trust {

// Which file was read, so that a later check can tell whether the file now
// at the path is still the one these digests describe.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

struct FileDigests {
    FileChunksOutcome outcome = FileChunksOutcome::OpenFailed;
    std::array<std::uint8_t, 32> sha256{};
    // A verifier state that has absorbed exactly the bytes read.
    crypto_sign_ed25519ph_state prehash{};
    FileIdentity identity;  // of the descriptor that was read

    bool complete() const { return outcome == FileChunksOutcome::Complete; }
};

// Reads the regular file the caller holds open once, from its first byte.
// The digests are filled only when the whole file was read.
FileDigests DigestDescriptorForSignature(int fd);
// The same for the file at `path`, opened as StreamFileChunks opens it.
FileDigests DigestFileForSignature(const std::filesystem::path& path);

// Whether `info` (the status of a file opened since) is of the file the
// digests were read from, unchanged: the one comparison of a file's identity
// with a read of it.
bool DigestsDescribe(const FileDigests& digests, const struct stat& info);

// Copies the regular file the caller holds open at `from` (read from its
// first byte) onto the open file `out` (written from its current offset on,
// not synced) in one read: the SHA-256 of the bytes is taken on a second
// thread while they are written. False when the file could not be read to its
// end or a write failed; `sha256` and `size` then mean nothing.
bool CopyFileTakingSha256(int from, int out, std::array<std::uint8_t, 32>& sha256, std::uint64_t& size);

// The identity of the file behind an open descriptor; false when it cannot be queried.
bool DescriptorFileIdentity(int fd, FileIdentity& identity);

}  // namespace Gloamvale::Trust
