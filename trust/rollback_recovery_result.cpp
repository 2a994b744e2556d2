#include "trust/rollback_recovery_result.h"

#include <array>

namespace Gloamvale::Launcher {
namespace {

constexpr std::array<std::string_view, 9> kRecoveryStatusWords = {
    "healthy",         "restored-rollback",         "refetch-required",
    "invalid-request", "install-state-unavailable", "inventory-invalid",
    "restore-failed",  "state-commit-failed",       "staging-cleanup-failed",
};

std::string_view YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string_view RollbackRecoveryStatusName(std::uint32_t status) {
    return status < kRecoveryStatusWords.size() ? kRecoveryStatusWords[status] : "invalid-request";
}

std::string FormatRollbackRecoverySummary(const RollbackRecoveryResult& result) {
    std::string line = "Rollback recovery: ";
    line += RollbackRecoveryStatusName(result.status);
    line += " (current=";
    line += result.currentValid ? "valid" : "invalid";
    line += ", rollback=";
    line += result.rollbackVerified ? "verified" : "none";
    line += ", active-restored=";
    line += YesNo(result.activeRestored);
    line += ", state-restored=";
    line += YesNo(result.stateRestored);
    line += ", staging-cleared=";
    line += YesNo(result.stagingCleared);
    line += ", refetch=";
    line += result.refetchRequired ? "required" : "no";
    line += ", diagnostic=";
    line += result.diagnosticRecorded ? "recorded" : "none";
    line += ").";
    if (result.succeeded) {
        line += " ";
        line += kRecoveryValidationToken;
    }
    return line;
}

RollbackRecoveryResult FinishRecovery(RollbackRecoveryResult& result, RollbackRecoveryStatus status,
                                      std::string_view message) {
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(message);
    return result;
}

}  // namespace Gloamvale::Launcher
