/*
 * Pins both skeleton text lines to exact expected strings: the summary, with its executable names
 * and fixed false flags, and the shell line.
 */
#include "handoff/self_update_skeleton.h"

#include <gtest/gtest.h>

#include "update/pipeline_model.h"

namespace Gloamvale::Handoff {
namespace {

TEST(SelfUpdateSkeleton, SummaryAndShellLine) {
    EXPECT_EQ(FormatSelfUpdateSkeletonSummary(),
              "Launcher self-update bootstrapper skeleton validated Bootstrapper=GloamvaleBootstrapper.exe "
              "Updater=GloamvaleUpdater.exe SelfUpdateDecision=bootstrapper-required-not-applied FileSwap=false "
              "Relaunch=false.");
    EXPECT_EQ(FormatSelfUpdateShellLine(),
              "Gloamvale Launcher v0.1 Shell | Installed Build 0105 | Available Build 0106 | updateAvailable"
              " | PackageHash=verified | Stage=verified-packages-activate-transactionally"
              " | SelfUpdate=bootstrapper-required-not-applied");
    // Unlike the full literal above, this check builds on the live stage line, so it keeps passing
    // when only the stage text changes and fails only if the self-update suffix does.
    EXPECT_EQ(FormatSelfUpdateShellLine(),
              Update::FormatPackageStageLine() + " | SelfUpdate=bootstrapper-required-not-applied");
}

}  // namespace
}  // namespace Gloamvale::Handoff
