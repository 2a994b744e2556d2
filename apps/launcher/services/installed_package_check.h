#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "apps/launcher/services/game_files_extraction.h"
#include "apps/launcher/services/game_update_paths.h"
#include "update/install_state.h"
#include "update/manifest.h"

// The installed game package is unpacked only when its bytes are the ones the
// install state records for it: size and SHA-256 are checked in the same read
// that unpacks it, before the unpacked folder is swapped in.
namespace Gloamvale::Launcher {

inline constexpr std::string_view kInstalledPackageMismatch =
    "The installed game package does not match its install record.";

// Checks the package of `place` against the record of
// kActivePackageRelativePath in `state` while unpacking it below the held
// install folder (ExtractCheckedGamePackageAt). `mismatch`, when given, is
// set when the package's bytes differ from the record (the error is then
// kInstalledPackageMismatch).
bool ExtractRecordedGamePackage(const GameExtractionPlace& place, const Update::LocalInstallStateResult& state,
                                std::string& clientPath, std::string& error, bool* mismatch = nullptr);

// Whether the entry `name` of the held folder `folderFd` holds the bytes
// that `state` records for kActivePackageRelativePath (one read, nothing
// unpacked).
bool VerifyRecordedGamePackage(int folderFd, const std::string& name, const Update::LocalInstallStateResult& state);

// Whether `document` offers, as a game package, exactly the bytes that
// `state` records for the active package (size and SHA-256).
bool ManifestListsInstalledPackage(const Update::ManifestDocument& document, const Update::LocalInstallState& state);

// Whether the package, the entry `name` of the held folder `folderFd`,
// counts as installed: it exists and either `state` records it or it mounts. A package nobody recorded that does
// not mount is what a first install left when it was cut off: it counts as
// absent and is installed again.
bool UsableActivePackage(int folderFd, const std::string& name, const Update::LocalInstallStateResult& state);

// When the startup recovery runs: always, or only when the install looks
// unsettled (InstallLooksUnsettled).
enum class RecoveryRun { Always, WhenUnsettled };

// Whether the startup recovery has more to do than the check made while the
// package is unpacked: an activation or recovery left a file behind (pending,
// previous, pre-activation, restore copy or failed-recovery file), the active
// package in the run's held package folder is not a regular file, or its
// size differs from its record. The size is the one part of the package's
// identity that the install state records; the digest is checked as the
// package is unpacked.
bool InstallLooksUnsettled(const Update::LocalInstallState& state, const GameUpdatePaths& paths);

// When `state` (the run's read of the install state) is this install's and
// records the active package (and, with RecoveryRun::WhenUnsettled, the
// install looks unsettled), runs the startup recovery below the held install
// root: a package that no longer verifies is replaced by the newest verified
// rollback snapshot (with its install state), and what an interrupted
// activation or recovery left is removed, so the next activation can start.
// It may empty the staging folder. True when the recovery ran: the install
// state may have been rewritten then.
bool RecoverInterruptedInstall(const GameUpdatePaths& paths, const Update::LocalInstallStateResult& state,
                               RecoveryRun run);

}  // namespace Gloamvale::Launcher
