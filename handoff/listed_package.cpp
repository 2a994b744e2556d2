#include "handoff/listed_package.h"

#include <array>
#include <span>

#include "core/build_identity.h"
#include "core/file_text.h"
#include "trust/hex_text.h"
#include "trust/sha256_digest.h"
#include "update/installed_build.h"
#include "update/manifest.h"
#include "update/number_parsing.h"
#include "update/update_decision.h"

namespace Gloamvale::Launcher {
namespace {

// Larger than any manifest the parser accepts.
constexpr std::uint64_t kMaxManifestBytes = 8 * 1024 * 1024;

bool IsArtifact(ListedArtifact artifact, std::string_view type) {
    return artifact == ListedArtifact::Game ? IsGameArtifactType(type) : type == "launcher";
}

}  // namespace

ListedPackage FindListedPackage(const std::filesystem::path& manifestPath, std::string_view verifiedManifestSha256,
                                ListedArtifact artifact, std::string_view sha256, std::string_view packageSignature) {
    ListedPackage listed;
    std::string text;
    const bool read = Core::ReadRegularFile(manifestPath, kMaxManifestBytes, text) == Core::FileReadOutcome::Read;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!read || EncodeLowerHex(Sha256OfBytes(std::span<const std::uint8_t>(bytes, text.size()))) !=
                     verifiedManifestSha256) {
        listed.refusal = std::string(kManifestUnreadable);
        return listed;
    }
    const ManifestParseResult parsed = ParseManifest(text, StandardManifestParseOptions());
    if (!parsed.ok) {
        listed.refusal = FormatManifestParseSummary(parsed);
        return listed;
    }

    listed.refusal = std::string(kPackageNotListed);
    std::array<std::uint8_t, 32> digest{};
    std::array<std::uint8_t, 64> signature{};
    if (!ParseHexDigest(sha256, digest) ||
        (!packageSignature.empty() && !ParseSignatureHex(packageSignature, signature))) {
        return listed;
    }
    for (const ManifestPackage& entry : parsed.document.packages) {
        std::array<std::uint8_t, 32> entryDigest{};
        std::array<std::uint8_t, 64> entrySignature{};
        std::int32_t build = 0;
        if (IsArtifact(artifact, entry.artifactType) && entry.platform == CurrentPlatformName() &&
            entry.configuration == Core::kBuildIdentity.config && entry.channel == Core::kBuildIdentity.channel &&
            ParseHexDigest(entry.sha256, entryDigest) && entryDigest == digest &&
            (packageSignature.empty() ||
             (ParseSignatureHex(entry.signature, entrySignature) && entrySignature == signature)) &&
            ParseNonNegativeInt32(entry.buildNumber, build)) {
            return ListedPackage{true, build, parsed.document.rollback.rollbackAllowed, {}};
        }
    }
    return listed;
}

}  // namespace Gloamvale::Launcher
