/*
 * Immediate-mode drawing for the launcher window: shapes, spaced text, word wrapping, the logo and
 * widgets, all drawn through the platform renderer and the font atlas. Colours are packed 32-bit
 * values holding red, green, blue and alpha from the low byte up, which Channel unpacks into SDL
 * draw colours and DrawText tints. Curved shapes are stacks of one-pixel rows of filled
 * rectangles. Each widget draws and reads the current frame's input in one call, editing
 * caller-owned state or returning click flags, and wrapping and centring depend on the measure
 * functions agreeing with the draw functions' advances.
 */
#include "platform/widgets.h"

#include <algorithm>
#include <cmath>

namespace Gloamvale::Platform {
namespace {

std::uint8_t Channel(std::uint32_t color, int shift) { return static_cast<std::uint8_t>((color >> shift) & 0xffu); }

std::uint32_t WithAlpha(std::uint32_t color, std::uint8_t alpha) {
    // Keeps the three colour bytes and replaces the top alpha byte, e.g. 0xff112233 with 0x5a
    // gives 0x5a112233.
    return (color & 0x00ffffffu) | (static_cast<std::uint32_t>(alpha) << 24);
}

// Adds amount to red, green and blue, each capped at 255, keeping alpha: a channel of 240 plus 26
// becomes 255.
std::uint32_t Brighten(std::uint32_t color, int amount) {
    std::uint32_t result = color & 0xff000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int value = std::min(255, Channel(color, shift) + amount);
        result |= static_cast<std::uint32_t>(value) << shift;
    }
    return result;
}

constexpr std::uint32_t kButtonBorder = 0x28ffffff;
constexpr std::uint32_t kLogoTail = 0xff8c796e;
constexpr std::uint32_t kTitleBarLine = 0x28ffffff;

}  // namespace

void SetDrawColor(Renderer& renderer, std::uint32_t color) {
    SdlSetRenderDrawColor(renderer, Channel(color, 0), Channel(color, 8), Channel(color, 16), Channel(color, 24));
}

void FillRect(Renderer& renderer, const FRect& rect, std::uint32_t color) {
    SetDrawColor(renderer, color);
    SdlRenderFillRect(renderer, rect);
}

// Radius is clamped to between 0 and half the shorter side. Each one-pixel row is sampled at its
// centre; within r of the top or bottom, at distance d past the corner circle's centre, both ends
// are inset by r - sqrt(r² - d²). With r = 4 and rect.y = 0, the first row has d = 3.5 and is
// inset about 2.06 on each side.
void FillRoundedRect(Renderer& renderer, const FRect& rect, float radius, std::uint32_t color) {
    const float r = std::max(0.0f, std::min(radius, std::min(rect.w, rect.h) * 0.5f));
    SetDrawColor(renderer, color);
    for (float row = std::floor(rect.y); row < rect.y + rect.h; row += 1.0f) {
        const float c = row + 0.5f;
        float d = 0.0f;
        if (c < rect.y + r) {
            d = rect.y + r - c;
        } else if (c > rect.y + rect.h - r) {
            d = c - (rect.y + rect.h - r);
        }
        // Rows start at floor(rect.y), so a fractional top can give d slightly above r; the max
        // keeps sqrt's argument non-negative, and the inset then equals r.
        const float inset = (d > 0.0f && r > 0.0f) ? r - std::sqrt(std::max(r * r - d * d, 0.0f)) : 0.0f;
        SdlRenderFillRect(renderer, FRect{rect.x + inset, row, rect.w - 2.0f * inset, 1.0f});
    }
}

void DrawBorderedRoundedRect(Renderer& renderer, const FRect& rect, float radius, std::uint32_t fill,
                             std::uint32_t border) {
    FillRoundedRect(renderer, rect, radius, border);
    // The full shape in the border colour goes first and the fill, one pixel smaller on every
    // side, is laid over it, leaving a one-pixel border; a radius below 1 gives a negative inner
    // radius, which FillRoundedRect clamps to 0.
    FillRoundedRect(renderer, FRect{rect.x + 1.0f, rect.y + 1.0f, rect.w - 2.0f, rect.h - 2.0f}, radius - 1.0f, fill);
}

