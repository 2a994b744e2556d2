/*
 * Checks DecideUpdate against a table of manifests and snapshot adjustments, covering each
 * refusal, the candidate choice and the tie rules, then checks the compiled build identity and the
 * summary line. Helpers build a dev-channel manifest, packages on the current platform in the Dev
 * configuration, and an installed snapshot with chosen builds. The loop also checks every field
 * that follows from the action alone, so each row states only the action, targets, package id and
 * message.
 */
#include "update/update_decision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Gloamvale::Update {
namespace {

// The table expects these channel, configuration and platform defaults to be compatible with
// Installed(); rows change one field to make a package incompatible. DecideUpdate does not read
// the version or relative path.
ManifestPackage CandidatePackage(std::string id, std::string type, std::string build) {
    ManifestPackage package;
    package.packageId = std::move(id);
    package.artifactType = std::move(type);
    package.platform = std::string(CurrentPlatformName());
    package.configuration = "Dev";
    package.channel = "dev";
    package.version = "0.1.0-dev";
    package.buildNumber = std::move(build);
    package.relativePath = "packages/" + package.packageId + ".vdp";
    return package;
}

// DecideUpdate reads neither the schema nor the manifest version. A minimum capability of 1 passes
// the snapshot's capability of 1.
ManifestDocument ManifestOfBuild(std::string build, std::vector<ManifestPackage> packages = {}) {
    ManifestDocument document;
    document.schemaVersion = 1;
    document.manifestVersion = 1;
    document.channel = "dev";
    document.buildNumber = std::move(build);
    document.minimumLauncherManifestVersion = 1;
    document.packages = std::move(packages);
    return document;
}

// Starts from the compiled identity so that channel, platform, configuration and capability pass
// the trust gate, then overrides the two builds. The default 172 equals the compiled builds.
InstalledBuildSnapshot Installed(std::int32_t launcher = 172, std::int32_t game = 172) {
    InstalledBuildSnapshot snapshot = CompiledBuildIdentity("dev");
    snapshot.installedLauncherBuild = launcher;
    snapshot.installedGameBuild = game;
    return snapshot;
}

// Copies of the messages in DecideUpdate. The table compares them exactly, so any change of
// wording must be made in both places.
constexpr const char* kTrustGate = "Trusted installed-build snapshot or manifest build metadata is invalid.";
constexpr const char* kChannel = "Manifest channel does not match the installed update channel.";
constexpr const char* kCapability = "Installed launcher manifest capability is below the candidate minimum.";
constexpr const char* kUnusable = "Validated package candidate contains an unusable build number.";
constexpr const char* kLauncher = "A compatible launcher self-update candidate is available.";
constexpr const char* kGame = "A compatible game package update candidate is available.";
constexpr const char* kNewer =
    "A newer manifest candidate exists, but no compatible launcher or game package is available.";
constexpr const char* kCurrent = "Installed launcher and game builds are current for the selected channel.";

TEST(UpdateDecisionTest, Table) {
    using A = UpdateAction;
    // A null adjust leaves the snapshot from Installed() unchanged.
    const struct {
        std::string name;
        ManifestDocument document;
        std::function<void(InstalledBuildSnapshot&)> adjust;
        A action;
        std::int32_t targetLauncher;
        std::int32_t targetGame;
        std::string packageId;
        std::string message;
    } cases[] = {
        {"snapshot not valid", ManifestOfBuild("180"), [](auto& s) { s.valid = false; }, A::CandidateIncompatible, 0, 0,
         "", kTrustGate},
        {"empty channel", ManifestOfBuild("180"), [](auto& s) { s.channel.clear(); }, A::CandidateIncompatible, 0, 0,
         "", kTrustGate},
        {"empty platform", ManifestOfBuild("180"), [](auto& s) { s.platform.clear(); }, A::CandidateIncompatible, 0, 0,
         "", kTrustGate},
        {"empty configuration", ManifestOfBuild("180"), [](auto& s) { s.configuration.clear(); },
         A::CandidateIncompatible, 0, 0, "", kTrustGate},
        {"negative build", ManifestOfBuild("180"), [](auto& s) { s.installedGameBuild = -1; }, A::CandidateIncompatible,
         0, 0, "", kTrustGate},
        {"capability 0", ManifestOfBuild("180"), [](auto& s) { s.supportedLauncherManifestVersion = 0; },
         A::CandidateIncompatible, 0, 0, "", kTrustGate},
        {"empty manifest build", ManifestOfBuild(""), nullptr, A::CandidateIncompatible, 0, 0, "", kTrustGate},
        {"huge manifest build", ManifestOfBuild("2147483648"), nullptr, A::CandidateIncompatible, 0, 0, "", kTrustGate},
        {"channel mismatch", ManifestOfBuild("180", {CandidatePackage("g", "game", "190")}),
         [](auto& s) { s.channel = "live"; }, A::ChannelMismatch, 172, 180, "", kChannel},
        {"capability below minimum",
         [] {
             // The game at 190 is newer, but the refusal comes before packages are read. The
             // targets therefore stay at the installed launcher 172 and the manifest build 180.
             ManifestDocument d = ManifestOfBuild("180", {CandidatePackage("g", "game", "190")});
             // A minimum of 2 is above the snapshot's capability of 1.
             d.minimumLauncherManifestVersion = 2;
             return d;
         }(),
         nullptr, A::CandidateIncompatible, 172, 180, "", kCapability},
        {"launcher over game",
         ManifestOfBuild("180", {CandidatePackage("g", "game", "180"), CandidatePackage("l", "launcher", "173")}),
         nullptr, A::LauncherUpdateAvailable, 173, 180, "l", kLauncher},
        {"first of equal builds wins",
         ManifestOfBuild(
             "180", {CandidatePackage("first", "client", "180"), CandidatePackage("second", "game-package", "180")}),
         nullptr, A::GameUpdateAvailable, 172, 180, "first", kGame},
        {"highest build wins",
         ManifestOfBuild("180", {CandidatePackage("a", "game", "175"), CandidatePackage("b", "game", "181"),
                                 CandidatePackage("c", "game", "179")}),
         nullptr, A::GameUpdateAvailable, 172, 181, "b", kGame},
        {"equal build is not newer", ManifestOfBuild("172", {CandidatePackage("g", "game", "172")}), nullptr,
         A::UpToDate, 172, 172, "", kCurrent},
        {"newer for another platform",
         [] {
             // Newer than the installed 172 but for another platform, so it sets the
             // newer-but-incompatible flag. The target game stays 172, because the best game build
             // overwrites the manifest build before the refusal.
             ManifestPackage p = CandidatePackage("g", "game", "200");
             p.platform = "windows-x86_64";
             return ManifestOfBuild("200", {p});
         }(),
         nullptr, A::CandidateIncompatible, 172, 172, "", kNewer},
        {"newer for another configuration",
         [] {
             // A launcher for another configuration at 200 refuses even though the manifest build
             // equals the installed 172.
             ManifestPackage p = CandidatePackage("l", "launcher", "200");
             p.configuration = "Release";
             return ManifestOfBuild("172", {p});
         }(),
         nullptr, A::CandidateIncompatible, 172, 172, "", kNewer},
        {"older for another platform",
         [] {
             // An older incompatible package does not set the flag, and the manifest at 100 is
             // below the installed game, so the result is up to date.
             ManifestPackage p = CandidatePackage("g", "game", "100");
             p.platform = "windows-x86_64";
             return ManifestOfBuild("100", {p});
         }(),
         nullptr, A::UpToDate, 172, 172, "", kCurrent},
        {"no candidates, newer manifest", ManifestOfBuild("180", {CandidatePackage("x", "tools", "999")}), nullptr,
         A::CandidateIncompatible, 172, 172, "", kNewer},
        {"no candidates, same manifest", ManifestOfBuild("172"), nullptr, A::UpToDate, 172, 172, "", kCurrent},
        {"no candidates, older manifest", ManifestOfBuild("100"), nullptr, A::UpToDate, 172, 172, "", kCurrent},
        {"old candidate, newer manifest", ManifestOfBuild("180", {CandidatePackage("g", "game", "150")}), nullptr,
         A::UpToDate, 172, 180, "", kCurrent},
        {"unknown type with bad build ignored", ManifestOfBuild("172", {CandidatePackage("x", "Game", "notanumber")}),
         nullptr, A::UpToDate, 172, 172, "", kCurrent},
        {"unusable build ends the decision",
         [] {
             // The build exceeds the int32 range. The package is also on another channel, but its
             // build is parsed before compatibility is checked.
             ManifestPackage p = CandidatePackage("g", "game-package", "99999999999");
             p.channel = "other";
             // The launcher at 200 comes first and would win, yet the unusable build ends the
             // decision with targets still at 172 and 180 and no package id.
             return ManifestOfBuild("180", {CandidatePackage("l", "launcher", "200"), p});
         }(),
         nullptr, A::CandidateIncompatible, 172, 180, "", kUnusable},
        {"game update with installed game 0", ManifestOfBuild("180", {CandidatePackage("g", "game", "180")}),
         [](auto& s) { s.installedGameBuild = 0; }, A::GameUpdateAvailable, 172, 180, "g", kGame},
    };
    // Each row starts from a fresh snapshot so that adjustments do not carry over between rows.
    for (const auto& c : cases) {
        InstalledBuildSnapshot snapshot = Installed();
        if (c.adjust) {
            c.adjust(snapshot);
        }
        const UpdateDecision decision = DecideUpdate(c.document, snapshot);
        EXPECT_TRUE(decision.valid) << c.name;
        // Compared through UpdateActionName so that a failure prints the action's word.
        EXPECT_EQ(UpdateActionName(decision.action), UpdateActionName(c.action)) << c.name;
        EXPECT_EQ(decision.targetLauncherBuild, c.targetLauncher) << c.name;
        EXPECT_EQ(decision.targetGameBuild, c.targetGame) << c.name;
        EXPECT_EQ(decision.packageId, c.packageId) << c.name;
        EXPECT_EQ(decision.message, c.message) << c.name;
        // The installed builds are echoed from the snapshot after any adjustment, on refusals too.
        EXPECT_EQ(decision.installedLauncherBuild, snapshot.installedLauncherBuild) << c.name;
        EXPECT_EQ(decision.installedGameBuild, snapshot.installedGameBuild) << c.name;
        // The flags and the evidence follow from the action alone, whichever path produced it.
        EXPECT_EQ(decision.playAllowed, c.action == A::UpToDate) << c.name;
        EXPECT_EQ(decision.updateAvailable,
                  c.action == A::GameUpdateAvailable || c.action == A::LauncherUpdateAvailable)
            << c.name;
        EXPECT_EQ(decision.launcherSelfUpdate, c.action == A::LauncherUpdateAvailable) << c.name;
        EXPECT_EQ(decision.evidence, "Real update decision validated") << c.name;
    }
}

// An empty channel gives a snapshot that is not valid, with both builds 0. The dev values are the
// defaults that Installed() builds on.
TEST(UpdateDecisionTest, CompiledBuildIdentity) {
    const InstalledBuildSnapshot dev = CompiledBuildIdentity("dev");
    EXPECT_TRUE(dev.valid);
    EXPECT_EQ(dev.source, "compiled-build-identity");
    EXPECT_EQ(dev.channel, "dev");
    EXPECT_EQ(dev.platform, "linux-x86_64");
    EXPECT_EQ(dev.configuration, "Dev");
    EXPECT_EQ(dev.installedLauncherBuild, 172);
    EXPECT_EQ(dev.installedGameBuild, 172);
    EXPECT_EQ(dev.supportedLauncherManifestVersion, 1);

    const InstalledBuildSnapshot none = CompiledBuildIdentity("");
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.installedLauncherBuild, 0);
    EXPECT_EQ(none.installedGameBuild, 0);
}

