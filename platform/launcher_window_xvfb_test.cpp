#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/launcher_window.h"
#include "platform/long_status_texts_testing.h"
#include "platform/text_ink_testing.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"
#include "tests/support/xwd_image.h"

namespace Gloamvale::Platform {
namespace {

using Gloamvale::Testing::Rgb;
using Gloamvale::Testing::XwdImage;

constexpr Rgb kAccent{0x3f, 0xb9, 0xd6};     // 0xffd6b93f
constexpr Rgb kLogoFirst{0xea, 0xf7, 0xfb};  // 0xfffbf7ea
constexpr Rgb kTitleBar{0x07, 0x0c, 0x14};   // 0xff140c07
constexpr Rgb kProgressTrack{0x1a, 0x23, 0x36};  // 0xff36231a

bool Near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// The real window on a private X server: the screen is exactly the window's
// size, so the window lies at (0, 0) and the screen's pixels are its pixels.
class LauncherWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << x.error();
        env.Set("DISPLAY", x.display());
        env.Unset("SDL_VIDEODRIVER");
    }

    const LauncherWindowConfig defaults = MakeDefaultLauncherWindowConfig();
    Gloamvale::Testing::XvfbDisplay x{defaults.width, defaults.height};
    Gloamvale::Testing::EnvGuard env;
};