void FillCircle(Renderer& renderer, float cx, float cy, float radius, std::uint32_t color) {
    SetDrawColor(renderer, color);
    // One row per whole dy from -n to n, with n the truncated radius, each spanning 2 sqrt(r² -
    // dy²); radius 3 gives seven rows, the outer two of zero width.
    const int n = static_cast<int>(radius);
    for (int dy = -n; dy <= n; ++dy) {
        const float fdy = static_cast<float>(dy);
        const float half = std::sqrt(std::max(radius * radius - fdy * fdy, 0.0f));
        SdlRenderFillRect(renderer, FRect{cx - half, cy + fdy, 2.0f * half, 1.0f});
    }
}

void DrawCloseGlyph(Renderer& renderer, float cx, float cy, float halfSize, std::uint32_t color) {
    SetDrawColor(renderer, color);
    // Squares of 1.6 pixels stepped one pixel along both diagonals; halfSize 5 gives 11 squares
    // per stroke, crossing at (cx, cy).
    for (float t = -halfSize; t <= halfSize; t += 1.0f) {
        SdlRenderFillRect(renderer, FRect{cx + t - 0.8f, cy + t - 0.8f, 1.6f, 1.6f});
        SdlRenderFillRect(renderer, FRect{cx + t - 0.8f, cy - t - 0.8f, 1.6f, 1.6f});
    }
}

void DrawStarfield(Renderer& renderer, float width, float height) {
    // A fixed seed: the same stars in every frame and every run.
    const std::uint32_t wi = static_cast<std::uint32_t>(std::max(width, 1.0f));
    const std::uint32_t hi = static_cast<std::uint32_t>(std::max(height, 1.0f));
    std::uint32_t s = 0x9e3779b9u;
    for (int star = 0; star < kStarCount; ++star) {
        s = s * 1664525u + 1013904223u;
        const std::uint32_t x = s % wi;
        s = s * 1664525u + 1013904223u;
        const std::uint32_t y = s % hi;
        s = s * 1664525u + 1013904223u;
        // Grey level 55 to 204, with blue 22 higher.
        const std::uint32_t v = 55u + (s % 150u);
        const std::uint8_t c = static_cast<std::uint8_t>(v);
        const std::uint8_t blue = static_cast<std::uint8_t>(std::min(v + 22u, 255u));
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        FillRect(renderer, FRect{fx, fy, 1.6f, 1.6f}, PackColor(c, c, blue, 255));
        // Stars whose third state is a multiple of 64 also get a plus of two 4.5-pixel bars.
        if (s % 64u == 0u) {
            FillRect(renderer, FRect{fx - 1.5f, fy + 0.5f, 4.5f, 1.0f}, Colors::kTwinkle);
            FillRect(renderer, FRect{fx + 0.5f, fy - 1.5f, 1.0f, 4.5f}, Colors::kTwinkle);
        }
    }
}

bool PointInRect(float x, float y, const FRect& rect) {
    // Inclusive on every edge, so a point on an edge shared by two boxes hits both.
    return x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h;
}

float DrawGuiText(FontAtlas& font, std::string_view text, float x, float y, std::uint32_t color) {
    return DrawText(font, text, x, y, Channel(color, 0), Channel(color, 8), Channel(color, 16), Channel(color, 24));
}

// Draws one byte at a time, moving by that byte's measured width plus spacing; a byte DrawText
// skips measures 0 but still adds spacing.
void DrawSpacedText(FontAtlas& font, std::string_view text, float x, float y, std::uint32_t color, float spacing) {
    float pen = x;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view one = text.substr(i, 1);
        DrawGuiText(font, one, pen, y, color);
        pen += MeasureText(font, one) + spacing;
    }
}

