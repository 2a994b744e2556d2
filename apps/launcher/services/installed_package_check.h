#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/install_state.h"
#include "update/product_paths.h"

// The installed game package is unpacked only when its bytes are the ones the
// install state records for it: size and SHA-256 are checked over the same
// read-only map that the unpacking then reads.
namespace Gloamvale::Launcher {

// The active package below the install root, as the inventory names it.
inline constexpr std::string_view kActivePackageRelativePath = "Packages/gloamvale_client.vdp";

// Checks `packagePath` against the record of kActivePackageRelativePath in
// `state` and unpacks it below `installRoot` (ExtractGamePackageBytes).
bool ExtractRecordedGamePackage(const std::filesystem::path& packagePath, const LocalInstallStateResult& state,
                                const std::filesystem::path& installRoot, std::string& clientPath, std::string& error);

// Whether the package at `packagePath` counts as installed: it exists and
// either `state` records it or it mounts. A package nobody recorded that does
// not mount is what a first install left when it was cut off: it counts as
// absent and is installed again.
bool UsableActivePackage(const std::filesystem::path& packagePath, const LocalInstallStateResult& state);

// When the install state records the active package, runs the startup
// recovery: a package that no longer verifies is replaced by the newest
// verified rollback snapshot (with its install state), and what an
// interrupted activation or recovery left is removed, so the next activation
// can start. `stagingRoot` is the download staging folder it may empty.
void RecoverInterruptedInstall(const LocalProductPaths& paths, const std::filesystem::path& stagingRoot);

}  // namespace Gloamvale::Launcher
