/*
 * Maps each RollbackRecoveryStatus to a fixed word and builds the one-line text that reports a
 * recovery result. FormatRollbackRecoverySummary reads the status word through
 * RollbackRecoveryStatusName. It turns each printed flag into a yes/no-style word and appends the
 * validation token only for a successful result. FinishRecovery is the single exit that stamps
 * status and message on a result through Core::FinishStatus.
 */
#include "trust/rollback_recovery_result.h"

#include "core/status_result.h"

namespace Gloamvale::Trust {
namespace {

// Words sit in enum order, so value 0 is "healthy" and 8 is "staging-cleanup-failed". The fallback
// InvalidRequest makes any value past the table, such as 9, read as "invalid-request". A new
// status needs its word here, at the index equal to its value, and the count raised.
constexpr Core::StatusWords<RollbackRecoveryStatus, 9> kRecoveryStatusWords{{
                                                                                "healthy",
                                                                                "restored-rollback",
                                                                                "refetch-required",
                                                                                "invalid-request",
                                                                                "install-state-unavailable",
                                                                                "inventory-invalid",
                                                                                "restore-failed",
                                                                                "state-commit-failed",
                                                                                "staging-cleanup-failed",
                                                                            },
                                                                            RollbackRecoveryStatus::InvalidRequest};

}  // namespace

std::string_view RollbackRecoveryStatusName(RollbackRecoveryStatus status) { return kRecoveryStatusWords(status); }

std::string FormatRollbackRecoverySummary(const RollbackRecoveryResult& result) {
    using Core::Word;
    // The "rollback" key reads rollbackVerified, not rollbackFound. The found field is not
    // printed. With an empty token the text ends at ")." as in the refetch row of the tests. A
    // successful one reads "...diagnostic=none). Rollback and recovery validated".
    return Core::FormatStatusSummary("Rollback recovery", RollbackRecoveryStatusName(result.status),
                                     {
                                         {"current", Word(result.currentValid, "valid", "invalid")},
                                         {"rollback", Word(result.rollbackVerified, "verified", "none")},
                                         {"active-restored", Word(result.activeRestored, "yes", "no")},
                                         {"state-restored", Word(result.stateRestored, "yes", "no")},
                                         {"staging-cleared", Word(result.stagingCleared, "yes", "no")},
                                         {"refetch", Word(result.refetchRequired, "required", "no")},
                                         {"diagnostic", Word(result.diagnosticRecorded, "recorded", "none")},
                                     },
                                     result.succeeded ? kRecoveryValidationToken : "");
}

RollbackRecoveryResult FinishRecovery(RollbackRecoveryResult& result, RollbackRecoveryStatus status,
                                      std::string_view message) {
    return Core::FinishStatus(result, status, message);
}

}  // namespace Gloamvale::Trust
