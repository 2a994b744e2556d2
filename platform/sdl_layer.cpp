/*
 * Maps the launcher's SDL3-shaped window, render, texture and event calls onto SDL2, and keeps a
 * per-draw record for tests. Each fill, clear, copy and text draw first goes to the Renderer's
 * recorder if one is set. It then goes to the deferred list if set, or else straight to SDL.
 * SdlDrawFrame later replays a deferred list and restores the renderer's draw colour. Event
 * draining peeks before taking, so events stay in the queue when applying them now would reorder
 * the frame's input. Calls that can load system libraries run with leak checking paused.
 */
#include "platform/sdl_layer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Gloamvale::Platform {
namespace {

// SDL's X11 driver loads D-Bus, input-method and GL libraries that keep
// allocations until the process ends; under the leak checker they are not
// counted as ours. Only the duration of the SDL call itself is covered.
struct ThirdPartyAllocations {
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is off only while this object lives, which is one scope around a single SDL
    // call.
    ThirdPartyAllocations() { __lsan_disable(); }
    ~ThirdPartyAllocations() { __lsan_enable(); }
#endif
};

// A null recorder makes recording a no-op, so drawing on screen needs no recorder.
void Record(Renderer& renderer, RecordedDraw draw) {
    if (renderer.recorder != nullptr) {
        renderer.recorder->draws.push_back(std::move(draw));
    }
}

SDL_FRect ToSdl(const FRect& rect) { return SDL_FRect{rect.x, rect.y, rect.w, rect.h}; }

void CopyTexture(SDL_Renderer* renderer, SDL_Texture* texture, const FRect& source, const FRect& destination) {
    // SDL2 takes the source as whole pixels; glyph boxes are whole pixels already.
    const SDL_Rect sdlSource{static_cast<int>(source.x), static_cast<int>(source.y), static_cast<int>(source.w),
                             static_cast<int>(source.h)};
    const SDL_FRect sdlDestination = ToSdl(destination);
    SDL_RenderCopyF(renderer, texture, &sdlSource, &sdlDestination);
}

constexpr std::string_view kOffscreenDriver = "offscreen";

// The length check comes first because the case-insensitive compare stops after a.size() bytes;
// without it, "offscreen" would match "offscreenx".
bool SameDriverName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SDL_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when the video driver setting (a comma-separated list) names `driver`.
bool DriverNamed(std::string_view driver) {
    const char* setting = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    // An unset hint is treated as an empty list, so no driver is named.
    std::string_view rest = setting != nullptr ? setting : "";
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // When there is no comma, substr(0, npos) takes the whole rest. With "x11,offscreen",
        // "x11" is tried first and "offscreen" second.
        if (SameDriverName(rest.substr(0, comma), driver)) {
            return true;
        }
        // After the last entry, rest becomes empty and the loop ends.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

}  // namespace

bool SdlInitVideo() {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return false;
    }
    // SDL2 falls back to its off-screen driver when no display answers; a
    // window there "opens" where nobody can see it. Take that driver only
    // when it is asked for by name, and otherwise fail as with no device.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && SameDriverName(driver, kOffscreenDriver) && !DriverNamed(kOffscreenDriver)) {
        // The init this call just made is undone, so a false result needs no SdlQuitVideo on
        // either failure path.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("No available video device");
        return false;
    }
    return true;
}

void SdlQuitVideo() {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string SdlGetError() {
    const char* error = SDL_GetError();
    return error != nullptr ? std::string(error) : std::string();
}

SDL_Window* SdlCreateWindow(const std::string& title, int width, int height, WindowFlags flags) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    Uint32 sdlFlags = 0;
    if (flags.borderless) {
        sdlFlags |= SDL_WINDOW_BORDERLESS;
    }
    // Exactly one of hidden or shown is always set.
    sdlFlags |= flags.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, sdlFlags);
}

void SdlDestroyWindow(SDL_Window* window) {
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
}

void SdlShowWindow(SDL_Window* window) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_ShowWindow(window);
}

void SdlMinimizeWindow(SDL_Window* window) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_MinimizeWindow(window);
}

// SDL2 keeps text input global, not per window.
void SdlStartTextInput(SDL_Window*) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_StartTextInput();
}