float MeasureSpacedText(const FontAtlas& font, std::string_view text, float spacing) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        sum += MeasureText(font, text.substr(i, 1)) + spacing;
    }
    // Every byte added a trailing spacing, so one is taken back: widths 10 and 12 with spacing 2
    // give 10 + 2 + 12 + 2 - 2 = 24. Empty text gives 0.
    return sum > 0.0f ? sum - spacing : 0.0f;
}

void DrawCenteredText(FontAtlas& font, std::string_view text, float centerX, float y, std::uint32_t color,
                      float spacing) {
    DrawSpacedText(font, text, centerX - MeasureSpacedText(font, text, spacing) / 2.0f, y, color, spacing);
}

namespace {

constexpr std::string_view kCutMark = "...";

// Where the line from `start` ends: the first byte that no longer fits, or
// the end of the text. A line holds at least one byte.
std::size_t FittingEnd(const FontAtlas& font, std::string_view text, std::size_t start, float maxWidth,
                       float spacing) {
    float width = 0.0f;  // of text[start, i) with one spacing after each byte
    for (std::size_t i = start; i < text.size(); ++i) {
        const float step = MeasureText(font, text.substr(i, 1)) + spacing;
        // i > start lets the first byte through even when it alone is too wide, so each line makes
        // progress. The candidate drops its own trailing spacing: with 8-pixel bytes, spacing 2
        // and maxWidth 20, the second byte gives 10 + 10 - 2 = 18 and fits, the third 28 and does
        // not, returning start + 2.
        if (i > start && width + step - spacing > maxWidth) {
            return i;
        }
        width += step;
    }
    return text.size();
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    return pos;
}

// The last line of a text that goes on past it: cut until "..." fits after it.
void EndWithCutMark(const FontAtlas& font, std::string& line, float maxWidth, float spacing) {
    // If even the mark alone is too wide, the line empties and the result is just the mark, wider
    // than maxWidth.
    while (!line.empty() && MeasureSpacedText(font, line + std::string(kCutMark), spacing) > maxWidth) {
        line.pop_back();
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    line += kCutMark;
}

}  // namespace

std::vector<std::string> WrapText(const FontAtlas& font, std::string_view text, float maxWidth, float spacing,
                                  std::size_t maxLines) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size() && lines.size() < std::max<std::size_t>(maxLines, 1)) {
        const std::size_t fits = FittingEnd(font, text, pos, maxWidth, spacing);
        std::size_t end = fits;
        std::size_t next = fits;
        if (fits < text.size()) {
            // Break at the last blank that fits, or, in a word wider than the line, where it must.
            std::size_t blank = fits;
            // Scans back from the first byte that did not fit, so a blank right there breaks
            // exactly at the limit. For "one two three" with fits at 9, inside "three", the scan
            // stops at the blank at 7: the line is "one two" and the next starts at 8.
            while (blank > pos && text[blank] != ' ') {
                --blank;
            }
            // No blank after pos: the word is wider than the line and is cut at fits.
            if (blank > pos) {
                end = blank;
                next = blank + 1;
            }
        }
        while (end > pos && text[end - 1] == ' ') {
            --end;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = SkipBlanks(text, next);
    }
    if (pos < text.size() && !lines.empty()) {
        EndWithCutMark(font, lines.back(), maxWidth, spacing);
    }
    return lines;
}

namespace {

// The logo always shows the two words; only what follows the first nine
// bytes of the logo text is drawn from the text itself.
constexpr std::string_view kLogoFirstWord = "GLOAM";
constexpr std::string_view kLogoSecondWord = "VALE";
constexpr std::size_t kLogoFixedBytes = 9;

std::string_view LogoTail(std::string_view logoText) {
    return logoText.size() > kLogoFixedBytes ? logoText.substr(kLogoFixedBytes) : std::string_view();
}

float LogoWidth(const FontAtlas& font, std::string_view logoText, float spacing) {
    // The parts are measured separately with no spacing between them, matching how DrawLogo starts
    // each part where the previous one ends.
    float total = MeasureSpacedText(font, kLogoFirstWord, spacing) + MeasureSpacedText(font, kLogoSecondWord, spacing);
    const std::string_view tail = LogoTail(logoText);
    if (!tail.empty()) {
        total += MeasureSpacedText(font, tail, spacing);
    }
    return total;
}

}  // namespace

