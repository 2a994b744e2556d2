/*
 * Implements the updater's three commands. Each one checks its required options and parses the
 * shared wait options (target PID, lock file, timeout, poll) into a release request through
 * ParseTargetReleaseOptions. It then fills the operation's request with absolute paths and hex
 * strings, calls one Handoff operation and prints its summary. A refused check prints one line and
 * returns 1 before the operation is called.
 */
#include "apps/updater/updater_commands.h"

#include <iostream>
#include <optional>
#include <string>

#include "apps/updater/release_options.h"
#include "core/arguments.h"
#include "core/install_folder_names.h"
#include "handoff/command_line_paths.h"
#include "handoff/self_update_apply.h"
#include "handoff/updater_apply.h"
#include "trust/trust_key.h"
#include "update/number_parsing.h"
#include "update/product_paths.h"
#include "update/signed_package_options.h"

namespace Gloamvale::Updater {
namespace {

// Shared by the dry run and the apply; the self-update prints its own wording, which also names
// the target build.
constexpr std::string_view kBadWaitNumbers = "PID, timeout, and polling values must be non-negative integers.";

void PrintApplyUsage() {
    std::cout << "apply-update usage: --apply-update"
              << " --staged-file <verified.vdp> --sha256 <64-hex>"
              << " --package-signature <128-hex>"
              << " --manifest-file <signed-manifest.json>"
              << " --manifest-signature <128-hex>"
              << " [--target-pid <pid>] [--lock-file <path>]"
              << " [--install-state-file <path>] [--rollback-root <path>]"
              << " [--active-relative <Packages/client.vdp>]"
              << " [--target-game-build <number>]"
              << " [--target-launcher-build <number>]"
              << " [--public-key <64-hex>]\n";
}

// Prints three lines: the summary, the release status with its poll count, and the operation's
// message. Success maps to exit code 0, anything else to 1.
int PrintApplyResult(const Handoff::UpdaterApplyResult& result) {
    std::cout << Handoff::FormatUpdaterApplySummary(result) << '\n'
              << "release-status=" << Handoff::TargetReleaseStatusName(result.release.status)
              << " polls=" << result.release.polls << '\n'
              << result.message << '\n';
    return result.success ? 0 : 1;
}

// The option made absolute, else the default.
std::filesystem::path PathOption(std::string_view value, const std::filesystem::path& fallback) {
    // An empty value counts as absent, so an option given with no text still gets the default.
    return value.empty() ? fallback : Handoff::AbsoluteCommandLinePath(value);
}

}  // namespace

int RunApplyDryRun(int argc, const char* const* argv) {
    // Every field not on the command line keeps the request's own default. No package options are
    // read, so nothing is verified or applied.
    Handoff::TargetReleaseRequest request;
    if (!ParseTargetReleaseOptions(argc, argv, request)) {
        std::cout << kBadWaitNumbers << '\n';
        return 1;
    }
    return PrintApplyResult(Handoff::DryRunUpdaterApply(request));
}

int RunApplyUpdate(int argc, const char* const* argv) {
    // Read first, so a missing or empty required package option prints the usage even when the
    // wait numbers are also bad.
    const std::optional<Update::SignedPackageOptions> package = Update::ReadSignedPackageOptions(argc, argv);
    if (!package) {
        PrintApplyUsage();
        return 1;
    }
    // The default state file and rollback folder come from the local product folder and are used
    // only when their options are absent.
    const Update::LocalProductPaths paths = Update::GetLocalProductPaths();

    Handoff::UpdaterApplyRequest request;
    if (!ParseTargetReleaseOptions(argc, argv, request.release)) {
        std::cout << kBadWaitNumbers << '\n';
        return 1;
    }
    request.stagedFile = Handoff::AbsoluteCommandLinePath(package->stagedFile);
    request.sha256 = std::string(package->sha256);
    request.packageSignatureHex = std::string(package->packageSignature);
    request.manifestFile = Handoff::AbsoluteCommandLinePath(package->manifestFile);
    request.manifestSignatureHex = std::string(package->manifestSignature);
    // Copied as given and empty when the option is absent; unlike the self-update, no embedded key
    // is filled in here.
    request.publicKeyHex = std::string(Core::GetOptionValue(argc, argv, "--public-key"));
    request.installStateFile = PathOption(Core::GetOptionValue(argc, argv, "--install-state-file"), paths.stateFile);
    request.rollbackRoot = PathOption(Core::GetOptionValue(argc, argv, "--rollback-root"), paths.rollbackDir);
    const std::string_view activeRelative = Core::GetOptionValue(argc, argv, "--active-relative");
    // With no option, the active package is the game package path from the install folder names.
    request.activeRelativePath =
        std::filesystem::path(activeRelative.empty() ? Core::InstallFolderNames::kGamePackage : activeRelative);

    const std::string_view launcherBuild = Core::GetOptionValue(argc, argv, "--target-launcher-build");
    const std::string_view gameBuild = Core::GetOptionValue(argc, argv, "--target-game-build");
    // A build is parsed only when given, so an absent one keeps the request's default. The
    // launcher build is checked first, and a failure there skips the game build. Per the program
    // tests, -1 and 2147483648 both fail here.
    if ((!launcherBuild.empty() && !Update::ParseNonNegativeInt32(launcherBuild, request.targetLauncherBuild)) ||
        (!gameBuild.empty() && !Update::ParseNonNegativeInt32(gameBuild, request.targetGameBuild))) {
        std::cout << "Target build values must be non-negative integers.\n";
        return 1;
    }
    return PrintApplyResult(Handoff::RunUpdaterApply(request));
}

}  // namespace Gloamvale::Updater