TEST_F(LauncherWindowOnX, LoginScreenShowsTheLogoAndTheLogInButton) {

    // The "Log in" button: (W - 124, H - 60, 104, 38), a little inside its left edge.
    const int buttonX = defaults.width - 124 + 8;
    const int buttonY = defaults.height - 60 + 19;

    XwdImage shot;
    int frameSeen = 0;
    LauncherWindowConfig config = defaults;
    config.frameLimit = 3000;  // an upper bound for a loaded machine; the test ends the loop itself
    config.onFrame = [&](LauncherUiState&, double) {
        // Runs before this frame draws, so the screen shows the frames before.
        ++frameSeen;
        if (frameSeen < 3 || !shot.pixels.empty()) {
            return;
        }
        XwdImage now = Gloamvale::Testing::ReadXwdFile(x.framebufferFile());
        if (now.ok() && now.width == defaults.width && Near(now.At(buttonX, buttonY), kAccent)) {
            shot = std::move(now);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    ASSERT_TRUE(result.success) << result.issueCode << " " << result.message;
    ASSERT_FALSE(shot.pixels.empty()) << "the login screen never reached the X framebuffer in " << result.frames
                                      << " frames";
    EXPECT_LT(result.frames, 3000u);

    // Title bar, well clear of its logo and boxes.
    EXPECT_TRUE(Near(shot.At(400, 10), kTitleBar));

    // The logo at y 104 (54 px font): "GLOAM" in the light colour, then "VALE"
    // in the accent, centred on the window.
    int lightCount = 0, accentCount = 0;
    int lightMaxX = -1, accentMinX = defaults.width, lightMinX = defaults.width, accentMaxX = -1;
    for (int y = 104; y < 104 + 65; ++y) {
        for (int px = 0; px < defaults.width; ++px) {
            const Rgb& p = shot.At(px, y);
            if (p == kLogoFirst) {
                ++lightCount;
                lightMaxX = std::max(lightMaxX, px);
                lightMinX = std::min(lightMinX, px);
            } else if (p == kAccent) {
                ++accentCount;
                accentMinX = std::min(accentMinX, px);
                accentMaxX = std::max(accentMaxX, px);
            }
        }
    }
    EXPECT_GT(lightCount, 300);
    EXPECT_GT(accentCount, 200);
    EXPECT_LT(lightMaxX, accentMinX);
    const int centre = (lightMinX + accentMaxX) / 2;
    EXPECT_NEAR(centre, defaults.width / 2, 6);
    // Nothing of the logo's colours above it, between title bar and logo.
    for (int y = 40; y < 100; ++y) {
        for (int px = 300; px < 700; ++px) {
            ASSERT_FALSE(shot.At(px, y) == kLogoFirst) << px << "," << y;
        }
    }
}

// A frame that changes after the window has been drawn reaches the screen,
// also when nothing changes after it: the download bar fills completely.
TEST_F(LauncherWindowOnX, TheLastChangeOfTheScreenReachesTheWindow) {

    // Near the right end of the download bar (centre - 170, y 398, 340 x 5).
    const int barX = defaults.width / 2 + 160;
    const int barY = 400;
    bool emptySeen = false;
    bool fullSeen = false;
    LauncherWindowConfig config = defaults;
    config.devSignedIn = true;
    config.frameLimit = 3000;  // an upper bound for a loaded machine; the test ends the loop itself
    config.onFrame = [&](LauncherUiState& state, double) {
        state.downloading = true;
        state.downloadStatus = "Downloading update...";
        state.totalBytes = 100;
        const XwdImage now = Gloamvale::Testing::ReadXwdFile(x.framebufferFile());
        const bool accent = now.ok() && now.width == defaults.width && Near(now.At(barX, barY), kAccent);
        if (!emptySeen) {
            // The empty bar first, until the window shows it.
            state.downloadedBytes = 0;
            emptySeen = now.ok() && now.width == defaults.width && Near(now.At(barX, barY), kProgressTrack);
            return;
        }
        // Then the full bar, once, and nothing changes after it.
        state.downloadedBytes = 100;
        if (accent && !fullSeen) {
            fullSeen = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    ASSERT_TRUE(result.success) << result.issueCode << " " << result.message;
    EXPECT_TRUE(emptySeen) << "the empty bar never reached the X framebuffer in " << result.frames << " frames";
    EXPECT_TRUE(fullSeen) << "the full bar never reached the X framebuffer in " << result.frames << " frames";
    EXPECT_LT(result.framesDrawn, result.frames);
}

// Runs the real window until the screen shows exactly the red texts of
// `expected`; `act` runs once, before the third frame, to make them appear.
// What went wrong; empty when the screen showed them.
std::string RunUntilRedTextShows(LauncherWindowConfig config, const Gloamvale::Testing::XvfbDisplay& x,
                                 const Testing::TextInk& expected, const std::function<void()>& act) {
    int frameSeen = 0;
    std::string last = "never compared";
    bool shown = false;
    if (expected.outside != 0) {
        return std::to_string(expected.outside) + " glyph pixels are laid out outside the window";
    }
    const FrameSlot setState = config.onFrame;
    config.frameLimit = 3000;  // an upper bound for a loaded machine; the test ends the loop itself
    config.onFrame = [&](LauncherUiState& state, double seconds) {
        setState(state, seconds);
        if (++frameSeen == 3) {
            act();
        }
        if (frameSeen <= 3 || shown) {
            return;
        }
        last = Testing::CompareRedInk(Gloamvale::Testing::ReadXwdFile(x.framebufferFile()), expected);
        if (last.empty()) {
            shown = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    if (!result.success) {
        return result.issueCode + " " + result.message;
    }
    return shown ? std::string() : last;
}

// The longest status texts on the real window: the screen shows each whole,
// wrapped inside the window exactly where the layout puts it, and nothing
// else in their colour.
TEST_F(LauncherWindowOnX, TheLongestStatusTextsAreDrawnWholeInsideTheWindow) {

    // Under PLAY: the install lock refusal, and, once PLAY was clicked, the refused folder.
    LauncherWindowConfig main = defaults;
    main.devSignedIn = true;
    main.onFrame = [](LauncherUiState& state, double) {
        state.downloading = false;
        state.readyToLaunch = true;
        state.downloadStatus = "Update failed";
        state.updateFailure = Testing::InstallLockRefusal();
    };
    main.onPlay = [] { return LauncherPlayOutcome{.started = false, .message = Testing::FolderRefusal()}; };
    LauncherFormState refused = MakeInitialFormState(main);
    refused.statusMessage = Testing::FolderRefusal();
    EXPECT_EQ(RunUntilRedTextShows(main, x, Testing::ExpectedRedInk(main, refused),
                                   [] {
                                       // A click is the release of the left button, here on PLAY.
                                       SDL_Event click{};
                                       click.type = SDL_MOUSEBUTTONUP;
                                       click.button.button = SDL_BUTTON_LEFT;
                                       click.button.x = 500;
                                       click.button.y = 316;
                                       SDL_PushEvent(&click);
                                   }),
              "");

    // On the login form: a long finding of the account service.
    LauncherWindowConfig login = defaults;
    login.onFrame = [](LauncherUiState&, double) {};
    login.onLogin = [](const std::string&, const std::string&, bool) {
        return LauncherLoginOutcome{.success = false, .message = Testing::LongHostFinding()};
    };
    LauncherFormState finding = MakeInitialFormState(login);
    finding.statusMessage = Testing::LongHostFinding();
    EXPECT_EQ(RunUntilRedTextShows(login, x, Testing::ExpectedRedInk(login, finding),
                                   [] {
                                       SDL_Event enter{};
                                       enter.type = SDL_KEYDOWN;
                                       enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
                                       SDL_PushEvent(&enter);
                                   }),
              "");
}

}  // namespace
}  // namespace Gloamvale::Platform