// Draws the two fixed words and the tail in three colours and returns the same total LogoWidth
// computes, so centring lines up.
float DrawLogo(FontAtlas& font, std::string_view logoText, float x, float y, float spacing) {
    const float first = MeasureSpacedText(font, kLogoFirstWord, spacing);
    const float second = MeasureSpacedText(font, kLogoSecondWord, spacing);
    DrawSpacedText(font, kLogoFirstWord, x, y, Colors::kLogoFirst, spacing);
    DrawSpacedText(font, kLogoSecondWord, x + first, y, Colors::kAccent, spacing);
    float total = first + second;
    const std::string_view tail = LogoTail(logoText);
    if (!tail.empty()) {
        DrawSpacedText(font, tail, x + total, y, kLogoTail, spacing);
        total += MeasureSpacedText(font, tail, spacing);
    }
    return total;
}

void DrawCenteredLogo(FontAtlas& font, std::string_view logoText, float centerX, float y, float spacing) {
    DrawLogo(font, logoText, centerX - LogoWidth(font, logoText, spacing) / 2.0f, y, spacing);
}

bool DrawButton(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, const FRect& rect,
                std::string_view label, bool enabled, std::uint32_t fill, std::uint32_t textColor, float radius) {
    // Hover counts only on an enabled button; a disabled one gets alpha 0x5a on the fill and 0x82
    // on the label, a hovered one 26 more per channel. Returns true only for a click on it in this
    // frame's input.
    const bool hovered = enabled && PointInRect(input.mouseX, input.mouseY, rect);
    std::uint32_t shownFill = fill;
    if (!enabled) {
        shownFill = WithAlpha(fill, 0x5a);
    } else if (hovered) {
        shownFill = Brighten(fill, 26);
    }
    DrawBorderedRoundedRect(renderer, rect, radius, shownFill, kButtonBorder);
    const float textX = rect.x + (rect.w - MeasureText(font, label)) / 2.0f;
    const float textY = rect.y + (rect.h - FontAtlasLineHeight(font)) / 2.0f;
    DrawGuiText(font, label, textX, textY, enabled ? textColor : WithAlpha(textColor, 0x82));
    return enabled && hovered && input.clicked;
}

void DrawCheckbox(Renderer& renderer, const LauncherFrameInput& input, const FRect& rect, bool& value) {
    // Toggled before drawing, so this frame already shows the new state.
    if (input.clicked && PointInRect(input.mouseX, input.mouseY, rect)) {
        value = !value;
    }
    DrawBorderedRoundedRect(renderer, rect, 4.0f, Colors::kFieldFill, Colors::kCheckboxBorder);
    if (value) {
        FillRoundedRect(renderer, FRect{rect.x + 3.0f, rect.y + 3.0f, rect.w - 6.0f, rect.h - 6.0f}, 2.0f,
                        Colors::kAccent);
    }
}

