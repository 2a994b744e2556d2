/*
 * Tests the launcher window's parts one by one and then its real loop. The parts are the default
 * configuration, the headless step loop, the title-bar hit test, frame-time clamping, mapping SDL
 * events into one frame's input, splitting events into frames, and the pacing rule that decides
 * when a frame is drawn. The loop tests run `RunLauncherGui` on SDL's dummy video driver and steer
 * it only through the config's slots. `onFrame` runs after that frame's events were drained, so
 * any event it pushes is seen one frame later. Frame counts in the results follow from that
 * one-frame delay.
 */
#include "platform/launcher_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/offline_responders.h"
#include "tests/support/env_guard.h"

namespace Gloamvale::Platform {
namespace {

// The copy and the moved config share one `onFrame` function whose lambda holds `frames` by
// reference, so both runs count into it: 5 steps plus 7 steps gives 12.
TEST(LauncherWindowConfig, DefaultsAndCopiedSlots) {
    const LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    EXPECT_EQ(config.windowTitle, "Gloamvale");
    EXPECT_EQ(config.logoText, "GLOAMVALE");
    EXPECT_EQ(config.fontPath, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(config.width, 1000);
    EXPECT_EQ(config.height, 620);
    ASSERT_EQ(config.news.size(), 3u);
    EXPECT_EQ(config.news[0].title, "Phase 0.11 - first ship flight");
    EXPECT_EQ(config.news[2].body, "Dev shard online.");
    EXPECT_TRUE(config.simulateDownload);
    // Default slots are empty `std::function`s, which test false.
    EXPECT_FALSE(config.onLogin);

    LauncherWindowConfig withSlot = config;
    int frames = 0;
    withSlot.onFrame = [&frames](LauncherUiState&, double) { ++frames; };
    LauncherWindowConfig copy = withSlot;
    LauncherWindowConfig moved = std::move(withSlot);
    copy.headless = true;
    copy.frameLimit = 5;
    RunLauncherGui(copy);
    moved.headless = true;
    moved.frameLimit = 7;
    RunLauncherGui(moved);
    EXPECT_EQ(frames, 12);
}

// With `frameLimit` 0 and `headless` set, the loop runs 600 steps. It calls neither the login nor
// the play slot, and `devSignedIn` does not make `signedIn` true.
TEST(HeadlessLoop, DefaultRunIs600StepsWithoutSignIn) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.headless = true;
    config.devSignedIn = true;  // no effect headless
    bool accountSlotCalled = false;
    config.onLogin = [&](const std::string&, const std::string&, bool) {
        accountSlotCalled = true;
        return LauncherLoginOutcome{true, ""};
    };
    config.onPlay = [&] {
        accountSlotCalled = true;
        return LauncherPlayOutcome{.started = true};
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.headless);
    EXPECT_TRUE(result.loopCompleted);
    EXPECT_FALSE(result.signedIn);
    EXPECT_FALSE(result.launchRequested);
    EXPECT_EQ(result.frames, 600u);
    EXPECT_EQ(result.backendName, "SDL2");
    EXPECT_EQ(result.validationToken, "Launcher GUI window validated");
    EXPECT_EQ(result.issueCode, "");
    EXPECT_EQ(result.message, "Launcher GUI headless state loop validated.");
    EXPECT_FALSE(accountSlotCalled);
}

// Each headless step hands the frame slot exactly one sixtieth of a second, whatever the real
// time. The comparison is exact, so the value must be computed the same way on both sides.
TEST(HeadlessLoop, FrameSlotGetsExactSixtiethsAndTheSimulationAdvancesPerStep) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.headless = true;
    config.frameLimit = 120;
    LauncherUiState last;
    config.onFrame = [&last](LauncherUiState& state, double seconds) {
        EXPECT_EQ(seconds, 0.016666666666666666);
        SimulateGameDownload(state, seconds, true);
        last = state;
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_EQ(result.frames, 120u);
    // The download grows by the same whole byte count on each of the 120 equal steps, so the total
    // is 120 times that amount. 120 steps are not enough to finish it.
    EXPECT_EQ(last.downloadedBytes, 120u * 66409u);
    EXPECT_TRUE(last.downloading);
}

// For width 1000 the cases show the draggable band: y below 38 and x below 908. A negative x is
// still draggable. Without width data everything is normal.
TEST(LauncherWindowHitTest, DragsOnlyTheTitleBarLeftOfTheBoxes) {
    std::int32_t width = 1000;
    struct Case {
        int x, y;
        SDL_HitTestResult expected;
    };
    const Case cases[] = {
        {0, 0, SDL_HITTEST_DRAGGABLE},  {907, 37, SDL_HITTEST_DRAGGABLE}, {908, 10, SDL_HITTEST_NORMAL},
        {500, 38, SDL_HITTEST_NORMAL},  {-5, 10, SDL_HITTEST_DRAGGABLE},  {990, 10, SDL_HITTEST_NORMAL},
        {500, 300, SDL_HITTEST_NORMAL},
    };
    for (const Case& c : cases) {
        const SDL_Point point{c.x, c.y};
        EXPECT_EQ(LauncherWindowHitTest(nullptr, &point, &width), c.expected) << c.x << "," << c.y;
    }
    // With a null data pointer the hit test cannot know the width and answers normal.
    const SDL_Point point{5, 5};
    EXPECT_EQ(LauncherWindowHitTest(nullptr, &point, nullptr), SDL_HITTEST_NORMAL);
}

// Arguments are previous and current SDL ticks in milliseconds. A 16 ms gap gives 0.016, while
// equal or backward ticks give 0. A 4000 ms gap is cut to 0.1, so a stall never makes one frame
// jump far.
TEST(FrameTime, IsClampedToATenthOfASecond) {
    EXPECT_EQ(ClampedFrameSeconds(1000, 1016), 0.016);
    EXPECT_EQ(ClampedFrameSeconds(1000, 1000), 0.0);
    EXPECT_EQ(ClampedFrameSeconds(1000, 900), 0.0);
    EXPECT_EQ(ClampedFrameSeconds(1000, 5000), 0.1);
}

// Key presses accumulate into one `LauncherFrameInput`: backspaces are counted, while Enter and
// Tab are flags. Escape goes to the separate out-parameter, not into the input.
TEST(SdlEvents, MapToTheFrameInput) {
    LauncherFrameInput input;
    bool escape = false;
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    for (const SDL_Scancode code :
         {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_TAB, SDL_SCANCODE_A}) {
        event.key.keysym.scancode = code;
        ApplySdlEvent(event, input, escape);
    }
    EXPECT_EQ(input.backspaces, 2);
    EXPECT_TRUE(input.enterPressed);
    EXPECT_TRUE(input.tabPressed);
    EXPECT_FALSE(escape);
    event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    ApplySdlEvent(event, input, escape);
    EXPECT_TRUE(escape);

    // The event is reset so the text union holds no bytes left over from the key events.
    event = SDL_Event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, "ab", sizeof(event.text.text));
    ApplySdlEvent(event, input, escape);
    SDL_strlcpy(event.text.text, "\xc3\xa9", sizeof(event.text.text));
    ApplySdlEvent(event, input, escape);
    // Text events append their bytes to `typedText` in arrival order.
    EXPECT_EQ(input.typedText, "ab\xc3\xa9");

