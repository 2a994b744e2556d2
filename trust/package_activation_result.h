#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The outcome of one package activation: which step it reached, what it
// restored, and the one line that reports it.
namespace Gloamvale::Trust {

enum class PackageActivationStatus : std::uint32_t {
    Activated = 0,
    InvalidRequest = 1,
    VerificationGateRejected = 2,
    StagedPackageMissing = 3,
    InstallStateUnavailable = 4,
    ManifestSnapshotUnavailable = 5,
    ManifestSnapshotMismatch = 6,
    ActivePackageMissing = 7,
    ActivePackageInvalid = 8,
    PendingCopyFailed = 9,
    PendingHashMismatch = 10,
    PendingPackageInvalid = 11,
    RollbackSnapshotFailed = 12,
    RollbackSnapshotInvalid = 13,
    RecoveryArtifactPresent = 14,
    ActiveSwapFailed = 15,
    ActivatedPackageInvalid = 16,
    StateCommitFailed = 17,
    RestoreFailed = 18,
};

inline constexpr std::string_view kActivationValidationToken = "Atomic package install validated";

struct PackageActivationResult {
    bool activated = false;
    PackageActivationStatus status = PackageActivationStatus::InvalidRequest;
    std::string stagedPath;
    std::string pendingPath;
    std::string activePath;
    std::string rollbackSnapshotPath;
    std::string rollbackInstallStatePath;
    bool gatesPassed = false;
    bool pendingHashVerified = false;
    bool pendingMountVerified = false;
    bool rollbackPrepared = false;
    bool activeMovedToPrevious = false;
    bool activeMountVerified = false;
    bool installStateUpdated = false;
    bool restored = false;
    std::string message;
    std::string validationToken;
};

// "invalid-request" for any value outside the table.
std::string_view ActivationStatusName(PackageActivationStatus status);

std::string FormatActivationSummary(const PackageActivationResult& result);

// Sets status and message on the working result and returns it.
PackageActivationResult FinishActivation(PackageActivationResult& result, PackageActivationStatus status,
                                         std::string_view message);

}  // namespace Gloamvale::Trust
