#include "trust/file_signature.h"

#include <sodium.h>

#include "trust/ed25519ph_prehash.h"
#include "trust/file_chunks.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Launcher {

namespace {

FileSignatureCheck FinishCheck(Ed25519phPrehash& prehash, Sha256Digest& digest,
                               const std::array<std::uint8_t, 64>& signature,
                               const std::array<std::uint8_t, 32>& publicKey) {
    FileSignatureCheck check;
    std::array<std::uint8_t, 32> sha256{};
    if (!digest.Final(sha256)) {
        return check;
    }
    check.sha256 = EncodeLowerHex(sha256);
    crypto_sign_ed25519ph_state state;
    prehash.Finish(state);
    const bool verified = crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0;
    check.status = static_cast<std::uint32_t>(verified ? FileSignatureStatus::Verified : FileSignatureStatus::Mismatch);
    return check;
}

using ChunkSource = std::function<FileChunksOutcome(const std::function<void(std::span<const std::uint8_t>)>&)>;

FileSignatureCheck VerifyChunks(const ChunkSource& source, const std::array<std::uint8_t, 64>& signature,
                                const std::array<std::uint8_t, 32>& publicKey) {
    Ed25519phPrehash prehash;
    Sha256Digest digest;
    // One pass: the verifier and the digest see the same bytes.
    const FileChunksOutcome read = source([&](std::span<const std::uint8_t> chunk) {
        prehash.Update(chunk);
        digest.Update(chunk);
    });
    if (read != FileChunksOutcome::Complete) {
        return {};
    }
    return FinishCheck(prehash, digest, signature, publicKey);
}

}  // namespace

FileSignatureCheck VerifyFileEd25519ph(const std::filesystem::path& filePath,
                                       const std::array<std::uint8_t, 64>& signature,
                                       const std::array<std::uint8_t, 32>& publicKey) {
    return VerifyChunks([&](const auto& consume) { return StreamFileChunks(filePath, consume); }, signature,
                        publicKey);
}

FileSignatureCheck VerifyDescriptorEd25519ph(int fd, const std::array<std::uint8_t, 64>& signature,
                                             const std::array<std::uint8_t, 32>& publicKey) {
    return VerifyChunks([&](const auto& consume) { return StreamDescriptorChunks(fd, consume); }, signature,
                        publicKey);
}

FileSignatureCheck VerifyBytesEd25519ph(std::string_view bytes, const std::array<std::uint8_t, 64>& signature,
                                        const std::array<std::uint8_t, 32>& publicKey) {
    Ed25519phPrehash prehash;
    Sha256Digest digest;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    prehash.Update(view);
    digest.Update(view);
    return FinishCheck(prehash, digest, signature, publicKey);
}

}  // namespace Gloamvale::Launcher
