#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "trust/file_digests.h"

// One streamed Ed25519ph check of a file's complete bytes (RFC 8032, SHA-512
// prehash, empty context), with the SHA-256 of exactly the bytes verified.
namespace Gloamvale::Trust {

enum class FileSignatureStatus : std::uint32_t {
    Verified = 0,
    ReadFailed = 1,  // could not be opened, or not read to the end
    Mismatch = 2,
};

struct FileSignatureCheck {
    std::uint32_t status = static_cast<std::uint32_t>(FileSignatureStatus::ReadFailed);
    std::string sha256;  // lowercase hex; filled for Verified and Mismatch
};

// The check of digests already taken in one pass (ReadFailed when that pass
// did not read the whole file). The caller has initialised libsodium.
FileSignatureCheck VerifyDigestsEd25519ph(const FileDigests& digests, const std::array<std::uint8_t, 64>& signature,
                                          const std::array<std::uint8_t, 32>& publicKey);

// The caller has initialised libsodium.
FileSignatureCheck VerifyFileEd25519ph(const std::filesystem::path& filePath,
                                       const std::array<std::uint8_t, 64>& signature,
                                       const std::array<std::uint8_t, 32>& publicKey);

// The same check of a file the caller holds open, read from its first byte.
// The file must not change while it is read: a size, modification or change
// time that differs after the read from before it is ReadFailed, so that a
// file rewritten in place during the check never passes for the bytes read.
FileSignatureCheck VerifyDescriptorEd25519ph(int fd, const std::array<std::uint8_t, 64>& signature,
                                             const std::array<std::uint8_t, 32>& publicKey);

#ifdef GLOAMVALE_TEST_BUILD
// Runs in VerifyDescriptorEd25519ph once the bytes have been read, before the
// file is looked at again: tests change the file there. Empty removes it.
void SetDescriptorReadHook(std::function<void(int fd)> hook);
#endif

// The same check over bytes held in memory (a manifest text): Verified or
// Mismatch, with the SHA-256 of exactly these bytes. The caller has
// initialised libsodium.
FileSignatureCheck VerifyBytesEd25519ph(std::string_view bytes, const std::array<std::uint8_t, 64>& signature,
                                        const std::array<std::uint8_t, 32>& publicKey);

}  // namespace Gloamvale::Trust
