#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "trust/file_digests.h"
#include "trust/staging_files.h"
#include "trust/trust_key.h"

// The trust gate of a staged package: with its hash already verified, the
// manifest's and then the package's detached Ed25519ph signatures must hold
// against the key before an install is allowed.
namespace Gloamvale::Trust {

enum class PackageSignatureStatus : std::uint32_t {
    Verified = 0,
    HashNotVerified = 1,
    PackageFileMissing = 2,
    ManifestFileMissing = 3,
    InvalidPublicKey = 4,
    InvalidPackageSignature = 5,
    InvalidManifestSignature = 6,
    PackageReadFailed = 7,
    ManifestReadFailed = 8,
    PackageSignatureMismatch = 9,
    ManifestSignatureMismatch = 10,
    QuarantineFailed = 11,
    MetadataWriteFailed = 12,
    CryptoInitializationFailed = 13,
};

struct PackageSignatureVerificationOptions {
    std::string publicKeyHex = std::string(EmbeddedPublicTrustKey);
    bool quarantineOnFailure = false;
    bool writeMetadata = false;
    // Empty: the staged path's text followed by ".metadata.json".
    std::filesystem::path metadataPath;
    // The package's digests from the hash gate's read, when it shared it.
    // Used only when the file the gate opens is still the one read (same
    // file, size and change times); otherwise the package is read again.
    const FileDigests* packageDigests = nullptr;
};

struct PackageSignatureVerificationResult {
    bool signatureVerified = false;
    std::uint32_t status = static_cast<std::uint32_t>(PackageSignatureStatus::CryptoInitializationFailed);
    std::string stagedPath;
    std::string manifestPath;
    std::string metadataPath;
    std::string quarantinePath;        // only once the package was actually moved
    std::string publicKeyFingerprint;  // once the key parsed
    std::string verifiedPackageSha256;
    std::string verifiedManifestSha256;
    bool hashVerified = false;  // the caller's statement
    bool packageSignatureVerified = false;
    bool manifestSignatureVerified = false;
    bool installAllowed = false;
    bool securityEvent = false;
    std::string message;
    std::string validationToken;
};

PackageSignatureVerificationResult VerifyPackageSignatures(const std::filesystem::path& stagedPath,
                                                           std::string_view packageSignatureHex,
                                                           const std::filesystem::path& manifestPath,
                                                           std::string_view manifestSignatureHex, bool hashVerified,
                                                           const PackageSignatureVerificationOptions& options);

// A signed manifest the caller holds in memory: exactly the bytes to verify,
// and where they came from, which the result's `manifestPath` records (empty
// when they came from no file).
struct ManifestBytes {
    std::string_view bytes;
    std::string name;
    // Verified, or why the caller could not have the bytes
    // (ManifestFileMissing, ManifestReadFailed): the gate then ends there,
    // as the path form does for a file it cannot read.
    PackageSignatureStatus unread = PackageSignatureStatus::Verified;
};

// A manifest file the caller opened and judged (`fd`, -1 when it could not
// be opened), read whole into `text` from that descriptor, bounded as the
// path form reads; `name` is what the result records. Nothing is opened by
// name again, so a file put in its place after it was judged is not the one
// checked.
ManifestBytes ReadManifestBytes(int fd, std::string name, std::string& text);

// The gate over a manifest given as bytes: nothing is read or written for
// it; "manifest-file-missing" and "manifest-read-failed" occur only as the
// caller reports them in `unread`.
PackageSignatureVerificationResult VerifyPackageSignatures(const std::filesystem::path& stagedPath,
                                                           std::string_view packageSignatureHex,
                                                           const ManifestBytes& manifest,
                                                           std::string_view manifestSignatureHex, bool hashVerified,
                                                           const PackageSignatureVerificationOptions& options);

// The same for a staged package named in a folder the caller holds open: it
// is opened there once (a link followed) and read from that descriptor, and
// the default metadata file and the quarantine name are entries of that
// folder. Both forms above open the package's folder as named and call this.
PackageSignatureVerificationResult VerifyPackageSignaturesAt(const StagedEntry& staged,
                                                             std::string_view packageSignatureHex,
                                                             const ManifestBytes& manifest,
                                                             std::string_view manifestSignatureHex, bool hashVerified,
                                                             const PackageSignatureVerificationOptions& options);

// Moves the staged package to its ".quarantine.signature-failure" name and
// records the outcome (status 11 when it could not be moved).
void QuarantineSignatureFailure(PackageSignatureVerificationResult& result, const std::filesystem::path& stagedPath);
void QuarantineSignatureFailureAt(PackageSignatureVerificationResult& result, const StagedEntry& staged);

// Marks a trust failure (statuses 1 to 10) and writes its one Security line.
void ReportTrustFailure(PackageSignatureVerificationResult& result);

// Merges the gate's keys into the staging metadata object at `metadataPath`.
bool WriteSignatureVerificationMetadata(const PackageSignatureVerificationResult& result,
                                        const std::filesystem::path& metadataPath);

// "crypto-initialization-failed" for any value outside the table.
std::string_view PackageSignatureStatusName(std::uint32_t status);

std::string FormatPackageSignatureSummary(const PackageSignatureVerificationResult& result);

}  // namespace Gloamvale::Trust
