/*
 * Pins the exact text of the pipeline model's summaries and title chain. It also checks that the
 * manifest URLs and host name follow the build's content origin, that the placeholder digest has
 * the shape of a SHA-256 digest, and that each simulation decision maps to its word. Expectations
 * that involve the origin are built from kOrigin and ContentHostName, so they hold for any origin
 * setting.
 */
#include "update/pipeline_model.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/build_settings.h"
#include "tests/support/enum_words.h"

namespace Gloamvale::Update {
namespace {

// A std::string copy, so the expectations can join it with "+".
const std::string kOrigin{BuildSettings::kContentOrigin};

TEST(PipelineModelTest, LinesAreExact) {
    EXPECT_EQ(FormatLocalUpdateSimulation(),
              "Local update simulation: update-available for dev build 99 -> 100; fetch/download/install remain "
              "deferred.");
    EXPECT_EQ(FormatLauncherWindowShell(),
              "LauncherWindowShell[visible=yes, platformBoundary=yes, updateDownload=no, login=no, clientLaunch=no, "
              "token='Launcher window shell validated']");
    EXPECT_EQ(FormatInstallLocationPolicy(),
              "Launcher install location policy validated DefaultInstall=%LOCALAPPDATA%/Gloamvale "
              "DevInstall=C:/Gloamvale UserData=%APPDATA%/Gloamvale.");
    // Built from the live host and origin rather than literals, since the token and the URL both
    // carry them.
    EXPECT_EQ(FormatManifestSourceSummary(), ContentHostName() +
                                                 " manifest fetch v0 validated Channel=dev ManifestUrl=" + kOrigin +
                                                 "/gloamvale/manifests/dev/launcher_manifest_v1.json RuntimeFetch=no.");
    EXPECT_EQ(FormatLauncherUpdateDecisionUi(),
              "Launcher update decision UI validated Installed=0105 Available=0106 Decision=updateAvailable "
              "PlayDisabledUntilUpdate=true.");
    EXPECT_EQ(FormatPackageCandidateSummary(),
              "Game package download / hash verify v0 validated PackageCandidate=defined PackageHash=verified "
              "RuntimeDownload=false InstallAllowed=false.");
    EXPECT_EQ(FormatUpdateStagingSummary(),
              "Safe update staging foundation validated StagingRoot=%LOCALAPPDATA%/Gloamvale/Updates/Staging "
              "PendingRoot=%LOCALAPPDATA%/Gloamvale/Updates/Pending "
              "StageDecision=verified-packages-activate-transactionally ActivationAllowed=true.");
}

TEST(PipelineModelTest, WindowTitleChain) {
    EXPECT_EQ(FormatLauncherShellTitle(),
              "Gloamvale Launcher v0.1 Shell | Installed Build 0105 | Available Build 0106 | updateAvailable");
    // Compared against the shorter line's output, so a change to the shell title is caught once,
    // by the first expectation.
    EXPECT_EQ(FormatPackageHashLine(), FormatLauncherShellTitle() + " | PackageHash=verified");
    EXPECT_EQ(FormatPackageStageLine(),
              "Gloamvale Launcher v0.1 Shell | Installed Build 0105 | Available Build 0106 | updateAvailable | "
              "PackageHash=verified | Stage=verified-packages-activate-transactionally");
}

TEST(PipelineModelTest, ManifestSourceNamesTheContentHost) {
    const ManifestSource source = DefaultManifestSource();
    EXPECT_EQ(source.manifestUrl, kOrigin + "/gloamvale/manifests/dev/launcher_manifest_v1.json");
    EXPECT_EQ(source.manifestBase, kOrigin + "/gloamvale/manifests");
    const std::string host = ContentHostName();
    ASSERT_FALSE(host.empty());
    // No ':' or '/' may remain: the scheme, path and any port must all have been stripped.
    EXPECT_EQ(host.find_first_of(":/"), std::string::npos) << host;
    // The host must sit directly after the scheme separator, so the origin in use must carry a
    // scheme for this to pass.
    EXPECT_NE(kOrigin.find("://" + host), std::string::npos);
}

TEST(PipelineModelTest, PlaceholderDigestIsLowercaseHex) {
    const PackageCandidate candidate = DefaultPackageCandidate();
    // Sixty-four lowercase hex characters is the text form of a 256-bit digest; ASSERT stops the
    // test before the loop if the length is off.
    ASSERT_EQ(candidate.expectedSha256.size(), 64u);
    EXPECT_EQ(candidate.expectedSha256, candidate.observedSha256);
    for (const char c : candidate.expectedSha256) {
        // The cast keeps bytes above 0x7F from reaching isdigit as negative values.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << c;
    }
    EXPECT_EQ(candidate.packageUrl, kOrigin + "/gloamvale/packages/dev/gloamvale_game_0.1.0-dev_build0106.vdp");
}

TEST(PipelineModelTest, SimulationDecisionWords) {
    // The simulation's line prints the word, and callers read it: each is pinned.
    using Decision = SimulationDecision;
    Testing::ExpectOneWordPerValue(Decision::ChannelMismatch, &SimulationDecisionName,
                                   {{Decision::UpToDate, "up-to-date"},
                                    {Decision::UpdateAvailable, "update-available"},
                                    {Decision::CandidateIncompatible, "candidate-incompatible"},
                                    {Decision::ChannelMismatch, "channel-mismatch"}},
                                   "unknown");
    // 0xFFFFFFFF is the largest value the uint32 underlying type can hold, far past the four
    // entries, so it must take the "unknown" branch.
    EXPECT_EQ(SimulationDecisionName(static_cast<Decision>(0xFFFFFFFFu)), "unknown");
}

}  // namespace
}  // namespace Gloamvale::Update