    // A press, or a release of another button, is no click.
    event = SDL_Event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    ApplySdlEvent(event, input, escape);
    event.type = SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_RIGHT;
    ApplySdlEvent(event, input, escape);
    EXPECT_FALSE(input.clicked);
    event.button.button = SDL_BUTTON_LEFT;
    // Only a release of the left button sets `clicked`.
    ApplySdlEvent(event, input, escape);
    EXPECT_TRUE(input.clicked);

    EXPECT_FALSE(input.quitRequested);
    event = SDL_Event{};
    event.type = SDL_QUIT;
    ApplySdlEvent(event, input, escape);
    EXPECT_TRUE(input.quitRequested);
}

// Test events from short words: "Tab", "Back", "Return", "Esc", "click 10 20"
// (a left release there), anything else typed text.
SDL_Event MakeEvent(const std::string& word) {
    SDL_Event event{};
    const std::pair<const char*, SDL_Scancode> keys[] = {{"Tab", SDL_SCANCODE_TAB},
                                                         {"Back", SDL_SCANCODE_BACKSPACE},
                                                         {"Return", SDL_SCANCODE_RETURN},
                                                         {"Esc", SDL_SCANCODE_ESCAPE}};
    for (const auto& [name, code] : keys) {
        if (word == name) {
            event.type = SDL_KEYDOWN;
            event.key.keysym.scancode = code;
            return event;
        }
    }
    int x = 0, y = 0;
    // Both numbers must parse. A word like "click 10" falls through and becomes typed text.
    if (std::sscanf(word.c_str(), "click %d %d", &x, &y) == 2) {
        event.type = SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        return event;
    }
    event.type = SDL_TEXTINPUT;
    // `SDL_strlcpy` truncates a word longer than SDL's fixed text buffer.
    SDL_strlcpy(event.text.text, word.c_str(), sizeof(event.text.text));
    return event;
}

// One frame's input in a few words, in the order the screens apply it.
std::string Describe(const LauncherFrameInput& input) {
    // The parts are listed in the order the screens apply them: Tab, click, backspaces, text,
    // Enter. A frame that needs any other order cannot be shown by one description, which is what
    // the splitting test relies on.
    std::string text;
    if (input.tabPressed) {
        text += "Tab ";
    }
    if (input.clicked) {
        text += "click " + std::to_string(static_cast<int>(input.mouseX)) + " " +
                std::to_string(static_cast<int>(input.mouseY)) + " ";
    }
    if (input.backspaces > 0) {
        text += "Back*" + std::to_string(input.backspaces) + " ";
    }
    if (!input.typedText.empty()) {
        text += "'" + input.typedText + "' ";
    }
    if (input.enterPressed) {
        text += "Return ";
    }
    // Drops the trailing space left by the last part.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Each case feeds events one by one. When `EventStartsNextFrame` says an event cannot join the
// current input without changing its effect, the frame is closed. For example, "ab" then "Back"
// splits, because a frame applies backspaces before text. "Back", "Back", "ab" stays one frame.
// Two Tabs or two clicks split because a frame keeps only one of each. Escape is not kept in the
// input, so it never splits.
TEST(SdlEvents, AFrameTakesInputOnlyInTheOrderItApplies) {
    const struct {
        std::vector<std::string> events;
        std::vector<std::string> frames;
    } cases[] = {
        // Typed text, then Tab: the text stays in the field it was typed in.
        {{"pilot@example.co", "m", "Tab", "Q"}, {"'pilot@example.com'", "Tab 'Q'"}},
        {{"Tab", "ab", "Back"}, {"Tab 'ab'", "Back*1"}},
        {{"Back", "Back", "ab"}, {"Back*2 'ab'"}},
        {{"ab", "Return", "c"}, {"'ab' Return", "'c'"}},
        {{"Tab", "Tab"}, {"Tab", "Tab"}},
        {{"ab", "click 500 346", "c"}, {"'ab'", "click 500 346 'c'"}},
        {{"click 10 20", "click 30 40"}, {"click 10 20", "click 30 40"}},
        {{"click 10 20", "Tab"}, {"click 10 20", "Tab"}},
        {{"Tab", "click 10 20", "Back", "x", "Return"}, {"Tab click 10 20 Back*1 'x' Return"}},
        // Keys the frame does not keep never split it.
        {{"a", "Esc", "b"}, {"'ab'"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> frames;
        LauncherFrameInput input;
        bool escape = false;
        for (const std::string& word : c.events) {
            const SDL_Event event = MakeEvent(word);
            if (EventStartsNextFrame(event, input)) {
                frames.push_back(Describe(input));
                input = LauncherFrameInput{};
                // A fresh, empty input must take any event, or the loop would close empty frames
                // without end.
                ASSERT_FALSE(EventStartsNextFrame(event, input)) << word << ": a fresh frame takes any event";
            }
            ApplySdlEvent(event, input, escape);
        }
        frames.push_back(Describe(input));
        EXPECT_EQ(frames, c.frames) << testing::PrintToString(c.events);
    }
}

// The same rule on SDL's own event queue: what waits is left in the queue,
// in order, for the next frame.
TEST(SdlEvents, DrainingStopsAtTheFirstEventOfTheNextFrame) {
    // Only the events subsystem is needed. Flushing first leaves exactly these five events in the
    // queue.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (const char* word : {"pilot@example.co", "m", "Tab", "Quiet", "click 928 579"}) {
        SDL_Event event = MakeEvent(word);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    std::vector<std::string> frames;
    // Three drains take the three frames, each stopping before the first event of the next. The
    // fourth returns empty, showing nothing was lost or reordered.
    for (int frame = 0; frame < 4; ++frame) {
        LauncherFrameInput input;
        bool escape = false;
        bool windowChanged = false;
        SdlDrainEvents(input, escape, windowChanged);
        frames.push_back(Describe(input));
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(frames, (std::vector<std::string>{"'pilot@example.com'", "Tab 'Quiet'", "click 928 579", ""}));
}

// The real loop on SDL's dummy video driver (software renderer, no display).
class DummyWindowTest : public ::testing::Test {
protected:
    // SDL reads this variable at init, so each test's window opens on the dummy driver without a
    // display.
    void SetUp() override { env_.Set("SDL_VIDEODRIVER", "dummy"); }
    Gloamvale::Testing::EnvGuard env_;
};

// With a limit of 1, the first frame is also the last one, so it runs once and is drawn once.
TEST_F(DummyWindowTest, FrameLimitOnePresentsOneFrameAndClosesCleanly) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.frameLimit = 1;
    int frames = 0;
    config.onFrame = [&frames](LauncherUiState&, double) { ++frames; };
    const LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_TRUE(result.loopCompleted);
    EXPECT_FALSE(result.headless);
    EXPECT_EQ(result.frames, 1u);
    EXPECT_EQ(result.framesDrawn, 1u);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(result.message, "Launcher GUI window closed cleanly.");
    EXPECT_EQ(result.backendName, "SDL2");
}

// An idle window keeps running frames (slots, input) but does not draw
// again what the screen already shows: on a software renderer every draw
// takes a core's worth of time from everything else.
TEST_F(DummyWindowTest, AnUnchangedScreenIsNotDrawnAgain) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.devSignedIn = true;  // the main screen: no caret blinks there
    config.frameLimit = 60;
    int frames = 0;
    config.onFrame = [&frames](LauncherUiState& state, double) {
        ++frames;
        // The same text every frame leaves the screen unchanged after the first draw, so later
        // frames skip drawing.
        state.serviceStatus = "Account: online    Game server: online";
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.frames, 60u);
    EXPECT_EQ(frames, 60);
    EXPECT_GE(result.framesDrawn, 1u);
    EXPECT_LE(result.framesDrawn, 3u) << "window events may ask for a draw or two, nothing else";
}

// A screen that changes in every frame by itself (a running download) is
// drawn at a bounded rate, and its last frame is drawn.
TEST_F(DummyWindowTest, AScreenThatChangesEveryFrameIsDrawnAtMostOncePerInterval) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.devSignedIn = true;
    config.frameLimit = 40;
    config.onFrame = [](LauncherUiState& state, double) {
        state.downloading = true;
        state.downloadStatus = "Downloading update...";
        // 400 MiB in total with 1 MiB added per frame, so 40 frames reach only 40 MiB. The bar
        // changes in every frame and never completes.
        state.totalBytes = 400ull << 20;
        state.downloadedBytes += 1ull << 20;
    };
    // Measured around the whole run (SDL's tick count starts again with each
    // SDL_Init), so the bound holds however slow the machine is.
    const auto start = std::chrono::steady_clock::now();
    const LauncherGuiResult result = RunLauncherGui(config);
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.frames, 40u);
    // The first frame, one per interval after it, the last frame, and a draw
    // or two that window events ask for.
    EXPECT_GE(result.framesDrawn, 2u);
    // The bound is one draw per long interval of elapsed time plus four: the first frame, the last
    // frame, and up to two draws asked for by window events. A run lasting 2.5 intervals may draw
    // at most 2 + 4 = 6 times.
    EXPECT_LE(result.framesDrawn, elapsed / kStateDrawIntervalMs + 4) << elapsed << " ms";
}

// While the user acts, a changed screen is drawn sooner: typed text shows
// within the short interval, not the long one.
TEST(FrameDrawPacingRule, InputShortensTheIntervalForAWhile) {
    // The arguments are pacing state, whether the frame changed, whether it is the last one, and
    // the current ticks.
    FrameDrawPacing pacing;
    // Before anything is shown, a frame is drawn even if unchanged.
    EXPECT_TRUE(ShouldDrawFrame(pacing, false, false, 1000)) << "nothing shown yet";
    pacing.shown = true;
    pacing.lastDrawTicks = 1000;
    // An unchanged frame is never drawn again, not even the last one.
    EXPECT_FALSE(ShouldDrawFrame(pacing, false, true, 5000)) << "unchanged, even as the last frame";
    // With no recent input, a changed frame waits for the long interval since the last draw. The
    // short interval is not enough.
    EXPECT_FALSE(ShouldDrawFrame(pacing, true, false, 1000 + kInputDrawIntervalMs));
    EXPECT_TRUE(ShouldDrawFrame(pacing, true, false, 1000 + kStateDrawIntervalMs));
    // A changed last frame is drawn at once, so the final state always reaches the screen.
    EXPECT_TRUE(ShouldDrawFrame(pacing, true, true, 1001)) << "the last frame";
    // The tick count starts near 0 with the window: its first moments are
    // not input, so a changing screen keeps the long interval there too.
    FrameDrawPacing fresh;
    fresh.shown = true;
    fresh.lastDrawTicks = 10;
    // A default `lastInputTicks` counts as no input, even though 10 ticks is close to it.
    EXPECT_FALSE(ShouldDrawFrame(fresh, true, false, 10 + kInputDrawIntervalMs)) << "no input yet";
    // Input at 990, just before the draw at 1000, switches to the short interval. It draws at 1000
    // plus that interval and not one tick earlier.
    pacing.lastInputTicks = 990;
    EXPECT_FALSE(ShouldDrawFrame(pacing, true, false, 1000 + kInputDrawIntervalMs - 1));
    EXPECT_TRUE(ShouldDrawFrame(pacing, true, false, 1000 + kInputDrawIntervalMs));
    // Once the last draw lies `kInputResponseMs` after the input, the input has lapsed and the
    // long interval applies again.
    pacing.lastDrawTicks = 990 + kInputResponseMs;
    EXPECT_FALSE(ShouldDrawFrame(pacing, true, false, 990 + kInputResponseMs + kInputDrawIntervalMs))
        << "the input is too long ago";
}

// `none` stands for a plain quit event, and the other value for Escape. Either one is pushed in
// frame 1, drained in frame 2, and ends the loop after frame 2.
TEST_F(DummyWindowTest, QuitRequestAndEscapeCloseAfterTheNextFrame) {
    const SDL_Scancode none = SDL_SCANCODE_UNKNOWN;
    for (const SDL_Scancode key : {none, SDL_SCANCODE_ESCAPE}) {
        LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
        config.frameLimit = 100;
        config.onFrame = [key, none](LauncherUiState&, double) {
            // Runs after this frame's events were drained: seen next frame.
            SDL_Event event{};
            if (key == none) {
                event.type = SDL_QUIT;
            } else {
                event.type = SDL_KEYDOWN;
                event.key.keysym.scancode = key;
            }
            SDL_PushEvent(&event);
        };
        const LauncherGuiResult result = RunLauncherGui(config);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.frames, 2u);
    }
}

