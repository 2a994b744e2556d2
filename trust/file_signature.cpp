/*
 * Verifies an Ed25519ph signature over a file, an open descriptor or bytes in memory. Each form
 * feeds the same bytes to a prehash and a SHA-256, then hands the finished digests to
 * VerifyDigestsEd25519ph. The descriptor form compares the file's identity before and after the
 * read, and in test builds calls a hook between the two.
 */
#include "trust/file_signature.h"

#include <sodium.h>

#include "trust/ed25519ph_prehash.h"
#include "trust/file_chunks.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Trust {

namespace {

#ifdef GLOAMVALE_TEST_BUILD
std::function<void(int)>& DescriptorReadHook() {
    // The hook is a function-local static, so it exists from its first use and is shared by every
    // call in the process.
    static std::function<void(int)> hook;
    return hook;
}
#endif

// The digests of bytes fed to one prehash and one SHA-256.
FileDigests Finished(Ed25519phPrehash& prehash, Sha256Digest& sha256) {
    FileDigests digests;
    // If the SHA-256 cannot be finished, the outcome stays at its OpenFailed default, and the
    // check that follows reports ReadFailed.
    if (!sha256.Final(digests.sha256)) {
        return digests;
    }
    prehash.Finish(digests.prehash);
    digests.outcome = FileChunksOutcome::Complete;
    return digests;
}

}  // namespace

FileSignatureCheck VerifyDigestsEd25519ph(const FileDigests& digests, const std::array<std::uint8_t, 64>& signature,
                                          const std::array<std::uint8_t, 32>& publicKey) {
    FileSignatureCheck check;
    if (!digests.complete()) {
        // An incomplete read returns the default check: ReadFailed with an empty SHA-256.
        return check;
    }
    check.sha256 = EncodeLowerHex(digests.sha256);
    // The verification finishes the hash in the state: it works on a copy so
    // that the digests can serve another check.
    crypto_sign_ed25519ph_state state = digests.prehash;
    const bool verified = crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0;
    check.status = static_cast<std::uint32_t>(verified ? FileSignatureStatus::Verified : FileSignatureStatus::Mismatch);
    return check;
}

FileSignatureCheck VerifyFileEd25519ph(const std::filesystem::path& filePath,
                                       const std::array<std::uint8_t, 64>& signature,
                                       const std::array<std::uint8_t, 32>& publicKey) {
    // One pass: the verifier and the digest see the same bytes.
    return VerifyDigestsEd25519ph(DigestFileForSignature(filePath), signature, publicKey);
}

FileSignatureCheck VerifyDescriptorEd25519ph(int fd, const std::array<std::uint8_t, 64>& signature,
                                             const std::array<std::uint8_t, 32>& publicKey) {
    FileIdentity before;
    if (!DescriptorFileIdentity(fd, before)) {
        return {};
    }
    Ed25519phPrehash prehash;
    Sha256Digest sha256;
    // Both digests are updated from each chunk on this one thread. The path form instead reads
    // through DigestFileForSignature with two consumers.
    const FileChunksOutcome read = StreamDescriptorChunks(fd, [&](std::span<const std::uint8_t> chunk) {
        prehash.Update(chunk);
        sha256.Update(chunk);
    });
#ifdef GLOAMVALE_TEST_BUILD
    if (DescriptorReadHook()) {
        DescriptorReadHook()(fd);
    }
#endif
    FileIdentity after;
    // The second fstat runs only after a complete read. Any difference in device, inode, size or
    // either time returns the default ReadFailed check, with no SHA-256.
    if (read != FileChunksOutcome::Complete || !DescriptorFileIdentity(fd, after) || after != before) {
        return {};
    }
    return VerifyDigestsEd25519ph(Finished(prehash, sha256), signature, publicKey);
}

#ifdef GLOAMVALE_TEST_BUILD
void SetDescriptorReadHook(std::function<void(int fd)> hook) { DescriptorReadHook() = std::move(hook); }
#endif

FileSignatureCheck VerifyBytesEd25519ph(std::string_view bytes, const std::array<std::uint8_t, 64>& signature,
                                        const std::array<std::uint8_t, 32>& publicKey) {
    Ed25519phPrehash prehash;
    Sha256Digest sha256;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    prehash.Update(view);
    sha256.Update(view);
    return VerifyDigestsEd25519ph(Finished(prehash, sha256), signature, publicKey);
}

}  // namespace Gloamvale::Trust
