#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/verified_start.h"
#include "trust/hash_gate.h"

// The launcher's half of replacing itself: a running launcher cannot
// overwrite its own executable, so it checks the staged launcher once more and
// starts the verified updater with the "--apply-launcher-self-update" list,
// then exits so that the updater can swap the file.
namespace Gloamvale::Handoff {

struct SelfUpdateHandoffRequest {
    std::filesystem::path updaterExecutable;
    std::string updaterSignatureHex;
    std::filesystem::path activeLauncher;
    std::string activeLauncherSignatureHex;
    std::filesystem::path stagedLauncher;
    std::string stagedSha256;
    std::string stagedLauncherSignatureHex;
    std::filesystem::path manifestFile;
    std::string manifestSignatureHex;
    std::filesystem::path rollbackLauncher;
    std::filesystem::path restartProof;
    std::filesystem::path resultFile;
    std::string publicKeyHex;  // the one key for all four signatures, here and in the updater
    std::int32_t targetLauncherBuild = -1;
    std::uint64_t targetPid = 0;  // callers pass CurrentProcessId()
    std::uint32_t timeoutMs = 30000;
    std::uint32_t pollMs = 100;
    bool launchFinalGui = true;
};

enum class SelfUpdateHandoffStatus : std::uint32_t {
    UpdaterLaunched = 0,
    InvalidRequest = 1,
    StagedHashVerificationFailed = 2,
    SignatureVerificationFailed = 3,
    UpdaterLaunchFailed = 4,
};

// The trust checks of the hand-off, in their order.
enum class SelfUpdateTrustCheck : std::uint32_t {
    StagedSha256 = 0,       // the staged launcher against the manifest's digest
    ActiveSignature = 1,    // the running launcher against its ".sig"
    StagedSignature = 2,    // the staged launcher against the manifest's signature
    ManifestSignature = 3,  // the manifest file against its signature
};

// One check that refused: which, the file it judged, and the check's own
// word for why ("hash-mismatch", "signature-mismatch", "file-missing"...).
struct SelfUpdateRefusal {
    SelfUpdateTrustCheck check = SelfUpdateTrustCheck::StagedSha256;
    std::filesystem::path file;
    std::string reason;
};

struct SelfUpdateHandoffResult {
    bool success = false;
    SelfUpdateHandoffStatus status = SelfUpdateHandoffStatus::InvalidRequest;
    bool stagedHashVerified = false;
    bool signaturesVerified = false;
    bool updaterStarted = false;
    BootstrapperLaunchResult updaterLaunch;
    std::string message;
    std::string validationToken;
    // Every check that refused, in their order (the digest refusal ends the
    // checks; the three signatures are all checked).
    std::vector<SelfUpdateRefusal> refusals;
};

inline constexpr std::string_view kSelfUpdateValidationToken = "Launcher self-update end to end validated";

// The updater's 33 arguments (34 with "--skip-final-launch"), or the empty
// list when the request is incomplete.
std::vector<std::string> BuildSelfUpdateApplyArguments(const SelfUpdateHandoffRequest& request);

// Empty `launcher` = the built-in start. Nothing is deleted, moved or
// quarantined on a refusal. A folder or file the updater would write on
// another file system (self_update_mounts.h) refuses the request as
// invalid, its line after the status's message.
SelfUpdateHandoffResult HandOffLauncherSelfUpdate(const SelfUpdateHandoffRequest& request,
                                                  const BootstrapperProcessLauncher& launcher);

// Sets status and the status's message on a result under construction.
SelfUpdateHandoffResult FinishSelfUpdateHandoff(SelfUpdateHandoffResult& result, SelfUpdateHandoffStatus status);

// "staged launcher SHA-256 check", "running launcher signature check",
// "staged launcher signature check", "manifest signature check".
std::string_view SelfUpdateTrustCheckName(SelfUpdateTrustCheck check);

// "The <check> failed (<reason>) for <file>." for each refusal, joined by a
// blank; empty when none refused.
std::string DescribeSelfUpdateRefusals(const std::vector<SelfUpdateRefusal>& refusals);

// "invalid-request" for 1 and for any value outside the table.
std::string_view SelfUpdateHandoffStatusName(SelfUpdateHandoffStatus status);

// "Launcher self-update handoff: <status> (hash=.., signatures=.., updater=..)."
// plus " Launcher self-update end to end validated" on success.
std::string FormatSelfUpdateHandoffSummary(const SelfUpdateHandoffResult& result);

std::uint32_t CurrentProcessId();

// The file's SHA-256 against the expected digest, without quarantine or
// metadata: a staged launcher that fails stays where it is.
Trust::PackageHashVerificationResult StagedFileHashMatches(const std::filesystem::path& path, std::string_view sha256);

}  // namespace Gloamvale::Handoff
