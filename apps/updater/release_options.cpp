/*
 * Reads optional wait settings from the command line into a TargetReleaseRequest, leaving each
 * field untouched when its option is absent.
 */
#include "apps/updater/release_options.h"

#include "core/arguments.h"
#include "handoff/command_line_paths.h"
#include "update/number_parsing.h"

namespace Gloamvale::Updater {

bool ParseTargetReleaseOptions(int argc, const char* const* argv, Handoff::TargetReleaseRequest& request) {
    const std::string_view pid = Core::GetOptionValue(argc, argv, "--target-pid");
    const std::string_view timeout = Core::GetOptionValue(argc, argv, "--timeout-ms");
    const std::string_view poll = Core::GetOptionValue(argc, argv, "--poll-ms");
    // An empty value counts as absent, so the caller's default survives; a malformed value returns
    // before later fields or the lock file are touched.
    if (!pid.empty() && !Update::ParseUnsignedOption(pid, request.targetPid)) {
        return false;
    }
    if (!timeout.empty() && !Update::ParseUnsignedOption(timeout, request.timeoutMs)) {
        return false;
    }
    if (!poll.empty() && !Update::ParseUnsignedOption(poll, request.pollMs)) {
        return false;
    }
    // Appends rather than replaces, so lock files already in the request are kept.
    if (const std::string_view lockFile = Core::GetOptionValue(argc, argv, "--lock-file"); !lockFile.empty()) {
        request.lockFiles.push_back(Handoff::AbsoluteCommandLinePath(lockFile));
    }
    return true;
}

}  // namespace Gloamvale::Updater