// Frame 1 pushes the email and frame 2 drains it. Frame 2 then pushes Tab, "pw", Backspace and
// "w!". Frame 3 takes Tab and "pw" but stops at Backspace, because it follows text. Frame 4 takes
// Backspace, "w!" and the Return pushed in frame 3, and logs in. Its quit is drained in frame 5.
TEST_F(DummyWindowTest, TypedTextTabAndEnterReachTheLoginSlotThroughTheEventQueue) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.frameLimit = 50;
    std::vector<std::string> logins;
    config.onLogin = [&logins](const std::string& email, const std::string& password, bool remember) {
        logins.push_back(email + "|" + password + "|" + (remember ? "1" : "0"));
        return LauncherLoginOutcome{true, ""};
    };
    int frame = 0;
    const auto key = [](SDL_Scancode code) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = code;
        SDL_PushEvent(&event);
    };
    const auto text = [](const char* typed) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, typed, sizeof(event.text.text));
        SDL_PushEvent(&event);
    };
    // Each push is drained by the next frame.
    config.onFrame = [&](LauncherUiState&, double) {
        switch (++frame) {
            case 1:
                text("pilot@example.org");
                break;
            case 2:
                key(SDL_SCANCODE_TAB);
                text("pw");
                key(SDL_SCANCODE_BACKSPACE);
                text("w!");
                break;
            case 3:
                key(SDL_SCANCODE_RETURN);
                break;
            case 4: {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
                break;
            }
            default:
                break;
        }
    };
    const LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.signedIn);
    EXPECT_EQ(result.frames, 5u);
    ASSERT_EQ(logins.size(), 1u);
    // The Backspace after "pw" waits for the next frame, so it removes the
    // "w" typed before it, as typed.
    EXPECT_EQ(logins[0], "pilot@example.org|pw!|0");
}

