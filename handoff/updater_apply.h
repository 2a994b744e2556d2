#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "handoff/target_release.h"
#include "trust/package_activation_result.h"

// The updater's apply of a staged game package: wait for the program that
// used the install, verify the package and its manifest again on its own,
// and activate it in one transaction with the install-state commit.
namespace Gloamvale::Handoff {

struct UpdaterApplyRequest {
    TargetReleaseRequest release;
    std::filesystem::path stagedFile;
    std::string sha256;
    std::string packageSignatureHex;
    std::filesystem::path manifestFile;
    std::string manifestSignatureHex;
    std::string publicKeyHex;  // empty: the embedded trust key
    std::filesystem::path installStateFile;
    std::filesystem::path rollbackRoot;
    std::filesystem::path activeRelativePath;
    std::int32_t targetLauncherBuild = -1;  // negative: keep the recorded one
    std::int32_t targetGameBuild = -1;      // not negative: must be the build the manifest lists
};

enum class UpdaterApplyStatus : std::uint32_t {
    DryRunValidated = 0,
    Applied = 1,
    InvalidRequest = 2,
    TargetReleaseFailed = 3,
    InstallStateUnavailable = 4,
    HashVerificationFailed = 5,
    SignatureVerificationFailed = 6,
    ActivationFailed = 7,
};

struct UpdaterApplyResult {
    bool success = false;
    UpdaterApplyStatus status = UpdaterApplyStatus::InvalidRequest;
    bool targetReleased = false;
    bool hashVerified = false;
    bool signaturesVerified = false;
    bool rollbackPrepared = false;
    bool applied = false;
    bool restored = false;
    TargetReleaseResult release;
    Trust::PackageActivationResult activation;
    std::string message;
    std::string validationToken;
};

// Empty probes select the built-in ones. The install state, the manifest
// and the staged package are first opened as files the caller names
// (core/os/named_file.h) and held: one the owner rule refuses ends the apply
// before anything is waited for or written ("invalid-request", "Updater
// apply refused the <install state file|manifest file|staged package>
// "<path>": <why>."). A package that fails its digest or
// signature is moved aside under its quarantine name. A package that the
// verified manifest does not list as this program's game package (same
// digest and signature), a target game build other than the listed one, and
// a listed build below the installed one without the manifest's rollback
// permission are refused ("signature-verification-failed"); the game build
// recorded is the listed one.
UpdaterApplyResult RunUpdaterApply(const UpdaterApplyRequest& request, const ProcessExitProbe& processProbe = {},
                                   const FileLockProbe& lockProbe = {});

// Only the release wait, with the built-in probes; touches no file.
UpdaterApplyResult DryRunUpdaterApply(const TargetReleaseRequest& request);

// Sets status and message on the working result and returns it.
UpdaterApplyResult FinishUpdaterApply(UpdaterApplyResult& result, UpdaterApplyStatus status, std::string_view message);

// "invalid-request" for any value outside the table.
std::string_view UpdaterApplyStatusName(UpdaterApplyStatus status);

// "Updater runtime apply: <status> (release=.., hash=.., signatures=..,
// rollback=.., applied=.., restored=..)." plus " Updater runtime apply
// validated" on success.
std::string FormatUpdaterApplySummary(const UpdaterApplyResult& result);

}  // namespace Gloamvale::Handoff