void DrawTextField(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, const FRect& rect,
                   std::string& value, bool masked, std::int32_t fieldNumber, std::int32_t& focusedField,
                   std::uint64_t ticksMs, std::string_view placeholder) {
    // The caller's focusedField decides which field takes the keyboard; a click inside claims it,
    // and nothing here clears it on a click outside.
    if (input.clicked && PointInRect(input.mouseX, input.mouseY, rect)) {
        focusedField = fieldNumber;
    }
    const bool hasKeyboard = focusedField == fieldNumber;
    if (hasKeyboard) {
        for (std::int32_t i = 0; i < input.backspaces && !value.empty(); ++i) {
            value.pop_back();
        }
        // A chunk that would pass the cap is dropped whole, never cut.
        if (value.size() + input.typedText.size() <= kTextFieldMaxBytes) {
            value += input.typedText;
        }
    }
    DrawBorderedRoundedRect(renderer, rect, 6.0f, Colors::kFieldFill,
                            hasKeyboard ? Colors::kFieldFocusBorder : Colors::kFieldBorder);
    const float lineHeight = FontAtlasLineHeight(font);
    const float textX = rect.x + 12.0f;
    const float textY = rect.y + (rect.h - lineHeight) / 2.0f;
    float advance = 0.0f;
    // The placeholder shows only while empty and unfocused; a focused empty field draws the empty
    // string with advance 0, so the caret sits at the start.
    if (value.empty() && !hasKeyboard) {
        DrawGuiText(font, placeholder, textX, textY, Colors::kPlaceholder);
    } else {
        // One '*' per byte, so the mask shows the length in bytes.
        const std::string shown = masked ? std::string(value.size(), '*') : value;
        advance = DrawGuiText(font, shown, textX, textY, Colors::kFieldText);
    }
    // Blinks in 500 ms halves: at 1200 ms, 1200 / 500 = 2 is even and the caret shows; at 1600 ms,
    // 3 is odd and it hides.
    if (hasKeyboard && (ticksMs / 500) % 2 == 0) {
        FillRect(renderer, FRect{textX + advance + 1.0f, textY + 3.0f, 2.0f, lineHeight - 6.0f}, Colors::kFieldText);
    }
}

void DrawProgressBar(Renderer& renderer, const FRect& rect, double progress) {
    FillRoundedRect(renderer, rect, rect.h / 2.0f, Colors::kProgressTrack);
    // Clamping keeps the fill between 0 and rect.w. The fill is skipped at one pixel or less, and
    // FillRoundedRect shrinks its radius to fit, so a 3-pixel fill of an 8-pixel bar gets radius
    // 1.5.
    const double p = std::clamp(progress, 0.0, 1.0);
    const float filled = static_cast<float>(p * rect.w);
    if (filled > 1.0f) {
        FillRoundedRect(renderer, FRect{rect.x, rect.y, filled, rect.h}, rect.h / 2.0f, Colors::kAccent);
    }
}

TitleBarClicks DrawTitleBar(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, float width,
                            std::string_view logoText) {
    FillRect(renderer, FRect{0.0f, 0.0f, width, kTitleBarHeight}, Colors::kTitleBar);
    FillRect(renderer, FRect{0.0f, kTitleBarHeight, width, 1.0f}, kTitleBarLine);
    DrawLogo(font, logoText, 16.0f, (kTitleBarHeight - FontAtlasLineHeight(font)) / 2.0f, 2.0f);

    // The close box is the rightmost 46 pixels, and the minimize box starts kTitleBarButtonsWidth
    // from the right. Both glyphs are centred 23 pixels, half of 46, into their boxes.
    const FRect minimizeBox{width - kTitleBarButtonsWidth, 0.0f, 46.0f, kTitleBarHeight};
    const FRect closeBox{width - 46.0f, 0.0f, 46.0f, kTitleBarHeight};
    const bool minimizeHovered = PointInRect(input.mouseX, input.mouseY, minimizeBox);
    const bool closeHovered = PointInRect(input.mouseX, input.mouseY, closeBox);
    if (minimizeHovered) {
        FillRect(renderer, minimizeBox, Colors::kMinimizeHover);
    }
    if (closeHovered) {
        FillRect(renderer, closeBox, Colors::kCloseHover);
    }
    FillRect(renderer, FRect{minimizeBox.x + 23.0f - 6.0f, 19.0f, 12.0f, 1.6f}, Colors::kTitleGlyph);
    DrawCloseGlyph(renderer, closeBox.x + 23.0f, 19.0f, 5.0f, closeHovered ? Colors::kFieldText : Colors::kTitleGlyph);
    return TitleBarClicks{minimizeHovered && input.clicked, closeHovered && input.clicked};
}


}  // namespace Gloamvale::Platform