// A font that cannot be loaded fails before any frame runs. The validation token is still filled
// in.
TEST_F(DummyWindowTest, StartUpFailuresCarryTheirCodes) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.frameLimit = 1;
    config.fontPath = "/nonexistent/font.ttf";
    LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.issueCode, "GV-LAUNCH-UI-004");
    EXPECT_EQ(result.message, "Could not bake launcher fonts from: /nonexistent/font.ttf");
    EXPECT_EQ(result.validationToken, "Launcher GUI window validated");
    EXPECT_EQ(result.frames, 0u);

    // An unknown video driver fails at SDL init. The message is the fixed prefix followed by SDL's
    // own error text, so it is longer than the prefix.
    env_.Set("SDL_VIDEODRIVER", "no-such-driver");
    result = RunLauncherGui(config);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.issueCode, "GV-LAUNCH-UI-001");
    EXPECT_EQ(result.message.rfind("SDL2 video initialization failed: ", 0), 0u) << result.message;
    EXPECT_GT(result.message.size(), std::string("SDL2 video initialization failed: ").size());
}

// `devSignedIn` opens the main screen, but `signedIn` reports only a sign-in that happened in this
// run, so it stays false.
TEST_F(DummyWindowTest, DevSignedInStartsOnMainWithoutSigningIn) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.frameLimit = 2;
    config.devSignedIn = true;
    const LauncherGuiResult result = RunLauncherGui(config);
    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.signedIn);
    EXPECT_FALSE(result.launchRequested);
}

}  // namespace
}  // namespace Gloamvale::Platform
