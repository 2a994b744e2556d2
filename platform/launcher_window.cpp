#include "platform/launcher_window.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/offline_responders.h"
#include "platform/widgets.h"

namespace Gloamvale::Platform {
namespace {

constexpr std::uint32_t kBackground = 0xff180d08;
constexpr std::uint32_t kFrameDelayMs = 8;

LauncherGuiResult FreshResult() {
    LauncherGuiResult result;
    result.backendName = std::string(kBackendName);
    result.validationToken = std::string(kLauncherGuiValidationToken);
    return result;
}

void AdvanceState(const LauncherWindowConfig& config, LauncherUiState& ui, double frameSeconds) {
    if (config.onFrame) {
        config.onFrame(ui, frameSeconds);
    } else {
        SimulateGameDownload(ui, frameSeconds, config.simulateDownload);
    }
}

LauncherGuiResult RunHeadless(const LauncherWindowConfig& config) {
    LauncherGuiResult result = FreshResult();
    result.headless = true;
    LauncherUiState ui;
    const std::uint64_t steps = config.frameLimit != 0 ? config.frameLimit : kHeadlessDefaultSteps;
    for (std::uint64_t step = 0; step < steps; ++step) {
        AdvanceState(config, ui, kHeadlessStepSeconds);
        ++result.frames;
    }
    result.success = true;
    result.loopCompleted = true;
    result.message = "Launcher GUI headless state loop validated.";
    return result;
}

LauncherGuiResult Failed(LauncherGuiResult result, const char* code, std::string message) {
    result.issueCode = code;
    result.message = std::move(message);
    return result;
}

}  // namespace

std::string_view LauncherGuiDescription() {
    return "Gloamvale launcher GUI renders a starfield login screen and a main screen with a download bar.";
}

SDL_HitTestResult LauncherWindowHitTest(SDL_Window*, const SDL_Point* point, void* data) {
    if (data == nullptr || point == nullptr) {
        return SDL_HITTEST_NORMAL;
    }
    const std::int32_t width = *static_cast<const std::int32_t*>(data);
    if (point->y < static_cast<int>(kTitleBarHeight) &&
        point->x < width - static_cast<std::int32_t>(kTitleBarButtonsWidth)) {
        return SDL_HITTEST_DRAGGABLE;
    }
    return SDL_HITTEST_NORMAL;
}

LauncherWindowSession MakeLauncherWindowSession(const LauncherWindowConfig& config, Renderer& renderer,
                                                LauncherFonts& fonts) {
    return LauncherWindowSession{config,        renderer, fonts, LauncherUiState{}, MakeInitialFormState(config),
                                 FreshResult(), false,    false};
}

double ClampedFrameSeconds(std::uint64_t previousTicks, std::uint64_t nowTicks) {
    if (nowTicks <= previousTicks) {
        return 0.0;
    }
    return std::min(static_cast<double>(nowTicks - previousTicks) / 1000.0, 0.1);
}

void RunLauncherFrame(LauncherWindowSession& session, const LauncherFrameInput& input, double frameSeconds,
                      std::uint64_t ticksMs) {
    const LauncherWindowConfig& config = session.config;
    Renderer& renderer = session.renderer;
    if (input.quitRequested) {
        session.quit = true;
    }
    const float width = static_cast<float>(config.width);
    const float height = static_cast<float>(config.height);
    // The background covers the whole window, so the frame is never cleared.
    FillRect(renderer, FRect{0.0f, 0.0f, width, height}, kBackground);
    DrawStarfield(renderer, width, height);
    FillCircle(renderer, width * 0.74f, height * 0.14f, 300.0f, 0x08d6b93f);
    FillCircle(renderer, width * 0.80f, height * 0.08f, 160.0f, 0x0aefd656);

    AdvanceState(config, session.ui, frameSeconds);

    LauncherScreenContext context{config,           session.ui,    session.form, session.result, session.quit,
                                  session.renderer, session.fonts, input,        ticksMs};
    StepLauncherScreen(context);

    const TitleBarClicks bar = DrawTitleBar(renderer, *session.fonts.small, input, width, config.logoText);
    if (bar.closeClicked) {
        session.quit = true;
    }
    if (bar.minimizeClicked) {
        session.minimizeRequested = true;
    }
}

bool ShouldDrawFrame(const FrameDrawPacing& pacing, bool differsFromShown, bool lastFrame, std::uint64_t nowTicks) {
    if (!pacing.shown) {
        return true;
    }
    if (!differsFromShown) {
        return false;
    }
    if (lastFrame || nowTicks < pacing.lastDrawTicks) {
        return true;
    }
    const bool acting = pacing.lastInputTicks && nowTicks >= *pacing.lastInputTicks &&
                        nowTicks - *pacing.lastInputTicks < kInputResponseMs;
    return nowTicks - pacing.lastDrawTicks >= (acting ? kInputDrawIntervalMs : kStateDrawIntervalMs);
}

namespace {

bool HoldsInput(const LauncherFrameInput& input) {
    return input.clicked || !input.typedText.empty() || input.backspaces > 0 || input.enterPressed ||
           input.tabPressed || input.quitRequested;
}

// SDL video, the window, its renderer, the fonts baked on it and the
// window's input: whatever was opened is released in the reverse order when
// this goes, however the window ends.
struct OpenedWindow {
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    Renderer renderer;
    LauncherFonts fonts;
    bool fontsBaked = false;  // also when baking stopped halfway
    bool inputStarted = false;
    std::int32_t hitTestWidth = 0;  // SDL reads it while the hit test is set

