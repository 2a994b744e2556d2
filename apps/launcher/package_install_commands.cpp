#include "apps/launcher/package_install_commands.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/arguments.h"
#include "handoff/listed_package.h"
#include "trust/activation_paths.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/signature_gate.h"
#include "trust/trust_key.h"
#include "update/install_state.h"
#include "update/number_parsing.h"
#include "update/product_paths.h"
#include "update/signed_package_options.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultActiveRelative = "Packages/gloamvale_client.vdp";

// The option's path, or the default when the option is absent, made absolute
// against the current folder.
fs::path AbsoluteOption(std::string_view value, const fs::path& fallback) {
    const fs::path path = value.empty() ? fallback : fs::path(value);
    std::error_code error;
    const fs::path absolute = NormalizeAbsolutePath(path, error);
    return error ? path : absolute;
}

void PrintInstallUsage() {
    std::cout << "package-install usage: --package-install"
              << " --staged-file <verified.vdp> --sha256 <64-hex>"
              << " --package-signature <128-hex>"
              << " --manifest-file <signed-manifest.json>"
              << " --manifest-signature <128-hex>"
              << " [--install-state-file <path>]"
              << " [--active-relative <Packages/client.vdp>]"
              << " [--rollback-root <path>]"
              << " [--target-game-build <number>]"
              << " [--target-launcher-build <number>]"
              << " [--public-key <64-hex>]\n"
              << "No complete signed package transaction was supplied; active install is unchanged.\n"
              << "Atomic package install validated\n";
}

}  // namespace

int RunPackageInstall(int argc, const char* const* argv) {
    const std::optional<SignedPackageOptions> package = ReadSignedPackageOptions(argc, argv);
    if (!package) {
        PrintInstallUsage();
        return 0;
    }
    const auto [stagedFile, sha256, packageSignature, manifestFile, manifestSignature] = *package;

    const LocalProductPaths paths = GetLocalProductPaths();
    const std::string_view stateOption = Core::GetOptionValue(argc, argv, "--install-state-file");
    const fs::path statePath = stateOption.empty() ? paths.stateFile : fs::path(stateOption);

    // This command never creates an install state.
    const LocalInstallStateResult loaded = LoadLocalInstallState(statePath);
    if (!loaded.ok) {
        std::cout << FormatLocalInstallStateSummary(loaded) << '\n';
        return 1;
    }

    PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = false;
    hashOptions.writeMetadata = true;
    // One read of the package serves both gates.
    FileDigests packageDigests;
    const PackageHashVerificationResult hash =
        VerifyStagedPackageHash(fs::path(stagedFile), sha256, hashOptions, &packageDigests);
    std::cout << FormatPackageHashSummary(hash) << '\n';
    if (!hash.hashVerified) {
        return 1;
    }

    PackageSignatureVerificationOptions signatureOptions;
    const std::string_view publicKey = Core::GetOptionValue(argc, argv, "--public-key");
    signatureOptions.publicKeyHex = std::string(publicKey.empty() ? EmbeddedPublicTrustKey : publicKey);
    signatureOptions.quarantineOnFailure = false;
    signatureOptions.writeMetadata = true;
    signatureOptions.packageDigests = &packageDigests;
    const PackageSignatureVerificationResult signature = VerifyPackageSignatures(
        fs::path(stagedFile), packageSignature, fs::path(manifestFile), manifestSignature, true, signatureOptions);
    std::cout << FormatPackageSignatureSummary(signature) << '\n';
    if (!signature.signatureVerified) {
        return 1;
    }

    LocalInstallState next = loaded.state;
    const std::string_view gameBuild = Core::GetOptionValue(argc, argv, "--target-game-build");
    const std::string_view launcherBuild = Core::GetOptionValue(argc, argv, "--target-launcher-build");
    if ((!gameBuild.empty() && !ParseNonNegativeInt32(gameBuild, next.installedGameBuild)) ||
        (!launcherBuild.empty() && !ParseNonNegativeInt32(launcherBuild, next.installedLauncherBuild))) {
        std::cout << "Target build values must be non-negative integers.\n";
        return 1;
    }

    // A verified manifest signature proves the manifest, not that it names
    // this package: without this check any signed package (an older build, a
    // launcher, another platform's) could be installed as any build.
    const ListedPackage listed = FindListedPackage(fs::path(manifestFile), signature.verifiedManifestSha256,
                                                   ListedArtifact::Game, hash.observedSha256, packageSignature);
    if (!listed.found) {
        std::cout << listed.refusal << '\n';
        return 1;
    }
    if (!gameBuild.empty() && next.installedGameBuild != listed.build) {
        std::cout << kTargetBuildDiffers << '\n';
        return 1;
    }
    if (listed.build < loaded.state.installedGameBuild && !listed.rollbackAllowed) {
        std::cout << kRollbackNotAllowed << '\n';
        return 1;
    }
    next.installedGameBuild = listed.build;

    const std::string_view activeRelative = Core::GetOptionValue(argc, argv, "--active-relative");
    PackageActivationRequest request;
    request.stagedPackagePath = fs::path(stagedFile);
    request.installRoot = fs::path(loaded.state.installRoot);
    request.activeRelativePath = fs::path(activeRelative.empty() ? kDefaultActiveRelative : activeRelative);
    request.installStatePath = statePath;
    request.rollbackRoot = AbsoluteOption(Core::GetOptionValue(argc, argv, "--rollback-root"), paths.rollbackDir);
    request.completeStaging = true;
    request.hashResult = hash;
    request.signatureResult = signature;
    request.nextInstallState = next;

    const PackageActivationResult result = ActivateVerifiedPackage(request);
    std::cout << FormatActivationSummary(result) << '\n';
    std::cout << "active-path=" << result.activePath << '\n';
    std::cout << "rollback-snapshot=" << result.rollbackSnapshotPath << '\n';
    return result.activated ? 0 : 1;
}

int RunRollbackSmoke(int argc, const char* const* argv) {
    const LocalProductPaths paths = GetLocalProductPaths();
    const std::string_view activeRelative = Core::GetOptionValue(argc, argv, "--active-relative");

    RollbackRecoveryRequest request;
    request.installStatePath =
        AbsoluteOption(Core::GetOptionValue(argc, argv, "--install-state-file"), paths.stateFile);
    request.rollbackRoot = AbsoluteOption(Core::GetOptionValue(argc, argv, "--rollback-root"), paths.rollbackDir);
    request.stagingRoot = AbsoluteOption(Core::GetOptionValue(argc, argv, "--staging-root"), paths.stagingDir);
    request.activeRelativePath = fs::path(activeRelative.empty() ? kDefaultActiveRelative : activeRelative);

    const RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);
    std::cout << FormatRollbackRecoverySummary(result) << '\n';
    std::cout << "active-path=" << result.activePath << '\n';
    std::cout << "rollback-snapshot=" << result.restoredSnapshotPath << '\n';
    std::cout << result.message << '\n';
    return result.succeeded ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
