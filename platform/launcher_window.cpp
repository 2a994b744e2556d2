#include "platform/launcher_window.h"

#include <algorithm>
#include <string>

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

}  // namespace

LauncherGuiResult RunLauncherGui(const LauncherWindowConfig& config) {
    if (config.headless) {
        return RunHeadless(config);
    }
    LauncherGuiResult result = FreshResult();
    if (!SdlInitVideo()) {
        return Failed(result, "GV-LAUNCH-UI-001", "SDL2 video initialization failed: " + SdlGetError());
    }
    SDL_Window* window = SdlCreateWindow(config.windowTitle, config.width, config.height, WindowFlags{true, false});
    if (window == nullptr) {
        std::string message = "SDL2 window creation failed: " + SdlGetError();
        SdlQuitVideo();
        return Failed(result, "GV-LAUNCH-UI-002", std::move(message));
    }
    Renderer renderer;
    renderer.sdl = SdlCreateRenderer(window);
    if (renderer.sdl == nullptr) {
        std::string message = "SDL2 renderer creation failed: " + SdlGetError();
        SdlDestroyWindow(window);
        SdlQuitVideo();
        return Failed(result, "GV-LAUNCH-UI-003", std::move(message));
    }
    LauncherFonts fonts;
    if (!BakeLauncherFonts(fonts, &renderer, config.fontPath)) {
        ReleaseLauncherFonts(fonts);
        SdlDestroyRenderer(renderer.sdl);
        SdlDestroyWindow(window);
        SdlQuitVideo();
        return Failed(result, "GV-LAUNCH-UI-004", "Could not bake launcher fonts from: " + config.fontPath);
    }

    SdlStartTextInput(window);
    SdlSetBlendModeBlend(renderer);
    std::int32_t hitTestWidth = config.width;
    SdlSetWindowHitTest(window, LauncherWindowHitTest, &hitTestWidth);

    LauncherWindowSession session = MakeLauncherWindowSession(config, renderer, fonts);
    session.result = result;
    // Every frame is built, but only one that differs from what the window
    // shows goes to SDL, and not more often than ShouldDrawFrame allows:
    // drawing on a software renderer must not take the cores a running game
    // update needs.
    FrameDrawList frame;
    FrameDrawList shown;
    FrameDrawPacing pacing;
    float lastMouseX = 0.0f;
    float lastMouseY = 0.0f;
    renderer.deferred = &frame;
    std::uint64_t previousTicks = SdlGetTicks();
    std::uint64_t frames = 0;
    while (true) {
        const std::uint64_t now = SdlGetTicks();
        const double frameSeconds = ClampedFrameSeconds(previousTicks, now);
        previousTicks = now;

        LauncherFrameInput input;
        SdlGetMouseState(input.mouseX, input.mouseY);
        bool escapePressed = false;
        bool windowChanged = false;
        SdlDrainEvents(input, escapePressed, windowChanged);
        if (escapePressed) {
            session.quit = true;
        }
        frame.draws.clear();
        RunLauncherFrame(session, input, frameSeconds, now);
        if (session.minimizeRequested) {
            session.minimizeRequested = false;
            SdlMinimizeWindow(window);
        }

        ++frames;
        session.result.frames = frames;
        if (config.frameLimit != 0 && frames >= config.frameLimit) {
            session.quit = true;
        }
        if (windowChanged) {
            pacing.shown = false;
        }
        const bool pointerMoved = frames > 1 && (input.mouseX != lastMouseX || input.mouseY != lastMouseY);
        if (HoldsInput(input) || escapePressed || pointerMoved) {
            pacing.lastInputTicks = now;
        }
        lastMouseX = input.mouseX;
        lastMouseY = input.mouseY;
        // The last frame is drawn even early: nothing comes after it.
        if (ShouldDrawFrame(pacing, frame.draws != shown.draws, session.quit, now)) {
            SdlDrawFrame(renderer, frame);
            SdlRenderPresent(renderer);
            std::swap(frame, shown);
            pacing.shown = true;
            pacing.lastDrawTicks = now;
            ++session.result.framesDrawn;
        }
        SdlDelay(kFrameDelayMs);
        if (session.quit) {
            break;
        }
    }

    SdlStopTextInput(window);
    SdlSetWindowHitTest(window, nullptr, nullptr);
    ReleaseLauncherFonts(fonts);
    SdlDestroyRenderer(renderer.sdl);
    SdlDestroyWindow(window);
    SdlQuitVideo();
    result = session.result;
    result.success = true;
    result.loopCompleted = true;
    result.message = "Launcher GUI window closed cleanly.";
    return result;
}

}  // namespace Gloamvale::Platform
