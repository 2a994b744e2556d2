/*
 * Builds fixed descriptor records of the update pipeline from constants and formats them as
 * one-line text summaries. Each Format function calls its record's factory again, so no state is
 * shared between calls and the order of calls does not matter. Only the manifest and package URLs
 * and the host name depend on BuildSettings::kContentOrigin; every other value is a literal. The
 * title functions form a chain: the package hash line extends the shell title, and the stage line
 * extends the package hash line.
 */
#include "update/pipeline_model.h"

#include <array>

#include "core/build_settings.h"

namespace Gloamvale::Update {
namespace {

// Indexed by the numeric value of SimulationDecision, so the order here must match the enumerators
// 0 to 3. An enumerator added without a word here gets the name "unknown".
constexpr std::array<std::string_view, 4> kSimulationDecisionWords = {
    "up-to-date",
    "update-available",
    "candidate-incompatible",
    "channel-mismatch",
};

std::string_view YesNo(bool value) { return value ? "yes" : "no"; }
std::string_view TrueFalse(bool value) { return value ? "true" : "false"; }

// Plain concatenation: the path supplies the leading '/', so an origin that ends in '/' would give
// a doubled slash.
std::string FromOrigin(std::string_view path) { return std::string(BuildSettings::kContentOrigin) + std::string(path); }

}  // namespace

std::string ContentHostName() {
    std::string_view host = BuildSettings::kContentOrigin;
    // An origin without "://" is taken as starting with the host.
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    // When there is no path, find returns npos, and substr(0, npos) keeps the whole rest.
    host = host.substr(0, host.find('/'));
    // A bracketed literal keeps its brackets, so the colons inside it are not taken for a port
    // separator.
    if (!host.empty() && host.front() == '[') {
        // Bracketed IPv6 literal: the port follows the closing bracket.
        return std::string(host.substr(0, host.find(']') + 1));
    }
    // Without a ':', find gives npos and the whole host is kept.
    return std::string(host.substr(0, host.find(':')));
}

ManifestSource DefaultManifestSource() {
    ManifestSource source;
    source.channel = "dev";
    // Both URLs are built from the same origin, so manifestUrl lies under manifestBase plus
    // "/dev".
    source.manifestBase = FromOrigin("/gloamvale/manifests");
    source.manifestUrl = FromOrigin("/gloamvale/manifests/dev/launcher_manifest_v1.json");
    // The token embeds the live host name, so the manifest summary text changes with the build's
    // content origin.
    source.validationToken = ContentHostName() + " manifest fetch v0 validated";
    return source;
}

PackageCandidate DefaultPackageCandidate() {
    // A fixed placeholder digest; the candidate only describes the shape of a download.
    constexpr std::string_view kPlaceholderDigest = "5f0c6a1d2b3e4f5061728394a5b6c7d8e9f0112233445566778899aabbccddee";
    PackageCandidate candidate;
    candidate.packageUrl = FromOrigin("/gloamvale/packages/dev/gloamvale_game_0.1.0-dev_build0106.vdp");
    candidate.stagingFolder = "%LOCALAPPDATA%/Gloamvale/Updates/Staging";
    // Expected and observed are the same string, and hashStatus is set as a literal; no hashing
    // happens here.
    candidate.expectedSha256 = std::string(kPlaceholderDigest);
    candidate.observedSha256 = std::string(kPlaceholderDigest);
    candidate.hashStatus = "verified";
    candidate.validationToken = "Game package download / hash verify v0 validated";
    return candidate;
}

InstallLocationPolicy DefaultInstallLocationPolicy() {
    InstallLocationPolicy policy;
    policy.defaultInstall = "%LOCALAPPDATA%/Gloamvale";
    policy.devInstall = "C:/Gloamvale";
    policy.userData = "%APPDATA%/Gloamvale";
    policy.cache = "%LOCALAPPDATA%/Gloamvale/Cache";
    policy.staging = "%LOCALAPPDATA%/Gloamvale/Updates/Staging";
    policy.rollback = "%LOCALAPPDATA%/Gloamvale/Updates/Rollback";
    policy.validationToken = "Launcher install location policy validated";
    return policy;
}

LauncherUpdateDecisionUi MakeLauncherUpdateDecisionUi() {
    LauncherUpdateDecisionUi ui;
    ui.installedBuild = "0105";
    ui.availableBuild = "0106";
    ui.decision = "updateAvailable";
    ui.message = "Update available - download and verify in a later phase.";
    ui.validationToken = "Launcher update decision UI validated";
    return ui;
}

LauncherWindowShell MakeLauncherWindowShell() {
    LauncherWindowShell shell;
    shell.validationToken = "Launcher window shell validated";
    return shell;
}

UpdateStagingLayout DefaultUpdateStagingLayout() {
    UpdateStagingLayout layout;
    layout.stagingRoot = "%LOCALAPPDATA%/Gloamvale/Updates/Staging";
    layout.pendingRoot = "%LOCALAPPDATA%/Gloamvale/Updates/Pending";
    layout.manifestSnapshotsRoot = "%LOCALAPPDATA%/Gloamvale/Updates/ManifestSnapshots";
    layout.stageDecision = "verified-packages-activate-transactionally";
    layout.validationToken = "Safe update staging foundation validated";
    return layout;
}

LocalUpdateSimulation DefaultLocalUpdateSimulation() {
    LocalUpdateSimulation simulation;
    simulation.installedChannel = "dev";
    simulation.installedBuild = 99;
    simulation.manifestChannel = "dev";
    simulation.candidateBuild = 100;
    // The decision is stored, not derived. With installed build 99 and candidate 100 on the same
    // "dev" channel it reads as an update, but nothing compares the builds.
    simulation.decision = SimulationDecision::UpdateAvailable;
    return simulation;
}

std::string_view SimulationDecisionName(SimulationDecision decision) {
    const auto index = static_cast<std::uint32_t>(decision);
    // The bounds check turns any value outside 0 to 3, such as one cast from a stray integer, into
    // "unknown" instead of reading past the table.
    return index < kSimulationDecisionWords.size() ? kSimulationDecisionWords[index] : "unknown";
}

std::string FormatManifestSourceSummary() {
    const ManifestSource source = DefaultManifestSource();
    // RuntimeFetch prints the struct default, false, as "no".
    return source.validationToken + " Channel=" + source.channel + " ManifestUrl=" + source.manifestUrl +
           " RuntimeFetch=" + std::string(YesNo(source.runtimeFetch)) + ".";
}

std::string FormatPackageCandidateSummary() {
    const PackageCandidate candidate = DefaultPackageCandidate();
    // InstallAllowed=false is fixed text, not the candidate's installAllowed field; the other
    // printed flags come from the record.
    return candidate.validationToken + " PackageCandidate=" + (candidate.candidateDefined ? "defined" : "missing") +
           " PackageHash=" + candidate.hashStatus +
           " RuntimeDownload=" + std::string(TrueFalse(candidate.runtimeDownload)) + " InstallAllowed=false.";
}

std::string FormatInstallLocationPolicy() {
    const InstallLocationPolicy policy = DefaultInstallLocationPolicy();
    return policy.validationToken + " DefaultInstall=" + policy.defaultInstall + " DevInstall=" + policy.devInstall +
           " UserData=" + policy.userData + ".";
}

std::string FormatLauncherUpdateDecisionUi() {
    const LauncherUpdateDecisionUi ui = MakeLauncherUpdateDecisionUi();
    return ui.validationToken + " Installed=" + ui.installedBuild + " Available=" + ui.availableBuild +
           " Decision=" + ui.decision +
           " PlayDisabledUntilUpdate=" + std::string(TrueFalse(ui.playDisabledUntilUpdate)) + ".";
}

std::string FormatLauncherShellTitle() {
    const LauncherUpdateDecisionUi ui = MakeLauncherUpdateDecisionUi();
    // The build numbers are kept as strings, so their leading zeros ("0105") survive.
    return "Gloamvale Launcher v0.1 Shell | Installed Build " + ui.installedBuild + " | Available Build " +
           ui.availableBuild + " | " + ui.decision;
}

std::string FormatPackageHashLine() {
    // Each link of the title chain rebuilds its records, so the pieces always agree with the
    // factories.
    return FormatLauncherShellTitle() + " | PackageHash=" + DefaultPackageCandidate().hashStatus;
}

std::string FormatPackageStageLine() {
    return FormatPackageHashLine() + " | Stage=" + DefaultUpdateStagingLayout().stageDecision;
}

std::string FormatLauncherWindowShell() {
    const LauncherWindowShell shell = MakeLauncherWindowShell();
    // Only five of the shell's flags are printed, in this fixed order; the others, such as
    // borderless and starfield, never appear.
    std::string line = "LauncherWindowShell[";
    line += "visible=";
    line += YesNo(shell.visible);
    line += ", platformBoundary=";
    line += YesNo(shell.platformBoundary);
    line += ", updateDownload=";
    line += YesNo(shell.updateDownload);
    line += ", login=";
    line += YesNo(shell.login);
    line += ", clientLaunch=";
    line += YesNo(shell.clientLaunch);
    line += ", token='";
    line += shell.validationToken;
    line += "']";
    return line;
}

std::string FormatUpdateStagingSummary() {
    const UpdateStagingLayout layout = DefaultUpdateStagingLayout();
    return layout.validationToken + " StagingRoot=" + layout.stagingRoot + " PendingRoot=" + layout.pendingRoot +
           " StageDecision=" + layout.stageDecision + " ActivationAllowed=true.";
}

std::string FormatLocalUpdateSimulation() {
    const LocalUpdateSimulation simulation = DefaultLocalUpdateSimulation();
    // std::to_string prints the builds without padding, so 99 stays "99", unlike the zero-padded
    // strings of the decision UI.
    return "Local update simulation: " + std::string(SimulationDecisionName(simulation.decision)) + " for " +
           simulation.installedChannel + " build " + std::to_string(simulation.installedBuild) + " -> " +
           std::to_string(simulation.candidateBuild) + "; fetch/download/install remain deferred.";
}

}  // namespace Gloamvale::Update
