/*
 * Proves that the launcher can draw text. It starts video, opens a window, creates a renderer,
 * bakes the font atlas and draws two centred sample lines. It presents the frame, optionally shows
 * the window, then pumps events and waits a capped time. Each step sets a progress flag on the
 * result. A failing step frees what the earlier steps made, in reverse order, and returns codes
 * GV-TEXT-001 to 004. Success tears everything down the same way.
 */
#include "platform/text_render_smoke.h"

#include <algorithm>

#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"

namespace Gloamvale::Platform {
namespace {

TextRenderSmokeResult FailTextRender(TextRenderSmokeResult result, const char* code, std::string message) {
    result.issueCode = code;
    result.message = std::move(message);
    return result;
}

}  // namespace

TextRenderSmokeResult RunTextRenderSmoke(const TextRenderSmokeRequest& request) {
    TextRenderSmokeResult result;
    // Backend, font path and token are set before any step, so every failure report carries them.
    result.backendName = std::string(kBackendName);
    result.fontPath = request.fontPath;
    result.validationToken = "Launcher UI text rendering validated";

    if (!SdlInitVideo()) {
        return FailTextRender(result, "GV-TEXT-001", "SDL2 video initialization failed: " + SdlGetError());
    }
    result.sdlInitialized = true;
    SDL_Window* window =
        SdlCreateWindow(request.title, request.width, request.height, WindowFlags{false, !request.visible});
    if (window == nullptr) {
        std::string message = "SDL2 window creation failed: " + SdlGetError();
        SdlQuitVideo();
        return FailTextRender(result, "GV-TEXT-002", std::move(message));
    }
    result.windowCreated = true;
    Renderer renderer;
    renderer.sdl = SdlCreateRenderer(window);
    if (renderer.sdl == nullptr) {
        std::string message = "SDL2 renderer creation failed: " + SdlGetError();
        // Freed in reverse order of creation: the window first, then video.
        SdlDestroyWindow(window);
        SdlQuitVideo();
        return FailTextRender(result, "GV-TEXT-003", std::move(message));
    }
    result.rendererCreated = true;
    FontAtlasPtr atlas = CreateFontAtlas();
    // A missing or unreadable font fails here with code 004, after the renderer exists; the atlas
    // is freed as well.
    if (!BakeFontAtlas(*atlas, &renderer, request.fontPath, request.pixelHeight)) {
        DestroyFontAtlas(atlas);
        SdlDestroyRenderer(renderer.sdl);
        SdlDestroyWindow(window);
        SdlQuitVideo();
        return FailTextRender(result, "GV-TEXT-004", "Could not bake font atlas from: " + request.fontPath);
    }
    result.atlasBaked = true;

    SdlSetRenderDrawColor(renderer, 11, 18, 32, 255);
    SdlRenderClear(renderer);
    const float lineHeight = FontAtlasLineHeight(*atlas);
    // Centres the first line: in a 640 wide window with text 200 wide, x is 220. Text wider than
    // the window gives a negative x and is cut off at the left.
    const float x = (static_cast<float>(request.width) - MeasureText(*atlas, request.sampleText)) * 0.5f;
    // Centres a single line vertically; the second line goes one line height below, so the pair
    // sits below centre.
    const float y = (static_cast<float>(request.height) - lineHeight) * 0.5f;
    DrawText(*atlas, request.sampleText, x, y, 239, 159, 39, 255);
    // The second line starts where the first starts; it is not centred on its own.
    DrawText(*atlas, "Login  -  Play  -  Exit", x, y + lineHeight, 154, 166, 188, 255);
    // The frame is presented before the window is shown.
    SdlRenderPresent(renderer);
    if (request.visible) {
        SdlShowWindow(window);
    }
    SdlPumpEvents();
    if (request.delayMs != 0) {
        // The wait is capped at kTextRenderSmokeMaxDelayMs (8000 ms); a delay of 0 skips it.
        SdlDelay(std::min(request.delayMs, kTextRenderSmokeMaxDelayMs));
    }

    // Same reverse order as the failure paths: atlas, renderer, window, then video.
    DestroyFontAtlas(atlas);
    SdlDestroyRenderer(renderer.sdl);
    SdlDestroyWindow(window);
    SdlQuitVideo();
    result.success = true;
    result.message = "Text render smoke baked the font atlas and drew sample text.";
    return result;
}

}  // namespace Gloamvale::Platform
