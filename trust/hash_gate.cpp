/*
 * Checks a staged package's SHA-256 against an expected hex digest and records the outcome.
 * VerifyStagedPackageHash opens the package's folder and passes the held entry to
 * VerifyStagedPackageHashAt, which does the checks in order. It initialises libsodium, parses the
 * expected digest, confirms a regular file and reads the digest, along with the signature digests
 * when a FileDigests is given. It then compares in constant time and can quarantine a mismatch and
 * write metadata. Status words and messages come from one table indexed by the PackageHashStatus
 * value, which the summary line also uses.
 */
#include "trust/hash_gate.h"

#include <sodium.h>

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/os/held_entries.h"
#include "core/os/root_folder.h"
#include "trust/file_chunks.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"
#include "trust/staging_files.h"

namespace Gloamvale::Trust {
namespace {

struct HashStatusText {
    std::string_view word;
    std::string_view message;
};

// Entries follow PackageHashStatus order, because SetHashStatus and PackageHashStatusName index by
// the numeric status. Reordering either the enum or this table swaps the texts.
constexpr std::array<HashStatusText, 8> kHashStatusTexts = {{
    {"verified", "Staged package SHA-256 matches the validated manifest."},
    {"file-missing", "Staged package file does not exist."},
    {"invalid-expected-digest", "Expected SHA-256 must be exactly 64 hexadecimal characters."},
    {"read-failed", "Staged package could not be opened."},
    {"hash-mismatch", "Observed SHA-256 does not match the validated manifest."},
    {"quarantine-failed", "Hash mismatch detected, but the staged file could not be quarantined."},
    {"metadata-write-failed", "Hash result was computed, but staging metadata could not be written."},
    {"crypto-initialization-failed", "libsodium initialization failed."},
}};

// This replaces the read-failed message when the file opened but its read ended early, so the two
// ReadFailed cases read differently.
constexpr std::string_view kIncompleteReadMessage = "Staged package could not be read completely.";
constexpr std::string_view kHashValidationToken = "Real hash verification validated";
constexpr std::string_view kHashMismatchSuffix = ".quarantine.hash-mismatch";

void SetHashStatus(PackageHashVerificationResult& result, PackageHashStatus status) {
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(kHashStatusTexts[result.status].message);
}

// The staged package opened once in its folder and digested from that
// descriptor: the SHA-256 alone, or, for a shared read, both digests the
// signature gate needs. Nothing when the SHA-256 itself cannot be taken.
std::optional<FileChunksOutcome> ReadStagedDigest(const StagedEntry& staged, std::array<std::uint8_t, 32>& observed,
                                                  FileDigests* sharedRead) {
    const Core::Os::UniqueFd file = OpenFileForChunks(staged.folderFd, staged.name.c_str());
    if (!file) {
        return FileChunksOutcome::OpenFailed;
    }
    if (sharedRead != nullptr) {
        *sharedRead = DigestDescriptorForSignature(file.get());
        // The digest is copied whatever the outcome, but the caller uses `observed` only after a
        // complete read.
        observed = sharedRead->sha256;
        return sharedRead->outcome;
    }
    Sha256Digest digest;
    if (!digest.ok()) {
        return std::nullopt;
    }
    const FileChunksOutcome read = StreamDescriptorChunks(
        file.get(), [&digest](std::span<const std::uint8_t> chunk) { digest.Update(chunk); });
    // Final runs only after a complete read. If it fails, nullopt makes the caller report a crypto
    // initialisation failure.
    if (read == FileChunksOutcome::Complete && !digest.Final(observed)) {
        return std::nullopt;
    }
    return read;
}

// The eight keys the hash gate records.
nlohmann::json HashMetadataObject(const PackageHashVerificationResult& result) {
    nlohmann::json object = nlohmann::json::object();
    object["expectedSha256"] = result.expectedSha256;
    object["hashVerified"] = result.hashVerified;
    object["installAllowed"] = false;
    object["observedSha256"] = result.observedSha256;
    object["quarantinePath"] = result.quarantinePath;
    object["signatureVerified"] = false;
    object["stagedPath"] = result.stagedPath;
    object["status"] = std::string(PackageHashStatusName(result.status));
    return object;
}

const char* HashLineFlag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view PackageHashStatusName(std::uint32_t status) {
    if (status >= kHashStatusTexts.size()) {
        // Out-of-range values fall back to the read-failed word, so 9 gives "read-failed".
        return kHashStatusTexts[static_cast<std::uint32_t>(PackageHashStatus::ReadFailed)].word;
    }
    return kHashStatusTexts[status].word;
}

PackageHashVerificationResult VerifyStagedPackageHash(const std::filesystem::path& stagedPath,
                                                      std::string_view expectedSha256,
                                                      const PackageHashVerificationOptions& options,
                                                      FileDigests* sharedRead) {
    std::error_code error;
    const Core::Os::EntryBelow held = Core::Os::OpenEntryFolder(stagedPath, Core::Os::FolderRule::AsNamed, error);
    return VerifyStagedPackageHashAt({held.folder.get(), held.name, stagedPath}, expectedSha256, options, sharedRead);
}

PackageHashVerificationResult VerifyStagedPackageHashAt(const StagedEntry& staged, std::string_view expectedSha256,
                                                        const PackageHashVerificationOptions& options,
                                                        FileDigests* sharedRead) {
    PackageHashVerificationResult result;
    result.stagedPath = staged.path.string();
    result.expectedSha256 = std::string(expectedSha256);
    result.metadataPath =
        options.metadataPath.empty() ? result.stagedPath + std::string(kMetadataSuffix) : options.metadataPath.string();

    // libsodium is initialised before anything else because sodium_memcmp below needs it. A
    // failure here returns before the file is touched.
    if (sodium_init() < 0) {
        SetHashStatus(result, PackageHashStatus::CryptoInitializationFailed);
        return result;
    }
    std::array<std::uint8_t, 32> expected{};
    if (!ParseHexDigest(expectedSha256, expected)) {
        SetHashStatus(result, PackageHashStatus::InvalidExpectedDigest);
        return result;
    }
    // This is checked in the held folder before opening; a missing entry or one that is not a
    // regular file is FileMissing.
    if (!Core::Os::IsRegularFileAt(staged.folderFd, staged.name, true)) {
        SetHashStatus(result, PackageHashStatus::FileMissing);
        return result;
    }

    std::array<std::uint8_t, 32> observed{};
    const std::optional<FileChunksOutcome> read = ReadStagedDigest(staged, observed, sharedRead);
    if (!read) {
        // nullopt means the SHA-256 could not be set up or finished, which is reported as
        // CryptoInitializationFailed.
        SetHashStatus(result, PackageHashStatus::CryptoInitializationFailed);
        return result;
    }
    if (*read == FileChunksOutcome::OpenFailed) {
        SetHashStatus(result, PackageHashStatus::ReadFailed);
        return result;
    }
    if (*read == FileChunksOutcome::ReadFailed) {
        SetHashStatus(result, PackageHashStatus::ReadFailed);
        // The message is set after SetHashStatus, which would otherwise overwrite it with the
        // open-failure text.
        result.message = std::string(kIncompleteReadMessage);
        return result;
    }
    result.observedSha256 = EncodeLowerHex(observed);
    // This is set only once a digest exists. It records that the comparison below is
    // sodium_memcmp, which takes the same time wherever the bytes differ.
    result.constantTimeCompare = true;

    if (sodium_memcmp(expected.data(), observed.data(), observed.size()) == 0) {
        result.hashVerified = true;
        SetHashStatus(result, PackageHashStatus::Verified);
        result.validationToken = std::string(kHashValidationToken);
    } else {
        SetHashStatus(result, PackageHashStatus::HashMismatch);
        if (options.quarantineOnMismatch) {
            result.quarantinePath = MoveToQuarantine(staged, kHashMismatchSuffix);
            if (result.quarantinePath.empty()) {
                // An empty quarantine path means the move did not happen, so the status changes
                // from HashMismatch to QuarantineFailed.
                SetHashStatus(result, PackageHashStatus::QuarantineFailed);
            }
        }
    }

    // Metadata is written after the status is final, so it records a mismatch or quarantine. A
    // true return is taken as a failed write, and it withdraws a verified result and its token.
    if (options.writeMetadata && WriteStagingMetadata(staged, options.metadataPath, HashMetadataObject(result))) {
        result.hashVerified = false;
        SetHashStatus(result, PackageHashStatus::MetadataWriteFailed);
        result.validationToken.clear();
    }
    return result;
}

bool WriteHashVerificationMetadata(const PackageHashVerificationResult& result,
                                   const std::filesystem::path& metadataPath) {
    // The result is negated because a true return from WriteStagingMetadataObject is taken as a
    // failed write, as in VerifyStagedPackageHashAt.
    return !WriteStagingMetadataObject(metadataPath, HashMetadataObject(result));
}

std::string FormatPackageHashSummary(const PackageHashVerificationResult& result) {
    std::string line = "Package hash: ";
    line += PackageHashStatusName(result.status);
    line += " (expected=";
    // Empty digests are shown as none, e.g. "Package hash: read-failed (expected=none,
    // observed=none, constant-time=false, signature-verified=false, install-allowed=false)."
    line += result.expectedSha256.empty() ? "none" : result.expectedSha256;
    line += ", observed=";
    line += result.observedSha256.empty() ? "none" : result.observedSha256;
    line += ", constant-time=";
    line += HashLineFlag(result.constantTimeCompare);
    line += ", signature-verified=";
    line += HashLineFlag(result.signatureVerified);
    line += ", install-allowed=";
    line += HashLineFlag(result.installAllowed);
    line += ").";
    // The token is appended only for a verified hash; a metadata failure clears hashVerified as
    // well.
    if (result.hashVerified) {
        line += ' ';
        line += kHashValidationToken;
    }
    return line;
}

}  // namespace Gloamvale::Trust
