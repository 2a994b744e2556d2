#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Checks one file (normally an executable) against a detached Ed25519ph
// signature, usually read from the ".sig" file beside it.
namespace Gloamvale::Trust {

enum class DetachedSignatureStatus : std::uint32_t {
    Verified = 0,
    FileMissing = 1,
    InvalidPublicKey = 2,
    InvalidSignature = 3,
    ReadFailed = 4,
    SignatureMismatch = 5,
    CryptoInitializationFailed = 6,
};

struct DetachedSignatureResult {
    bool verified = false;
    std::uint32_t status = static_cast<std::uint32_t>(DetachedSignatureStatus::CryptoInitializationFailed);
    std::string filePath;
    std::string sha256;  // of the file once read to the end, also on a mismatch
    std::string publicKeyFingerprint;
    bool securityEvent = false;  // statuses 1 to 5
    std::string message;
};

// "verified", "file-missing", "invalid-public-key", "invalid-signature",
// "read-failed", "signature-mismatch", "crypto-initialization-failed"; the
// last for values outside the table.
std::string_view DetachedSignatureStatusName(std::uint32_t status);

// Trust failures write one Security error line naming the failed check.
DetachedSignatureResult VerifyDetachedFileSignature(const std::filesystem::path& filePath,
                                                    std::string_view signatureHex, std::string_view publicKeyHex);

// The same check of a file the caller has opened (`fd`, read from its first
// byte; `filePath` only names it in the result), so that the caller can go on
// to use exactly the bytes that verified. A descriptor that is negative or
// not a regular file is "file-missing".
DetachedSignatureResult VerifyDetachedDescriptorSignature(int fd, const std::filesystem::path& filePath,
                                                          std::string_view signatureHex,
                                                          std::string_view publicKeyHex);

}  // namespace Gloamvale::Trust
