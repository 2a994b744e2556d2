#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "trust/file_digests.h"
#include "trust/staging_files.h"

// The first trust check of a downloaded package: its SHA-256 against the
// digest of the validated manifest. It never permits an install by itself.
namespace Gloamvale::Trust {

enum class PackageHashStatus : std::uint32_t {
    Verified = 0,
    FileMissing = 1,
    InvalidExpectedDigest = 2,
    ReadFailed = 3,
    HashMismatch = 4,
    QuarantineFailed = 5,
    MetadataWriteFailed = 6,
    CryptoInitializationFailed = 7,
};

struct PackageHashVerificationOptions {
    bool quarantineOnMismatch = false;
    bool writeMetadata = false;
    // Empty: the staged path's text followed by ".metadata.json".
    std::filesystem::path metadataPath;
};

struct PackageHashVerificationResult {
    bool hashVerified = false;
    std::uint32_t status = static_cast<std::uint32_t>(PackageHashStatus::ReadFailed);
    std::string stagedPath;
    std::string expectedSha256;  // as the caller gave it
    std::string observedSha256;  // lowercase, only once the whole file was read
    std::string metadataPath;
    std::string quarantinePath;  // only once the file was actually moved
    bool constantTimeCompare = false;
    bool installAllowed = false;     // always false: the signature gate decides
    bool signatureVerified = false;  // always false
    std::string message;
    std::string validationToken;
};

// With `sharedRead`, the file is read in a pass that also takes the
// Ed25519ph prehash and leaves both digests there, so that the signature gate
// that follows (PackageSignatureVerificationOptions::packageDigests) needs no
// second read. Outcome, metadata and quarantine are the same either way.
PackageHashVerificationResult VerifyStagedPackageHash(const std::filesystem::path& stagedPath,
                                                      std::string_view expectedSha256,
                                                      const PackageHashVerificationOptions& options,
                                                      FileDigests* sharedRead = nullptr);

// The same for a staged package named in a folder the caller holds open: it
// is opened there once (a link followed) and read from that descriptor, and
// the default metadata file and the quarantine name are entries of that
// folder. The path form opens the package's folder as named and calls this.
PackageHashVerificationResult VerifyStagedPackageHashAt(const StagedEntry& staged, std::string_view expectedSha256,
                                                        const PackageHashVerificationOptions& options,
                                                        FileDigests* sharedRead = nullptr);

// Writes the eight-key metadata object of `result`; true when it is in place.
bool WriteHashVerificationMetadata(const PackageHashVerificationResult& result,
                                   const std::filesystem::path& metadataPath);

// "read-failed" for 3 and for any value outside the table.
std::string_view PackageHashStatusName(std::uint32_t status);

std::string FormatPackageHashSummary(const PackageHashVerificationResult& result);

}  // namespace Gloamvale::Trust
