#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "handoff/held_install.h"
#include "handoff/restart_proof.h"
#include "handoff/target_release.h"
#include "handoff/verified_start.h"

// The updater's half of the launcher self-update: replaces the launcher
// executable in place, proves that the replacement runs as the expected build
// before the player gets it, and puts the previous launcher back on any
// failure after its rollback copy exists. One apply at a time holds the
// install folder's lock; a launcher sits at the active path at every instant,
// and an in-progress record beside it lets the next start finish or undo an
// apply that was killed. Every outcome is written to the result file. All
// waits poll on the calling thread.
namespace Gloamvale::Handoff {

struct SelfUpdateApplyRequest {
    TargetReleaseRequest release;  // the launcher process and its executable
    std::filesystem::path activeLauncher;
    std::string activeLauncherSignatureHex;
    std::filesystem::path stagedLauncher;
    std::string stagedSha256;
    std::string stagedLauncherSignatureHex;
    std::filesystem::path manifestFile;
    std::string manifestSignatureHex;
    std::filesystem::path rollbackLauncher;
    std::filesystem::path restartProof;
    std::filesystem::path resultFile;
    std::string publicKeyHex;  // every signature check
    std::int32_t targetLauncherBuild = -1;
    // Bounds both the restarted launcher's run and the wait for its proof.
    std::uint32_t proofTimeoutMs = 30000;
    std::uint32_t proofPollMs = 100;
    bool launchFinalGui = true;
};

enum class SelfUpdateApplyStatus : std::uint32_t {
    AppliedAndRestarted = 0,
    InvalidRequest = 1,
    TargetReleaseFailed = 2,
    HashVerificationFailed = 3,
    SignatureVerificationFailed = 4,
    BackupFailed = 5,
    SwapFailed = 6,
    RestartFailed = 7,
    RestartProofFailed = 8,
    RollbackFailed = 9,
};

struct SelfUpdateApplyResult {
    bool success = false;
    SelfUpdateApplyStatus status = SelfUpdateApplyStatus::InvalidRequest;
    bool targetReleased = false;
    bool stagedHashVerified = false;
    bool signaturesVerified = false;
    bool rollbackPrepared = false;
    bool launcherSwapped = false;
    bool restartProofVerified = false;
    bool finalLauncherStarted = false;
    bool restoredOnFailure = false;
    BootstrapperLaunchResult restartLaunch;
    BootstrapperLaunchResult finalLaunch;
    // The previous launcher started for the player after a restore, the way
    // the new one would have been (fresh when not tried).
    BootstrapperLaunchResult restoredLaunch;
    // Written by a later start for an apply that was cut off.
    bool interrupted = false;
    std::string message;
    std::string validationToken;
};

// Empty hooks select the built-in probes and process start. With the built-in
// start, the restarted launcher gets `proofTimeoutMs` to end; one that runs
// longer is killed. While another apply holds the install folder (waited for
// up to the release time-out), nothing is touched, not even the result file.
SelfUpdateApplyResult ApplyLauncherSelfUpdate(const SelfUpdateApplyRequest& request,
                                              const ProcessExitProbe& processExitProbe = {},
                                              const FileLockProbe& fileLockProbe = {},
                                              const BootstrapperProcessLauncher& launcher = {});

// Polls the restart proof of `run` until it is accepted or `proofTimeoutMs`
// passed; a proof in `install` is read through its held folders.
bool WaitForRestartProof(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                         const RestartProofRun& run);

// Puts the rollback copy back in the active place with its sidecar and sets
// `restoredOnFailure` when its signature verifies there. The files inside
// `install` are renamed and removed through its held folders.
bool RestorePreviousLauncher(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                             SelfUpdateApplyResult& result);

// The common ending of every failure: restores when asked and a rollback copy
// exists, then writes the result file.
SelfUpdateApplyResult FinishSelfUpdateWithFailure(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                                                  SelfUpdateApplyResult& result, SelfUpdateApplyStatus status,
                                                  std::string_view message, bool restore);

// The result file: the 13 keys of the outcome and "stagedSha256", which with
// "targetLauncherBuild" names the target tried, and "interrupted": true for
// an outcome a later start recorded; nothing when `resultFile` is empty. A
// failed write changes nothing in the result. A result file in `install` is
// written through its held folders.
void WriteSelfUpdateResult(const HeldInstall& install, const SelfUpdateApplyRequest& request,
                           const SelfUpdateApplyResult& result);

// Active, staged and rollback launcher are three different files: compared as
// normalised paths ("\" counts as "/") and, where two exist, by identity.
bool AreLauncherPathsDistinct(const SelfUpdateApplyRequest& request);

// "invalid-request" for 1 and for any value outside the table.
std::string_view SelfUpdateApplyStatusName(SelfUpdateApplyStatus status);

// "Launcher self-update apply: <status> (release=.., hash=.., signatures=..,
// rollback=.., swap=.., proof=.., restored=..)." plus the validation text on
// success.
std::string FormatSelfUpdateApplySummary(const SelfUpdateApplyResult& result);

}  // namespace Gloamvale::Handoff
