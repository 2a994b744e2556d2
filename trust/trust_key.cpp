/*
 * Fingerprints a key at run time: lowercase hex SHA-256 of its 32 raw bytes.
 */
#include "trust/trust_key.h"

#include "trust/hex_text.h"
#include "trust/sha256_digest.h"

namespace Gloamvale::Trust {

std::string PublicKeyFingerprint(const std::array<std::uint8_t, 32>& key) { return EncodeLowerHex(Sha256OfBytes(key)); }

}  // namespace Gloamvale::Trust
