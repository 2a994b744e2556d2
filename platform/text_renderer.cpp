#include "platform/text_renderer.h"

#include <fcntl.h>

#include <cmath>
#include <cstdint>

// The one translation unit that holds stb_truetype's implementation.
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "core/os/regular_file.h"

namespace Gloamvale::Platform {
namespace {

// Larger than any font the window draws with (a CJK collection is ~20 MiB).
constexpr std::uint64_t kMaxFontFileBytes = 64u << 20;
constexpr float kBaselineFactor = 0.8f;
constexpr float kLineHeightFactor = 1.2f;

std::uint32_t ReadBigEndian32(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return (static_cast<std::uint32_t>(bytes[offset]) << 24) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) | static_cast<std::uint32_t>(bytes[offset + 3]);
}

std::uint32_t ReadBigEndian16(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return (static_cast<std::uint32_t>(bytes[offset]) << 8) | static_cast<std::uint32_t>(bytes[offset + 1]);
}

// Advances a pen over the printable bytes exactly as drawing does.
template <typename Glyph>
float WalkText(const FontAtlas& atlas, std::string_view text, float x, float y, Glyph&& glyph) {
    float penX = x;
    float penY = y;
    for (const char c : text) {
        if (!IsDrawnTextByte(c)) {
            continue;
        }
        const int code = static_cast<unsigned char>(c);
        stbtt_aligned_quad quad;
        stbtt_GetBakedQuad(atlas.bakedChars.data(), kFontAtlasSize, kFontAtlasSize, code - kFirstBakedChar, &penX,
                           &penY, &quad, 1);
        glyph(quad);
    }
    return penX;
}

}  // namespace

FontAtlas::~FontAtlas() {
    if (texture != nullptr) {
        SdlDestroyTexture(texture);
        texture = nullptr;
    }
}

FontAtlasPtr CreateFontAtlas() { return std::make_unique<FontAtlas>(); }

void DestroyFontAtlas(FontAtlasPtr& atlas) { atlas.reset(); }

std::vector<unsigned char> ReadFontFileBytes(const std::string& path) {
    // A system font, reached through the links its packages put in place;
    // never waited on as a FIFO, and bounded.
    const Core::Os::FileRead read = Core::Os::ReadFileAt(AT_FDCWD, path, kMaxFontFileBytes, true);
    if (read.outcome != Core::Os::FileReadOutcome::Read) {
        return {};
    }
    return std::vector<unsigned char>(read.bytes.begin(), read.bytes.end());
}

bool IsReadableFontData(const std::vector<unsigned char>& bytes) {
    // The offset table (12 bytes) must be there before stb_truetype looks at it;
    // a collection's header names the first font's offset at byte 12.
    if (bytes.size() < 12) {
        return false;
    }
    std::size_t fontOffset = 0;
    if (bytes[0] == 't' && bytes[1] == 't' && bytes[2] == 'c' && bytes[3] == 'f') {
        if (bytes.size() < 16) {
            return false;
        }
        fontOffset = ReadBigEndian32(bytes, 12);
        if (fontOffset > bytes.size() || bytes.size() - fontOffset < 12) {
            return false;
        }
    }
    const std::uint32_t tableCount = ReadBigEndian16(bytes, fontOffset + 4);
    const std::size_t directoryEnd = fontOffset + 12 + static_cast<std::size_t>(tableCount) * 16;
    if (tableCount == 0 || directoryEnd > bytes.size()) {
        return false;
    }
    for (std::uint32_t i = 0; i < tableCount; ++i) {
        const std::size_t record = fontOffset + 12 + static_cast<std::size_t>(i) * 16;
        const std::uint64_t offset = ReadBigEndian32(bytes, record + 8);
        const std::uint64_t length = ReadBigEndian32(bytes, record + 12);
        if (offset + length > bytes.size()) {
            return false;
        }
    }
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0 || static_cast<std::size_t>(offset) != fontOffset) {
        return false;
    }
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

