#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/install_state.h"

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

}  // namespace Gloamvale::Launcher
