#include "apps/launcher/package_install_commands.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "core/arguments.h"
#include "trust/activation_paths.h"
#include "trust/hash_gate.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/signature_gate.h"
#include "trust/trust_key.h"
#include "update/install_state.h"
#include "update/number_parsing.h"
#include "update/product_paths.h"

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
    const std::string_view stagedFile = Core::GetOptionValue(argc, argv, "--staged-file");
    const std::string_view sha256 = Core::GetOptionValue(argc, argv, "--sha256");
    const std::string_view packageSignature = Core::GetOptionValue(argc, argv, "--package-signature");
    const std::string_view manifestFile = Core::GetOptionValue(argc, argv, "--manifest-file");
    const std::string_view manifestSignature = Core::GetOptionValue(argc, argv, "--manifest-signature");
    if (stagedFile.empty() || sha256.empty() || packageSignature.empty() || manifestFile.empty() ||
        manifestSignature.empty()) {
        PrintInstallUsage();
        return 0;
    }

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
    const PackageHashVerificationResult hash = VerifyStagedPackageHash(fs::path(stagedFile), sha256, hashOptions);
    std::cout << FormatPackageHashSummary(hash) << '\n';
    if (!hash.hashVerified) {
        return 1;
    }

    PackageSignatureVerificationOptions signatureOptions;
    const std::string_view publicKey = Core::GetOptionValue(argc, argv, "--public-key");
    signatureOptions.publicKeyHex = std::string(publicKey.empty() ? EmbeddedPublicTrustKey : publicKey);
    signatureOptions.quarantineOnFailure = false;
    signatureOptions.writeMetadata = true;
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
