/*
 * The launcher's side of replacing its own executable. HandOffLauncherSelfUpdate first needs a
 * complete request and rejects any place the updater writes that lies on another file system. It
 * then checks the staged launcher's SHA-256 and three detached signatures, and only after that
 * starts the verified updater, without waiting, using the list from BuildSelfUpdateApplyArguments.
 * Every exit goes through FinishSelfUpdateHandoff, which takes its message from a table indexed by
 * the status value, so the status enum, the word table and the message table must keep one order.
 * Refusals collect in the result in check order, and the summary and describe functions only
 * format a finished result.
 */
#include "handoff/self_update_handoff.h"

#include <unistd.h>

#include <array>

#include "core/status_result.h"
#include "handoff/absolute_path.h"
#include "handoff/held_install.h"
#include "handoff/self_update_mounts.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Handoff {
namespace {

// The words in the order of the SelfUpdateHandoffStatus values. The second argument is the
// fallback, so per the header a value outside the table names as "invalid-request".
constexpr Core::StatusWords<SelfUpdateHandoffStatus, 5> kHandoffStatusWords = {
    {
        "updater-launched",
        "invalid-request",
        "staged-hash-verification-failed",
        "signature-verification-failed",
        "updater-launch-failed",
    },
    SelfUpdateHandoffStatus::InvalidRequest,
};

// The message of each status, in the same order: each outcome of the handoff
// has one reason.
constexpr std::array<std::string_view, 5> kHandoffStatusMessages = {
    "Verified updater started; launcher may now exit for executable replacement.",
    "Launcher self-update handoff is incomplete or unsafe.",
    "Launcher refused self-update because staged SHA-256 verification failed.",
    "Launcher refused self-update because active, staged, or manifest trust failed.",
    "Verified updater could not be started.",
};

// The names used in DescribeSelfUpdateRefusals sentences, indexed by the SelfUpdateTrustCheck
// values 0 to 3; the order here must follow the enum.
constexpr Core::StatusWords<SelfUpdateTrustCheck, 4> kTrustCheckNames = {
    {
        "staged launcher SHA-256 check",
        "running launcher signature check",
        "staged launcher signature check",
        "manifest signature check",
    },
    SelfUpdateTrustCheck::StagedSha256,
};

// Six paths must be non-empty and absolute, and five hex or digest strings non-empty. The build
// must be zero or more, so 0 passes and only the default -1 fails, and the pid must be nonzero.
// The updater's own path and signature are not part of the list, so HandOffLauncherSelfUpdate
// checks them itself.
bool IsCompleteSelfUpdateHandoffRequest(const SelfUpdateHandoffRequest& request) {
    // The loop runs over pointers, so each path is checked in place without being copied into the
    // initializer list.
    for (const std::filesystem::path* path : {&request.activeLauncher, &request.stagedLauncher, &request.manifestFile,
                                              &request.rollbackLauncher, &request.restartProof, &request.resultFile}) {
        if (!IsNonEmptyAbsolutePath(*path)) {
            return false;
        }
    }
    return !request.activeLauncherSignatureHex.empty() && !request.stagedSha256.empty() &&
           !request.stagedLauncherSignatureHex.empty() && !request.manifestSignatureHex.empty() &&
           !request.publicKeyHex.empty() && request.targetLauncherBuild >= 0 && request.targetPid != 0;
}

// The one line naming a folder or file the updater would write on another
// file system than the one it lies in, judged in the running launcher's
// folder as held. A folder that cannot be held is left to the updater, which
// refuses it in its own line.
std::optional<std::string> MountedHandoffPlace(const SelfUpdateHandoffRequest& request) {
    HeldInstall install;
    if (HoldInstall(request.activeLauncher.parent_path(), "Launcher self-update", install)) {
        return std::nullopt;
    }
    // Only the four places the updater writes are judged; the staged launcher and the manifest are
    // only read, so they are left out.
    return RefuseMountedSelfUpdatePlaces(
        install, {request.activeLauncher, request.rollbackLauncher, request.restartProof, request.resultFile},
        "Launcher self-update");
}

}  // namespace

