#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The outcome of the startup check of the active package and its repair.
namespace Gloamvale::Trust {

enum class RollbackRecoveryStatus : std::uint32_t {
    Healthy = 0,
    RestoredRollback = 1,
    RefetchRequired = 2,
    InvalidRequest = 3,
    InstallStateUnavailable = 4,
    InventoryInvalid = 5,
    RestoreFailed = 6,
    StateCommitFailed = 7,
    StagingCleanupFailed = 8,
};

inline constexpr std::string_view kRecoveryValidationToken = "Rollback and recovery validated";

struct RollbackRecoveryResult {
    bool succeeded = false;
    RollbackRecoveryStatus status = RollbackRecoveryStatus::InvalidRequest;
    bool currentValid = false;
    bool rollbackFound = false;
    bool rollbackVerified = false;
    bool activeRestored = false;
    bool stateRestored = false;
    bool stagingCleared = false;
    bool refetchRequired = false;
    bool diagnosticRecorded = false;
    std::string activePath;
    std::string restoredSnapshotPath;
    std::string message;
    std::string validationToken;
};

// "invalid-request" for any value outside the table.
std::string_view RollbackRecoveryStatusName(RollbackRecoveryStatus status);

std::string FormatRollbackRecoverySummary(const RollbackRecoveryResult& result);

// Sets status and message on the working result and returns it.
RollbackRecoveryResult FinishRecovery(RollbackRecoveryResult& result, RollbackRecoveryStatus status,
                                      std::string_view message);

}  // namespace Gloamvale::Trust
