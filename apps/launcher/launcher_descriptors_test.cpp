/*
 * Checks the launcher's fixed descriptor lines and the note that BuildLauncherNote assembles from
 * them. The note is tested as one line whose parts are joined by single blanks. It opens with the
 * skeleton line and the update pipeline lines in a fixed order. Later it has the self-update
 * skeleton summary, the auth UI line, the session handoff text, and the manifest fetch and parser
 * lines. Most checks look for an exact joined span, so reordering parts or changing a separator
 * fails them.
 */
#include "apps/launcher/launcher_descriptors.h"

#include <gtest/gtest.h>

#include "handoff/self_update_skeleton.h"
#include "update/manifest_format.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Launcher {
namespace {

TEST(LauncherDescriptors, FixedLines) {
    // Both lines are fixed texts. The auth UI line shows DefaultLauncherAuthUi's flags as yes or
    // no in field order, so changing any default changes this expected string.
    EXPECT_EQ(FormatLauncherAppSkeletonLine(),
              "Launcher app skeleton validated for GloamvaleLauncher; update/auth/handoff/client launch runtime "
              "remains deferred.");
    EXPECT_EQ(FormatLauncherAuthUi(),
              "LauncherAuthUi[sign-in=yes, sign-up=yes, verification=yes, reset=yes, backend-post=yes, "
              "token-logs=no, token-persistence=no, handoff=no, token='Launcher auth UI validated']");
}

TEST(LauncherDescriptors, NoteIsOneLineOfSingleBlankSeparatedParts) {
    const std::string note = BuildLauncherNote();
    // rfind at position 0 is a prefix test: the note must begin with the skeleton line followed by
    // one blank.
    EXPECT_EQ(note.rfind(FormatLauncherAppSkeletonLine() + " ", 0), 0u);
    EXPECT_NE(note.find(" Launcher self-update end to end validated Smoke: --launcher-window-smoke | "),
              std::string::npos);
    EXPECT_TRUE(note.ends_with("| --rollback-smoke | --self-update."));
    // With no double blank and no newline, every part is joined by exactly one space. No part may
    // end in a blank or contain a line break.
    EXPECT_EQ(note.find("  "), std::string::npos);
    EXPECT_EQ(note.find('\n'), std::string::npos);
}

TEST(LauncherDescriptors, NoteOpensWithTheUpdatePipelineLines) {
    // Each pipeline line is followed by a blank, so the expected prefix ends in a space. Comparing
    // a substring of the same length fails if any line is dropped or reordered.
    const std::string expected =
        FormatLauncherAppSkeletonLine() + " " + Update::DescribeManifestFormat() + " " +
        Update::FormatLocalUpdateSimulation() + " " + Update::FormatLauncherWindowShell() + " " +
        Update::FormatInstallLocationPolicy() + " " + Update::FormatManifestSourceSummary() + " " +
        Update::FormatLauncherUpdateDecisionUi() + " " + Update::FormatPackageCandidateSummary() + " " +
        Update::FormatUpdateStagingSummary() + " ";
    EXPECT_EQ(BuildLauncherNote().substr(0, expected.size()), expected);
}

TEST(LauncherDescriptors, NoteNamesTheSelfUpdateSkeletonBetweenStagingAndAuthLines) {
    // Searching for the joined span pins adjacency: the staging summary, then the self-update
    // skeleton summary, then the auth UI line, with nothing between them.
    EXPECT_NE(BuildLauncherNote().find(Update::FormatUpdateStagingSummary() + " " +
                                       Handoff::FormatSelfUpdateSkeletonSummary() + " " + FormatLauncherAuthUi() + " "),
              std::string::npos);
}

TEST(LauncherDescriptors, NoteNamesTheSessionHandoffAfterTheAuthLine) {
    // The handoff text is written out literally here, so any change to its flags must be mirrored.
    // The diagnostics line must follow it directly.
    EXPECT_NE(BuildLauncherNote().find(FormatLauncherAuthUi() +
                                       " LauncherSessionHandoff[handoff=yes, owner-private=yes, argv-payload=no, "
                                       "access-token=blocked, refresh-token=blocked, verified-client-launch=yes, "
                                       "server-validation=no, client-consumption=no, token='Session handoff "
                                       "validated'] Diagnostics and crash reporting validated "),
              std::string::npos);
}

TEST(LauncherDescriptors, NoteNamesTheManifestFetchBeforeTheRetrievalTexts) {
    // The leading blank and the beta review gate text before the fetch sentence fix the order of
    // all three parts.
    EXPECT_NE(BuildLauncherNote().find(" Launcher v1.0 beta review gate validated Launcher manifest fetch retrieves "
                                       "127.0.0.1 manifest text over verified HTTPS with cache fallback. Manifest "
                                       "parser and schema validation validated "),
              std::string::npos);
}

}  // namespace
}  // namespace Gloamvale::Launcher