bool BakeFontAtlas(FontAtlas& atlas, Renderer* renderer, const std::string& fontPath, float pixelHeight) {
    if (renderer == nullptr || !(pixelHeight > 0.0f)) {
        return false;
    }
    const std::vector<unsigned char> fontBytes = ReadFontFileBytes(fontPath);
    // A file that is not a font would bake into invisible glyphs: refuse it.
    if (fontBytes.empty() || !IsReadableFontData(fontBytes)) {
        return false;
    }
    // The first font of the file: at byte 0 of a plain font file, where the
    // header names it in a collection (the check above opened that one).
    const int fontOffset = stbtt_GetFontOffsetForIndex(fontBytes.data(), 0);
    std::vector<unsigned char> coverage(static_cast<std::size_t>(kFontAtlasSize) * kFontAtlasSize, 0);
    std::vector<stbtt_bakedchar> records(kBakedCharCount, stbtt_bakedchar{});
    const int baked = stbtt_BakeFontBitmap(fontBytes.data(), fontOffset, pixelHeight, coverage.data(), kFontAtlasSize,
                                           kFontAtlasSize, kFirstBakedChar, kBakedCharCount, records.data());
    if (baked == 0) {
        return false;
    }
    // A negative result means only part of the characters fitted; the rest
    // keep zeroed records and draw nothing.
    std::vector<unsigned char> rgba(coverage.size() * 4);
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        rgba[i * 4 + 0] = 255;
        rgba[i * 4 + 1] = 255;
        rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = coverage[i];
    }
    Texture* texture = SdlCreateStaticRgbaTexture(*renderer, kFontAtlasSize, kFontAtlasSize);
    if (texture == nullptr) {
        return false;
    }
    SdlUpdateTexture(texture, rgba.data(), kFontAtlasSize * 4);
    SdlSetTextureBlendNearest(texture);
    if (atlas.texture != nullptr) {
        SdlDestroyTexture(atlas.texture);
    }
    atlas.bakedChars = std::move(records);
    atlas.renderer = renderer;
    atlas.texture = texture;
    atlas.pixelHeight = pixelHeight;
    atlas.baseline = pixelHeight * kBaselineFactor;
    atlas.ready = true;
    return true;
}

float DrawText(FontAtlas& atlas, std::string_view text, float x, float y, std::uint8_t r, std::uint8_t g,
               std::uint8_t b, std::uint8_t a) {
    if (!atlas.ready || atlas.texture == nullptr || atlas.renderer == nullptr) {
        return 0.0f;
    }
    SdlSetTextureModulation(atlas.texture, r, g, b, a);
    Renderer& renderer = *atlas.renderer;
    WalkText(atlas, text, x, y + atlas.baseline, [&](const stbtt_aligned_quad& quad) {
        const float size = static_cast<float>(kFontAtlasSize);
        const FRect source{quad.s0 * size, quad.t0 * size, (quad.s1 - quad.s0) * size, (quad.t1 - quad.t0) * size};
        // Blanks and characters that did not fit have an empty box.
        if (source.w <= 0.0f || source.h <= 0.0f) {
            return;
        }
        // Glyphs are copied at their baked size, never scaled.
        const FRect destination{std::round(quad.x0), std::round(quad.y0), source.w, source.h};
        SdlRenderTexture(renderer, atlas.texture, source, destination);
    });
    // The pen's end minus x can differ from the measured width in the last
    // float bit; callers centre text with MeasureText, so both must agree.
    const float advance = MeasureText(atlas, text);
    RecordTextDraw(renderer, text, FRect{x, y, advance, FontAtlasLineHeight(atlas)}, PackColor(r, g, b, a),
                   atlas.pixelHeight);
    return advance;
}

float MeasureText(const FontAtlas& atlas, std::string_view text) {
    if (!atlas.ready) {
        return 0.0f;
    }
    return WalkText(atlas, text, 0.0f, 0.0f, [](const stbtt_aligned_quad&) {});
}

float FontAtlasLineHeight(const FontAtlas& atlas) { return atlas.pixelHeight * kLineHeightFactor; }

bool IsFontAtlasReady(const FontAtlas& atlas) { return atlas.ready; }

std::string_view TextRendererDescription() {
    return "Gloamvale text renderer bakes a stb_truetype atlas and draws tinted text via SDL_Renderer.";
}

}  // namespace Gloamvale::Platform
