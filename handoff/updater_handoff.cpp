/*
 * Turns an updater hand-off record into the flat argument list of the updater's "--apply-update"
 * command and starts the updater through the verified start. BuildUpdaterApplyArguments checks the
 * record with IsComplete first and yields either the full list or nothing. LaunchVerifiedUpdater
 * calls it, maps an empty list to an InvalidRequest result, and otherwise fills a
 * BootstrapperLaunchRequest of kind Updater for LaunchVerifiedProcess.
 */
#include "handoff/updater_handoff.h"

#include <algorithm>

#include "handoff/absolute_path.h"
#include "update/package_download.h"

namespace Gloamvale::Handoff {
namespace {

// Every field the list carries must be usable: a nonzero pid, absolute nonempty paths, nonempty
// hex strings, an active path that Update::IsSafeRelativeVdpPath accepts and a build of 0 or more.
// The default build of -1 fails, so a build left unset blocks the whole list.
bool IsComplete(const UpdaterHandoffRequest& request) {
    return request.targetPid != 0 && IsNonEmptyAbsolutePath(request.lockFile) && IsNonEmptyAbsolutePath(request.stagedFile) &&
           !request.sha256.empty() && !request.packageSignatureHex.empty() &&
           IsNonEmptyAbsolutePath(request.manifestFile) && !request.manifestSignatureHex.empty() &&
           IsNonEmptyAbsolutePath(request.installStateFile) && IsNonEmptyAbsolutePath(request.rollbackRoot) &&
           Update::IsSafeRelativeVdpPath(request.activeRelativePath) && request.targetLauncherBuild >= 0 &&
           !request.packagePublicKeyHex.empty();
}

}  // namespace

std::vector<std::string> BuildUpdaterApplyArguments(const UpdaterHandoffRequest& request) {
    if (!IsComplete(request)) {
        return {};
    }
    std::string activeRelative = request.activeRelativePath.string();
    // Backslashes become forward slashes, so "Packages\client.vdp" is passed as
    // "Packages/client.vdp" whichever separator the caller used.
    std::replace(activeRelative.begin(), activeRelative.end(), '\\', '/');
    return {
        "--apply-update",
        "--target-pid",
        std::to_string(request.targetPid),
        "--lock-file",
        request.lockFile.string(),
        "--staged-file",
        request.stagedFile.string(),
        "--sha256",
        request.sha256,
        "--package-signature",
        request.packageSignatureHex,
        "--manifest-file",
        request.manifestFile.string(),
        "--manifest-signature",
        request.manifestSignatureHex,
        "--install-state-file",
        request.installStateFile.string(),
        "--rollback-root",
        request.rollbackRoot.string(),
        "--active-relative",
        activeRelative,
        "--target-launcher-build",
        std::to_string(request.targetLauncherBuild),
        "--public-key",
        request.packagePublicKeyHex,
    };
}

BootstrapperLaunchResult LaunchVerifiedUpdater(const UpdaterHandoffRequest& request,
                                               const BootstrapperProcessLauncher& launcher) {
    std::vector<std::string> arguments = BuildUpdaterApplyArguments(request);
    // Reached exactly for the requests IsComplete rejects, and the launcher is never called then.
    if (arguments.empty()) {
        return FinishBootstrapperLaunch({}, BootstrapperLaunchStatus::InvalidRequest, kUpdaterHandoffIncompleteMessage);
    }
    BootstrapperLaunchRequest launch;
    launch.kind = BootstrapperLaunchKind::Updater;
    launch.executablePath = request.updaterExecutable;
    launch.workingDirectory = request.workingDirectory;
    launch.arguments = std::move(arguments);
    launch.signatureHex = request.updaterSignatureHex;
    // The updater is verified with its own key. The package key travels only inside the argument
    // list.
    launch.publicKeyHex = request.updaterPublicKeyHex;
    launch.waitForExit = false;
    return LaunchVerifiedProcess(launch, launcher);
}

}  // namespace Gloamvale::Handoff
