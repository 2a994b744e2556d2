/*
 * Chooses what to do next by comparing a parsed manifest's launcher and game packages with a
 * trusted snapshot of the installed builds, and formats the result as one log line. DecideUpdate
 * runs its checks in a fixed order: trust gate, channel, manifest capability, then a scan of
 * candidates. Every exit goes through MakeUpdateDecision, which derives the play and update flags
 * from the action alone. DecideGameUpdate calls DecideUpdate a second time, over a copy without
 * non-game entries, when the first pass picks a launcher.
 */
#include "update/update_decision.h"

#include <algorithm>
#include <array>

#include "update/number_parsing.h"

namespace Gloamvale::Update {
namespace {

// Indexed by the UpdateAction value, so the order must follow the enum's numbering from 0 to 4.
constexpr std::array<std::string_view, 5> kActionWords = {
    "up-to-date", "game-update-available", "launcher-update-available", "candidate-incompatible", "channel-mismatch",
};

// Takes the decision by value, so each return path hands in its targets and package id already
// set. Only the action-dependent fields are filled here: play only when up to date, update
// available for either update kind, self-update only for a launcher. Every path out of
// DecideUpdate ends here, so valid is true on each returned decision, refusals included.
UpdateDecision MakeUpdateDecision(UpdateDecision decision, UpdateAction action, std::string_view message) {
    decision.valid = true;
    decision.action = action;
    decision.message = std::string(message);
    decision.evidence = "Real update decision validated";
    decision.playAllowed = action == UpdateAction::UpToDate;
    decision.updateAvailable =
        action == UpdateAction::GameUpdateAvailable || action == UpdateAction::LauncherUpdateAvailable;
    decision.launcherSelfUpdate = action == UpdateAction::LauncherUpdateAvailable;
    return decision;
}

// Exact, case-sensitive match. Any other spelling, such as "Launcher", is neither launcher nor
// game, and the scan skips it.
bool IsLauncherArtifactType(std::string_view artifactType) { return artifactType == "launcher"; }

}  // namespace

bool IsGameArtifactType(std::string_view artifactType) {
    return artifactType == "client" || artifactType == "game" || artifactType == "game-package";
}

// When the first pass picks a launcher, the copy keeps only game types. The second pass therefore
// cannot pick a launcher again and reports a game update, up to date, or a refusal instead. Every
// other first-pass action is returned unchanged.
UpdateDecision DecideGameUpdate(const ManifestDocument& document, const InstalledBuildSnapshot& snapshot) {
    UpdateDecision decision = DecideUpdate(document, snapshot);
    if (decision.action != UpdateAction::LauncherUpdateAvailable) {
        return decision;
    }
    ManifestDocument games = document;
    std::erase_if(games.packages, [](const ManifestPackage& package) { return !IsGameArtifactType(package.artifactType); });
    return DecideUpdate(games, snapshot);
}

UpdateDecision DecideUpdate(const ManifestDocument& document, const InstalledBuildSnapshot& snapshot) {
    // Targets stay 0 until the trust gate passes, so a refused snapshot or manifest build reports
    // target builds of 0.
    UpdateDecision decision;
    decision.installedLauncherBuild = snapshot.installedLauncherBuild;
    decision.installedGameBuild = snapshot.installedGameBuild;

    std::int32_t manifestBuild = 0;
    // The manifest build is parsed as part of the gate. An empty or out-of-range build number,
    // such as "2147483648", fails it just like an invalid snapshot.
    const bool trusted = snapshot.valid && !snapshot.channel.empty() && !snapshot.platform.empty() &&
                         !snapshot.configuration.empty() && snapshot.installedLauncherBuild >= 0 &&
                         snapshot.installedGameBuild >= 0 && snapshot.supportedLauncherManifestVersion >= 1 &&
                         ParseNonNegativeInt32(document.buildNumber, manifestBuild);
    if (!trusted) {
        return MakeUpdateDecision(decision, UpdateAction::CandidateIncompatible,
                                  "Trusted installed-build snapshot or manifest build metadata is invalid.");
    }

    // Set before the later refusals, so a channel or capability refusal reports the installed
    // launcher and the manifest's build, for example 172 and 180.
    decision.targetLauncherBuild = snapshot.installedLauncherBuild;
    decision.targetGameBuild = manifestBuild;

    if (document.channel != snapshot.channel) {
        return MakeUpdateDecision(decision, UpdateAction::ChannelMismatch,
                                  "Manifest channel does not match the installed update channel.");
    }
    if (document.minimumLauncherManifestVersion > snapshot.supportedLauncherManifestVersion) {
        return MakeUpdateDecision(decision, UpdateAction::CandidateIncompatible,
                                  "Installed launcher manifest capability is below the candidate minimum.");
    }

    // The bests start at the installed builds, so only a compatible package strictly newer than
    // what is installed can become a target. Otherwise the ids stay empty.
    std::int32_t bestLauncherBuild = snapshot.installedLauncherBuild;
    std::int32_t bestGameBuild = snapshot.installedGameBuild;
    std::string bestLauncherId;
    std::string bestGameId;
    bool candidateSeen = false;
    bool newerButIncompatible = false;
    for (const ManifestPackage& package : document.packages) {
        const bool isLauncher = IsLauncherArtifactType(package.artifactType);
        // Other artifact types are skipped before their build number is read, so a bad number on
        // them cannot end the decision.
        if (!isLauncher && !IsGameArtifactType(package.artifactType)) {
            continue;
        }
        candidateSeen = true;
        std::int32_t build = 0;
        // Any launcher or game entry with an unparseable build ends the decision, even an
        // incompatible one and even after a newer compatible launcher was seen. The targets are
        // then still the values set before the loop.
        if (!ParseNonNegativeInt32(package.buildNumber, build)) {
            return MakeUpdateDecision(decision, UpdateAction::CandidateIncompatible,
                                      "Validated package candidate contains an unusable build number.");
        }
        const bool compatible = package.channel == snapshot.channel && package.platform == snapshot.platform &&
                                package.configuration == snapshot.configuration;
        if (compatible) {
            std::int32_t& best = isLauncher ? bestLauncherBuild : bestGameBuild;
            // Strictly greater, so among equal builds the first in manifest order keeps its id.
            if (build > best) {
                best = build;
                (isLauncher ? bestLauncherId : bestGameId) = package.packageId;
            }
        } else if (build > (isLauncher ? snapshot.installedLauncherBuild : snapshot.installedGameBuild)) {
            // An incompatible package counts only when it is newer than the installed build of its
            // own kind; older ones leave the flag unset.
            newerButIncompatible = true;
        }
    }

    decision.targetLauncherBuild = bestLauncherBuild;
    decision.targetGameBuild = bestGameBuild;

    // The launcher is checked first, so it wins over a newer game. For example, installed 172/172
    // with a game at 180 and a launcher at 173 gives a launcher update with targets 173 and 180
    // and the launcher's id.
    if (bestLauncherBuild > snapshot.installedLauncherBuild) {
        decision.packageId = bestLauncherId;
        return MakeUpdateDecision(decision, UpdateAction::LauncherUpdateAvailable,
                                  "A compatible launcher self-update candidate is available.");
    }
    if (bestGameBuild > snapshot.installedGameBuild) {
        decision.packageId = bestGameId;
        return MakeUpdateDecision(decision, UpdateAction::GameUpdateAvailable,
                                  "A compatible game package update candidate is available.");
    }
    // Reached only when there is no compatible update. A newer incompatible package refuses. With
    // no launcher or game entry at all, a manifest build above the installed game also refuses.
    // Older compatible candidates count as seen, so they leave the result up to date.
    if (newerButIncompatible || (!candidateSeen && manifestBuild > snapshot.installedGameBuild)) {
        return MakeUpdateDecision(decision, UpdateAction::CandidateIncompatible,
                                  "A newer manifest candidate exists, but no compatible launcher or game package is "
                                  "available.");
    }
    // Up to date can still report a target game above the installed one. For example, installed
    // 172, manifest 180 and a compatible game at 150 give target-game 180.
    decision.targetGameBuild = std::max(snapshot.installedGameBuild, manifestBuild);
    return MakeUpdateDecision(decision, UpdateAction::UpToDate,
                              "Installed launcher and game builds are current for the selected channel.");
}

std::string_view UpdateActionName(UpdateAction action) {
    // Values beyond the table, such as a cast 5, fall back to "candidate-incompatible" instead of
    // reading past the array.
    const auto index = static_cast<std::uint32_t>(action);
    return index < kActionWords.size() ? kActionWords[index] : "candidate-incompatible";
}

std::string FormatUpdateDecisionSummary(const UpdateDecision& decision) {
    std::string line = "Update decision: ";
    line += UpdateActionName(decision.action);
    line += " (installed-launcher=" + std::to_string(decision.installedLauncherBuild);
    line += ", target-launcher=" + std::to_string(decision.targetLauncherBuild);
    line += ", installed-game=" + std::to_string(decision.installedGameBuild);
    line += ", target-game=" + std::to_string(decision.targetGameBuild);
    line += ", package=" + (decision.packageId.empty() ? std::string("none") : decision.packageId);
    line += ", play=" + std::string(decision.playAllowed ? "allowed" : "blocked");
    // Reports "blocked" whenever no update is available, both for refusals and for up to date.
    line += ", update-action=" + std::string(decision.updateAvailable ? "available" : "blocked") + ").";
    // A default-constructed decision is not valid, so its line has no suffix.
    if (decision.valid) {
        line += " Real update decision validated";
    }
    return line;
}

}  // namespace Gloamvale::Update