void SdlStopTextInput(SDL_Window*) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_StopTextInput();
}

bool SdlSetWindowHitTest(SDL_Window* window, SDL_HitTest callback, void* data) {
    return SDL_SetWindowHitTest(window, callback, data) == 0;
}

SDL_Renderer* SdlCreateRenderer(SDL_Window* window) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    return SDL_CreateRenderer(window, -1, 0);
}

void SdlDestroyRenderer(SDL_Renderer* renderer) {
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
    }
}

// These setters do nothing on a record-only renderer.
void SdlSetBlendModeBlend(Renderer& renderer) {
    if (renderer.sdl != nullptr) {
        SDL_SetRenderDrawBlendMode(renderer.sdl, SDL_BLENDMODE_BLEND);
    }
}

void SdlSetRenderDrawColor(Renderer& renderer, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // The colour is stored even without SDL, because recorded and deferred draws and SdlDrawFrame
    // read it from here.
    renderer.drawColor = PackColor(r, g, b, a);
    if (renderer.sdl != nullptr) {
        SDL_SetRenderDrawColor(renderer.sdl, r, g, b, a);
    }
}

void SdlRenderFillRect(Renderer& renderer, const FRect& rect) {
    // The recorder sees every fill, whether it is then deferred, drawn, or neither.
    Record(renderer, RecordedDraw{RecordedDraw::Kind::Fill, rect, {}, renderer.drawColor, {}, 0.0f});
    // The deferred list takes precedence, so nothing reaches SDL until SdlDrawFrame replays it.
    if (renderer.deferred != nullptr) {
        renderer.deferred->draws.push_back(FrameDraw{FrameDraw::Kind::Fill, rect, {}, renderer.drawColor, nullptr});
    } else if (renderer.sdl != nullptr) {
        const SDL_FRect sdlRect = ToSdl(rect);
        SDL_RenderFillRectF(renderer.sdl, &sdlRect);
    }
}

void SdlRenderClear(Renderer& renderer) {
    Record(renderer, RecordedDraw{RecordedDraw::Kind::Clear, {}, {}, renderer.drawColor, {}, 0.0f});
    if (renderer.deferred != nullptr) {
        renderer.deferred->draws.push_back(FrameDraw{FrameDraw::Kind::Clear, {}, {}, renderer.drawColor, nullptr});
    } else if (renderer.sdl != nullptr) {
        SDL_RenderClear(renderer.sdl);
    }
}

void SdlRenderPresent(Renderer& renderer) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    if (renderer.sdl != nullptr) {
        SDL_RenderPresent(renderer.sdl);
    }
}

