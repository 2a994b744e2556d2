/*
 * Checks the installed game package against the record the install state keeps for
 * kActivePackageRelativePath, which every function here finds through FindRecord. Unpacking is
 * allowed only when size and digest match during the same read, and a hash can also be verified on
 * its own. Other checks ask whether the manifest still offers those bytes and whether the package
 * counts as installed. InstallLooksUnsettled decides whether the startup recovery has work, and
 * RecoverInterruptedInstall gates on this install's state and that check before handing the held
 * install root to the recovery.
 */
#include "apps/launcher/services/installed_package_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "core/os/held_entries.h"
#include "core/os/regular_file.h"
#include "core/os/root_folder.h"

#include "apps/launcher/services/game_files_extraction.h"
#include "apps/launcher/services/game_update_steps.h"
#include "trust/activation_paths.h"
#include "trust/hash_gate.h"
#include "trust/hex_text.h"
#include "trust/package_activation.h"
#include "trust/rollback_recovery.h"
#include "trust/vdp_file_mount.h"
#include "update/update_decision.h"

namespace Gloamvale::Launcher {
namespace {

// Linear search by exact path; only the first matching record is ever used, and null means the
// state records no such file.
const Update::InstalledFile* FindRecord(const Update::LocalInstallState& state, std::string_view relativePath) {
    for (const Update::InstalledFile& file : state.files) {
        if (file.relativePath == relativePath) {
            return &file;
        }
    }
    return nullptr;
}

// Sets the message and yields false, so a failing branch returns in one statement.
bool FailPackageCheck(std::string& error, std::string_view text) {
    error = std::string(text);
    return false;
}

}  // namespace

bool ExtractRecordedGamePackage(const GameExtractionPlace& place, const Update::LocalInstallStateResult& state,
                                std::string& clientPath, std::string& error, bool* mismatch) {
    // Cleared first, so a true value always comes from this call.
    if (mismatch != nullptr) {
        *mismatch = false;
    }
    if (!state.ok) {
        return FailPackageCheck(
            error, "The install state could not be read, so the installed game package cannot be checked.");
    }
    const Update::InstalledFile* record = FindRecord(state.state, kActivePackageRelativePath);
    if (record == nullptr) {
        return FailPackageCheck(error, "The install state holds no record of the installed game package.");
    }
    ExpectedGamePackage expected;
    expected.sizeBytes = record->sizeBytes;
    // A recorded digest that does not parse counts as a mismatch without reading the package;
    // otherwise the extraction sets `differs` when the bytes disagree with the expected size or
    // digest.
    bool differs = !Trust::ParseHexDigest(record->sha256, expected.sha256);
    if (!differs && ExtractCheckedGamePackageAt(place, expected, clientPath, error, differs)) {
        return true;
    }
    if (differs) {
        if (mismatch != nullptr) {
            *mismatch = true;
        }
        return FailPackageCheck(error, kInstalledPackageMismatch);
    }
    // Any other extraction failure keeps the message ExtractCheckedGamePackageAt wrote.
    return false;
}

bool VerifyRecordedGamePackage(int folderFd, const std::string& name, const Update::LocalInstallStateResult& state) {
    // An unread state and a missing record both answer false, with nothing read.
    const Update::InstalledFile* record = state.ok ? FindRecord(state.state, kActivePackageRelativePath) : nullptr;
    if (record == nullptr) {
        return false;
    }
    Trust::PackageHashVerificationOptions options;
    // Read-only check: a mismatching package is neither quarantined nor given metadata, so it
    // stays where it is.
    options.quarantineOnMismatch = false;
    options.writeMetadata = false;
    return Trust::VerifyStagedPackageHashAt({folderFd, name, name}, record->sha256, options).hashVerified;
}

bool ManifestListsInstalledPackage(const Update::ManifestDocument& document, const Update::LocalInstallState& state) {
    const Update::InstalledFile* record = FindRecord(state, kActivePackageRelativePath);
    if (record == nullptr) {
        return false;
    }
    // Digests compare case-insensitively, so "AB12" equals "ab12"; a length difference fails at
    // once.
    const auto sameDigest = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    // Any one game-type entry with equal size and digest is enough.
    return std::any_of(document.packages.begin(), document.packages.end(), [&](const Update::ManifestPackage& package) {
        return Update::IsGameArtifactType(package.artifactType) && package.sizeBytes == record->sizeBytes &&
               sameDigest(package.sha256, record->sha256);
    });
}

bool UsableActivePackage(int folderFd, const std::string& name, const Update::LocalInstallStateResult& state) {
    if (!Core::Os::IsRegularFileAt(folderFd, name, true)) {
        return false;
    }
    // A recorded package counts without a mount test; only an unrecorded one must prove it mounts.
    if (state.ok && FindRecord(state.state, kActivePackageRelativePath) != nullptr) {
        return true;
    }
    return Trust::VerifyVdpRuntimeMountAt(folderFd, name);
}

namespace {

// Whether the entry `name` of the held folder is there (a link counts), or
// cannot be asked about.
bool PresentOrUnknown(int folderFd, const std::string& name) {
    struct stat info {};
    std::error_code error;
    // Any stat failure other than "no such file" counts as present, so an unreadable leftover
    // still marks the install unsettled.
    return Core::Os::StatEntryAt(folderFd, name, false, info, error) || error != std::errc::no_such_file_or_directory;
}

}  // namespace

bool InstallLooksUnsettled(const Update::LocalInstallState& state, const GameUpdatePaths& paths) {
    const Update::InstalledFile* record = FindRecord(state, kActivePackageRelativePath);
    if (record == nullptr) {
        return false;
    }
    // Every leftover is looked for below the package's folder and the
    // install state's folder (the per-user folder), both held by the run.
    const std::filesystem::path active(kActivePackageRelativePath);
    std::error_code error;
    const int packages = paths.packagesFolder.get();
    const int stateFolder = paths.productFolder.get();
    // Without a held package folder nothing can be looked at, so the install is treated as
    // unsettled and recovery runs.
    if (packages < 0) {
        return true;
    }
    const Trust::ActivationArtifacts artifacts = Trust::ActivationArtifactsFor(active, paths.product.stateFile);
    const std::string activeName = active.filename().string();
    // The pre-activation file sits beside the install state; the rest sit beside the package. For
    // a package named a.vdp, the last two names are "a.vdp.failed-recovery" and
    // "a.rollback.pending.vdp".
    const std::pair<int, std::string> leftovers[] = {
        {packages, artifacts.pending.filename().string()},
        {packages, artifacts.previous.filename().string()},
        {stateFolder, artifacts.preActivation.filename().string()},
        {packages, activeName + ".failed-recovery"},
        {packages, active.stem().string() + ".rollback.pending.vdp"},
    };
    for (const auto& [folder, name] : leftovers) {
        if (PresentOrUnknown(folder, name)) {
            return true;
        }
    }
    // Also unsettled when the active package cannot be stat'ed, is not a regular file, or its size
    // differs from the recorded size.
    struct stat info {};
    return !Core::Os::StatEntryAt(packages, activeName, true, info, error) || !S_ISREG(info.st_mode) ||
           static_cast<std::uint64_t>(info.st_size) != record->sizeBytes;
}

bool RecoverInterruptedInstall(const GameUpdatePaths& paths, const Update::LocalInstallStateResult& state,
                               RecoveryRun run) {
    // Another install's state and snapshots are not this install's to recover.
    if (!StateOfThisInstall(state, paths) || FindRecord(state.state, kActivePackageRelativePath) == nullptr) {
        return false;
    }
    // When the step hook answers true here, nothing is recovered and the call reports that
    // recovery did not run.
    if (Core::ReachStep(GameUpdateStep::RecoverInterruptedInstall)) {
        return false;
    }
    if (run == RecoveryRun::WhenUnsettled && !InstallLooksUnsettled(state.state, paths)) {
        return false;
    }
    std::error_code error;
    Trust::RollbackRecoveryRequest request;
    // The recovery is given absolute, normalized forms of the state file, rollback and staging
    // paths.
    request.installStatePath = Trust::NormalizeAbsolutePath(paths.product.stateFile, error);
    request.rollbackRoot = Trust::NormalizeAbsolutePath(paths.product.rollbackDir, error);
    request.stagingRoot = Trust::NormalizeAbsolutePath(paths.stagingRoot, error);
    request.activeRelativePath = std::string(kActivePackageRelativePath);
    // The recovery works below the held root descriptor, so a renamed install root cannot redirect
    // it.
    request.installRootFd = paths.root.get();
    request.installState = &state;  // the run's read, not loaded again
    // A healthy package without leftovers is left as it is; the result is
    // not needed: whatever stays broken shows in the steps that follow.
    Trust::RecoverActivePackageAtStartup(request);
    // True whatever the recovery's outcome: it ran, so the install state may have changed.
    return true;
}

}  // namespace Gloamvale::Launcher
