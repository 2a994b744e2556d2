#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/install_owner.h"
#include "update/install_state.h"
#include "update/manifest.h"

// The launcher's own update check, run before its window opens: when a newer
// launcher is published, download it, verify it and hand it to the updater.
// It never blocks the launcher: without a manifest, or with the launcher
// current, it reports that there is nothing to do.
namespace Gloamvale::Handoff {

enum class LauncherUpdateCheckStatus : std::uint32_t {
    NoUpdate = 0,   // the launcher goes on
    HandedOff = 1,  // a verified updater was started: this process must end
    Failed = 2,     // an update was wanted but could not be handed off
};

struct LauncherUpdateCheckResult {
    LauncherUpdateCheckStatus status = LauncherUpdateCheckStatus::NoUpdate;
    bool manifestFetched = false;
    bool updateDetected = false;
    bool downloaded = false;
    bool handoffStarted = false;
    std::int32_t installedLauncherBuild = 0;
    std::int32_t targetLauncherBuild = 0;
    std::string decision;
    std::string message;
};

// Fetches the manifest with its signature and acts only on the verified
// bytes. Reads no option or environment variable of its own.
LauncherUpdateCheckResult RunLauncherUpdateCheck();

// For a caller that holds the launcher's install already (the window
// start's hold, shared with other windows): takes it whole for the hand-off,
// without waiting, and keeps it so until the process ends. Empty when it is
// held so; otherwise the one line naming the run that holds the install.
using HandOffTurn = std::function<std::string()>;

// The same for the running launcher `launcher` whose folder the caller has
// opened already (`folder`: OpenInstallRoot of the launcher's folder; a
// refused one stops the check as the form above does) and whose per-user
// install state (`installState`, of GetLocalProductPaths) it has read: the
// window start judges its install and reads the state once for every step.
// Empty `takeHandOffTurn`: the check hands off only while no other run holds
// the install.
LauncherUpdateCheckResult RunLauncherUpdateCheck(const std::filesystem::path& launcher, Core::Os::OpenedInstall folder,
                                                 const Update::LocalInstallStateResult& installState,
                                                 const HandOffTurn& takeHandOffTurn = {});

// The compiled-in build text as a number: -1 when a character is not a digit
// or the number does not fit, 0 for an empty text.
std::int32_t LauncherBuildNumber();
std::int32_t BuildNumberFromText(std::string_view text);

// The first package whose id is exactly `packageId`.
std::optional<Update::ManifestPackage> FindManifestPackage(const Update::ManifestDocument& document,
                                                           std::string_view packageId);

// The launcher package's URL: the manifest URL's text before its first
// "/manifests/", "/" and the relative path as the manifest gives it; empty
// when the URL is shorter than 11 characters or has no "/manifests/".
std::string LauncherPackageUrl(std::string_view manifestUrl, std::string_view relativePath);

}  // namespace Gloamvale::Handoff
