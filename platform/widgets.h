#pragma once

// Immediate-mode drawing: every frame draws every element again, and an
// interactive widget both draws itself and answers whether it was used.
// Colours are packed 0xAABBGGRR (red in the lowest byte); every fill is
// alpha-blended.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/amount_text.h"
#include "platform/frame_input.h"
#include "platform/sdl_layer.h"
#include "platform/text_renderer.h"

namespace Gloamvale::Platform {

namespace Colors {
inline constexpr std::uint32_t kCardBorder = 0x28ffffff;
inline constexpr std::uint32_t kFieldFill = 0xff26160e;
inline constexpr std::uint32_t kFieldFocusBorder = 0xd2279fef;
inline constexpr std::uint32_t kFieldBorder = 0x2cffffff;
inline constexpr std::uint32_t kCheckboxBorder = 0x50ffffff;
inline constexpr std::uint32_t kAccent = 0xffd6b93f;
inline constexpr std::uint32_t kProgressTrack = 0xff36231a;
inline constexpr std::uint32_t kFieldText = 0xfff5ede9;
inline constexpr std::uint32_t kPlaceholder = 0xff8c796e;
inline constexpr std::uint32_t kLogoFirst = 0xfffbf7ea;
inline constexpr std::uint32_t kTitleGlyph = 0xffbea89c;
inline constexpr std::uint32_t kTitleBar = 0xff140c07;
inline constexpr std::uint32_t kMinimizeHover = 0x14ffffff;
inline constexpr std::uint32_t kCloseHover = 0xdc383cc5;
inline constexpr std::uint32_t kTwinkle = 0xffe9d8cd;
}  // namespace Colors

inline constexpr float kTitleBarHeight = 38.0f;
inline constexpr float kTitleBarButtonsWidth = 92.0f;
inline constexpr std::size_t kTextFieldMaxBytes = 128;
inline constexpr int kStarCount = 150;

struct TitleBarClicks {
    bool minimizeClicked = false;
    bool closeClicked = false;
};

void SetDrawColor(Renderer& renderer, std::uint32_t color);
void FillRect(Renderer& renderer, const FRect& rect, std::uint32_t color);
void FillRoundedRect(Renderer& renderer, const FRect& rect, float radius, std::uint32_t color);
void DrawBorderedRoundedRect(Renderer& renderer, const FRect& rect, float radius, std::uint32_t fill,
                             std::uint32_t border);
void FillCircle(Renderer& renderer, float cx, float cy, float radius, std::uint32_t color);
void DrawCloseGlyph(Renderer& renderer, float cx, float cy, float halfSize, std::uint32_t color);
void DrawStarfield(Renderer& renderer, float width, float height);
bool PointInRect(float x, float y, const FRect& rect);

float DrawGuiText(FontAtlas& font, std::string_view text, float x, float y, std::uint32_t color);
void DrawSpacedText(FontAtlas& font, std::string_view text, float x, float y, std::uint32_t color, float spacing);
float MeasureSpacedText(const FontAtlas& font, std::string_view text, float spacing);
void DrawCenteredText(FontAtlas& font, std::string_view text, float centerX, float y, std::uint32_t color,
                      float spacing);
// A text cut into lines that each measure at most `maxWidth` drawn with
// letter spacing `spacing` (MeasureSpacedText): at blanks, and a word wider
// than a line where it must. At most `maxLines` lines (at least one); when
// the text needs more, the last line ends in "..." within the width. The
// blanks at a break are dropped. Stops measuring once the lines are full.
std::vector<std::string> WrapText(const FontAtlas& font, std::string_view text, float maxWidth, float spacing,
                                  std::size_t maxLines);
float DrawLogo(FontAtlas& font, std::string_view logoText, float x, float y, float spacing);
void DrawCenteredLogo(FontAtlas& font, std::string_view logoText, float centerX, float y, float spacing);

bool DrawButton(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, const FRect& rect,
                std::string_view label, bool enabled, std::uint32_t fill, std::uint32_t textColor, float radius);
void DrawCheckbox(Renderer& renderer, const LauncherFrameInput& input, const FRect& rect, bool& value);
void DrawTextField(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, const FRect& rect,
                   std::string& value, bool masked, std::int32_t fieldNumber, std::int32_t& focusedField,
                   std::uint64_t ticksMs, std::string_view placeholder);
void DrawProgressBar(Renderer& renderer, const FRect& rect, double progress);
TitleBarClicks DrawTitleBar(Renderer& renderer, FontAtlas& font, const LauncherFrameInput& input, float width,
                            std::string_view logoText);

using Core::FormatMegabytes;
using Core::FormatMegabytesPerSecond;

}  // namespace Gloamvale::Platform
