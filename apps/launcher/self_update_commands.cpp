/*
 * Runs the launcher's command-line self-update steps. Each step prints a report to standard output
 * and returns 0 on success or 1 otherwise. RunLauncherUpdate reports the shared launcher update
 * check and maps its status to an exit code. RunSelfUpdate checks the required options and fills a
 * handoff request. Its paths and signatures come from options or are derived from the running
 * launcher's folder, and it adds this process's id and wait limits. RunSelfUpdateRestarted runs in
 * the swapped launcher and writes a restart proof that compares the expected and running build
 * numbers.
 */
#include "apps/launcher/self_update_commands.h"

#include <iostream>
#include <string>

#include "core/arguments.h"
#include "core/build_identity.h"
#include "core/install_folder_names.h"
#include "core/program_names.h"
#include "handoff/command_line_paths.h"
#include "handoff/launcher_update_check.h"
#include "handoff/restart_proof.h"
#include "handoff/self_update_handoff.h"
#include "trust/trust_key.h"
#include "update/number_parsing.h"

namespace Gloamvale::Launcher {
namespace {

namespace fs = std::filesystem;
namespace Names = Core::InstallFolderNames;

// Spells a bool as true/false for the key=value report lines printed by RunLauncherUpdate.
const char* Flag(bool value) { return value ? "true" : "false"; }

void PrintSelfUpdateUsage() {
    // The four unbracketed options are the ones RunSelfUpdate rejects when absent; every bracketed
    // one has a derived default there.
    std::cout << "self-update usage: --self-update"
              << " --staged-launcher <signed-executable>"
              << " --sha256 <64-hex>"
              << " --manifest-file <signed-manifest>"
              << " --target-launcher-build <number>"
              << " [--updater-file <path>]"
              << " [--active-launcher-signature <128-hex>]"
              << " [--staged-launcher-signature <128-hex>]"
              << " [--manifest-signature <128-hex>]"
              << " [--updater-signature <128-hex>]"
              << " [--rollback-launcher <path>]"
              << " [--restart-proof <path>]"
              << " [--result-file <path>]"
              << " [--public-key <64-hex>]"
              << " [--skip-final-launch]\n";
}

// The option made absolute, else the default.
fs::path PathOption(std::string_view value, const fs::path& fallback) {
    return value.empty() ? fallback : Handoff::AbsoluteCommandLinePath(value);
}

}  // namespace

int RunLauncherUpdate() {
    // Fetching, comparing, downloading and starting the handoff all happen inside the check; this
    // function only prints the flags and message it returns.
    const Handoff::LauncherUpdateCheckResult result = Handoff::RunLauncherUpdateCheck();
    std::cout << "decision=" << result.decision << " installed-launcher=" << result.installedLauncherBuild
              << " target-launcher=" << result.targetLauncherBuild << '\n'
              << "manifest-fetched=" << Flag(result.manifestFetched) << " update-detected="
              << Flag(result.updateDetected) << " downloaded=" << Flag(result.downloaded)
              << " handoff-started=" << Flag(result.handoffStarted) << '\n'
              << result.message << '\n';
    // Only NoUpdate and HandedOff map to exit code 0; any other status falls through the default
    // to 1.
    switch (result.status) {
        case Handoff::LauncherUpdateCheckStatus::NoUpdate:
            std::cout << "No launcher update needed.\n";
            return 0;
        case Handoff::LauncherUpdateCheckStatus::HandedOff:
            std::cout << "Launcher update handed off to the updater; this process will now exit.\n";
            return 0;
        default:
            return 1;
    }
}

int RunSelfUpdate(int argc, const char* const* argv) {
    const fs::path launcher = Handoff::ExecutablePathFromArgv(argc, argv);
    const std::string_view stagedOption = Core::GetOptionValue(argc, argv, "--staged-launcher");
    const std::string_view sha256 = Core::GetOptionValue(argc, argv, "--sha256");
    const std::string_view manifestOption = Core::GetOptionValue(argc, argv, "--manifest-file");
    // -1 is only a placeholder; the value is used only after the parse below has succeeded.
    std::int32_t targetBuild = -1;
    // The launcher path, staged file, manifest and hash must all be non-empty and the target build
    // must parse as a non-negative 32-bit integer; e.g. --target-launcher-build -3 prints usage
    // and exits 1 before any request is built.
    if (launcher.empty() || stagedOption.empty() || manifestOption.empty() || sha256.empty() ||
        !Update::ParseNonNegativeInt32(Core::GetOptionValue(argc, argv, "--target-launcher-build"), targetBuild)) {
        PrintSelfUpdateUsage();
        return 1;
    }
    // The default updater, rollback copy, restart proof and result file are all placed relative to
    // the running launcher's folder.
    const fs::path executableDir = launcher.parent_path();
    // Captures argc/argv by reference so each optional lookup below stays one short call.
    const auto option = [&](std::string_view name) { return Core::GetOptionValue(argc, argv, name); };

    Handoff::SelfUpdateHandoffRequest request;
    request.updaterExecutable = PathOption(option("--updater-file"), executableDir / Core::ProgramNames::kUpdaterExe);
    request.updaterSignatureHex =
        Handoff::ResolveSignatureHex(option("--updater-signature"), request.updaterExecutable);
    request.activeLauncher = launcher;
    request.activeLauncherSignatureHex = Handoff::ResolveSignatureHex(option("--active-launcher-signature"), launcher);
    // Staged launcher and manifest have no defaults; they passed the emptiness check above.
    request.stagedLauncher = Handoff::AbsoluteCommandLinePath(stagedOption);
    request.stagedSha256 = std::string(sha256);
    request.stagedLauncherSignatureHex =
        Handoff::ResolveSignatureHex(option("--staged-launcher-signature"), request.stagedLauncher);
    request.manifestFile = Handoff::AbsoluteCommandLinePath(manifestOption);
    request.manifestSignatureHex = Handoff::ResolveSignatureHex(option("--manifest-signature"), request.manifestFile);
    request.rollbackLauncher =
        PathOption(option("--rollback-launcher"), executableDir / Names::kRollback / "GloamvaleLauncher.previous.exe");
    request.restartProof = PathOption(option("--restart-proof"), executableDir / Names::kSelfUpdateRestartProof);
    request.resultFile = PathOption(option("--result-file"), executableDir / Names::kSelfUpdateResult);
    const std::string_view publicKey = option("--public-key");
    // Without --public-key the trust key embedded in the build is used.
    request.publicKeyHex = std::string(publicKey.empty() ? Trust::EmbeddedPublicTrustKey : publicKey);
    request.targetLauncherBuild = targetBuild;
    // The handoff is told this process's id, with a 30000 ms limit checked every 100 ms, i.e. at
    // most 300 polling intervals.
    request.targetPid = Handoff::CurrentProcessId();
    request.timeoutMs = 30000;
    request.pollMs = 100;
    // The final launcher window is started unless --skip-final-launch is present.
    request.launchFinalGui = !Core::HasArgument(argc, argv, "--skip-final-launch");

    const Handoff::SelfUpdateHandoffResult result = HandOffLauncherSelfUpdate(request, {});
    // Summary and message are printed whether or not the handoff succeeded; only the exit code
    // differs.
    std::cout << Handoff::FormatSelfUpdateHandoffSummary(result) << '\n' << result.message << '\n';
    return result.success ? 0 : 1;
}

int RunSelfUpdateRestarted(int argc, const char* const* argv) {
    const std::string_view expectedText = Core::GetOptionValue(argc, argv, "--expected-launcher-build");
    const std::string_view proofText = Core::GetOptionValue(argc, argv, "--restart-proof");
    std::int32_t expectedBuild = -1;
    // Both options are required; a missing proof path or a missing or negative expected build
    // exits 1 without writing anything.
    if (proofText.empty() || !Update::ParseNonNegativeInt32(expectedText, expectedBuild)) {
        std::cout << "Restart proof requires a valid expected build and absolute proof path.\n";
        return 1;
    }
    std::int32_t runningBuild = -1;
    // A build identity that does not parse is passed on as -1, which no valid (non-negative)
    // expected build can equal.
    if (!Update::ParseNonNegativeInt32(Core::kBuildIdentity.build, runningBuild)) {
        runningBuild = -1;
    }
    std::string message;
    const bool written =
        Handoff::WriteRestartProof(Handoff::AbsoluteCommandLinePath(proofText), expectedBuild, runningBuild, message);
    std::cout << Core::FormatBuildIdentity(Core::ProgramNames::kLauncherName) << '\n' << message << '\n';
    if (written) {
        // The validation token is printed only after the proof was written, so seeing it on stdout
        // implies success.
        std::cout << Handoff::kSelfUpdateValidationToken << '\n';
    }
    return written ? 0 : 1;
}

}  // namespace Gloamvale::Launcher
