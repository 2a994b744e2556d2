#include "trust/signature_gate.h"

#include <sodium.h>
#include <sys/stat.h>

#include <array>

#include <nlohmann/json.hpp>

#include "core/file_text.h"
#include "core/logging.h"
#include "trust/file_signature.h"
#include "trust/hex_text.h"
#include "trust/staging_files.h"

namespace Gloamvale::Trust {
namespace {

struct SignatureStatusText {
    std::string_view word;
    std::string_view message;
};

constexpr std::array<SignatureStatusText, 14> kSignatureStatusTexts = {{
    {"verified", "Package hash and package/manifest signatures passed the trust gate."},
    {"hash-not-verified", "Package signature verification requires a verified package hash."},
    {"package-file-missing", "Staged package file does not exist."},
    {"manifest-file-missing", "Manifest file does not exist."},
    {"invalid-public-key", "Ed25519 public key must be exactly 64 hexadecimal characters."},
    {"invalid-package-signature", "Package signature must be exactly 128 hexadecimal characters."},
    {"invalid-manifest-signature", "Manifest signature must be exactly 128 hexadecimal characters."},
    {"package-read-failed", "Staged package bytes could not be read completely."},
    {"manifest-read-failed", "Manifest bytes could not be read completely."},
    {"package-signature-mismatch", "Package signature does not match the embedded public trust key."},
    {"manifest-signature-mismatch", "Manifest signature does not match the embedded public trust key."},
    {"quarantine-failed", "Signature trust failed, but the staged package could not be quarantined."},
    {"metadata-write-failed", "Signature trust was evaluated, but staging metadata could not be written."},
    {"crypto-initialization-failed", "libsodium initialization failed."},
}};

constexpr std::string_view kSignatureValidationToken = "Package signature verification validated";
constexpr std::string_view kSignatureFailureSuffix = ".quarantine.signature-failure";

void SetSignatureStatus(PackageSignatureVerificationResult& result, PackageSignatureStatus status) {
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(kSignatureStatusTexts[result.status].message);
}

bool IsRegularStagedFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Runs the checks in their fixed order; returns the first that fails, or
// Verified. Cheap syntax checks come before any file is read, and the
// manifest is verified before the package.
PackageSignatureStatus RunTrustChain(PackageSignatureVerificationResult& result,
                                     const std::filesystem::path& stagedPath, std::string_view packageSignatureHex,
                                     const std::filesystem::path& manifestPath, std::string_view manifestSignatureHex,
                                     std::string_view publicKeyHex, const FileDigests* packageDigests) {
    if (!result.hashVerified) {
        return PackageSignatureStatus::HashNotVerified;
    }
    std::array<std::uint8_t, 32> key{};
    if (!ParseHexDigest(publicKeyHex, key)) {
        return PackageSignatureStatus::InvalidPublicKey;
    }
    result.publicKeyFingerprint = PublicKeyFingerprint(key);
    std::array<std::uint8_t, 64> packageSignature{};
    if (!ParseSignatureHex(packageSignatureHex, packageSignature)) {
        return PackageSignatureStatus::InvalidPackageSignature;
    }
    std::array<std::uint8_t, 64> manifestSignature{};
    if (!ParseSignatureHex(manifestSignatureHex, manifestSignature)) {
        return PackageSignatureStatus::InvalidManifestSignature;
    }
    if (!IsRegularStagedFile(stagedPath)) {
        return PackageSignatureStatus::PackageFileMissing;
    }
    if (!IsRegularStagedFile(manifestPath)) {
        return PackageSignatureStatus::ManifestFileMissing;
    }

    const FileSignatureCheck manifest = VerifyFileEd25519ph(manifestPath, manifestSignature, key);
    if (manifest.status == static_cast<std::uint32_t>(FileSignatureStatus::ReadFailed)) {
        return PackageSignatureStatus::ManifestReadFailed;
    }
    if (manifest.status != static_cast<std::uint32_t>(FileSignatureStatus::Verified)) {
        return PackageSignatureStatus::ManifestSignatureMismatch;
    }
    result.manifestSignatureVerified = true;
    result.verifiedManifestSha256 = manifest.sha256;

    FileIdentity current;
    const bool readAlready = packageDigests != nullptr && packageDigests->complete() &&
                             CurrentFileIdentity(stagedPath, current) && current == packageDigests->identity;
    const FileSignatureCheck package = readAlready ? VerifyDigestsEd25519ph(*packageDigests, packageSignature, key)
                                                   : VerifyFileEd25519ph(stagedPath, packageSignature, key);
    if (package.status == static_cast<std::uint32_t>(FileSignatureStatus::ReadFailed)) {
        return PackageSignatureStatus::PackageReadFailed;
    }
    if (package.status != static_cast<std::uint32_t>(FileSignatureStatus::Verified)) {
        return PackageSignatureStatus::PackageSignatureMismatch;
    }
    result.packageSignatureVerified = true;
    result.verifiedPackageSha256 = package.sha256;
    return PackageSignatureStatus::Verified;
}

const char* SignatureLineFlag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view PackageSignatureStatusName(std::uint32_t status) {
    if (status >= kSignatureStatusTexts.size()) {
        return kSignatureStatusTexts[static_cast<std::uint32_t>(PackageSignatureStatus::CryptoInitializationFailed)]
            .word;
    }
    return kSignatureStatusTexts[status].word;
}

void ReportTrustFailure(PackageSignatureVerificationResult& result) {
    result.securityEvent = true;
    Core::LogError(Core::LogCategory::Security, "Launcher package trust verification failed: " +
                                                    std::string(PackageSignatureStatusName(result.status)) + ".");
}

void QuarantineSignatureFailure(PackageSignatureVerificationResult& result, const std::filesystem::path& stagedPath) {
    result.quarantinePath = MoveToQuarantine(stagedPath.string(), kSignatureFailureSuffix);
    if (result.quarantinePath.empty()) {
        SetSignatureStatus(result, PackageSignatureStatus::QuarantineFailed);
    }
}

PackageSignatureVerificationResult VerifyPackageSignatures(const std::filesystem::path& stagedPath,
                                                           std::string_view packageSignatureHex,
                                                           const std::filesystem::path& manifestPath,
                                                           std::string_view manifestSignatureHex, bool hashVerified,
                                                           const PackageSignatureVerificationOptions& options) {
    PackageSignatureVerificationResult result;
    result.stagedPath = stagedPath.string();
    result.manifestPath = manifestPath.string();
    result.hashVerified = hashVerified;
    const std::filesystem::path metadataPath = options.metadataPath.empty()
                                                   ? std::filesystem::path(result.stagedPath + ".metadata.json")
                                                   : options.metadataPath;
    result.metadataPath = metadataPath.string();

    if (sodium_init() < 0) {
        SetSignatureStatus(result, PackageSignatureStatus::CryptoInitializationFailed);
        return result;
    }

    const PackageSignatureStatus outcome =
        RunTrustChain(result, stagedPath, packageSignatureHex, manifestPath, manifestSignatureHex, options.publicKeyHex,
                      options.packageDigests);
    SetSignatureStatus(result, outcome);
    if (outcome == PackageSignatureStatus::Verified) {
        result.signatureVerified = true;
        result.installAllowed = true;
        result.validationToken = std::string(kSignatureValidationToken);
    } else {
        ReportTrustFailure(result);
        if (options.quarantineOnFailure && IsRegularStagedFile(stagedPath)) {
            QuarantineSignatureFailure(result, stagedPath);
        }
    }

    if (options.writeMetadata && !WriteSignatureVerificationMetadata(result, metadataPath)) {
        result.signatureVerified = false;
        result.installAllowed = false;
        SetSignatureStatus(result, PackageSignatureStatus::MetadataWriteFailed);
        result.validationToken.clear();
    }
    return result;
}

bool WriteSignatureVerificationMetadata(const PackageSignatureVerificationResult& result,
                                        const std::filesystem::path& metadataPath) {
    nlohmann::json object = nlohmann::json::object();
    std::error_code error;
    if (std::filesystem::is_regular_file(metadataPath, error)) {
        try {
            nlohmann::json existing = nlohmann::json::parse(Core::ReadFileText(metadataPath), nullptr, true, true);
            if (existing.is_object()) {
                object = std::move(existing);
            }
        } catch (const nlohmann::json::exception&) {
            // Not a JSON object: the gate's keys start a fresh one.
        }
    }
    object["signatureStatus"] = std::string(PackageSignatureStatusName(result.status));
    object["stagedPath"] = result.stagedPath;
    object["manifestPath"] = result.manifestPath;
    object["publicKeyFingerprint"] = result.publicKeyFingerprint;
    object["verifiedPackageSha256"] = result.verifiedPackageSha256;
    object["verifiedManifestSha256"] = result.verifiedManifestSha256;
    object["hashVerified"] = result.hashVerified;
    object["packageSignatureVerified"] = result.packageSignatureVerified;
    object["manifestSignatureVerified"] = result.manifestSignatureVerified;
    object["signatureVerified"] = result.packageSignatureVerified && result.manifestSignatureVerified;
    object["installAllowed"] = result.installAllowed;
    object["securityEvent"] = result.securityEvent;
    object["quarantinePath"] = result.quarantinePath;
    return !WriteStagingMetadataObject(metadataPath, object);
}

std::string FormatPackageSignatureSummary(const PackageSignatureVerificationResult& result) {
    std::string line = "Package signatures: ";
    line += PackageSignatureStatusName(result.status);
    line += " (hash-verified=";
    line += SignatureLineFlag(result.hashVerified);
    line += ", package-signature=";
    line += SignatureLineFlag(result.packageSignatureVerified);
    line += ", manifest-signature=";
    line += SignatureLineFlag(result.manifestSignatureVerified);
    line += ", install-allowed=";
    line += SignatureLineFlag(result.installAllowed);
    line += ", security-event=";
    line += SignatureLineFlag(result.securityEvent);
    line += ", key-fingerprint=";
    line += result.publicKeyFingerprint.empty() ? "none" : result.publicKeyFingerprint;
    line += ").";
    if (result.signatureVerified) {
        line += ' ';
        line += kSignatureValidationToken;
    }
    return line;
}

}  // namespace Gloamvale::Trust
