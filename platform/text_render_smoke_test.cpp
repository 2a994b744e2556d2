/*
 * Runs the text render check on the dummy driver and on a driver that does not exist. It checks
 * that an oversize sample still succeeds with every progress flag set. It also checks that a bad
 * font path stops at the atlas step and a failed video start stops at the first step, each with
 * its code and the token.
 */
#include "platform/text_render_smoke.h"

#include <gtest/gtest.h>

#include "platform/text_renderer.h"
#include "tests/support/env_guard.h"

namespace Gloamvale::Platform {
namespace {

// A hidden 640 by 360 window with 48 px text and no delay, so runs do not wait.
TextRenderSmokeRequest HiddenRequest() {
    return TextRenderSmokeRequest{"Smoke", std::string(kDefaultFontPath), "Gloamvale", 640, 360, 48.0f, 0, false};
}

TEST(TextRenderSmoke, HiddenRunBakesDrawsAndSucceeds) {
    Gloamvale::Testing::EnvGuard env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    TextRenderSmokeRequest request = HiddenRequest();
    // Wider than the window: drawn cut off at the left, still a success.
    request.sampleText = std::string(100, 'W');
    const TextRenderSmokeResult result = RunTextRenderSmoke(request);
    EXPECT_TRUE(result.success);
    // Every progress flag must be set on success.
    EXPECT_TRUE(result.sdlInitialized && result.windowCreated && result.rendererCreated && result.atlasBaked);
    EXPECT_EQ(result.backendName, "SDL2");
    EXPECT_EQ(result.fontPath, std::string(kDefaultFontPath));
    EXPECT_EQ(result.issueCode, "");
    EXPECT_EQ(result.message, "Text render smoke baked the font atlas and drew sample text.");
    EXPECT_EQ(result.validationToken, "Launcher UI text rendering validated");
}

TEST(TextRenderSmoke, FailuresNameTheirStepAndKeepTheToken) {
    Gloamvale::Testing::EnvGuard env;
    env.Set("SDL_VIDEODRIVER", "dummy");
    TextRenderSmokeRequest request = HiddenRequest();
    // The font path does not exist, so the run gets past the renderer and fails at the bake with
    // code 004.
    request.fontPath = "/nonexistent/segoe.ttf";
    TextRenderSmokeResult result = RunTextRenderSmoke(request);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.rendererCreated);
    EXPECT_FALSE(result.atlasBaked);
    EXPECT_EQ(result.issueCode, "GV-TEXT-004");
    EXPECT_EQ(result.message, "Could not bake font atlas from: /nonexistent/segoe.ttf");
    EXPECT_EQ(result.validationToken, "Launcher UI text rendering validated");

    // With no such driver, the run fails at the first step and sets no progress flag.
    env.Set("SDL_VIDEODRIVER", "no-such-driver");
    result = RunTextRenderSmoke(HiddenRequest());
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.sdlInitialized);
    EXPECT_EQ(result.issueCode, "GV-TEXT-001");
    EXPECT_EQ(result.message.rfind("SDL2 video initialization failed: ", 0), 0u);
    EXPECT_EQ(result.validationToken, "Launcher UI text rendering validated");
}

}  // namespace
}  // namespace Gloamvale::Platform