    OpenedWindow() = default;
    OpenedWindow(const OpenedWindow&) = delete;
    OpenedWindow& operator=(const OpenedWindow&) = delete;
    ~OpenedWindow() {
        if (inputStarted) {
            SdlStopTextInput(window);
            SdlSetWindowHitTest(window, nullptr, nullptr);
        }
        if (fontsBaked) {
            ReleaseLauncherFonts(fonts);
        }
        if (renderer.sdl != nullptr) {
            SdlDestroyRenderer(renderer.sdl);
        }
        if (window != nullptr) {
            SdlDestroyWindow(window);
        }
        if (videoStarted) {
            SdlQuitVideo();
        }
    }
};

// Why the window did not open: the issue code and the message.
struct WindowFailure {
    const char* code;
    std::string message;
};

// Starts SDL video, opens the window and its renderer and bakes the fonts,
// into `opened`; nothing when all of it opened.
std::optional<WindowFailure> OpenWindow(const LauncherWindowConfig& config, OpenedWindow& opened) {
    if (!SdlInitVideo()) {
        return WindowFailure{"GV-LAUNCH-UI-001", "SDL2 video initialization failed: " + SdlGetError()};
    }
    opened.videoStarted = true;
    opened.window = SdlCreateWindow(config.windowTitle, config.width, config.height, WindowFlags{true, false});
    if (opened.window == nullptr) {
        return WindowFailure{"GV-LAUNCH-UI-002", "SDL2 window creation failed: " + SdlGetError()};
    }
    opened.renderer.sdl = SdlCreateRenderer(opened.window);
    if (opened.renderer.sdl == nullptr) {
        return WindowFailure{"GV-LAUNCH-UI-003", "SDL2 renderer creation failed: " + SdlGetError()};
    }
    opened.fontsBaked = true;
    if (!BakeLauncherFonts(opened.fonts, &opened.renderer, config.fontPath)) {
        return WindowFailure{"GV-LAUNCH-UI-004", "Could not bake launcher fonts from: " + config.fontPath};
    }
    return std::nullopt;
}

// Typed text, blended drawing, and the title bar that drags the window.
void StartWindowInput(const LauncherWindowConfig& config, OpenedWindow& opened) {
    SdlStartTextInput(opened.window);
    SdlSetBlendModeBlend(opened.renderer);
    opened.hitTestWidth = config.width;
    SdlSetWindowHitTest(opened.window, LauncherWindowHitTest, &opened.hitTestWidth);
    opened.inputStarted = true;
}

// What the loop keeps from one frame to the next. Every frame is built, but
// only one that differs from what the window shows goes to SDL, and not more
// often than ShouldDrawFrame allows: drawing on a software renderer must not
// take the cores a running game update needs.
struct FrameLoop {
    FrameDrawList frame;
    FrameDrawList shown;
    FrameDrawPacing pacing;
    float lastMouseX = 0.0f;
    float lastMouseY = 0.0f;
    std::uint64_t previousTicks = 0;
    std::uint64_t frames = 0;
};

// Remembers when the user last did something in the window, and forgets
// what it shows once the window itself changed.
void NoteInput(FrameLoop& loop, const LauncherFrameInput& input, bool escapePressed, bool windowChanged,
               std::uint64_t now) {
    if (windowChanged) {
        loop.pacing.shown = false;
    }
    const bool pointerMoved = loop.frames > 1 && (input.mouseX != loop.lastMouseX || input.mouseY != loop.lastMouseY);
    if (HoldsInput(input) || escapePressed || pointerMoved) {
        loop.pacing.lastInputTicks = now;
    }
    loop.lastMouseX = input.mouseX;
    loop.lastMouseY = input.mouseY;
}

// Sends the built frame to SDL when it is due. The last frame is drawn even
// early: nothing comes after it.
void PresentWhenDue(OpenedWindow& opened, FrameLoop& loop, LauncherWindowSession& session, std::uint64_t now) {
    if (ShouldDrawFrame(loop.pacing, loop.frame.draws != loop.shown.draws, session.quit, now)) {
        SdlDrawFrame(opened.renderer, loop.frame);
        SdlRenderPresent(opened.renderer);
        std::swap(loop.frame, loop.shown);
        loop.pacing.shown = true;
        loop.pacing.lastDrawTicks = now;
        ++session.result.framesDrawn;
    }
}

// One pass of the loop: the events, the frame built on them, and drawn
// when due.
void RunWindowFrame(OpenedWindow& opened, FrameLoop& loop, LauncherWindowSession& session) {
    const std::uint64_t now = SdlGetTicks();
    const double frameSeconds = ClampedFrameSeconds(loop.previousTicks, now);
    loop.previousTicks = now;

    LauncherFrameInput input;
    SdlGetMouseState(input.mouseX, input.mouseY);
    bool escapePressed = false;
    bool windowChanged = false;
    SdlDrainEvents(input, escapePressed, windowChanged);
    if (escapePressed) {
        session.quit = true;
    }
    loop.frame.draws.clear();
    RunLauncherFrame(session, input, frameSeconds, now);
    if (session.minimizeRequested) {
        session.minimizeRequested = false;
        SdlMinimizeWindow(opened.window);
    }

    ++loop.frames;
    session.result.frames = loop.frames;
    if (session.config.frameLimit != 0 && loop.frames >= session.config.frameLimit) {
        session.quit = true;
    }
    NoteInput(loop, input, escapePressed, windowChanged, now);
    PresentWhenDue(opened, loop, session, now);
}

// Runs frames until the session quits.
void RunWindowLoop(OpenedWindow& opened, LauncherWindowSession& session) {
    FrameLoop loop;
    opened.renderer.deferred = &loop.frame;
    loop.previousTicks = SdlGetTicks();
    do {
        RunWindowFrame(opened, loop, session);
        SdlDelay(kFrameDelayMs);
    } while (!session.quit);
    opened.renderer.deferred = nullptr;  // the frame list goes with the loop
}

}  // namespace

// Opens the window, runs its frames until it is closed, and closes it.
LauncherGuiResult RunLauncherGui(const LauncherWindowConfig& config) {
    if (config.headless) {
        return RunHeadless(config);
    }
    LauncherGuiResult result = FreshResult();
    OpenedWindow opened;
    if (std::optional<WindowFailure> failure = OpenWindow(config, opened)) {
        return Failed(result, failure->code, std::move(failure->message));
    }
    StartWindowInput(config, opened);
    LauncherWindowSession session = MakeLauncherWindowSession(config, opened.renderer, opened.fonts);
    session.result = result;
    RunWindowLoop(opened, session);
    result = session.result;
    result.success = true;
    result.loopCompleted = true;
    result.message = "Launcher GUI window closed cleanly.";
    return result;
}

}  // namespace Gloamvale::Platform
