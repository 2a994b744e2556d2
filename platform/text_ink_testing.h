#pragma once

// Test helper: where a frame's text of one colour puts ink on screen. The
// glyph copies of a recorded frame are laid out from the font's baked
// coverage (baked again here exactly as the window bakes it), so a
// screenshot of the real window can be compared with the text the frame
// should show, pixel by pixel.

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/launcher_window.h"
#include "platform/recording_renderer_testing.h"
#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"
#include "tests/support/xwd_image.h"

namespace Gloamvale::Platform::Testing {

struct TextInk {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // row by row, 0 where no glyph of the colour lies
    int outside = 0;                     // glyph pixels that fell outside the window
    std::uint8_t At(int x, int y) const { return coverage[static_cast<std::size_t>(y) * width + x]; }
};

// The coverage bitmap of the default font baked at `pixelHeight`.
inline const std::vector<unsigned char>& BakedCoverage(float pixelHeight) {
    static std::map<float, std::vector<unsigned char>> baked;
    auto [it, inserted] = baked.try_emplace(pixelHeight);
    if (inserted) {
        const std::vector<unsigned char> font = ReadFontFileBytes(std::string(kDefaultFontPath));
        std::vector<stbtt_bakedchar> records(kBakedCharCount);
        it->second.assign(static_cast<std::size_t>(kFontAtlasSize) * kFontAtlasSize, 0);
        stbtt_BakeFontBitmap(font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0), pixelHeight,
                             it->second.data(), kFontAtlasSize, kFontAtlasSize, kFirstBakedChar, kBakedCharCount,
                             records.data());
    }
    return it->second;
}

// The ink of every text the recorded draws show in `color` on a window of
// `width` x `height`: a text's glyph copies come just before its text record.
inline TextInk InkOfTexts(const std::vector<RecordedDraw>& draws, std::uint32_t color, int width, int height) {
    TextInk ink{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 0)};
    std::vector<const RecordedDraw*> copies;
    for (const RecordedDraw& draw : draws) {
        if (draw.kind == RecordedDraw::Kind::Copy) {
            copies.push_back(&draw);
            continue;
        }
        if (draw.kind == RecordedDraw::Kind::Text && draw.color == color) {
            const std::vector<unsigned char>& bitmap = BakedCoverage(draw.pixelHeight);
            for (const RecordedDraw* copy : copies) {
                for (int j = 0; j < static_cast<int>(copy->source.h); ++j) {
                    for (int i = 0; i < static_cast<int>(copy->source.w); ++i) {
                        const int x = static_cast<int>(copy->rect.x) + i;
                        const int y = static_cast<int>(copy->rect.y) + j;
                        const std::size_t from = static_cast<std::size_t>(copy->source.y + j) * kFontAtlasSize +
                                                 static_cast<std::size_t>(copy->source.x + i);
                        if (x >= 0 && y >= 0 && x < width && y < height) {
                            std::uint8_t& at = ink.coverage[static_cast<std::size_t>(y) * width + x];
                            at = std::max<std::uint8_t>(at, bitmap[from]);
                        } else if (bitmap[from] != 0) {
                            ++ink.outside;
                        }
                    }
                }
            }
        }
        copies.clear();
    }
    return ink;
}

// Whether the screen shows exactly `ink` in the colour that `isInk` tells
// from the window's dark background: every pixel well inside a glyph is of
// it and no pixel of it lies outside the glyphs, in the rows the ink spans
// (and, with `inkColumnsOnly`, in the columns it spans). Empty when so.
template <typename IsInk>
inline std::string CompareInk(const Gloamvale::Testing::XwdImage& shot, const TextInk& ink, IsInk isInk,
                              bool inkColumnsOnly = false) {
    if (!shot.ok() || shot.width != ink.width || shot.height != ink.height) {
        return "no screenshot of the window's size";
    }
    int top = ink.height, bottom = -1, left = ink.width, right = -1;
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
            if (ink.At(x, y) != 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    if (bottom < 0) {
        return "no text of the colour expected";
    }
    if (!inkColumnsOnly) {
        left = 2;
        right = ink.width - 3;
    }
    int missing = 0, stray = 0;
    for (int y = std::max(0, top - 2); y <= std::min(ink.height - 1, bottom + 2); ++y) {
        for (int x = std::max(0, left - 2); x <= std::min(ink.width - 1, right + 2); ++x) {
            const bool inked = isInk(shot.At(x, y));
            missing += ink.At(x, y) >= 160 && !inked ? 1 : 0;
            stray += ink.At(x, y) == 0 && inked ? 1 : 0;
        }
    }
    if (missing != 0 || stray != 0) {
        return std::to_string(missing) + " glyph pixels not drawn, " + std::to_string(stray) +
               " pixels of the colour outside the glyphs in rows " + std::to_string(top) + " to " +
               std::to_string(bottom);
    }
    return {};
}

// The same for red text (0xff4a4be2 over the window's dark colours).
inline std::string CompareRedInk(const Gloamvale::Testing::XwdImage& shot, const TextInk& ink) {
    return CompareInk(shot, ink, [](const Gloamvale::Testing::Rgb& p) { return p.r - std::max(p.g, p.b) >= 40; });
}

// The same for text in the label colour (0xffbea89c, a light blue-grey):
// lit well above the dark background, and not red. The starfield's stars
// are of that colour too (at fixed places): only the columns the text spans
// are looked at.
inline std::string CompareLabelInk(const Gloamvale::Testing::XwdImage& shot, const TextInk& ink) {
    return CompareInk(
        shot, ink, [](const Gloamvale::Testing::Rgb& p) { return p.r + p.g + p.b >= 240 && p.b >= p.r; }, true);
}

// `ink` within rows `top` to `bottom` only: the one line a test looks at,
// when other texts of its colour lie elsewhere on the screen.
inline TextInk InkInRows(TextInk ink, int top, int bottom) {
    for (int y = 0; y < ink.height; ++y) {
        if (y < top || y > bottom) {
            std::fill_n(ink.coverage.begin() + static_cast<std::ptrdiff_t>(y) * ink.width, ink.width, 0);
        }
    }
    return ink;
}

// The colour of status texts and refusals, and of labels and the download
// line.
inline constexpr std::uint32_t kStatusRed = 0xff4a4be2;
inline constexpr std::uint32_t kLabelColor = 0xffbea89c;

// The ink in `color` of one frame of `config` (its `onFrame` sets the state)
// with the window's own state `form`, drawn on a record-only renderer.
inline TextInk ExpectedInk(const LauncherWindowConfig& config, const LauncherFormState& form, std::uint32_t color) {
    RecordingRenderer r;
    LauncherWindowSession session = MakeLauncherWindowSession(config, r.renderer, r.fonts);
    session.form = form;
    RunLauncherFrame(session, LauncherFrameInput{}, kHeadlessStepSeconds, 0);
    return InkOfTexts(r.recorder.draws, color, config.width, config.height);
}

inline TextInk ExpectedRedInk(const LauncherWindowConfig& config, const LauncherFormState& form) {
    return ExpectedInk(config, form, kStatusRed);
}

}  // namespace Gloamvale::Platform::Testing
