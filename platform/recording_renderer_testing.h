#pragma once

// Test fixture: a renderer that only records, with fonts baked from the
// default font on it (stb_truetype runs for real; no display is needed).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/launcher_screens.h"
#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"

namespace Gloamvale::Platform::Testing {

// Baking five sizes takes a while, so the fonts are baked once per process
// on one record-only renderer; each fixture plugs its own recorder in.
struct SharedRecordingFonts {
    Renderer renderer;
    LauncherFonts fonts;
    bool baked = false;
};

inline SharedRecordingFonts& SharedFonts() {
    static SharedRecordingFonts* shared = [] {
        auto* s = new SharedRecordingFonts;
        DrawRecorder bakeRecorder;
        s->renderer.recorder = &bakeRecorder;
        s->baked = BakeLauncherFonts(s->fonts, &s->renderer, std::string(kDefaultFontPath));
        s->renderer.recorder = nullptr;
        return s;
    }();
    return *shared;
}

struct RecordingRenderer {
    DrawRecorder recorder;
    Renderer& renderer = SharedFonts().renderer;
    LauncherFonts& fonts = SharedFonts().fonts;

    RecordingRenderer() {
        EXPECT_TRUE(SharedFonts().baked);
        renderer.recorder = &recorder;
    }
    ~RecordingRenderer() { renderer.recorder = nullptr; }

    void Clear() { recorder.draws.clear(); }

    std::vector<RecordedDraw> Of(RecordedDraw::Kind kind) const {
        std::vector<RecordedDraw> out;
        std::copy_if(recorder.draws.begin(), recorder.draws.end(), std::back_inserter(out),
                     [kind](const RecordedDraw& d) { return d.kind == kind; });
        return out;
    }

    std::vector<RecordedDraw> Texts() const { return Of(RecordedDraw::Kind::Text); }
    std::vector<RecordedDraw> Fills() const { return Of(RecordedDraw::Kind::Fill); }

    // The first text draw of exactly this string, or null.
    const RecordedDraw* FindText(const std::string& text) const {
        for (const RecordedDraw& d : recorder.draws) {
            if (d.kind == RecordedDraw::Kind::Text && d.text == text) {
                return &d;
            }
        }
        return nullptr;
    }

    // Spaced text is drawn one byte at a time: the bytes of all text draws in order.
    std::string AllTextBytes() const {
        std::string all;
        for (const RecordedDraw& d : recorder.draws) {
            if (d.kind == RecordedDraw::Kind::Text) {
                all += d.text;
            }
        }
        return all;
    }
};

}  // namespace Gloamvale::Platform::Testing