std::string_view SelfUpdateHandoffStatusName(SelfUpdateHandoffStatus status) { return kHandoffStatusWords(status); }

std::string_view SelfUpdateTrustCheckName(SelfUpdateTrustCheck check) { return kTrustCheckNames(check); }

// With two refusals the result reads "The running launcher signature check failed
// (signature-mismatch) for /a. The manifest signature check failed (invalid-signature) for /b.";
// the leading blank is added only from the second refusal on.
std::string DescribeSelfUpdateRefusals(const std::vector<SelfUpdateRefusal>& refusals) {
    std::string text;
    for (const SelfUpdateRefusal& refusal : refusals) {
        text += (text.empty() ? "The " : " The ") + std::string(SelfUpdateTrustCheckName(refusal.check)) + " failed (" +
                refusal.reason + ") for " + refusal.file.string() + ".";
    }
    return text;
}

// The message is kHandoffStatusMessages at the status's numeric value. The result is updated in
// place as well as returned, which lets the mounted-place branch add to the message afterwards.
SelfUpdateHandoffResult FinishSelfUpdateHandoff(SelfUpdateHandoffResult& result, SelfUpdateHandoffStatus status) {
    return Core::FinishStatus(result, status, kHandoffStatusMessages[static_cast<std::size_t>(status)]);
}

// One flag and 16 flag/value pairs make 33 entries, so the value of pair k (counting from 0) sits
// at index 2 + 2k; "--target-launcher-build" is pair 12, so its value is at 26.
std::vector<std::string> BuildSelfUpdateApplyArguments(const SelfUpdateHandoffRequest& request) {
    if (!IsCompleteSelfUpdateHandoffRequest(request)) {
        return {};
    }
    std::vector<std::string> arguments = {
        "--apply-launcher-self-update",
        "--target-pid", std::to_string(request.targetPid),
        "--lock-file", request.activeLauncher.string(),
        "--active-launcher", request.activeLauncher.string(),
        "--active-launcher-signature", request.activeLauncherSignatureHex,
        "--staged-launcher", request.stagedLauncher.string(),
        "--sha256", request.stagedSha256,
        "--staged-launcher-signature", request.stagedLauncherSignatureHex,
        "--manifest-file", request.manifestFile.string(),
        "--manifest-signature", request.manifestSignatureHex,
        "--rollback-launcher", request.rollbackLauncher.string(),
        "--restart-proof", request.restartProof.string(),
        "--result-file", request.resultFile.string(),
        "--target-launcher-build", std::to_string(request.targetLauncherBuild),
        "--timeout-ms", std::to_string(request.timeoutMs),
        "--poll-ms", std::to_string(request.pollMs),
        "--public-key", request.publicKeyHex,
    };
    // The optional flag is appended last, so the first 33 positions stay fixed whether or not it
    // is present.
    if (!request.launchFinalGui) {
        arguments.emplace_back("--skip-final-launch");
    }
    return arguments;
}

