/*
 * Runs the built launcher as a child process with the window check options and compares its exit
 * code and stdout. Under a suite-wide Xvfb display both checks succeed. With an unknown video
 * driver, or with no display, both fail but still print their lines. The display is started once
 * before the suite's tests and deleted after them.
 */
#include "apps/launcher/window_check_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handoff/self_update_skeleton.h"
#include "tests/support/no_display.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_display.h"
#include "update/pipeline_model.h"

namespace Gloamvale::Launcher {
namespace {

using Gloamvale::Testing::BuiltProgram;
using Gloamvale::Testing::ProgramOptions;
using Gloamvale::Testing::ProgramRun;
using Gloamvale::Testing::RunProgram;

ProgramRun RunLauncherWithEnv(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    ProgramOptions options;
    options.setEnv = env;
    return RunProgram(BuiltProgram("GloamvaleLauncher.exe"), args, options);
}

// These are the ten lines RunLauncherWindowSmoke prints: the result's validation token, eight
// fixed descriptor lines, then the result's message. The last line is compared by prefix only,
// because a failure message ends with SDL's own error text.
void ExpectShellLines(const std::vector<std::string>& lines, const std::string& lastLine) {
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Launcher window shell validated");
    EXPECT_EQ(lines[1], "Launcher update decision UI validated");
    EXPECT_EQ(lines[2], Update::FormatLauncherUpdateDecisionUi());
    EXPECT_EQ(lines[3], "Game package download / hash verify v0 validated");
    EXPECT_EQ(lines[4], Update::FormatPackageCandidateSummary());
    EXPECT_EQ(lines[5], "Safe update staging foundation validated");
    EXPECT_EQ(lines[6], Update::FormatUpdateStagingSummary());
    EXPECT_EQ(lines[7], "Launcher self-update bootstrapper skeleton validated");
    EXPECT_EQ(lines[8], Handoff::FormatSelfUpdateSkeletonSummary());
    EXPECT_EQ(lines[9].rfind(lastLine, 0), 0u) << lines[9];
}

class WindowCheckCommandsOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = new Gloamvale::Testing::XvfbDisplay(1280, 800); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    // Stops each test with the display's error text when Xvfb did not start, instead of launching
    // against no display.
    void SetUp() override { ASSERT_TRUE(display_->running()) << display_->error(); }
    // Points the child at the Xvfb display and makes SDL use its X11 driver.
    static std::vector<std::string> Env() { return {"DISPLAY=" + display_->display(), "SDL_VIDEODRIVER=x11"}; }

    static Gloamvale::Testing::XvfbDisplay* display_;
};

Gloamvale::Testing::XvfbDisplay* WindowCheckCommandsOnX::display_ = nullptr;

TEST_F(WindowCheckCommandsOnX, TextSmokeDrawsInAVisibleWindow) {
    const ProgramRun run = RunLauncherWithEnv({"--text-smoke"}, Env());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Text render smoke baked the font atlas and drew sample text.\n"
              "Launcher UI text rendering validated\n");
}

TEST_F(WindowCheckCommandsOnX, LauncherWindowSmokeOpensTheShell) {
    const ProgramRun run = RunLauncherWithEnv({"--launcher-window-smoke"}, Env());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectShellLines(Testing::SplitLines(run.out),
                     "Visible launcher window shell opened with self-update bootstrapper title and closed cleanly.");
}

TEST(WindowCheckCommands, FailuresStillPrintTheirLines) {
    // An unknown driver name makes SDL's video start fail, so each command exits with 1.
    const std::vector<std::string> noVideo = {"SDL_VIDEODRIVER=no-such-driver"};
    ProgramRun run = RunLauncherWithEnv({"--text-smoke"}, noVideo);
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines = Testing::SplitLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].rfind("SDL2 video initialization failed: ", 0), 0u) << lines[0];
    // The validation token is still printed after the failure message.
    EXPECT_EQ(lines[1], "Launcher UI text rendering validated");

    // Row 3 comes before row 11, wherever the options stand.
    run = RunLauncherWithEnv({"--text-smoke", "--launcher-window-smoke"}, noVideo);
    EXPECT_EQ(run.exitCode, 1);
    ExpectShellLines(Testing::SplitLines(run.out), "SDL2 video initialization failed: ");
}

// No display to show a window on: both checks fail at the video start.
TEST(WindowCheckCommands, WithoutADisplayBothChecksFail) {
    // Runs only where the helper reports "offscreen" for SDL started without a display; that is
    // where the "No available video device" failure is expected.
    if (Gloamvale::Testing::VideoDriverSdlStartsWithoutADisplay() != "offscreen") {
        GTEST_SKIP() << "this machine reaches a display device without a display server";
    }
    ProgramOptions options;
    // The display variables are removed for the child process only.
    options.unsetEnv = Gloamvale::Testing::NoDisplayVariables();
    const std::string failure = "SDL2 video initialization failed: No available video device";

    ProgramRun run = RunProgram(BuiltProgram("GloamvaleLauncher.exe"), {"--text-smoke"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, failure + "\nLauncher UI text rendering validated\n");

    run = RunProgram(BuiltProgram("GloamvaleLauncher.exe"), {"--launcher-window-smoke"}, options);
    EXPECT_EQ(run.exitCode, 1);
    ExpectShellLines(Testing::SplitLines(run.out), failure);
}

}  // namespace
}  // namespace Gloamvale::Launcher
