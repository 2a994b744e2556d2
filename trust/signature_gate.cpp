/*
 * Decides whether a staged package may be installed. It checks the hash flag, the syntax of the
 * key and both signatures, and the package's presence, then verifies the manifest bytes and then
 * the package against one public key. Each entry point builds a StagedEntry (folder descriptor,
 * entry name, path) and a way to obtain the manifest. RunSignatureGate runs the chain, records the
 * outcome, logs and quarantines on failure, and merges the result into the staging metadata JSON,
 * where a failed write withdraws even a pass. Every status number indexes one table row that gives
 * both its word and its message.
 */
#include "trust/signature_gate.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/file_text.h"
#include "core/logging.h"
#include "core/os/held_entries.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"
#include "trust/file_chunks.h"
#include "trust/file_signature.h"
#include "trust/hex_text.h"
#include "trust/staging_files.h"

namespace Gloamvale::Trust {
namespace {

struct SignatureStatusText {
    std::string_view word;
    std::string_view message;
};

// SetSignatureStatus and PackageSignatureStatusName index this by the numeric value of
// PackageSignatureStatus, so the order of entries must follow the enum's values.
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

// Copied into the result's token on a pass and appended to the summary line only when signatures
// verified.
constexpr std::string_view kSignatureValidationToken = "Package signature verification validated";
// Handed to MoveToQuarantine as the suffix for the quarantined package's new name.
constexpr std::string_view kSignatureFailureSuffix = ".quarantine.signature-failure";

void SetSignatureStatus(PackageSignatureVerificationResult& result, PackageSignatureStatus status) {
    // The number and the message come from the same table row, so the two always agree.
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(kSignatureStatusTexts[result.status].message);
}

// Far above any launcher manifest; a larger file named as one is not read
// into memory to find that out.
constexpr std::uint64_t kMaxManifestBytes = 64ULL * 1024 * 1024;

// The manifest's bytes when the chain reaches them: Verified with `bytes`
// set, or the status of the manifest file that could not be had.
using ManifestReader = std::function<PackageSignatureStatus(std::string_view& bytes)>;

// The package opened once in its folder, its signature checked over the
// digests of that descriptor: those of the hash gate's read when they are of
// this very file as it is now, else those of a read of it here.
FileSignatureCheck CheckPackage(const StagedEntry& staged, const std::array<std::uint8_t, 64>& signature,
                                const std::array<std::uint8_t, 32>& key, const FileDigests* packageDigests) {
    // Filled by the open; it is what decides whether the hash gate's digests still describe this
    // file.
    struct stat info {};
    const Core::Os::UniqueFd package = OpenFileForChunks(staged.folderFd, staged.name.c_str(), &info);
    // An unopenable package gives a default check, and the chain maps its status to
    // PackageReadFailed or PackageSignatureMismatch.
    if (!package) {
        return {};
    }
    // Reusing the earlier digests avoids a second full read, but only when DigestsDescribe matches
    // them to the stat of the descriptor just opened; otherwise that descriptor is digested here.
    if (packageDigests != nullptr && DigestsDescribe(*packageDigests, info)) {
        return VerifyDigestsEd25519ph(*packageDigests, signature, key);
    }
    return VerifyDigestsEd25519ph(DigestDescriptorForSignature(package.get()), signature, key);
}

// Runs the checks in their fixed order; returns the first that fails, or
// Verified. Cheap syntax checks come before any file is read, and the
// manifest is verified before the package.
PackageSignatureStatus RunTrustChain(PackageSignatureVerificationResult& result, const StagedEntry& staged,
                                     std::string_view packageSignatureHex, const ManifestReader& readManifest,
                                     std::string_view manifestSignatureHex, std::string_view publicKeyHex,
                                     const FileDigests* packageDigests) {
    // Nothing else is checked when the hash gate did not pass, so the key fingerprint stays unset.
    if (!result.hashVerified) {
        return PackageSignatureStatus::HashNotVerified;
    }
    std::array<std::uint8_t, 32> key{};
    if (!ParseHexDigest(publicKeyHex, key)) {
        return PackageSignatureStatus::InvalidPublicKey;
    }
    // Recorded as soon as the key parses, so the metadata and the summary name the key even when a
    // later step fails.
    result.publicKeyFingerprint = PublicKeyFingerprint(key);
    std::array<std::uint8_t, 64> packageSignature{};
    if (!ParseSignatureHex(packageSignatureHex, packageSignature)) {
        return PackageSignatureStatus::InvalidPackageSignature;
    }
    std::array<std::uint8_t, 64> manifestSignature{};
    if (!ParseSignatureHex(manifestSignatureHex, manifestSignature)) {
        return PackageSignatureStatus::InvalidManifestSignature;
    }
    // Checked before the manifest is read, so a missing package never costs a manifest read.
    if (!Core::Os::IsRegularFileAt(staged.folderFd, staged.name, true)) {
        return PackageSignatureStatus::PackageFileMissing;
    }
    std::string_view manifestBytes;
    // For the path-based entry point, this is where the manifest file is first read; any status
    // other than Verified from the reader ends the chain with that status.
    if (const PackageSignatureStatus manifestRead = readManifest(manifestBytes);
        manifestRead != PackageSignatureStatus::Verified) {
        return manifestRead;
    }

    // The manifest flag and digest are set only after this passes, and they stay set if the
    // package check later fails.
    const FileSignatureCheck manifest = VerifyBytesEd25519ph(manifestBytes, manifestSignature, key);
    if (manifest.status != static_cast<std::uint32_t>(FileSignatureStatus::Verified)) {
        return PackageSignatureStatus::ManifestSignatureMismatch;
    }
    result.manifestSignatureVerified = true;
    result.verifiedManifestSha256 = manifest.sha256;

    const FileSignatureCheck package = CheckPackage(staged, packageSignature, key, packageDigests);
    // A read failure is reported apart from a mismatch, so an unreadable package is not logged as
    // a bad signature.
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

// The 13 keys the signature gate merges into the staging metadata object.
void MergeSignatureKeys(const PackageSignatureVerificationResult& result, nlohmann::json& object) {
    // Written as the status word, such as "hash-not-verified", not as its number.
    object["signatureStatus"] = std::string(PackageSignatureStatusName(result.status));
    object["stagedPath"] = result.stagedPath;
    object["manifestPath"] = result.manifestPath;
    object["publicKeyFingerprint"] = result.publicKeyFingerprint;
    object["verifiedPackageSha256"] = result.verifiedPackageSha256;
    object["verifiedManifestSha256"] = result.verifiedManifestSha256;
    object["hashVerified"] = result.hashVerified;
    object["packageSignatureVerified"] = result.packageSignatureVerified;
    object["manifestSignatureVerified"] = result.manifestSignatureVerified;
    // Derived from the two flags rather than from result.signatureVerified, so it does not depend
    // on when that field is set.
    object["signatureVerified"] = result.packageSignatureVerified && result.manifestSignatureVerified;
    object["installAllowed"] = result.installAllowed;
    object["securityEvent"] = result.securityEvent;
    // Empty unless a quarantine move succeeded.
    object["quarantinePath"] = result.quarantinePath;
}

// The gate with the manifest as `readManifest` gives it, named `manifestName`.
PackageSignatureVerificationResult RunSignatureGate(const StagedEntry& staged, std::string_view packageSignatureHex,
                                                    std::string manifestName, const ManifestReader& readManifest,
                                                    std::string_view manifestSignatureHex, bool hashVerified,
                                                    const PackageSignatureVerificationOptions& options) {
    PackageSignatureVerificationResult result;
    result.stagedPath = staged.path.string();
    result.manifestPath = std::move(manifestName);
    result.hashVerified = hashVerified;
    result.metadataPath =
        options.metadataPath.empty() ? result.stagedPath + std::string(kMetadataSuffix) : options.metadataPath.string();

    // A failed libsodium init returns at once, with no chain, no log entry, no quarantine and no
    // metadata write.
    if (sodium_init() < 0) {
        SetSignatureStatus(result, PackageSignatureStatus::CryptoInitializationFailed);
        return result;
    }

    const PackageSignatureStatus outcome =
        RunTrustChain(result, staged, packageSignatureHex, readManifest, manifestSignatureHex, options.publicKeyHex,
                      options.packageDigests);
    // Set before ReportTrustFailure so the log names this outcome; a failed quarantine afterwards
    // overwrites it with QuarantineFailed.
    SetSignatureStatus(result, outcome);
    if (outcome == PackageSignatureStatus::Verified) {
        result.signatureVerified = true;
        result.installAllowed = true;
        result.validationToken = std::string(kSignatureValidationToken);
    } else {
        ReportTrustFailure(result);
        // Quarantine is attempted only when asked for and only while the package is still a
        // regular file in its folder; a missing package is left alone.
        if (options.quarantineOnFailure && Core::Os::IsRegularFileAt(staged.folderFd, staged.name, true)) {
            QuarantineSignatureFailureAt(result, staged);
        }
    }

    // Merged after quarantine, so the metadata records the quarantine path and the final status.
    if (options.writeMetadata) {
        // Keys already in the metadata object are kept; only the 13 signature keys are replaced.
        nlohmann::json object = ReadStagingMetadata(staged, options.metadataPath);
        MergeSignatureKeys(result, object);
        // A true return is taken as a failed write, and it withdraws the pass: both flags are
        // cleared, the status becomes MetadataWriteFailed and the token is emptied.
        if (WriteStagingMetadata(staged, options.metadataPath, object)) {
            result.signatureVerified = false;
            result.installAllowed = false;
            SetSignatureStatus(result, PackageSignatureStatus::MetadataWriteFailed);
            result.validationToken.clear();
        }
    }
    return result;
}

// The staged package's folder, opened once as named.
Core::Os::EntryBelow StagedFolder(const std::filesystem::path& stagedPath) {
    std::error_code error;
    return Core::Os::OpenEntryFolder(stagedPath, Core::Os::FolderRule::AsNamed, error);
}

const char* SignatureLineFlag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view PackageSignatureStatusName(std::uint32_t status) {
    // Any number past the table, 14 or more, is named crypto-initialization-failed instead of
    // being read out of range.
    if (status >= kSignatureStatusTexts.size()) {
        return kSignatureStatusTexts[static_cast<std::uint32_t>(PackageSignatureStatus::CryptoInitializationFailed)]
            .word;
    }
    return kSignatureStatusTexts[status].word;
}

void ReportTrustFailure(PackageSignatureVerificationResult& result) {
    // Marks the result as a security event before logging, so the metadata and the summary carry
    // the flag.
    result.securityEvent = true;
    Core::LogError(Core::LogCategory::Security, "Launcher package trust verification failed: " +
                                                    std::string(PackageSignatureStatusName(result.status)) + ".");
}

void QuarantineSignatureFailureAt(PackageSignatureVerificationResult& result, const StagedEntry& staged) {
    // An empty path from MoveToQuarantine means the move failed; the status becomes
    // QuarantineFailed while the security event stays set.
    result.quarantinePath = MoveToQuarantine(staged, kSignatureFailureSuffix);
    if (result.quarantinePath.empty()) {
        SetSignatureStatus(result, PackageSignatureStatus::QuarantineFailed);
    }
}

void QuarantineSignatureFailure(PackageSignatureVerificationResult& result, const std::filesystem::path& stagedPath) {
    const Core::Os::EntryBelow held = StagedFolder(stagedPath);
    // The folder is held open only for this call.
    QuarantineSignatureFailureAt(result, {held.folder.get(), held.name, stagedPath});
}

ManifestBytes ReadManifestBytes(int fd, std::string name, std::string& text) {
    // Cleared first, so a missing or failed read never leaves earlier text in the caller's string.
    text.clear();
    // A negative descriptor stands for a manifest that could not be opened, and is reported as
    // missing.
    if (fd < 0) {
        return ManifestBytes{{}, std::move(name), PackageSignatureStatus::ManifestFileMissing};
    }
    // The read is capped at kMaxManifestBytes (64 × 1024 × 1024 = 67,108,864 bytes); any outcome
    // other than Read becomes ManifestReadFailed.
    const bool read = Core::Os::ReadOpenFile(fd, kMaxManifestBytes, text) == Core::Os::FileReadOutcome::Read;
    return ManifestBytes{text, std::move(name),
                         read ? PackageSignatureStatus::Verified : PackageSignatureStatus::ManifestReadFailed};
}

PackageSignatureVerificationResult VerifyPackageSignaturesAt(const StagedEntry& staged,
                                                             std::string_view packageSignatureHex,
                                                             const ManifestBytes& manifest,
                                                             std::string_view manifestSignatureHex, bool hashVerified,
                                                             const PackageSignatureVerificationOptions& options) {
    // Hands over bytes read earlier together with the status recorded for them, so the chain
    // treats them as a reader that has already run.
    const ManifestReader given = [&](std::string_view& bytes) {
        bytes = manifest.bytes;
        return manifest.unread;
    };
    return RunSignatureGate(staged, packageSignatureHex, manifest.name, given, manifestSignatureHex, hashVerified,
                            options);
}

PackageSignatureVerificationResult VerifyPackageSignatures(const std::filesystem::path& stagedPath,
                                                           std::string_view packageSignatureHex,
                                                           const ManifestBytes& manifest,
                                                           std::string_view manifestSignatureHex, bool hashVerified,
                                                           const PackageSignatureVerificationOptions& options) {
    // The folder descriptor is held for the whole gate, so the checks, digest, quarantine and
    // metadata all work below the same open folder.
    const Core::Os::EntryBelow held = StagedFolder(stagedPath);
    return VerifyPackageSignaturesAt({held.folder.get(), held.name, stagedPath}, packageSignatureHex, manifest,
                                     manifestSignatureHex, hashVerified, options);
}

PackageSignatureVerificationResult VerifyPackageSignatures(const std::filesystem::path& stagedPath,
                                                           std::string_view packageSignatureHex,
                                                           const std::filesystem::path& manifestPath,
                                                           std::string_view manifestSignatureHex, bool hashVerified,
                                                           const PackageSignatureVerificationOptions& options) {
    // The manifest file is read whole when the chain reaches it; the gate
    // then checks those bytes.
    std::string text;
    const ManifestReader readFile = [&](std::string_view& bytes) {
        // Runs only when the chain reaches the manifest; `text` lives in the enclosing call, so
        // the view set here stays valid while the gate uses it.
        const Core::FileReadOutcome read = Core::ReadRegularFile(manifestPath, kMaxManifestBytes, text);
        bytes = text;
        if (read == Core::FileReadOutcome::Read) {
            return PackageSignatureStatus::Verified;
        }
        // A failed read is classified by a fresh look at the path: a file that is still regular
        // means a read failure, anything else means missing.
        const bool regular = Core::Os::IsRegularFileAt(AT_FDCWD, manifestPath.string(), true);
        return regular ? PackageSignatureStatus::ManifestReadFailed : PackageSignatureStatus::ManifestFileMissing;
    };
    const Core::Os::EntryBelow held = StagedFolder(stagedPath);
    return RunSignatureGate({held.folder.get(), held.name, stagedPath}, packageSignatureHex, manifestPath.string(),
                            readFile, manifestSignatureHex, hashVerified, options);
}

bool WriteSignatureVerificationMetadata(const PackageSignatureVerificationResult& result,
                                        const std::filesystem::path& metadataPath) {
    // No staging folder is given, so the metadata file is read by its path alone.
    nlohmann::json object = ReadStagingMetadata({}, metadataPath);
    MergeSignatureKeys(result, object);
    // The write helper's true return marks a failure, so it is negated to give true on success.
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
    // An empty fingerprint prints as "none", as when the chain stopped before the key parsed.
    line += result.publicKeyFingerprint.empty() ? "none" : result.publicKeyFingerprint;
    line += ").";
    // A pass ends "…key-fingerprint=<fp>). Package signature verification validated"; any other
    // result ends at ").".
    if (result.signatureVerified) {
        line += ' ';
        line += kSignatureValidationToken;
    }
    return line;
}

}  // namespace Gloamvale::Trust
