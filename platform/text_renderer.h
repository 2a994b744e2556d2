#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <stb/stb_truetype.h>

#include "platform/drawn_text.h"
#include "platform/sdl_layer.h"

namespace Gloamvale::Platform {

// The launcher's default font (one constant for the whole window).
inline constexpr std::string_view kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline constexpr int kFontAtlasSize = 512;
inline constexpr int kFirstBakedChar = kFirstDrawnByte;
inline constexpr int kBakedCharCount = kDrawnByteCount;

// One TrueType font baked at one pixel size into a 512 x 512 texture.
struct FontAtlas {
    Renderer* renderer = nullptr;  // borrowed; set by a successful bake
    Texture* texture = nullptr;    // owned; destroyed before its renderer
    std::vector<stbtt_bakedchar> bakedChars;
    float pixelHeight = 0.0f;
    float baseline = 0.0f;
    bool ready = false;

    FontAtlas() = default;
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;
    ~FontAtlas();
};

using FontAtlasPtr = std::unique_ptr<FontAtlas>;

FontAtlasPtr CreateFontAtlas();
void DestroyFontAtlas(FontAtlasPtr& atlas);
// Bakes codes 32 to 127 of the file's first font; false leaves the atlas as it was.
bool BakeFontAtlas(FontAtlas& atlas, Renderer* renderer, const std::string& fontPath, float pixelHeight);
// Draws the printable bytes (32 to 127) at (x, y), the top of the line; returns the advance.
float DrawText(FontAtlas& atlas, std::string_view text, float x, float y, std::uint8_t r, std::uint8_t g,
               std::uint8_t b, std::uint8_t a);
float MeasureText(const FontAtlas& atlas, std::string_view text);
float FontAtlasLineHeight(const FontAtlas& atlas);
bool IsFontAtlasReady(const FontAtlas& atlas);
std::vector<unsigned char> ReadFontFileBytes(const std::string& path);
// True when the bytes hold a font whose table directory lies inside the data
// and that stb_truetype can open; checked before anything is baked.
bool IsReadableFontData(const std::vector<unsigned char>& bytes);
std::string_view TextRendererDescription();

}  // namespace Gloamvale::Platform
