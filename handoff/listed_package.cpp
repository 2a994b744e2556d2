/*
 * Decides whether a package, identified by its SHA-256 digest and optionally its signature, is
 * listed in a manifest, and if so returns its build number and the manifest's rollback permission.
 * The three public entry points differ only in how the manifest bytes are trusted: by recomputing
 * their hash against a verified one, by taking bytes the caller has already verified, or by
 * checking an Ed25519ph signature with a public key. All three then go through FindInManifestText.
 * That function accepts an entry only when it matches this build's platform, configuration and
 * channel.
 */
#include "handoff/listed_package.h"

#include <sodium.h>

#include <array>
#include <span>

#include "core/build_identity.h"
#include "core/file_text.h"
#include "trust/file_signature.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"
#include "update/installed_build.h"
#include "update/manifest.h"
#include "update/number_parsing.h"
#include "update/update_decision.h"

namespace Gloamvale::Handoff {
namespace {

// Larger than any manifest the parser accepts.
constexpr std::uint64_t kMaxManifestBytes = 8 * 1024 * 1024;

// Game accepts every type that IsGameArtifactType accepts; any other value accepts only the exact
// text "launcher".
bool IsArtifact(ListedArtifact artifact, std::string_view type) {
    return artifact == ListedArtifact::Game ? Update::IsGameArtifactType(type) : type == "launcher";
}

// Any read outcome other than Read counts as unreadable, including a file over the size cap.
bool ReadManifest(const std::filesystem::path& path, std::string& text) {
    return Core::ReadRegularFile(path, kMaxManifestBytes, text) == Core::FileReadOutcome::Read;
}

ListedPackage Refused(std::string_view refusal) {
    ListedPackage listed;
    listed.refusal = std::string(refusal);
    return listed;
}

ListedPackage FindInManifestText(std::string_view text, ListedArtifact artifact, std::string_view sha256,
                                 std::string_view packageSignature) {
    ListedPackage listed;
    const Update::ManifestParseResult parsed = Update::ParseManifest(text, Update::StandardManifestParseOptions());
    if (!parsed.ok) {
        listed.refusal = Update::FormatManifestParseSummary(parsed);
        return listed;
    }

    // Set before the digest checks, so a malformed caller digest or signature and the fall-through
    // after the loop all report kPackageNotListed.
    listed.refusal = std::string(kPackageNotListed);
    std::array<std::uint8_t, 32> digest{};
    std::array<std::uint8_t, 64> signature{};
    // An empty packageSignature skips signature matching, so only the digest must agree.
    if (!Trust::ParseHexDigest(sha256, digest) ||
        (!packageSignature.empty() && !Trust::ParseSignatureHex(packageSignature, signature))) {
        return listed;
    }
    for (const Update::ManifestPackage& entry : parsed.document.packages) {
        std::array<std::uint8_t, 32> entryDigest{};
        std::array<std::uint8_t, 64> entrySignature{};
        std::int32_t build = 0;
        // The first entry passing every test wins. An entry with an unparsable build number is
        // skipped, and the loop continues.
        if (IsArtifact(artifact, entry.artifactType) && entry.platform == Update::CurrentPlatformName() &&
            entry.configuration == Core::kBuildIdentity.config && entry.channel == Core::kBuildIdentity.channel &&
            Trust::ParseHexDigest(entry.sha256, entryDigest) && entryDigest == digest &&
            (packageSignature.empty() ||
             (Trust::ParseSignatureHex(entry.signature, entrySignature) && entrySignature == signature)) &&
            Update::ParseNonNegativeInt32(entry.buildNumber, build)) {
            return ListedPackage{true, build, parsed.document.rollback.rollbackAllowed, {}};
        }
    }
    return listed;
}

}  // namespace

ListedPackage FindListedPackage(const std::filesystem::path& manifestPath, std::string_view verifiedManifestSha256,
                                ListedArtifact artifact, std::string_view sha256, std::string_view packageSignature) {
    std::string text;
    if (!ReadManifest(manifestPath, text)) {
        return Refused(kManifestUnreadable);
    }
    // The hash covers exactly the bytes read and is compared as lowercase hex text, so the
    // expected value must be lowercase to match.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (Trust::EncodeLowerHex(Trust::Sha256OfBytes(std::span<const std::uint8_t>(bytes, text.size()))) !=
        verifiedManifestSha256) {
        return Refused(kManifestUnreadable);
    }
    return FindInManifestText(text, artifact, sha256, packageSignature);
}

// No hashing or signature check happens here; the caller vouches for the bytes.
ListedPackage FindListedPackage(std::string_view verifiedManifestBytes, ListedArtifact artifact,
                                std::string_view sha256, std::string_view packageSignature) {
    return FindInManifestText(verifiedManifestBytes, artifact, sha256, packageSignature);
}

ListedPackage FindSignedListedPackage(const std::filesystem::path& manifestPath, std::string_view manifestSignatureHex,
                                      std::string_view publicKeyHex, ListedArtifact artifact, std::string_view sha256,
                                      std::string_view packageSignature) {
    std::string text;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 64> signature{};
    // Any failure in this chain is reported as kManifestUnreadable: library init, reading, key or
    // signature hex, or verification. Verification covers the same bytes that are then parsed.
    if (sodium_init() < 0 || !ReadManifest(manifestPath, text) || !Trust::ParseHexDigest(publicKeyHex, key) ||
        !Trust::ParseSignatureHex(manifestSignatureHex, signature) ||
        Trust::VerifyBytesEd25519ph(text, signature, key).status !=
            static_cast<std::uint32_t>(Trust::FileSignatureStatus::Verified)) {
        return Refused(kManifestUnreadable);
    }
    return FindInManifestText(text, artifact, sha256, packageSignature);
}

}  // namespace Gloamvale::Handoff
