/*
 * Runs the built launcher as a child process in a temporary sandbox and checks its output lines
 * and exit codes for the headless window run and the account UI check. It also checks the headless
 * exit rule in-process. RunSandboxedLauncher points the per-user and cache folders into the
 * sandbox, sets the game server host to loopback and the SDL video driver to dummy. It unsets
 * DISPLAY, the API base URL and the product name, so the host environment cannot steer the run.
 * Output is compared line by line after SplitLines.
 */
#include "apps/launcher/launcher_gui_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Launcher {
namespace {

// The launcher run as users do, its per-user folders and logs in a sandbox and
// every service it might probe on a loopback port nobody listens on.
Testing::ProgramRun RunSandboxedLauncher(const Testing::TempDir& sandbox, const std::vector<std::string>& args) {
    Testing::ProgramOptions options;
    options.workingDirectory = sandbox.path();
    // LOCALAPPDATA and the cache directory point into the sandbox, so no real per-user state is
    // read or written. The dummy SDL driver lets the window loop run without a display.
    options.setEnv = {"LOCALAPPDATA=" + (sandbox / "local").string(), "GLOAMVALE_CACHE_DIR=" + (sandbox / "cache").string(),
                      "GLOAMVALE_GAME_SERVER_HOST=127.0.0.1", "SDL_VIDEODRIVER=dummy"};
    // Unsetting GLOAMVALE_PRODUCT_NAME keeps an inherited value from redirecting product paths.
    // The launcher sets it itself only when a dev marker sits beside the program.
    options.unsetEnv = {"DISPLAY", "GLOAMVALE_API_BASE_URL", "GLOAMVALE_PRODUCT_NAME"};
    return Testing::RunProgram(Testing::BuiltProgram("GloamvaleLauncher.exe"), args, options);
}

TEST(LauncherHeadlessRun, RunsTheRealConfigurationFor120Frames) {
    Testing::TempDir sandbox;
    const Testing::ProgramRun run = RunSandboxedLauncher(sandbox, {"--launcher-gui-headless"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The three lines follow RunLauncherGuiHeadless's print order: the message, the frame count
    // (kHeadlessRunFrames is 120), then the validation token.
    const std::vector<std::string> expected = {"Launcher GUI headless state loop validated.", "frames=120",
                                               "Launcher GUI window validated"};
    EXPECT_EQ(Testing::SplitLines(run.out), expected);
}

TEST(LauncherAuthUiSmoke, PrintsSixLinesAndNoSecret) {
    Testing::TempDir sandbox;
    const Testing::ProgramRun run = RunSandboxedLauncher(sandbox, {"--launcher-auth-ui-smoke"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> lines = Testing::SplitLines(run.out);
    // ASSERT stops the test when the count is off, since the indexed checks below would otherwise
    // read out of range.
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0],
              "LauncherAuthUi[sign-in=yes, sign-up=yes, verification=yes, reset=yes, backend-post=yes, "
              "token-logs=no, token-persistence=no, handoff=no, token='Launcher auth UI validated']");
    EXPECT_EQ(lines[1],
              "LauncherAuthUiResult[success=yes, status=signed-in, http=200, session-issued=yes, session-id=yes, "
              "token-received-discarded=yes, token-persisted=no, handoff=no, token='Launcher auth UI validated']");
    // The compact sign-up body of the fixture: four keys, the e-mail being ours.
    const std::string body = R"({"confirmPassword":"Silver Meadows Kettle 73","displayName":"Pilot Smoke",)"
                              R"("email":"pilot.smoke@gloamvale.invalid","password":"Silver Meadows Kettle 73"})";
    // Only the byte count of the sign-up body is printed. The expected count comes from this
    // compact four-key literal, so it holds only while BuildLauncherAuthRequestJson produces
    // exactly this form.
    EXPECT_EQ(lines[2], "register-json-bytes=" + std::to_string(body.size()));
    EXPECT_EQ(lines[3], "Launcher GUI window validated");
    EXPECT_EQ(lines[4], "Launcher GUI headless state loop validated.");
    EXPECT_EQ(lines[5], "Launcher auth UI validated");
    // None of the fixture's tokens, session id or password may appear on either stream. The answer
    // is parsed with its tokens discarded, and only the body size is shown.
    for (const char* secret : {"emberly-oakwood", "lumenous-kestrel", "00000000-0000-4000-8000-000000000034",
                               "Silver Meadows"}) {
        EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    }
}

TEST(LauncherHeadlessRun, ExitRuleNeedsACompleteHeadlessLoopOfTheConfiguredLength) {
    Platform::LauncherGuiResult good;
    // This baseline passes. Each with() call copies it and changes one field, showing that every
    // condition of the rule is needed on its own.
    good.success = good.headless = good.loopCompleted = true;
    good.frames = 120;
    EXPECT_TRUE(IsCompleteHeadlessRun(good, 120));
    auto with = [&](auto change) {
        Platform::LauncherGuiResult result = good;
        change(result);
        return IsCompleteHeadlessRun(result, 120);
    };
    EXPECT_FALSE(with([](auto& r) { r.success = false; }));
    EXPECT_FALSE(with([](auto& r) { r.headless = false; }));
    EXPECT_FALSE(with([](auto& r) { r.loopCompleted = false; }));
    // The rule compares frames with the limit using ==, so 119 fails here, and any other count
    // would too.
    EXPECT_FALSE(with([](auto& r) { r.frames = 119; }));
}

}  // namespace
}  // namespace Gloamvale::Launcher
