#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status_result.h"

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

// What the recovery found at the active path and in the rollback root, each
// state handled one way.
enum class RollbackRecoveryFound : std::uint32_t {
    PackageVerifies = 0,     // the active package matches its record: kept
    VerifiedSnapshot = 1,    // damaged or missing, and a snapshot verifies: restored from the newest such
    NoVerifiedSnapshot = 2,  // damaged or missing, and no snapshot verifies: staging emptied for a re-fetch
};

// The word of each found state; a value outside the table reads as
// "package-verifies".
inline constexpr Core::StatusWords<RollbackRecoveryFound, 3> kRollbackRecoveryFoundWords{
    {"package-verifies", "verified-snapshot", "no-verified-snapshot"},
    RollbackRecoveryFound::PackageVerifies,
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
    // Not printed in the summary; package-verifies too when the request or
    // the install state stopped the recovery before it looked.
    RollbackRecoveryFound found = RollbackRecoveryFound::PackageVerifies;
};

// "invalid-request" for any value outside the table.
std::string_view RollbackRecoveryStatusName(RollbackRecoveryStatus status);

std::string FormatRollbackRecoverySummary(const RollbackRecoveryResult& result);

// Sets status and message on the working result and returns it.
RollbackRecoveryResult FinishRecovery(RollbackRecoveryResult& result, RollbackRecoveryStatus status,
                                      std::string_view message);

}  // namespace Gloamvale::Trust
