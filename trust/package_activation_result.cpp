/*
 * Turns a PackageActivationResult into text and finishes it. A table maps each
 * PackageActivationStatus to a hyphenated word. The summary joins that word with one word per step
 * flag. The validation token is appended only when the result says activated, so success can be
 * read from the summary alone. FinishActivation hands the status and message to the shared Core
 * helper.
 */
#include "trust/package_activation_result.h"

#include "core/status_result.h"

namespace Gloamvale::Trust {
namespace {

// The words are in enum order, so an enum value picks its word: value 14 gives
// recovery-artifact-present. The count of 19 matches enumerators 0 to 18. The tests show that a
// value past the table, such as 19, reads invalid-request.
constexpr Core::StatusWords<PackageActivationStatus, 19> kActivationStatusWords{
    {
        "activated",
        "invalid-request",
        "verification-gate-rejected",
        "staged-package-missing",
        "install-state-unavailable",
        "manifest-snapshot-unavailable",
        "manifest-snapshot-mismatch",
        "active-package-missing",
        "active-package-invalid",
        "pending-copy-failed",
        "pending-hash-mismatch",
        "pending-package-invalid",
        "rollback-snapshot-failed",
        "rollback-snapshot-invalid",
        "recovery-artifact-present",
        "active-swap-failed",
        "activated-package-invalid",
        "state-commit-failed",
        "restore-failed",
    },
    PackageActivationStatus::InvalidRequest};

}  // namespace

std::string_view ActivationStatusName(PackageActivationStatus status) { return kActivationStatusWords(status); }

std::string FormatActivationSummary(const PackageActivationResult& result) {
    using Core::Word;
    // Each flag becomes one key=word pair, in the order listed. A fully successful result reads
    // gates=pass through state=updated, then restored=no, then the token. A default result reads
    // gates=blocked and has no token.
    return Core::FormatStatusSummary("Atomic package install", ActivationStatusName(result.status),
                                     {
                                         {"gates", Word(result.gatesPassed, "pass", "blocked")},
                                         {"pending-hash", Word(result.pendingHashVerified, "pass", "none")},
                                         {"pending-mount", Word(result.pendingMountVerified, "pass", "none")},
                                         {"rollback", Word(result.rollbackPrepared, "ready", "none")},
                                         {"active-mount", Word(result.activeMountVerified, "pass", "none")},
                                         {"state", Word(result.installStateUpdated, "updated", "unchanged")},
                                         {"restored", Word(result.restored, "yes", "no")},
                                     },
                                     result.activated ? kActivationValidationToken : "");
}

PackageActivationResult FinishActivation(PackageActivationResult& result, PackageActivationStatus status,
                                         std::string_view message) {
    // The return is by value, so the caller gets a separate object and also keeps the working
    // result it passed in.
    return Core::FinishStatus(result, status, message);
}

}  // namespace Gloamvale::Trust
