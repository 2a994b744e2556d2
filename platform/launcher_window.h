#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/frame_input.h"
#include "platform/launcher_screens.h"
#include "platform/launcher_window_config.h"
#include "platform/sdl_layer.h"

namespace Gloamvale::Platform {

inline constexpr std::string_view kLauncherGuiValidationToken = "Launcher GUI window validated";
inline constexpr double kHeadlessStepSeconds = 1.0 / 60.0;
inline constexpr std::uint64_t kHeadlessDefaultSteps = 600;

// Runs the window (or, headless, the state loop alone) until it ends.
LauncherGuiResult RunLauncherGui(const LauncherWindowConfig& config);

std::string_view LauncherGuiDescription();

// Drags the window by its 38 px title bar, except over the two boxes at its
// right end; `data` points at the window width.
SDL_HitTestResult LauncherWindowHitTest(SDL_Window* window, const SDL_Point* point, void* data);

// Everything one frame works on; the loop owns it for the window's life.
struct LauncherWindowSession {
    const LauncherWindowConfig& config;
    Renderer& renderer;
    LauncherFonts& fonts;
    LauncherUiState ui;
    LauncherFormState form;
    LauncherGuiResult result;
    bool quit = false;
    bool minimizeRequested = false;
};

LauncherWindowSession MakeLauncherWindowSession(const LauncherWindowConfig& config, Renderer& renderer,
                                                LauncherFonts& fonts);

// One frame from the input on: background, starfield, glows, state advance,
// the current screen and the title bar. Sets `quit` and `minimizeRequested`.
void RunLauncherFrame(LauncherWindowSession& session, const LauncherFrameInput& input, double frameSeconds,
                      std::uint64_t ticksMs);

// What the window shows, when it was drawn last and when the user last did
// something in it.
struct FrameDrawPacing {
    bool shown = false;  // false until the first draw, and again after a window event
    std::uint64_t lastDrawTicks = 0;
    // Unset until the first input: the tick count starts near 0 with the
    // window, which must not read as input a moment ago.
    std::optional<std::uint64_t> lastInputTicks;
};

// Two draws are at least this far apart while the user is acting (about 30
// drawn frames per second)...
inline constexpr std::uint64_t kInputDrawIntervalMs = 33;
// ...for this long after the last input (a click, a key, text, a pointer move)...
inline constexpr std::uint64_t kInputResponseMs = 500;
// ...and otherwise, when only the state changes (a download's progress, whose
// speed is sampled at the same period), at least this far apart.
inline constexpr std::uint64_t kStateDrawIntervalMs = 250;

// Whether a built frame goes to the screen: always when the window shows
// nothing valid; never when it equals what is shown; otherwise once the
// interval since the last draw has passed, or at once for the last frame.
bool ShouldDrawFrame(const FrameDrawPacing& pacing, bool differsFromShown, bool lastFrame, std::uint64_t nowTicks);

// The frame time from two tick counts, clamped to 0 .. 0.1 s.
double ClampedFrameSeconds(std::uint64_t previousTicks, std::uint64_t nowTicks);

}  // namespace Gloamvale::Platform
