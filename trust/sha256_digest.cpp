/*
 * Computes SHA-256 digests. An EVP-backed incremental digest object records any failure in one
 * flag. The file and descriptor helpers feed it chunk by chunk through a consumer that also counts
 * the bytes. In-memory inputs use libsodium's one-shot function instead, and the hex helper turns
 * a file digest into lowercase text.
 */
#include "trust/sha256_digest.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "trust/file_chunks.h"
#include "trust/hex_text.h"

namespace Gloamvale::Trust {

void Sha256Digest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
    // A failed allocation or init leaves ok_ false, which turns every later Update and Final into
    // a failure without touching the context.
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::Update(std::span<const std::uint8_t> bytes) {
    // Once a step fails, later updates are skipped, so the failure sticks until Final reports it.
    if (ok_ && !bytes.empty()) {
        ok_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1;
    }
}

bool Sha256Digest::Final(std::array<std::uint8_t, 32>& digest) {
    unsigned int length = 0;
    // The length check rejects any digest whose reported size is not exactly 32 bytes.
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
        ok_ = false;
    }
    return ok_;
}

std::array<std::uint8_t, 32> Sha256OfBytes(std::span<const std::uint8_t> bytes) {
    // Small inputs: libsodium's one-shot form cannot fail.
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

namespace {

// Feeds every chunk to `sha` and counts its bytes into `size`.
ChunkConsumer HashingInto(Sha256Digest& sha, std::uint64_t& size) {
    // Reset here so size counts only this stream; the lambda keeps references, so sha and size
    // must outlive the consumer.
    size = 0;
    return [&sha, &size](std::span<const std::uint8_t> chunk) {
        sha.Update(chunk);
        size += chunk.size();
    };
}

}  // namespace

bool Sha256OfFile(const std::filesystem::path& path, std::array<std::uint8_t, 32>& digest, std::uint64_t& size) {
    Sha256Digest sha;
    // The && runs Final only after the whole file has streamed; a partial read returns false, with
    // size holding the bytes counted so far.
    return StreamFileChunks(path, HashingInto(sha, size)) == FileChunksOutcome::Complete && sha.Final(digest);
}

bool Sha256OfDescriptor(int fd, std::array<std::uint8_t, 32>& digest, std::uint64_t& size) {
    Sha256Digest sha;
    return StreamDescriptorChunks(fd, HashingInto(sha, size)) == FileChunksOutcome::Complete && sha.Final(digest);
}

std::string Sha256HexOfFile(const std::filesystem::path& path) {
    std::array<std::uint8_t, 32> digest{};
    std::uint64_t size = 0;
    return Sha256OfFile(path, digest, size) ? EncodeLowerHex(digest) : std::string();
}

}  // namespace Gloamvale::Trust
