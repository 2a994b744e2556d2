/*
 * Verifies an Ed25519ph detached signature over a file, reached either by path or by an open
 * descriptor, with the signature and the public key given as hex text. Both entry points go
 * through VerifyDetached, which parses its inputs in a fixed order and calls back for the file
 * check. FinishDetachedSignature turns each outcome into a status word, a message and a verified
 * flag, and for trust failures it also adds a security log entry.
 */
#include "trust/detached_signature.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <optional>

#include "core/logging.h"
#include "trust/file_signature.h"
#include "trust/hex_text.h"
#include "trust/trust_key.h"

namespace Gloamvale::Trust {
namespace {

struct DetachedSignatureStatusText {
    std::string_view word;
    std::string_view message;
};

// Indexed by the numeric DetachedSignatureStatus value, so the entries must stay in the enum's
// order.
constexpr std::array<DetachedSignatureStatusText, 7> kDetachedSignatureStatusTexts = {{
    {"verified", "Detached file signature verified."},
    {"file-missing", "Detached signature target file is missing."},
    {"invalid-public-key", "Detached file verification public key is invalid."},
    {"invalid-signature", "Detached file signature must be exactly 128 hexadecimal characters."},
    {"read-failed", "Detached signature target could not be read."},
    {"signature-mismatch", "Detached signature does not match the target file."},
    {"crypto-initialization-failed", "libsodium initialization failed."},
}};

// Sets the status; a trust failure is logged once, here, where it happens.
DetachedSignatureResult& FinishDetachedSignature(DetachedSignatureResult& result, DetachedSignatureStatus status) {
    // The status is stored as a plain integer and is used right away as the index into the text
    // table.
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(kDetachedSignatureStatusTexts[result.status].message);
    result.verified = status == DetachedSignatureStatus::Verified;
    // A failed crypto initialisation is an environment problem rather than a verdict on the file,
    // so it is neither flagged as a security event nor logged here.
    if (status != DetachedSignatureStatus::Verified && status != DetachedSignatureStatus::CryptoInitializationFailed) {
        result.securityEvent = true;
        Core::LogError(Core::LogCategory::Security, "Detached executable verification failed: " +
                                                        std::string(DetachedSignatureStatusName(result.status)) + ".");
    }
    return result;
}

bool NamesRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symlinks, so a link to a regular file passes, while a directory, a device or a
    // missing path fails.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Key, then signature, then the file: `check` reads the file once the two
// texts parsed, or reports nullopt for a file that is missing or not regular.
template <typename CheckFile>
DetachedSignatureResult VerifyDetached(const std::filesystem::path& filePath, std::string_view signatureHex,
                                       std::string_view publicKeyHex, CheckFile check) {
    DetachedSignatureResult result;
    result.filePath = filePath.string();
    // sodium_init returns 0 or 1 when the library is ready and -1 on failure, so only a negative
    // result stops here.
    if (sodium_init() < 0) {
        return FinishDetachedSignature(result, DetachedSignatureStatus::CryptoInitializationFailed);
    }
    std::array<std::uint8_t, 32> key{};
    if (!ParseHexDigest(publicKeyHex, key)) {
        return FinishDetachedSignature(result, DetachedSignatureStatus::InvalidPublicKey);
    }
    // The fingerprint is set as soon as the key parses, so a result that fails later on the
    // signature or the file still names the key used.
    result.publicKeyFingerprint = PublicKeyFingerprint(key);
    std::array<std::uint8_t, 64> signature{};
    if (!ParseSignatureHex(signatureHex, signature)) {
        return FinishDetachedSignature(result, DetachedSignatureStatus::InvalidSignature);
    }
    const std::optional<FileSignatureCheck> checked = check(signature, key);
    // nullopt covers both a missing file and a path that is not a regular file, and both report
    // FileMissing.
    if (!checked) {
        return FinishDetachedSignature(result, DetachedSignatureStatus::FileMissing);
    }
    // The digest is copied before the verdict, so a mismatch result still carries the file's
    // SHA-256.
    result.sha256 = checked->sha256;
    switch (static_cast<FileSignatureStatus>(checked->status)) {
        case FileSignatureStatus::Verified:
            return FinishDetachedSignature(result, DetachedSignatureStatus::Verified);
        case FileSignatureStatus::Mismatch:
            return FinishDetachedSignature(result, DetachedSignatureStatus::SignatureMismatch);
        case FileSignatureStatus::ReadFailed:
            break;
    }
    // Reached for ReadFailed and for any status value outside the three cases.
    return FinishDetachedSignature(result, DetachedSignatureStatus::ReadFailed);
}

}  // namespace

std::string_view DetachedSignatureStatusName(std::uint32_t status) {
    const auto last = static_cast<std::uint32_t>(DetachedSignatureStatus::CryptoInitializationFailed);
    // An out-of-range value, such as 9 with seven entries, falls back to the
    // CryptoInitializationFailed word instead of reading past the table.
    return kDetachedSignatureStatusTexts[status < kDetachedSignatureStatusTexts.size() ? status : last].word;
}

DetachedSignatureResult VerifyDetachedFileSignature(const std::filesystem::path& filePath,
                                                    std::string_view signatureHex, std::string_view publicKeyHex) {
    return VerifyDetached(filePath, signatureHex, publicKeyHex,
                          [&](const auto& signature, const auto& key) -> std::optional<FileSignatureCheck> {
                              if (!NamesRegularFile(filePath)) {
                                  return std::nullopt;
                              }
                              return VerifyFileEd25519ph(filePath, signature, key);
                          });
}

DetachedSignatureResult VerifyDetachedDescriptorSignature(int fd, const std::filesystem::path& filePath,
                                                          std::string_view signatureHex,
                                                          std::string_view publicKeyHex) {
    return VerifyDetached(filePath, signatureHex, publicKeyHex,
                          [&](const auto& signature, const auto& key) -> std::optional<FileSignatureCheck> {
                              struct stat info {};
                              // The descriptor's own stat decides here, and filePath is only
                              // copied into the result. The check and the read both go through the
                              // same descriptor.
                              if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                                  return std::nullopt;
                              }
                              return VerifyDescriptorEd25519ph(fd, signature, key);
                          });
}

}  // namespace Gloamvale::Trust
