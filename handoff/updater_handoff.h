#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/verified_start.h"

// The hand-off of a staged, signed package to the updater's "--apply-update"
// command: a typed record, the exact argument list, and the verified start of
// the updater with it.
namespace Gloamvale::Handoff {

struct UpdaterHandoffRequest {
    std::filesystem::path updaterExecutable;
    std::filesystem::path workingDirectory;  // empty: the updater's own folder
    std::string updaterSignatureHex;
    std::string updaterPublicKeyHex = std::string(Trust::EmbeddedPublicTrustKey);  // verifies the updater only
    std::string packagePublicKeyHex = std::string(Trust::EmbeddedPublicTrustKey);  // handed to the updater
    std::uint64_t targetPid = 0;
    std::filesystem::path lockFile;
    std::filesystem::path stagedFile;
    std::string sha256;
    std::string packageSignatureHex;
    std::filesystem::path manifestFile;
    std::string manifestSignatureHex;
    std::filesystem::path installStateFile;
    std::filesystem::path rollbackRoot;
    std::filesystem::path activeRelativePath = "Packages/gloamvale_launcher.vdp";
    std::int32_t targetLauncherBuild = -1;
};

inline constexpr std::string_view kUpdaterHandoffIncompleteMessage = "Updater handoff is incomplete or unsafe.";

// The 25-element "--apply-update" list, or the empty list when the request is
// incomplete or unsafe (never a partial one). The updater's own signature and
// key are not part of it.
std::vector<std::string> BuildUpdaterApplyArguments(const UpdaterHandoffRequest& request);

// Builds the list and starts the updater through the verified start (kind
// updater, not waited for); empty `launcher` = the built-in start.
BootstrapperLaunchResult LaunchVerifiedUpdater(const UpdaterHandoffRequest& request,
                                               const BootstrapperProcessLauncher& launcher);

}  // namespace Gloamvale::Handoff
