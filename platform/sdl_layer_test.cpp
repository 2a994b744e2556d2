/*
 * Checks how the platform's SDL entry points behave at the video start. With every display
 * variable unset, the launcher window, the text render check and the window bootstrap must each
 * fail before any frame or window exists. Each reports its own issue code, but all share one
 * message. A second test names the offscreen driver in several spellings and expects SDL to settle
 * on it each time.
 */
#include "platform/sdl_layer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/launcher_window.h"
#include "platform/sdl_window_bootstrap.h"
#include "platform/text_render_smoke.h"
#include "tests/support/env_guard.h"
#include "tests/support/no_display.h"

namespace Gloamvale::Platform {
namespace {

// The shared prefix of every video-start failure message; each case expects it followed by the SDL
// error text.
constexpr const char* kVideoStartFailure = "SDL2 video initialization failed: ";

// Without a display no window can be seen, so none may count as opened:
// every window check and the launcher window fail at the video start.
TEST(SdlVideoStart, WithoutADisplayEveryWindowFailsAtTheVideoStart) {
    // The test only runs when the helper reports "offscreen"; on any other answer it is skipped.
    if (Gloamvale::Testing::VideoDriverSdlStartsWithoutADisplay() != "offscreen") {
        GTEST_SKIP() << "this machine reaches a display device without a display server";
    }
    // Every display variable the helper lists is unset through the guard, so SDL has no display
    // server to reach.
    Gloamvale::Testing::EnvGuard env;
    for (const std::string& name : Gloamvale::Testing::NoDisplayVariables()) {
        env.Unset(name);
    }
    // Each case pairs one entry point with the issue code it must report.
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>()> run;  // issue code, message
        const char* code;
    };
    const Case cases[] = {
        {"launcher window",
         [] {
             LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
             // One frame is allowed, and zero frames are expected, which shows the failure comes
             // before the first frame.
             config.frameLimit = 1;
             const LauncherGuiResult r = RunLauncherGui(config);
             EXPECT_FALSE(r.success);
             EXPECT_EQ(r.frames, 0u);
             return std::make_pair(r.issueCode, r.message);
         },
         "GV-LAUNCH-UI-001"},
        {"text render check",
         [] {
             // Fields in declaration order: title, font path, sample text, a 64 by 64 window, 20
             // px text, no delay, hidden.
             TextRenderSmokeRequest request{"t", std::string(kDefaultFontPath), "Gloamvale", 64, 64, 20.0f, 0, false};
             const TextRenderSmokeResult r = RunTextRenderSmoke(request);
             EXPECT_FALSE(r.success);
             EXPECT_FALSE(r.sdlInitialized);
             return std::make_pair(r.issueCode, r.message);
         },
         "GV-TEXT-001"},
        {"window bootstrap",
         [] {
             SdlWindowRequest request = MakeDefaultSdlWindowRequest();
             // A zero delay skips the wait entirely, so a run that got further would not stall the
             // test.
             request.delayMs = 0;
             const SdlWindowResult r = BootstrapSdlWindow(request);
             EXPECT_FALSE(r.success);
             EXPECT_FALSE(r.windowCreated);
             return std::make_pair(r.issueCode, r.message);
         },
         "GV-SDL-WINDOW-003"},
    };
    for (const Case& c : cases) {
        // Tags any failed expectation below with the case's name.
        SCOPED_TRACE(c.name);
        const auto [code, message] = c.run();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, std::string(kVideoStartFailure) + "No available video device");
    }
}

// Mixed case and a list whose first driver does not exist must both still end on the offscreen
// driver.
TEST(SdlVideoStart, TheOffscreenDriverStillStartsWhenNamed) {
    Gloamvale::Testing::EnvGuard env;
    env.Unset("DISPLAY");
    env.Unset("WAYLAND_DISPLAY");
    for (const char* named : {"offscreen", "OffScreen", "no-such-driver,offscreen"}) {
        SCOPED_TRACE(named);
        env.Set("SDL_VIDEODRIVER", named);
        ASSERT_TRUE(SdlInitVideo()) << SdlGetError();
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
        // Video is shut down after each name, so the next name gets a fresh start.
        SdlQuitVideo();
    }
}

}  // namespace
}  // namespace Gloamvale::Platform
