#include "apps/launcher/package_install_commands.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/arguments.h"
#include "core/install_folder_names.h"
#include "core/os/install_owner.h"
#include "core/os/named_file.h"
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

// The option's path, or the default when the option is absent, made absolute
// against the current folder.
fs::path AbsoluteOption(std::string_view value, const fs::path& fallback) {
    const fs::path path = value.empty() ? fallback : fs::path(value);
    std::error_code error;
    const fs::path absolute = Trust::NormalizeAbsolutePath(path, error);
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

// The command line as the install reads it.
struct InstallArguments {
    int argc;
    const char* const* argv;
    Update::SignedPackageOptions package;

    std::string_view Option(std::string_view name) const { return Core::GetOptionValue(argc, argv, name); }
};

// The package as both gates passed it.
struct GatedPackage {
    std::string manifestText;  // the judged manifest file's bytes, as the signature gate checked them
    Trust::PackageHashVerificationResult hash;
    Trust::PackageSignatureVerificationResult signature;
};

// The install state to replace; this command never creates one. Empty when
// there is none to load (and the command has said so).
std::optional<Update::LocalInstallStateResult> LoadInstallState(const fs::path& statePath,
                                                                const Core::Os::NamedFile& state) {
    // Read from the file judged; one that could not be opened is reported
    // as the load finds it (missing, not a file).
    Update::LocalInstallStateResult loaded = state ? Update::ReadLocalInstallState(state.fd.get(), statePath)
                                                   : Update::LoadLocalInstallState(statePath);
    if (!loaded.ok) {
        std::cout << Update::FormatLocalInstallStateSummary(loaded) << '\n';
        return std::nullopt;
    }
    return loaded;
}

// The install root the state names, opened through the walk from "/" before
// anything is written: every folder on the way closed to others, the root
// the caller's. Empty when it is refused or cannot be opened (and the
// command has said so in one line).
Core::Os::UniqueFd OpenStateInstallRoot(const Update::LocalInstallState& state) {
    Core::Os::OpenedInstall opened = Core::Os::OpenInstallRoot(state.installRoot);
    if (!opened.root) {
        std::cout << Core::Os::OpenInstallFailureMessage("Package install", state.installRoot, opened) << '\n';
    }
    return std::move(opened.root);
}

// The staged package's digest, then its signature and the manifest's, each
// gate's summary printed; the manifest is read from the descriptor judged
// (`manifest`). Empty when a gate refused it.
std::optional<GatedPackage> PassGates(const InstallArguments& args, const Core::Os::NamedFile& manifest) {
    const Update::SignedPackageOptions& package = args.package;
    Trust::PackageHashVerificationOptions hashOptions;
    hashOptions.quarantineOnMismatch = false;
    hashOptions.writeMetadata = true;
    // One read of the package serves both gates.
    Trust::FileDigests packageDigests;
    Trust::PackageHashVerificationResult hash =
        VerifyStagedPackageHash(fs::path(package.stagedFile), package.sha256, hashOptions, &packageDigests);
    std::cout << Trust::FormatPackageHashSummary(hash) << '\n';
    if (!hash.hashVerified) {
        return std::nullopt;
    }

    Trust::PackageSignatureVerificationOptions signatureOptions;
    const std::string_view publicKey = args.Option("--public-key");
    signatureOptions.publicKeyHex = std::string(publicKey.empty() ? Trust::EmbeddedPublicTrustKey : publicKey);
    signatureOptions.quarantineOnFailure = false;
    signatureOptions.writeMetadata = true;
    signatureOptions.packageDigests = &packageDigests;
    std::string manifestText;
    Trust::PackageSignatureVerificationResult signature = VerifyPackageSignatures(
        fs::path(package.stagedFile), package.packageSignature,
        Trust::ReadManifestBytes(manifest.fd.get(), std::string(package.manifestFile), manifestText), package.manifestSignature,
        true, signatureOptions);
    std::cout << Trust::FormatPackageSignatureSummary(signature) << '\n';
    if (!signature.signatureVerified) {
        return std::nullopt;
    }
    return GatedPackage{std::move(manifestText), std::move(hash), std::move(signature)};
}

// The install state once the package is in: the builds asked for, checked
// against the build the verified manifest lists this package under. Empty
// when they disagree, or the manifest does not list it (and the command has
// said why).
std::optional<Update::LocalInstallState> NextInstallState(const InstallArguments& args, const Update::LocalInstallState& current,
                                                  const GatedPackage& gated) {
    Update::LocalInstallState next = current;
    const std::string_view gameBuild = args.Option("--target-game-build");
    const std::string_view launcherBuild = args.Option("--target-launcher-build");
    if ((!gameBuild.empty() && !Update::ParseNonNegativeInt32(gameBuild, next.installedGameBuild)) ||
        (!launcherBuild.empty() && !Update::ParseNonNegativeInt32(launcherBuild, next.installedLauncherBuild))) {
        std::cout << "Target build values must be non-negative integers.\n";
        return std::nullopt;
    }

    // A verified manifest signature proves the manifest, not that it names
    // this package: without this check any signed package (an older build, a
    // launcher, another platform's) could be installed as any build.
    const Handoff::ListedPackage listed = Handoff::FindListedPackage(
        gated.manifestText, Handoff::ListedArtifact::Game, gated.hash.observedSha256, args.package.packageSignature);
    if (!listed.found) {
        std::cout << listed.refusal << '\n';
        return std::nullopt;
    }
    if (!gameBuild.empty() && next.installedGameBuild != listed.build) {
        std::cout << Handoff::kTargetBuildDiffers << '\n';
        return std::nullopt;
    }
    if (listed.build < current.installedGameBuild && !listed.rollbackAllowed) {
        std::cout << Handoff::kRollbackNotAllowed << '\n';
        return std::nullopt;
    }
    next.installedGameBuild = listed.build;
    return next;
}

// The activation itself, its summary and paths printed; the exit code.
int ActivatePackage(const InstallArguments& args, const Update::LocalProductPaths& paths, const fs::path& statePath,
                    const Update::LocalInstallState& current, int installRoot, const GatedPackage& gated,
                    Update::LocalInstallState next) {
    const std::string_view activeRelative = args.Option("--active-relative");
    Trust::PackageActivationRequest request;
    request.stagedPackagePath = fs::path(args.package.stagedFile);
    request.installRoot = fs::path(current.installRoot);
    request.installRootFd = installRoot;
    request.activeRelativePath =
        fs::path(activeRelative.empty() ? Core::InstallFolderNames::kGamePackage : activeRelative);
    request.installStatePath = statePath;
    request.rollbackRoot = AbsoluteOption(args.Option("--rollback-root"), paths.rollbackDir);
    request.completeStaging = true;
    request.hashResult = gated.hash;
    request.signatureResult = gated.signature;
    request.nextInstallState = std::move(next);

    const Trust::PackageActivationResult result = Trust::ActivateVerifiedPackage(request);
    std::cout << Trust::FormatActivationSummary(result) << '\n';
    std::cout << "active-path=" << result.activePath << '\n';
    std::cout << "rollback-snapshot=" << result.rollbackSnapshotPath << '\n';
    return result.activated ? 0 : 1;
}

}  // namespace

