/*
 * Implements the bootstrapper's two launch commands. Each builds a request from command-line
 * options; the program file defaults to the executable of that name beside the bootstrapper. Each
 * then resolves the program's detached signature and stops with a refused result if the signature
 * file was refused; otherwise it hands the request to the verified-launch routine and prints the
 * outcome. Before reading the launcher, the launcher path runs self-update recovery on it. The
 * updater path also parses the launcher PID and target build and requires the lock, staged
 * package, manifest, hash and both signatures.
 */
#include "apps/bootstrapper/bootstrapper_commands.h"

#include <iostream>
#include <optional>
#include <string>

#include "core/arguments.h"
#include "core/logging.h"
#include "core/program_names.h"
#include "handoff/command_line_paths.h"
#include "handoff/self_update_recovery.h"
#include "handoff/updater_handoff.h"
#include "update/number_parsing.h"
#include "update/product_paths.h"

namespace Gloamvale::Bootstrapper {
namespace {

namespace fs = std::filesystem;

// Package path used as the updater request's active relative path when "--active-relative" is
// empty.
constexpr std::string_view kDefaultActiveRelative = "Packages/gloamvale_launcher.vdp";

// The option made absolute, else the default.
fs::path PathOption(std::string_view value, const fs::path& fallback) {
    return value.empty() ? fallback : Handoff::AbsoluteCommandLinePath(value);
}

// A ".sig" the owner rule refused starts nothing: the refusal, as the
// program file's would be. Empty when there is none.
std::optional<Handoff::BootstrapperLaunchResult> SignatureFileRefused(const std::string& refusal) {
    // No refusal text means the signature resolved without one, and the caller goes on to launch.
    if (refusal.empty()) {
        return std::nullopt;
    }
    Core::LogWarning(Core::LogCategory::Security, refusal);
    // Reported with the ProgramFileRefused status and the refusal text as its message, built from
    // an empty request.
    return Handoff::FinishBootstrapperLaunch({}, Handoff::BootstrapperLaunchStatus::ProgramFileRefused, refusal);
}

}  // namespace

int PrintProcessLaunchResult(const Handoff::BootstrapperLaunchResult& result) {
    std::cout << Handoff::FormatBootstrapperLaunchSummary(result) << '\n' << result.message << '\n';
    // Process exit code for both commands: 0 when the launch succeeded, 1 otherwise.
    return result.success ? 0 : 1;
}

int RunLaunchLauncher(int argc, const char* const* argv) {
    const fs::path launcher =
        PathOption(Core::GetOptionValue(argc, argv, "--launcher-file"),
                   Handoff::SiblingExecutablePath(argc, argv, Core::ProgramNames::kLauncherExe));
    Handoff::BootstrapperLaunchRequest request;
    request.kind = Handoff::BootstrapperLaunchKind::Launcher;
    request.executablePath = launcher;
    // The launcher starts in its own folder, whatever the bootstrapper's current directory is.
    request.workingDirectory = launcher.parent_path();
    if (const std::string_view key = Core::GetOptionValue(argc, argv, "--public-key"); !key.empty()) {
        request.publicKeyHex = std::string(key);
    }
    // The bootstrapper does not wait for the launcher to exit.
    request.waitForExit = false;
    // An interrupted launcher update is finished or undone before the
    // launcher and its signature are read.
    Handoff::RecoverInterruptedSelfUpdate(launcher, request.publicKeyHex);
    std::string refusal;
    // The "--launcher-signature" value, the launcher file and the "Bootstrapper" label go to
    // ResolveSignatureHex; any refusal text comes back through `refusal`.
    request.signatureHex = Handoff::ResolveSignatureHex(Core::GetOptionValue(argc, argv, "--launcher-signature"),
                                                        launcher, "Bootstrapper", &refusal);
    // Checked before launching, so a refused signature file never reaches LaunchVerifiedProcess.
    if (const auto refused = SignatureFileRefused(refusal)) {
        return PrintProcessLaunchResult(*refused);
    }
    return PrintProcessLaunchResult(Handoff::LaunchVerifiedProcess(request, {}));
}

int RunLaunchUpdater(int argc, const char* const* argv) {
    const auto option = [&](std::string_view name) { return Core::GetOptionValue(argc, argv, name); };
    const fs::path updater = PathOption(option("--updater-file"),
                                        Handoff::SiblingExecutablePath(argc, argv, Core::ProgramNames::kUpdaterExe));
    // Only supplies defaults: the install-state file and rollback folder apply when their options
    // are empty.
    const Update::LocalProductPaths paths = Update::GetLocalProductPaths();

    Handoff::UpdaterHandoffRequest request;
    request.updaterExecutable = updater;
    request.workingDirectory = updater.parent_path();
    std::string refusal;
    // Resolved before the other options are checked, so a refused signature file is reported ahead
    // of a bad PID or a missing value.
    request.updaterSignatureHex =
        Handoff::ResolveSignatureHex(option("--updater-signature"), updater, "Bootstrapper", &refusal);
    if (const auto refused = SignatureFileRefused(refusal)) {
        return PrintProcessLaunchResult(*refused);
    }
    if (const std::string_view key = option("--public-key"); !key.empty()) {
        request.updaterPublicKeyHex = std::string(key);
        // One "--public-key" value serves both the updater program and the package; without it,
        // both fields keep their defaults.
        request.packagePublicKeyHex = std::string(key);
    }

    // Both numbers must parse. A failure in either one stops the command with code 1 before the
    // required values are checked.
    if (!Update::ParseUnsignedOption(option("--launcher-pid"), request.targetPid) ||
        !Update::ParseNonNegativeInt32(option("--target-launcher-build"), request.targetLauncherBuild)) {
        std::cout << "Launcher PID and target build must be non-negative integers.\n";
        return 1;
    }

    const std::string_view lockFile = option("--lock-file");
    const std::string_view stagedFile = option("--staged-file");
    const std::string_view manifestFile = option("--manifest-file");
    const std::string_view sha256 = option("--sha256");
    const std::string_view packageSignature = option("--package-signature");
    const std::string_view manifestSignature = option("--manifest-signature");
    // All six values are required, and any empty one stops the command with code 1 without a
    // launch attempt.
    if (lockFile.empty() || stagedFile.empty() || manifestFile.empty() || sha256.empty() ||
        packageSignature.empty() || manifestSignature.empty()) {
        std::cout << "launch-updater requires lock, staged package, hash, package signature, manifest, and manifest "
                     "signature values.\n";
        return 1;
    }
    request.lockFile = Handoff::AbsoluteCommandLinePath(lockFile);
    request.stagedFile = Handoff::AbsoluteCommandLinePath(stagedFile);
    request.manifestFile = Handoff::AbsoluteCommandLinePath(manifestFile);
    request.sha256 = std::string(sha256);
    request.packageSignatureHex = std::string(packageSignature);
    request.manifestSignatureHex = std::string(manifestSignature);
    request.installStateFile = PathOption(option("--install-state-file"), paths.stateFile);
    request.rollbackRoot = PathOption(option("--rollback-root"), paths.rollbackDir);
    const std::string_view activeRelative = option("--active-relative");
    // For example, with no "--active-relative" the request gets "Packages/gloamvale_launcher.vdp".
    request.activeRelativePath = fs::path(activeRelative.empty() ? kDefaultActiveRelative : activeRelative);
    return PrintProcessLaunchResult(Handoff::LaunchVerifiedUpdater(request, {}));
}

}  // namespace Gloamvale::Bootstrapper