Texture* SdlCreateStaticRgbaTexture(Renderer& renderer, int width, int height) {
    if (renderer.sdl == nullptr) {
        // Record-only renderer: a stand-in texture that keeps its modulation.
        return renderer.recorder != nullptr ? new Texture{} : nullptr;
    }
    // ABGR8888 is the byte order red, green, blue, alpha on a little-endian machine.
    SDL_Texture* sdlTexture =
        SDL_CreateTexture(renderer.sdl, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
    if (sdlTexture == nullptr) {
        return nullptr;
    }
    // The caller owns the wrapper and frees it with SdlDestroyTexture, which also destroys the SDL
    // texture.
    return new Texture{sdlTexture};
}

void SdlUpdateTexture(Texture* texture, const void* pixels, int pitch) {
    if (texture != nullptr && texture->sdl != nullptr) {
        // A null rectangle updates the whole texture. The pitch is bytes per row, e.g. width * 4
        // for RGBA.
        SDL_UpdateTexture(texture->sdl, nullptr, pixels, pitch);
    }
}

void SdlSetTextureBlendNearest(Texture* texture) {
    if (texture != nullptr && texture->sdl != nullptr) {
        SDL_SetTextureBlendMode(texture->sdl, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture->sdl, SDL_ScaleModeNearest);
    }
}

void SdlSetTextureModulation(Texture* texture, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    if (texture == nullptr) {
        return;
    }
    texture->modulation = PackColor(r, g, b, a);
    if (texture->sdl != nullptr) {
        SDL_SetTextureColorMod(texture->sdl, r, g, b);
        SDL_SetTextureAlphaMod(texture->sdl, a);
    }
}

void SdlRenderTexture(Renderer& renderer, Texture* texture, const FRect& source, const FRect& destination) {
    if (texture == nullptr) {
        return;
    }
    Record(renderer, RecordedDraw{RecordedDraw::Kind::Copy, destination, source, texture->modulation, {}, 0.0f});
    if (renderer.deferred != nullptr) {
        if (texture->sdl != nullptr) {
            renderer.deferred->draws.push_back(
                FrameDraw{FrameDraw::Kind::Copy, destination, source, texture->modulation, texture->sdl});
        }
    } else if (renderer.sdl != nullptr && texture->sdl != nullptr) {
        CopyTexture(renderer.sdl, texture->sdl, source, destination);
    }
}

void SdlDrawFrame(Renderer& renderer, const FrameDrawList& frame) {
    if (renderer.sdl == nullptr) {
        return;
    }
    for (const FrameDraw& draw : frame.draws) {
        // This unpacks 0xAABBGGRR: for example, 0x80FF0000 gives r 0, g 0, b 255 and a 128.
        const auto r = static_cast<std::uint8_t>(draw.color);
        const auto g = static_cast<std::uint8_t>(draw.color >> 8);
        const auto b = static_cast<std::uint8_t>(draw.color >> 16);
        const auto a = static_cast<std::uint8_t>(draw.color >> 24);
        switch (draw.kind) {
            case FrameDraw::Kind::Fill: {
                // The colour is set from the draw, because the list's draws may each carry a
                // different one.
                SDL_SetRenderDrawColor(renderer.sdl, r, g, b, a);
                const SDL_FRect rect = ToSdl(draw.rect);
                SDL_RenderFillRectF(renderer.sdl, &rect);
                break;
            }
            case FrameDraw::Kind::Clear:
                SDL_SetRenderDrawColor(renderer.sdl, r, g, b, a);
                SDL_RenderClear(renderer.sdl);
                break;
            case FrameDraw::Kind::Copy:
                // The modulation the text had when it was drawn, not the texture's last one.
                SDL_SetTextureColorMod(draw.texture, r, g, b);
                SDL_SetTextureAlphaMod(draw.texture, a);
                CopyTexture(renderer.sdl, draw.texture, draw.source, draw.rect);
                break;
        }
    }
    const std::uint32_t color = renderer.drawColor;
    // Replayed fills leave SDL on the last list colour. Direct fills use SDL's current colour, so
    // the stored drawColor is put back.
    SDL_SetRenderDrawColor(renderer.sdl, static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
                           static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 24));
}

void SdlDestroyTexture(Texture* texture) {
    if (texture == nullptr) {
        return;
    }
    if (texture->sdl != nullptr) {
        SDL_DestroyTexture(texture->sdl);
    }
    // The wrapper is deleted even when it held no SDL texture.
    delete texture;
}

// Milliseconds, as a 64-bit count that does not wrap the way the 32-bit tick count does.
std::uint64_t SdlGetTicks() { return SDL_GetTicks64(); }

void SdlDelay(std::uint32_t milliseconds) { SDL_Delay(milliseconds); }

void SdlPumpEvents() {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    SDL_PumpEvents();
}

void SdlGetMouseState(float& x, float& y) {
    int ix = 0;
    int iy = 0;
    SDL_GetMouseState(&ix, &iy);
    // SDL2 reports whole pixels, and they are widened to the float positions the frame input uses.
    x = static_cast<float>(ix);
    y = static_cast<float>(iy);
}

void ApplySdlEvent(const SDL_Event& event, LauncherFrameInput& input, bool& escapePressed) {
    // Other events, window events among them, leave the input unchanged.
    switch (event.type) {
        case SDL_QUIT:
            input.quitRequested = true;
            break;
        case SDL_KEYDOWN:
            switch (static_cast<int>(event.key.keysym.scancode)) {
                case kScancodeBackspace:
                    // Backspaces are counted, not flagged, so several can be applied in one frame.
                    ++input.backspaces;
                    break;
                case kScancodeReturn:
                    input.enterPressed = true;
                    break;
                case kScancodeTab:
                    input.tabPressed = true;
                    break;
                case kScancodeEscape:
                    escapePressed = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_TEXTINPUT:
            // Text is appended, so several text events in one frame join in arrival order.
            input.typedText += event.text.text;
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) {
                input.clicked = true;
                // The click lands where the button was released, even when
                // the pointer moved there within this frame (a tap on a
                // touch screen moves and clicks at once).
                input.mouseX = static_cast<float>(event.button.x);
                input.mouseY = static_cast<float>(event.button.y);
            }
            break;
        default:
            break;
    }
}