namespace Gloamvale::Updater {

int RunApplyLauncherSelfUpdate(int argc, const char* const* argv) {
    // Every check below treats an empty value as the option being absent.
    const auto option = [&](std::string_view name) { return Core::GetOptionValue(argc, argv, name); };
    // All eleven options must have text; the first empty one prints the single usage line.
    for (const char* required :
         {"--active-launcher", "--active-launcher-signature", "--staged-launcher", "--sha256",
          "--staged-launcher-signature", "--manifest-file", "--manifest-signature", "--rollback-launcher",
          "--restart-proof", "--result-file", "--target-launcher-build"}) {
        if (option(required).empty()) {
            std::cout << "apply-launcher-self-update requires active/staged launcher paths,"
                      << " active/staged signatures, SHA-256, signed manifest, rollback path,"
                      << " restart proof, result file, and target build.\n";
            return 1;
        }
    }
    Handoff::SelfUpdateApplyRequest request;
    // The wait numbers and the target build share one message; the build is parsed only after the
    // wait options pass.
    if (!ParseTargetReleaseOptions(argc, argv, request.release) ||
        !Update::ParseNonNegativeInt32(option("--target-launcher-build"), request.targetLauncherBuild)) {
        std::cout << "PID, timeout, polling, and target build values must be non-negative integers.\n";
        return 1;
    }
    request.activeLauncher = Handoff::AbsoluteCommandLinePath(option("--active-launcher"));
    request.activeLauncherSignatureHex = std::string(option("--active-launcher-signature"));
    request.stagedLauncher = Handoff::AbsoluteCommandLinePath(option("--staged-launcher"));
    request.stagedSha256 = std::string(option("--sha256"));
    request.stagedLauncherSignatureHex = std::string(option("--staged-launcher-signature"));
    request.manifestFile = Handoff::AbsoluteCommandLinePath(option("--manifest-file"));
    request.manifestSignatureHex = std::string(option("--manifest-signature"));
    request.rollbackLauncher = Handoff::AbsoluteCommandLinePath(option("--rollback-launcher"));
    request.restartProof = Handoff::AbsoluteCommandLinePath(option("--restart-proof"));
    request.resultFile = Handoff::AbsoluteCommandLinePath(option("--result-file"));
    const std::string_view publicKey = option("--public-key");
    // With no --public-key, the embedded trust key is used.
    request.publicKeyHex = std::string(publicKey.empty() ? Trust::EmbeddedPublicTrustKey : publicKey);
    // The restart proof is waited for with the same timeout and poll interval as the release.
    request.proofTimeoutMs = request.release.timeoutMs;
    request.proofPollMs = request.release.pollMs;
    // The new launcher is started for the player unless --skip-final-launch appears.
    request.launchFinalGui = !Core::HasArgument(argc, argv, "--skip-final-launch");

    const Handoff::SelfUpdateApplyResult result = ApplyLauncherSelfUpdate(request, {}, {}, {});
    std::cout << Handoff::FormatSelfUpdateApplySummary(result) << '\n' << result.message << '\n';
    return result.success ? 0 : 1;
}

}  // namespace Gloamvale::Updater
