#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/installed_build.h"
#include "update/manifest.h"

namespace Gloamvale::Update {

enum class UpdateAction : std::uint32_t {
    UpToDate = 0,
    GameUpdateAvailable = 1,
    LauncherUpdateAvailable = 2,
    CandidateIncompatible = 3,
    ChannelMismatch = 4,
};

struct UpdateDecision {
    bool valid = false;
    UpdateAction action = UpdateAction::CandidateIncompatible;
    bool playAllowed = false;
    bool updateAvailable = false;
    bool launcherSelfUpdate = false;
    std::int32_t installedLauncherBuild = 0;
    std::int32_t installedGameBuild = 0;
    std::int32_t targetLauncherBuild = 0;
    std::int32_t targetGameBuild = 0;
    std::string packageId;
    std::string message;
    std::string evidence;
};

// Decides between up to date, a game update, a launcher self-update and the
// refusals, from a document that ParseManifest accepted and the trusted view
// of the installation. Pure: no files, clock or network. Never fails.
UpdateDecision DecideUpdate(const ManifestDocument& document, const InstalledBuildSnapshot& snapshot);

// The decision for the game alone: DecideUpdate, and when that picks a newer
// launcher, DecideUpdate again over the manifest without its launcher
// entries. A launcher update is the self-update's business and must not hide
// the game's own update (the game update and "--package-download" take it).
UpdateDecision DecideGameUpdate(const ManifestDocument& document, const InstalledBuildSnapshot& snapshot);

// "up-to-date", "game-update-available", "launcher-update-available",
// "candidate-incompatible", "channel-mismatch"; "candidate-incompatible" for
// any other value.
std::string_view UpdateActionName(UpdateAction action);

// True for the game artifact types "client", "game" and "game-package".
bool IsGameArtifactType(std::string_view artifactType);

// "Update decision: <action> (installed-launcher=.., target-launcher=..,
// installed-game=.., target-game=.., package=.., play=.., update-action=..)."
// plus " Real update decision validated" when valid.
std::string FormatUpdateDecisionSummary(const UpdateDecision& decision);

}  // namespace Gloamvale::Update