namespace {

// The input a frame holds, in the order the screens apply it: Tab before
// anything is drawn; then in each field a click's focus, the backspaces and
// the typed text; then Return.
enum class FrameInputKind { Tab, Click, Backspace, Text, Return, None };

// Escape, other keys, other buttons and window events map to None, so they never split a frame.
FrameInputKind KindOf(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
            switch (static_cast<int>(event.key.keysym.scancode)) {
                case kScancodeTab:
                    return FrameInputKind::Tab;
                case kScancodeBackspace:
                    return FrameInputKind::Backspace;
                case kScancodeReturn:
                    return FrameInputKind::Return;
                default:
                    return FrameInputKind::None;
            }
        case SDL_TEXTINPUT:
            return FrameInputKind::Text;
        case SDL_MOUSEBUTTONUP:
            return event.button.button == SDL_BUTTON_LEFT ? FrameInputKind::Click : FrameInputKind::None;
        default:
            return FrameInputKind::None;
    }
}

// This must agree with ApplySdlEvent on which field each kind sets; EventStartsNextFrame relies on
// that.
bool Holds(const LauncherFrameInput& input, FrameInputKind kind) {
    switch (kind) {
        case FrameInputKind::Tab:
            return input.tabPressed;
        case FrameInputKind::Click:
            return input.clicked;
        case FrameInputKind::Backspace:
            return input.backspaces > 0;
        case FrameInputKind::Text:
            return !input.typedText.empty();
        case FrameInputKind::Return:
            return input.enterPressed;
        case FrameInputKind::None:
            return false;
    }
    return false;
}

}  // namespace

// Example: after "m", a Tab gives kind Tab; the later kind Text is held, so the Tab waits. Tab
// then "m" joins one frame, because only Return lies after Text.
bool EventStartsNextFrame(const SDL_Event& event, const LauncherFrameInput& input) {
    const FrameInputKind kind = KindOf(event);
    if (kind == FrameInputKind::None) {
        return false;
    }
    // A second Tab, click or Return would be lost in the frame's flag.
    const bool repeatsAFlag = kind == FrameInputKind::Tab || kind == FrameInputKind::Click ||
                              kind == FrameInputKind::Return;
    if (repeatsAFlag && Holds(input, kind)) {
        return true;
    }
    // Applied before input that came earlier, it would change what that
    // input did: "m" then Tab must not put the "m" into the next field.
    for (auto later = static_cast<int>(kind) + 1; later < static_cast<int>(FrameInputKind::None); ++later) {
        if (Holds(input, static_cast<FrameInputKind>(later))) {
            return true;
        }
    }
    return false;
}

void SdlDrainEvents(LauncherFrameInput& input, bool& escapePressed, bool& windowChanged) {
    [[maybe_unused]] const ThirdPartyAllocations thirdParty;
    // Pumping first moves pending system events into the queue that PeepEvents reads.
    SDL_PumpEvents();
    SDL_Event event;
    // Peeking first leaves an event that belongs to the next frame in the queue. When the input
    // starts empty, Holds is false for every kind, so the first event is taken.
    while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
           !EventStartsNextFrame(event, input)) {
        // This takes the event just peeked, the one at the head of the queue.
        SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (event.type == SDL_WINDOWEVENT) {
            windowChanged = true;
        }
        ApplySdlEvent(event, input, escapePressed);
    }
}

void RecordTextDraw(Renderer& renderer, std::string_view text, const FRect& box, std::uint32_t color,
                    float pixelHeight) {
    // Checked first: drawing text must not allocate when nobody records.
    if (renderer.recorder == nullptr) {
        return;
    }
    // The text is copied into the record, so the caller's view need not outlive the call.
    Record(renderer, RecordedDraw{RecordedDraw::Kind::Text, box, {}, color, std::string(text), pixelHeight});
}

}  // namespace Gloamvale::Platform
