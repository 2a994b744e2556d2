/*
 * Runs the hash gate or the signature gate by itself from launcher options and reports the gate's
 * summary on standard output. Each command reads its options and prints usage with exit code 0
 * when a required one is empty. It then opens every named file through OpenNamedFiles, whose
 * non-empty reply is printed as the refusal with exit code 1. Only after that does it call the
 * gate with quarantine and metadata writing turned on. It prints the summary, the metadata path
 * and, when a file was moved, the quarantine path, and returns 0 only when the gate reports
 * success.
 */
#include "apps/launcher/package_verify_commands.h"

#include <iostream>
#include <string>
#include <string_view>

#include "core/arguments.h"
#include "core/os/named_file.h"
#include "trust/hash_gate.h"
#include "trust/signature_gate.h"
#include "trust/trust_key.h"

namespace Gloamvale::Launcher {

int RunPackageVerifyHash(int argc, const char* const* argv) {
    const std::string_view stagedFile = Core::GetOptionValue(argc, argv, "--staged-file");
    const std::string_view sha256 = Core::GetOptionValue(argc, argv, "--sha256");
    // GetOptionValue reads empty both for an absent option and for one given last with no value,
    // as the tests show; either way this is the usage path.
    if (stagedFile.empty() || sha256.empty()) {
        std::cout << "package-verify-hash usage: --package-verify-hash --staged-file <path> --sha256 <64-hex>\n"
                  << "No staged package was supplied; the live dev manifest currently has no package.\n";
        // Missing input returns 0, not 1: the usage text is the expected answer when no staged
        // package was supplied.
        return 0;
    }

    // The file is judged before it is read, quarantined or written beside.
    std::vector<Core::Os::NamedFile> named;
    // The refusal check comes first, so a link or another account's file is never hashed,
    // quarantined or given a metadata file beside it.
    if (const std::string refusal =
            Core::Os::OpenNamedFiles("Package hash", {{std::filesystem::path(stagedFile), "staged package"}}, named);
        !refusal.empty()) {
        std::cout << refusal << '\n';
        return 1;
    }
    Trust::PackageHashVerificationOptions options;
    options.quarantineOnMismatch = true;
    options.writeMetadata = true;
    const Trust::PackageHashVerificationResult result =
        VerifyStagedPackageHash(std::filesystem::path(stagedFile), sha256, options);

    std::cout << Trust::FormatPackageHashSummary(result) << '\n';
    std::cout << "metadata-path=" << result.metadataPath << '\n';
    if (!result.quarantinePath.empty()) {
        std::cout << "quarantine-path=" << result.quarantinePath << '\n';
    }
    // The exit code follows hashVerified alone.
    return result.hashVerified ? 0 : 1;
}

int RunPackageVerifySignature(int argc, const char* const* argv) {
    const std::string_view stagedFile = Core::GetOptionValue(argc, argv, "--staged-file");
    const std::string_view packageSignature = Core::GetOptionValue(argc, argv, "--package-signature");
    const std::string_view manifestFile = Core::GetOptionValue(argc, argv, "--manifest-file");
    const std::string_view manifestSignature = Core::GetOptionValue(argc, argv, "--manifest-signature");
    // --hash-verified is not among these required inputs; without it the gate itself refuses with
    // hash-not-verified and quarantines the package.
    if (stagedFile.empty() || packageSignature.empty() || manifestFile.empty() || manifestSignature.empty()) {
        std::cout << "package-verify-signature usage: --package-verify-signature"
                  << " --staged-file <path> --package-signature <128-hex>"
                  << " --manifest-file <path> --manifest-signature <128-hex>"
                  << " --hash-verified [--public-key <64-hex>]\n"
                  << "Embedded public key fingerprint: " << Trust::EmbeddedPublicTrustKeyFingerprint << '\n'
                  << "No signed package was supplied; the live dev manifest currently has no package.\n";
        return 0;
    }

    std::vector<Core::Os::NamedFile> named;
    // The package is listed before the manifest, so named.back() below is the manifest's
    // descriptor; reordering this list would hand ReadManifestBytes the package instead.
    if (const std::string refusal = Core::Os::OpenNamedFiles("Package signatures",
                                                             {{std::filesystem::path(stagedFile), "staged package"},
                                                              {std::filesystem::path(manifestFile), "manifest file"}},
                                                             named);
        !refusal.empty()) {
        std::cout << refusal << '\n';
        return 1;
    }
    Trust::PackageSignatureVerificationOptions options;
    const std::string_view publicKey = Core::GetOptionValue(argc, argv, "--public-key");
    // An empty --public-key, including one given last with no value, falls back to the embedded
    // key, so a signature by any other key then fails.
    options.publicKeyHex = std::string(publicKey.empty() ? Trust::EmbeddedPublicTrustKey : publicKey);
    options.quarantineOnFailure = true;
    options.writeMetadata = true;
    // The operator states that the hash gate passed; this command hashes nothing.
    const bool hashVerified = Core::HasArgument(argc, argv, "--hash-verified");

    // The manifest checked is the file judged above, read from its descriptor.
    std::string manifestText;
    // The manifest bytes are read through the descriptor of the file judged above; manifestText is
    // declared in this scope, so it lives through the whole call.
    const Trust::PackageSignatureVerificationResult result = VerifyPackageSignatures(
        std::filesystem::path(stagedFile), packageSignature,
        Trust::ReadManifestBytes(named.back().fd.get(), std::string(manifestFile), manifestText), manifestSignature,
        hashVerified, options);

    std::cout << Trust::FormatPackageSignatureSummary(result) << '\n';
    std::cout << "metadata-path=" << result.metadataPath << '\n';
    if (!result.quarantinePath.empty()) {
        std::cout << "quarantine-path=" << result.quarantinePath << '\n';
    }
    // As with the hash command, only the gate's verdict sets the exit code.
    return result.signatureVerified ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
