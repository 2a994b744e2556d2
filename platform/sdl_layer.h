#pragma once

// The window code is written against SDL3's calls; this machine has SDL2.
// Every SDL call of the window goes through this layer, which maps it to its
// SDL2 twin. Drawing goes through `Renderer`, which can also record each draw
// (or only record, with no SDL renderer behind it) so that tests can see what
// a frame drew without a display.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame_input.h"

#include <SDL.h>

namespace Gloamvale::Platform {

// The backend actually in use, where a result names it.
inline constexpr std::string_view kBackendName = "SDL2";

// Keys are read by scancode (the physical key).
inline constexpr int kScancodeReturn = 40;
inline constexpr int kScancodeEscape = 41;
inline constexpr int kScancodeBackspace = 42;
inline constexpr int kScancodeTab = 43;

// A float rectangle in window pixels.
struct FRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool operator==(const FRect&) const = default;
};

// One draw as it reached the renderer.
struct RecordedDraw {
    enum class Kind { Fill, Copy, Clear, Text };
    Kind kind = Kind::Fill;
    FRect rect;                // Fill: the rectangle; Copy: destination; Text: (x, y, advance, line height)
    FRect source;              // Copy: the rectangle in the texture
    std::uint32_t color = 0;   // 0xAABBGGRR: draw colour (Fill, Clear) or texture modulation (Copy, Text)
    std::string text;          // Text: the string handed to the text renderer
    float pixelHeight = 0.0f;  // Text: the size of the atlas that drew it
};

struct DrawRecorder {
    std::vector<RecordedDraw> draws;
};

// One draw as SDL is to get it: what a frame shows, comparable with the
// frame before.
struct FrameDraw {
    enum class Kind { Fill, Copy, Clear };
    Kind kind = Kind::Fill;
    FRect rect;                   // Fill: the rectangle; Copy: destination
    FRect source;                 // Copy: the rectangle in the texture
    std::uint32_t color = 0;      // draw colour (Fill, Clear) or texture modulation (Copy)
    SDL_Texture* texture = nullptr;  // Copy

    bool operator==(const FrameDraw&) const = default;
};

struct FrameDrawList {
    std::vector<FrameDraw> draws;
};

// The 2D renderer the window draws on. Without an SDL renderer the draws are
// only recorded; textures are then stand-ins that hold their modulation.
// With `deferred` set, fills, clears and copies are collected there instead
// of going to SDL, for `SdlDrawFrame` to send on.
struct Renderer {
    SDL_Renderer* sdl = nullptr;
    DrawRecorder* recorder = nullptr;
    FrameDrawList* deferred = nullptr;
    std::uint32_t drawColor = 0xff000000;
};

struct Texture {
    SDL_Texture* sdl = nullptr;
    std::uint32_t modulation = 0xffffffff;  // 0xAABBGGRR
};

struct WindowFlags {
    bool borderless = false;
    bool hidden = false;
};

constexpr std::uint32_t PackColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
}

// Video subsystem and errors.
bool SdlInitVideo();
void SdlQuitVideo();
std::string SdlGetError();

// Windows.
SDL_Window* SdlCreateWindow(const std::string& title, int width, int height, WindowFlags flags);
void SdlDestroyWindow(SDL_Window* window);
void SdlShowWindow(SDL_Window* window);
void SdlMinimizeWindow(SDL_Window* window);
void SdlStartTextInput(SDL_Window* window);
void SdlStopTextInput(SDL_Window* window);
bool SdlSetWindowHitTest(SDL_Window* window, SDL_HitTest callback, void* data);

// Renderers: the default driver, as SDL chooses it.
SDL_Renderer* SdlCreateRenderer(SDL_Window* window);
void SdlDestroyRenderer(SDL_Renderer* renderer);
void SdlSetBlendModeBlend(Renderer& renderer);
void SdlSetRenderDrawColor(Renderer& renderer, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
void SdlRenderFillRect(Renderer& renderer, const FRect& rect);
void SdlRenderClear(Renderer& renderer);
void SdlRenderPresent(Renderer& renderer);
// Sends a collected frame's draws to SDL, in order (not presented yet).
void SdlDrawFrame(Renderer& renderer, const FrameDrawList& frame);

// Static RGBA textures (byte order red, green, blue, alpha).
Texture* SdlCreateStaticRgbaTexture(Renderer& renderer, int width, int height);
void SdlUpdateTexture(Texture* texture, const void* pixels, int pitch);
void SdlSetTextureBlendNearest(Texture* texture);
void SdlSetTextureModulation(Texture* texture, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
void SdlRenderTexture(Renderer& renderer, Texture* texture, const FRect& source, const FRect& destination);
void SdlDestroyTexture(Texture* texture);

// Time and events.
std::uint64_t SdlGetTicks();
void SdlDelay(std::uint32_t milliseconds);
void SdlPumpEvents();
void SdlGetMouseState(float& x, float& y);
// Folds one event into the frame input; Escape sets `escapePressed`. A
// click also moves the frame's mouse position to where it was released.
void ApplySdlEvent(const SDL_Event& event, LauncherFrameInput& input, bool& escapePressed);
// True when the frame input could hold `event` only by applying it out of
// the order it came in (text then Tab, text then Backspace, text then a
// click, a second Tab, ...): it waits for the next frame.
bool EventStartsNextFrame(const SDL_Event& event, const LauncherFrameInput& input);
// Drains the pending events into the frame input, up to the first one that
// belongs to the next frame. A frame always takes at least one event. Any
// window event (shown, exposed, restored, resized...) sets `windowChanged`:
// what the window showed may need drawing again.
void SdlDrainEvents(LauncherFrameInput& input, bool& escapePressed, bool& windowChanged);

// Records a text draw (the text renderer calls this once per string).
void RecordTextDraw(Renderer& renderer, std::string_view text, const FRect& box, std::uint32_t color,
                    float pixelHeight);

}  // namespace Gloamvale::Platform
