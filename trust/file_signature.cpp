#include "trust/file_signature.h"

#include <sodium.h>

#include "trust/ed25519ph_prehash.h"
#include "trust/file_chunks.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Launcher {

FileSignatureCheck VerifyFileEd25519ph(const std::filesystem::path& filePath,
                                       const std::array<std::uint8_t, 64>& signature,
                                       const std::array<std::uint8_t, 32>& publicKey) {
    FileSignatureCheck check;
    Ed25519phPrehash prehash;
    Sha256Digest digest;
    // One pass: the verifier and the digest see the same bytes.
    const FileChunksOutcome read = StreamFileChunks(filePath, [&](std::span<const std::uint8_t> chunk) {
        prehash.Update(chunk);
        digest.Update(chunk);
    });
    std::array<std::uint8_t, 32> sha256{};
    if (read != FileChunksOutcome::Complete || !digest.Final(sha256)) {
        return check;
    }
    check.sha256 = EncodeLowerHex(sha256);
    crypto_sign_ed25519ph_state state;
    prehash.Finish(state);
    const bool verified = crypto_sign_ed25519ph_final_verify(&state, signature.data(), publicKey.data()) == 0;
    check.status = static_cast<std::uint32_t>(verified ? FileSignatureStatus::Verified : FileSignatureStatus::Mismatch);
    return check;
}

}  // namespace Gloamvale::Launcher
