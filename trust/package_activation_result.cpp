#include "trust/package_activation_result.h"

#include <array>

namespace Gloamvale::Launcher {
namespace {

constexpr std::array<std::string_view, 19> kActivationStatusWords = {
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
};

std::string_view Flag(bool value, std::string_view yes, std::string_view no) { return value ? yes : no; }

}  // namespace

std::string_view ActivationStatusName(std::uint32_t status) {
    return status < kActivationStatusWords.size() ? kActivationStatusWords[status] : "invalid-request";
}

std::string FormatActivationSummary(const PackageActivationResult& result) {
    std::string line = "Atomic package install: ";
    line += ActivationStatusName(result.status);
    line += " (gates=";
    line += Flag(result.gatesPassed, "pass", "blocked");
    line += ", pending-hash=";
    line += Flag(result.pendingHashVerified, "pass", "none");
    line += ", pending-mount=";
    line += Flag(result.pendingMountVerified, "pass", "none");
    line += ", rollback=";
    line += Flag(result.rollbackPrepared, "ready", "none");
    line += ", active-mount=";
    line += Flag(result.activeMountVerified, "pass", "none");
    line += ", state=";
    line += Flag(result.installStateUpdated, "updated", "unchanged");
    line += ", restored=";
    line += Flag(result.restored, "yes", "no");
    line += ").";
    if (result.activated) {
        line += " ";
        line += kActivationValidationToken;
    }
    return line;
}

PackageActivationResult FinishActivation(PackageActivationResult& result, PackageActivationStatus status,
                                         std::string_view message) {
    result.status = static_cast<std::uint32_t>(status);
    result.message = std::string(message);
    return result;
}

}  // namespace Gloamvale::Launcher
