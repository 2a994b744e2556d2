/*
 * Implements the verified start. LaunchVerifiedProcess checks the request and opens the program
 * once through OpenNamedFile, refusing a file the open rule refuses. It then verifies the detached
 * signature over bytes read from that descriptor and hands the same descriptor to the starter, so
 * what runs is the file that verified. Every exit path goes through FinishBootstrapperLaunch for
 * status and message, and only success also sets the validation token. The status word table and
 * FormatBootstrapperLaunchSummary turn a result into a one-line summary.
 */
#include "handoff/verified_start.h"

#include <array>

#include "core/logging.h"
#include "core/os/named_file.h"
#include "core/path_output.h"
#include "core/status_result.h"
#include "handoff/absolute_path.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Handoff {
namespace {

// The words follow the enum's order, so status value n is named by the n-th word. The header
// documents that values outside the table read as "invalid-request".
constexpr Core::StatusWords<BootstrapperLaunchStatus, 7> kLaunchStatusWords = {
    {
        "launched-launcher",
        "launched-updater",
        "launched-client",
        "invalid-request",
        "signature-verification-failed",
        "process-launch-failed",
        "program-file-refused",
    },
    BootstrapperLaunchStatus::InvalidRequest,
};

// The message of a successful start, by launch kind (the first three statuses).
constexpr std::array<std::string_view, 3> kStartedMessages = {
    "Verified launcher process started.",
    "Verified updater process started with typed handoff arguments.",
    "Verified client process started with typed handoff arguments.",
};

}  // namespace

std::string_view BootstrapperLaunchStatusName(BootstrapperLaunchStatus status) { return kLaunchStatusWords(status); }

BootstrapperLaunchResult FinishBootstrapperLaunch(BootstrapperLaunchResult result, BootstrapperLaunchStatus status,
                                                  std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

BootstrapperLaunchResult LaunchVerifiedProcess(const BootstrapperLaunchRequest& request,
                                               const BootstrapperProcessLauncher& launcher) {
    BootstrapperLaunchResult result;
    // The kind's value doubles as the success status and as the index into kStartedMessages,
    // because Launcher, Updater and Client are 0 to 2 in both enums. For example, Updater (1)
    // gives LaunchedUpdater and the second message.
    const auto kindIndex = static_cast<std::uint32_t>(request.kind);
    // Every caller passes one of the three kinds; another value has no success to report.
    if (kindIndex > static_cast<std::uint32_t>(BootstrapperLaunchKind::Client) ||
        !IsNonEmptyAbsolutePath(request.executablePath) || request.publicKeyHex.empty() ||
        (!request.workingDirectory.empty() && !request.workingDirectory.is_absolute())) {
        // One generic message covers all four checks, and nothing has been opened or read at this
        // point.
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::InvalidRequest,
                                        kBootstrapperInvalidRequestMessage);
    }
    // The callers read the signature from the ".sig" beside the program: an
    // empty one means that file is missing or empty.
    if (request.signatureHex.empty()) {
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::InvalidRequest,
                                        "Bootstrapper has no signature for " +
                                            Core::FormatQuotedPath(request.executablePath) +
                                            ": its \".sig\" file is missing or empty.");
    }

    // The file cannot be sealed between the check and the start: only a
    // program file that no other account can write or replace keeps the
    // verified bytes the ones that run. Anything that is no regular file is
    // left to the signature check, which refuses it.
    const Core::Os::NamedFile executable = Core::Os::OpenNamedFile(request.executablePath);
    // This check comes before any byte is read, so a refused file never reaches the signature
    // check and signatureVerified stays false.
    if (executable.refusedByRule()) {
        const std::string refusal = Core::Os::NamedFileRefusal("Bootstrapper", executable, "program file");
        Core::LogWarning(Core::LogCategory::Security,
                         refusal + " Its bytes could change between the check and the start.");
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::ProgramFileRefused, refusal);
    }
    // The signature is checked over the already open descriptor rather than by reopening the path,
    // so a later rename over the path cannot change the bytes that were checked.
    result.signatureVerified = Trust::VerifyDetachedDescriptorSignature(executable.fd.get(), request.executablePath,
                                                                 request.signatureHex, request.publicKeyHex)
                                   .verified;
    if (!result.signatureVerified) {
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::SignatureVerificationFailed,
                                        kBootstrapperUnverifiedMessage);
    }

    BootstrapperProcessRequest start;
    start.executable = request.executablePath;
    // An empty working directory falls back to the program's folder. The first check guarantees
    // that a nonempty one is absolute.
    start.workingDirectory =
        request.workingDirectory.empty() ? request.executablePath.parent_path() : request.workingDirectory;
    start.arguments = request.arguments;
    start.waitForExit = request.waitForExit;
    start.hideWindow = false;
    // The starter gets the verified file's descriptor, not just its path. `executable` keeps it
    // until this function returns, after the starter is done.
    start.verifiedExecutableDescriptor = executable.fd.get();

    // An injected launcher replaces StartProcess entirely, so tests can record the request without
    // starting anything.
    result.process = launcher ? launcher(start) : StartProcess(start);
    result.processStarted = result.process.started;
    if (!result.processStarted) {
        // The message is copied first because `result` is moved into the finishing call.
        const std::string message = result.process.message;
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::ProcessLaunchFailed, message);
    }

    result.success = true;
    // Only this path sets the token, so every failure leaves it empty.
    result.validationToken = std::string(kBootstrapperValidationToken);
    result = FinishBootstrapperLaunch(std::move(result), static_cast<BootstrapperLaunchStatus>(kindIndex),
                                      kStartedMessages[kindIndex]);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

std::string FormatBootstrapperLaunchSummary(const BootstrapperLaunchResult& result) {
    using Core::Word;
    const std::string pid = std::to_string(result.process.processId);
    // The trailing token is passed only on success, so a failed start's summary ends at the
    // closing parenthesis.
    return Core::FormatStatusSummary("Bootstrapper runtime", BootstrapperLaunchStatusName(result.status),
                                     {
                                         {"signature", Word(result.signatureVerified, "verified", "blocked")},
                                         {"process", Word(result.processStarted, "started", "none")},
                                         {"pid", pid},
                                     },
                                     result.success ? kBootstrapperValidationToken : "");
}

}  // namespace Gloamvale::Handoff
