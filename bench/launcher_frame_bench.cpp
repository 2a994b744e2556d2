// Cost of one launcher window frame (background, starfield, glows, screen,
// title bar, present) on SDL's software renderer at the default 1000 x 620:
// the loop paces itself with an 8 ms pause, so a frame should stay well below
// that for the window to keep above 60 frames per second. Also the text
// renderer's bake, draw and measure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/launcher_screens.h"
#include "platform/launcher_window.h"
#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"

namespace {

using namespace Gloamvale::Platform;

// A hidden window with the default renderer on the dummy video driver.
struct SoftwareWindow {
    SDL_Window* window = nullptr;
    Renderer renderer;
    bool ok = false;

    SoftwareWindow(int width, int height) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!SdlInitVideo()) {
            return;
        }
        window = SdlCreateWindow("bench", width, height, WindowFlags{true, true});
        renderer.sdl = window != nullptr ? SdlCreateRenderer(window) : nullptr;
        ok = renderer.sdl != nullptr;
        SdlSetBlendModeBlend(renderer);
    }
    ~SoftwareWindow() {
        SdlDestroyRenderer(renderer.sdl);
        SdlDestroyWindow(window);
        SdlQuitVideo();
    }
};

void BM_LauncherFrame(benchmark::State& state) {
    LauncherWindowConfig config = MakeDefaultLauncherWindowConfig();
    config.devSignedIn = state.range(0) == 1;
    SoftwareWindow w(config.width, config.height);
    if (!w.ok) {
        state.SkipWithError("no software renderer");
        return;
    }
    LauncherFonts fonts;
    if (!BakeLauncherFonts(fonts, &w.renderer, config.fontPath)) {
        state.SkipWithError("fonts did not bake");
        return;
    }
    {
        LauncherWindowSession session = MakeLauncherWindowSession(config, w.renderer, fonts);
        LauncherFrameInput input;
        input.mouseX = 500.0f;
        input.mouseY = 310.0f;
        std::uint64_t ticks = 0;
        for (auto _ : state) {
            RunLauncherFrame(session, input, 1.0 / 60.0, ticks += 16);
            SdlRenderPresent(w.renderer);
        }
    }
    ReleaseLauncherFonts(fonts);
    state.SetLabel(state.range(0) == 1 ? "main screen" : "login screen");
}
BENCHMARK(BM_LauncherFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BakeFontAtlas(benchmark::State& state) {
    SoftwareWindow w(64, 64);
    if (!w.ok) {
        state.SkipWithError("no software renderer");
        return;
    }
    for (auto _ : state) {
        FontAtlasPtr atlas = CreateFontAtlas();
        if (!BakeFontAtlas(*atlas, &w.renderer, std::string(kDefaultFontPath), static_cast<float>(state.range(0)))) {
            state.SkipWithError("bake failed");
            return;
        }
    }
}
BENCHMARK(BM_BakeFontAtlas)->Arg(13)->Arg(54)->Unit(benchmark::kMillisecond);

void BM_DrawAndMeasureText(benchmark::State& state) {
    SoftwareWindow w(1000, 100);
    FontAtlasPtr atlas = CreateFontAtlas();
    if (!w.ok || !BakeFontAtlas(*atlas, &w.renderer, std::string(kDefaultFontPath), 17.0f)) {
        state.SkipWithError("no atlas");
        return;
    }
    const std::string text = "Downloading game update  -  980 MB left  -  0% - 3.8 MB/s";
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawText(*atlas, text, 10.0f, 10.0f, 255, 255, 255, 255));
        benchmark::DoNotOptimize(MeasureText(*atlas, text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DrawAndMeasureText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