// Installs a verified package: the files named judged, the install state
// to replace, its install root judged and held, both gates, the state to come, the activation below
// that root. Each step prints what it found; the first
// that refuses ends the command with 1.
int RunPackageInstall(int argc, const char* const* argv) {
    const std::optional<Update::SignedPackageOptions> package = Update::ReadSignedPackageOptions(argc, argv);
    if (!package) {
        PrintInstallUsage();
        return 0;
    }
    const InstallArguments args{argc, argv, *package};
    const Update::LocalProductPaths paths = Update::GetLocalProductPaths();
    const std::string_view stateOption = args.Option("--install-state-file");
    const fs::path statePath = stateOption.empty() ? paths.stateFile : fs::path(stateOption);

    // The files the command line names (the state names the install root
    // that changes) are judged before any of them is read.
    std::vector<Core::Os::NamedFile> named;
    if (const std::string refusal =
            Core::Os::OpenNamedFiles("Package install",
                                     {{statePath, "install state file"},
                                      {fs::path(package->stagedFile), "staged package"},
                                      {fs::path(package->manifestFile), "manifest file"}},
                                     named);
        !refusal.empty()) {
        std::cout << refusal << '\n';
        return 1;
    }
    const std::optional<Update::LocalInstallStateResult> loaded = LoadInstallState(statePath, named.front());
    if (!loaded) {
        return 1;
    }
    const Core::Os::UniqueFd installRoot = OpenStateInstallRoot(loaded->state);
    if (!installRoot) {
        return 1;
    }
    const std::optional<GatedPackage> gated = PassGates(args, named.back());
    if (!gated) {
        return 1;
    }
    std::optional<Update::LocalInstallState> next = NextInstallState(args, loaded->state, *gated);
    if (!next) {
        return 1;
    }
    return ActivatePackage(args, paths, statePath, loaded->state, installRoot.get(), *gated, std::move(*next));
}

int RunRollbackSmoke(int argc, const char* const* argv) {
    const Update::LocalProductPaths paths = Update::GetLocalProductPaths();
    const std::string_view activeRelative = Core::GetOptionValue(argc, argv, "--active-relative");

    Trust::RollbackRecoveryRequest request;
    request.installStatePath =
        AbsoluteOption(Core::GetOptionValue(argc, argv, "--install-state-file"), paths.stateFile);
    request.rollbackRoot = AbsoluteOption(Core::GetOptionValue(argc, argv, "--rollback-root"), paths.rollbackDir);
    request.stagingRoot = AbsoluteOption(Core::GetOptionValue(argc, argv, "--staging-root"), paths.stagingDir);
    request.activeRelativePath =
        fs::path(activeRelative.empty() ? Core::InstallFolderNames::kGamePackage : activeRelative);

    const Trust::RollbackRecoveryResult result = RecoverActivePackageAtStartup(request);
    std::cout << Trust::FormatRollbackRecoverySummary(result) << '\n';
    std::cout << "active-path=" << result.activePath << '\n';
    std::cout << "rollback-snapshot=" << result.restoredSnapshotPath << '\n';
    std::cout << result.message << '\n';
    return result.succeeded ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