SelfUpdateHandoffResult HandOffLauncherSelfUpdate(const SelfUpdateHandoffRequest& request,
                                                  const BootstrapperProcessLauncher& launcher) {
    SelfUpdateHandoffResult result;
    // An empty list is the sign of an incomplete request. The list is built before any file is
    // touched, and it is moved into the start request only after every check has passed.
    std::vector<std::string> arguments = BuildSelfUpdateApplyArguments(request);
    if (arguments.empty() || !IsNonEmptyAbsolutePath(request.updaterExecutable) ||
        request.updaterSignatureHex.empty()) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::InvalidRequest);
    }
    // Nothing is handed off that the updater could not undo.
    if (const std::optional<std::string> mounted = MountedHandoffPlace(request)) {
        // The returned copy is dropped on purpose: the place's own line goes after the status's
        // message, separated by one blank.
        FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::InvalidRequest);
        result.message += " " + *mounted;
        return result;
    }

    // The digest is checked before any signature. A mismatch returns at once, leaving exactly one
    // refusal and signaturesVerified false.
    const Trust::PackageHashVerificationResult hash =
        StagedFileHashMatches(request.stagedLauncher, request.stagedSha256);
    result.stagedHashVerified = hash.hashVerified;
    if (!result.stagedHashVerified) {
        result.refusals.push_back({SelfUpdateTrustCheck::StagedSha256, request.stagedLauncher,
                                   std::string(Trust::PackageHashStatusName(hash.status))});
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::StagedHashVerificationFailed);
    }

    // All three are checked, so that every failing one is logged and named.
    const struct {
        SelfUpdateTrustCheck check;
        const std::filesystem::path& file;
        const std::string& signatureHex;
    } signatures[] = {
        {SelfUpdateTrustCheck::ActiveSignature, request.activeLauncher, request.activeLauncherSignatureHex},
        {SelfUpdateTrustCheck::StagedSignature, request.stagedLauncher, request.stagedLauncherSignatureHex},
        {SelfUpdateTrustCheck::ManifestSignature, request.manifestFile, request.manifestSignatureHex},
    };
    // The loop never breaks early. If the active and manifest signatures both fail, two refusals
    // are recorded in that order.
    for (const auto& signature : signatures) {
        const Trust::DetachedSignatureResult checked =
            Trust::VerifyDetachedFileSignature(signature.file, signature.signatureHex, request.publicKeyHex);
        if (!checked.verified) {
            result.refusals.push_back(
                {signature.check, signature.file, std::string(Trust::DetachedSignatureStatusName(checked.status))});
        }
    }
    // This holds only because a digest refusal has already returned above; otherwise the refusals
    // would not all be signature failures.
    result.signaturesVerified = result.refusals.empty();
    if (!result.signaturesVerified) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::SignatureVerificationFailed);
    }

    // LaunchVerifiedProcess checks the updater against its own signature under the same public key
    // as the other three. The updater runs in its own folder, and waitForExit stays false so this
    // launcher can exit and free its executable.
    BootstrapperLaunchRequest start;
    start.kind = BootstrapperLaunchKind::Updater;
    start.executablePath = request.updaterExecutable;
    start.workingDirectory = request.updaterExecutable.parent_path();
    start.arguments = std::move(arguments);
    start.signatureHex = request.updaterSignatureHex;
    start.publicKeyHex = request.publicKeyHex;
    start.waitForExit = false;
    result.updaterLaunch = LaunchVerifiedProcess(start, launcher);
    result.updaterStarted = result.updaterLaunch.success;
    if (!result.updaterStarted) {
        return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::UpdaterLaunchFailed);
    }
    // The token is set only here, and the summary adds it only when success is true.
    result.success = true;
    result.validationToken = std::string(kSelfUpdateValidationToken);
    return FinishSelfUpdateHandoff(result, SelfUpdateHandoffStatus::UpdaterLaunched);
}

std::string FormatSelfUpdateHandoffSummary(const SelfUpdateHandoffResult& result) {
    using Core::Word;
    // A run that failed its digest prints "(hash=blocked, signatures=blocked, updater=none)",
    // because the later flags keep their false defaults.
    return Core::FormatStatusSummary("Launcher self-update handoff", SelfUpdateHandoffStatusName(result.status),
                                     {
                                         {"hash", Word(result.stagedHashVerified, "verified", "blocked")},
                                         {"signatures", Word(result.signaturesVerified, "verified", "blocked")},
                                         {"updater", Word(result.updaterStarted, "started", "none")},
                                     },
                                     result.success ? kSelfUpdateValidationToken : "");
}

// The process id cast to 32 bits; callers put it into targetPid, which must be nonzero.
std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

Trust::PackageHashVerificationResult StagedFileHashMatches(const std::filesystem::path& path, std::string_view sha256) {
    // The options are default-constructed; per the header, this means no quarantine and no
    // metadata, so a failing staged launcher stays where it is.
    return Trust::VerifyStagedPackageHash(path, sha256, Trust::PackageHashVerificationOptions{});
}

}  // namespace Gloamvale::Handoff
