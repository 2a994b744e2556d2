#include "handoff/verified_start.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "core/logging.h"
#include "core/os/closed_to_others.h"
#include "core/os/unique_fd.h"
#include "core/path_output.h"
#include "core/status_result.h"
#include "handoff/absolute_path.h"
#include "trust/detached_signature.h"

namespace Gloamvale::Handoff {
namespace {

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

// O_NONBLOCK: a FIFO put at the path must not hang the start; the signature
// check refuses anything but a regular file.
Core::Os::UniqueFd OpenExecutable(const std::filesystem::path& path) {
    return Core::Os::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// The file cannot be sealed between the check and the start: only a program
// file that no other account can write keeps the verified bytes the ones that
// run. Empty when it is closed to others (or not a file the check accepts).
std::string WhyOpenToOthers(int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    const Core::Os::Refusal why = Core::Os::JudgeClosedToOthers(fd, info);
    return why == Core::Os::Refusal::None ? std::string() : Core::Os::RefusalText(why, info.st_uid);
}

}  // namespace

std::string_view BootstrapperLaunchStatusName(BootstrapperLaunchStatus status) { return kLaunchStatusWords(status); }

BootstrapperLaunchResult FinishBootstrapperLaunch(BootstrapperLaunchResult result, BootstrapperLaunchStatus status,
                                                  std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

BootstrapperLaunchResult LaunchVerifiedProcess(const BootstrapperLaunchRequest& request,
                                               const BootstrapperProcessLauncher& launcher) {
    BootstrapperLaunchResult result;
    const auto kindIndex = static_cast<std::uint32_t>(request.kind);
    // Every caller passes one of the three kinds; another value has no success to report.
    if (kindIndex > static_cast<std::uint32_t>(BootstrapperLaunchKind::Client) ||
        !IsNonEmptyAbsolutePath(request.executablePath) || request.publicKeyHex.empty() ||
        (!request.workingDirectory.empty() && !request.workingDirectory.is_absolute())) {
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

    const Core::Os::UniqueFd executable = OpenExecutable(request.executablePath);
    if (const std::string why = WhyOpenToOthers(executable.get()); !why.empty()) {
        const std::string refusal =
            "Bootstrapper refused the program file " + Core::FormatQuotedPath(request.executablePath) + ": " + why + ".";
        Core::LogWarning(Core::LogCategory::Security,
                         refusal + " Its bytes could change between the check and the start.");
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::ProgramFileRefused, refusal);
    }
    result.signatureVerified = Trust::VerifyDetachedDescriptorSignature(executable.get(), request.executablePath,
                                                                 request.signatureHex, request.publicKeyHex)
                                   .verified;
    if (!result.signatureVerified) {
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::SignatureVerificationFailed,
                                        kBootstrapperUnverifiedMessage);
    }

    BootstrapperProcessRequest start;
    start.executable = request.executablePath;
    start.workingDirectory =
        request.workingDirectory.empty() ? request.executablePath.parent_path() : request.workingDirectory;
    start.arguments = request.arguments;
    start.waitForExit = request.waitForExit;
    start.hideWindow = false;
    start.verifiedExecutableDescriptor = executable.get();

    result.process = launcher ? launcher(start) : StartProcess(start);
    result.processStarted = result.process.started;
    if (!result.processStarted) {
        const std::string message = result.process.message;
        return FinishBootstrapperLaunch(std::move(result), BootstrapperLaunchStatus::ProcessLaunchFailed, message);
    }

    result.success = true;
    result.validationToken = std::string(kBootstrapperValidationToken);
    result = FinishBootstrapperLaunch(std::move(result), static_cast<BootstrapperLaunchStatus>(kindIndex),
                                      kStartedMessages[kindIndex]);
    Core::LogInfo(Core::LogCategory::Launcher, result.message);
    return result;
}

std::string FormatBootstrapperLaunchSummary(const BootstrapperLaunchResult& result) {
    using Core::Word;
    const std::string pid = std::to_string(result.process.processId);
    return Core::FormatStatusSummary("Bootstrapper runtime", BootstrapperLaunchStatusName(result.status),
                                     {
                                         {"signature", Word(result.signatureVerified, "verified", "blocked")},
                                         {"process", Word(result.processStarted, "started", "none")},
                                         {"pid", pid},
                                     },
                                     result.success ? kBootstrapperValidationToken : "");
}

}  // namespace Gloamvale::Handoff
