#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// A verified manifest signature proves the manifest, not that it names the
// package at hand: without this binding any signed package (an older build,
// a launcher, another platform's) could be applied as any build. Every
// command that applies a signed package looks its entry up here.
namespace Gloamvale::Handoff {

enum class ListedArtifact {
    Game,      // "client", "game" or "game-package"
    Launcher,  // "launcher"
};

inline constexpr std::string_view kManifestUnreadable =
    "The signed manifest could not be read back as the verified bytes.";
inline constexpr std::string_view kPackageNotListed =
    "The signed manifest does not list this package for this platform, configuration and channel.";
inline constexpr std::string_view kTargetBuildDiffers =
    "The target game build differs from the build the signed manifest lists for this package.";
inline constexpr std::string_view kRollbackNotAllowed =
    "The signed manifest lists a build below the installed one and does not allow a rollback.";

struct ListedPackage {
    bool found = false;
    std::int32_t build = 0;
    bool rollbackAllowed = false;  // the manifest's rollback.rollbackAllowed
    std::string refusal;           // why nothing was found
};

// The manifest's first entry of this artifact kind for this program's
// platform, configuration and channel whose digest is `sha256` and, when
// `packageSignature` is not empty, whose signature is that one. Refused when
// the file's bytes are not the ones whose SHA-256 the signature check
// reported (`verifiedManifestSha256`), do not parse, or list no such entry.
ListedPackage FindListedPackage(const std::filesystem::path& manifestPath, std::string_view verifiedManifestSha256,
                                ListedArtifact artifact, std::string_view sha256, std::string_view packageSignature);

// The same lookup in the very bytes the signature gate verified (handed to it
// as they were read from the judged manifest file): nothing is read again.
ListedPackage FindListedPackage(std::string_view verifiedManifestBytes, ListedArtifact artifact,
                                std::string_view sha256, std::string_view packageSignature);

// The same lookup in a manifest whose detached signature is checked here, over
// the very bytes searched (`publicKeyHex` verifies it): a manifest that does
// not verify lists nothing.
ListedPackage FindSignedListedPackage(const std::filesystem::path& manifestPath, std::string_view manifestSignatureHex,
                                      std::string_view publicKeyHex, ListedArtifact artifact, std::string_view sha256,
                                      std::string_view packageSignature);

}  // namespace Gloamvale::Handoff
