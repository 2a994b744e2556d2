#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Fixed descriptor records of the update pipeline and the window shell. They
// are descriptive text for people (the launcher's usage note, the window
// smoke command, the window shell title); only the default manifest URL drives
// real behaviour, as the default of the manifest fetch.
namespace Gloamvale::Update {

struct ManifestSource {
    bool sourceDefined = true;
    bool httpsOnly = true;
    bool channelPinned = true;
    bool runtimeFetch = false;
    bool signatureRequired = false;
    bool offlineOnly = false;
    std::string channel;
    std::string manifestBase;
    std::string manifestUrl;
    std::string validationToken;
};

struct PackageCandidate {
    bool manifestLinked = true;
    bool candidateDefined = true;
    bool urlHttps = true;
    bool stagingOutsideInstall = true;
    bool sizeKnown = true;
    bool hashExpected = true;
    bool hashObserved = true;
    bool hashMatches = true;
    bool runtimeDownload = false;
    bool signatureVerified = false;
    bool installAllowed = false;
    std::string packageUrl;
    std::string stagingFolder;
    std::string expectedSha256;
    std::string observedSha256;
    std::string hashStatus;
    std::string validationToken;
};

struct InstallLocationPolicy {
    bool perUser = true;
    bool noElevation = true;
    bool separateUserData = true;
    std::string defaultInstall;
    std::string devInstall;
    std::string userData;
    std::string cache;
    std::string staging;
    std::string rollback;
    std::string validationToken;
};

struct LauncherUpdateDecisionUi {
    bool panelVisible = true;
    bool installedBuildShown = true;
    bool availableBuildShown = true;
    bool decisionShown = true;
    bool messageShown = true;
    bool updateButtonShown = true;
    bool playDisabledUntilUpdate = true;
    bool progressShown = true;
    std::string installedBuild;
    std::string availableBuild;
    std::string decision;
    std::string message;
    std::string validationToken;
};

struct LauncherWindowShell {
    bool visible = true;
    bool platformBoundary = true;
    bool borderless = true;
    bool draggableTitleBar = true;
    bool minimizeButton = true;
    bool closeButton = true;
    bool starfield = true;
    bool statusPanel = true;
    bool updateDownload = false;
    bool login = false;
    bool clientLaunch = false;
    std::string validationToken;
};

struct UpdateStagingLayout {
    bool stagingOutsideInstall = true;
    bool pendingSeparate = true;
    bool manifestSnapshots = true;
    bool partialDownloadsMarked = true;
    bool hashBeforeActivate = true;
    bool signatureBeforeActivate = true;
    bool atomicActivation = true;
    bool rollbackSnapshots = true;
    bool installStateCommit = true;
    bool quarantineOnFailure = true;
    bool startupRecovery = true;
    bool perUserRoots = true;
    bool activeInstallTouchedByDownload = false;
    std::string stagingRoot;
    std::string pendingRoot;
    std::string manifestSnapshotsRoot;
    std::string stageDecision;
    std::string validationToken;
};

enum class SimulationDecision : std::uint32_t {
    UpToDate = 0,
    UpdateAvailable = 1,
    CandidateIncompatible = 2,
    ChannelMismatch = 3,
};

struct LocalUpdateSimulation {
    std::string installedChannel;
    std::int32_t installedBuild = 0;
    std::string manifestChannel;
    std::int32_t candidateBuild = 0;
    // Settings of the simulated run; nothing reads them.
    struct Settings {
        bool networkUsed = false;
        bool filesWritten = false;
        bool installTouched = false;
    } settings;
    SimulationDecision decision = SimulationDecision::UpToDate;
};

// The content host's name, taken from its HTTPS origin.
std::string ContentHostName();

ManifestSource DefaultManifestSource();
PackageCandidate DefaultPackageCandidate();
InstallLocationPolicy DefaultInstallLocationPolicy();
LauncherUpdateDecisionUi MakeLauncherUpdateDecisionUi();
LauncherWindowShell MakeLauncherWindowShell();
UpdateStagingLayout DefaultUpdateStagingLayout();
LocalUpdateSimulation DefaultLocalUpdateSimulation();

// "up-to-date", "update-available", "candidate-incompatible",
// "channel-mismatch"; "unknown" for any other value.
std::string_view SimulationDecisionName(SimulationDecision decision);

std::string FormatManifestSourceSummary();
std::string FormatPackageCandidateSummary();
std::string FormatInstallLocationPolicy();
std::string FormatLauncherUpdateDecisionUi();
// "Gloamvale Launcher v0.1 Shell | Installed Build 0105 | Available Build 0106 | updateAvailable"
std::string FormatLauncherShellTitle();
// The shell title + " | PackageHash=verified".
std::string FormatPackageHashLine();
// The package hash line + " | Stage=verified-packages-activate-transactionally";
// the base of the launcher window shell's title.
std::string FormatPackageStageLine();
std::string FormatLauncherWindowShell();
std::string FormatUpdateStagingSummary();
std::string FormatLocalUpdateSimulation();

}  // namespace Gloamvale::Update