TEST(UpdateDecisionTest, Summaries) {
    EXPECT_EQ(FormatUpdateDecisionSummary(DecideUpdate(ManifestOfBuild("172"), Installed())),
              "Update decision: up-to-date (installed-launcher=172, target-launcher=172, installed-game=172, "
              "target-game=172, package=none, play=allowed, update-action=blocked). Real update decision validated");
    EXPECT_EQ(FormatUpdateDecisionSummary(
                  DecideUpdate(ManifestOfBuild("180", {CandidatePackage("gp", "game", "180")}), Installed())),
              "Update decision: game-update-available (installed-launcher=172, target-launcher=172, "
              "installed-game=172, target-game=180, package=gp, play=blocked, update-action=available). Real update "
              "decision validated");
    // A default decision is not valid, so the line has no trailing evidence.
    EXPECT_EQ(FormatUpdateDecisionSummary(UpdateDecision{}),
              "Update decision: candidate-incompatible (installed-launcher=0, target-launcher=0, installed-game=0, "
              "target-game=0, package=none, play=blocked, update-action=blocked).");
    // 5 is one past ChannelMismatch and takes the fallback name.
    EXPECT_EQ(UpdateActionName(static_cast<UpdateAction>(5)), "candidate-incompatible");
    EXPECT_EQ(UpdateActionName(UpdateAction::ChannelMismatch), "channel-mismatch");
}

}  // namespace
}  // namespace Gloamvale::Update
