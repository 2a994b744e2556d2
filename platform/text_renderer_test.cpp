/*
 * Exercises the font atlas renderer on a real SDL renderer running the dummy video driver, plus
 * byte-level checks of the font reader and validator. The fixture starts video, opens a 320 x 120
 * window and renderer, and points the renderer at a DrawRecorder so each draw is also logged.
 * Copies picks the texture-copy records out of that log. Baked swaps in a fresh atlas baked from
 * the default system font, so the tests need that file present, and TearDown drops the atlas
 * before the renderer it drew with.
 */
#include "platform/text_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/launcher_screens.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace Gloamvale::Platform {
namespace {

const std::string kFont(kDefaultFontPath);

// A real SDL renderer on the dummy video driver (software rendering into an
// off-screen window), with every draw also recorded.
class SoftwareRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before SdlInitVideo, since SDL picks its video driver when video starts; this lets
        // the tests run without a display.
        env_.Set("SDL_VIDEODRIVER", "dummy");
        ASSERT_TRUE(SdlInitVideo()) << SdlGetError();
        window_ = SdlCreateWindow("text test", 320, 120, WindowFlags{false, true});
        ASSERT_NE(window_, nullptr) << SdlGetError();
        renderer_.sdl = SdlCreateRenderer(window_);
        ASSERT_NE(renderer_.sdl, nullptr) << SdlGetError();
        renderer_.recorder = &recorder_;
    }
    void TearDown() override {
        // The atlas's destructor destroys its texture, which has to happen while the renderer
        // still exists.
        atlas_.reset();
        SdlDestroyRenderer(renderer_.sdl);
        SdlDestroyWindow(window_);
        SdlQuitVideo();
    }

    // Each call replaces atlas_, so a reference from an earlier call dangles afterwards. EXPECT
    // rather than ASSERT because gtest's fatal assertions only work in functions returning void.
    FontAtlas& Baked(float pixelHeight) {
        atlas_ = CreateFontAtlas();
        EXPECT_TRUE(BakeFontAtlas(*atlas_, &renderer_, kFont, pixelHeight));
        return *atlas_;
    }

    std::vector<RecordedDraw> Copies() const {
        std::vector<RecordedDraw> out;
        for (const RecordedDraw& d : recorder_.draws) {
            if (d.kind == RecordedDraw::Kind::Copy) {
                out.push_back(d);
            }
        }
        return out;
    }

    Gloamvale::Testing::EnvGuard env_;
    SDL_Window* window_ = nullptr;
    Renderer renderer_;
    DrawRecorder recorder_;
    FontAtlasPtr atlas_;
};

// DrawText returns MeasureText's width rather than the pen's end minus x, so the two must match
// exactly for every start, including a negative one and one so large that float subtraction would
// lose low bits.
TEST_F(SoftwareRendererTest, MeasureEqualsTheAdvanceOfEveryDraw) {
    FontAtlas& atlas = Baked(17.0f);
    const std::string texts[] = {"",      "Gloamvale",          "Login  -  Play  -  Exit", "a\tb\nc", "caf\xc3\xa9",
                                 "~\x7f", std::string(200, 'W')};
    for (const std::string& text : texts) {
        for (const float x : {0.0f, 13.37f, -250.5f, 123456.7f}) {
            EXPECT_EQ(DrawText(atlas, text, x, 10.0f, 255, 255, 255, 255), MeasureText(atlas, text))
                << text << " at " << x;
        }
    }
}

TEST_F(SoftwareRendererTest, SkipsBytesOutsidePrintableAsciiButDrawsCode127) {
    FontAtlas& atlas = Baked(20.0f);
    // Tab, newline and the two bytes of a UTF-8 letter are skipped, so they add no width.
    EXPECT_EQ(MeasureText(atlas, "a\tb\n\xc3\xa9"), MeasureText(atlas, "ab"));
    EXPECT_GT(MeasureText(atlas, "\x7f"), 0.0f);
    // The bytes it draws are those IsDrawnTextByte names, which the password
    // echo filter compares by.
    for (int code = 0; code < 256; ++code) {
        const std::string one(1, static_cast<char>(code));
        // Across all 256 byte values, a byte has width exactly when IsDrawnTextByte accepts it.
        EXPECT_EQ(MeasureText(atlas, one) > 0.0f, IsDrawnTextByte(one[0])) << code;
    }

    recorder_.draws.clear();
    // The literal is split so \xff does not swallow the following b as another hex digit; of the
    // five bytes only a, b and code 127 are drawn, giving three copies.
    DrawText(atlas,
             "a\x01\xff"
             "b\x7f",
             5.0f, 5.0f, 1, 2, 3, 4);
    const auto copies = Copies();
    ASSERT_EQ(copies.size(), 3u);
    for (const RecordedDraw& copy : copies) {
        // Glyphs are copied at their baked size, at whole pixels, tinted.
        EXPECT_EQ(copy.rect.w, copy.source.w);
        EXPECT_EQ(copy.rect.h, copy.source.h);
        // Equal to its truncation only when DrawText's rounding left x on a whole pixel.
        EXPECT_EQ(copy.rect.x, static_cast<float>(static_cast<int>(copy.rect.x)));
        EXPECT_EQ(copy.color, PackColor(1, 2, 3, 4));
    }
}

TEST_F(SoftwareRendererTest, EmptyTextDrawsNothingButSetsTheModulation) {
    FontAtlas& atlas = Baked(20.0f);
    recorder_.draws.clear();
    EXPECT_EQ(DrawText(atlas, "", 0.0f, 0.0f, 9, 8, 7, 6), 0.0f);
    EXPECT_TRUE(Copies().empty());
    // The modulation is set before any glyph is walked, so even an empty string leaves it on the
    // texture.
    EXPECT_EQ(atlas.texture->modulation, PackColor(9, 8, 7, 6));
}

TEST_F(SoftwareRendererTest, LineHeightAndBaselineFollowThePixelHeight) {
    FontAtlas& atlas = Baked(20.0f);
    // 20 x 1.2 and 20 x 0.8; the 96 records span codes 32 to 127.
    EXPECT_FLOAT_EQ(FontAtlasLineHeight(atlas), 24.0f);
    EXPECT_FLOAT_EQ(atlas.baseline, 16.0f);
    EXPECT_TRUE(IsFontAtlasReady(atlas));
    EXPECT_EQ(atlas.bakedChars.size(), 96u);
    const FontAtlasPtr fresh = CreateFontAtlas();
    // A never-baked atlas has pixelHeight 0 and ready false, so each query returns 0.
    EXPECT_EQ(FontAtlasLineHeight(*fresh), 0.0f);
    EXPECT_EQ(MeasureText(*fresh, "abc"), 0.0f);
    EXPECT_EQ(DrawText(*fresh, "abc", 0.0f, 0.0f, 255, 255, 255, 255), 0.0f);
}

TEST_F(SoftwareRendererTest, DrawnTextReachesThePixelsInItsColour) {
    FontAtlas& atlas = Baked(48.0f);
    SdlSetRenderDrawColor(renderer_, 11, 18, 32, 255);
    SdlRenderClear(renderer_);
    SdlSetBlendModeBlend(renderer_);
    DrawText(atlas, "Gloamvale", 10.0f, 20.0f, 239, 159, 39, 255);
    std::vector<std::uint8_t> pixels(320 * 120 * 4);
    ASSERT_EQ(SDL_RenderReadPixels(renderer_.sdl, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), 320 * 4), 0);
    int inked = 0;
    int outside = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t* p = &pixels[(y * 320 + x) * 4];
            // Only pixels of full glyph coverage blend to exactly the tint; edge pixels mix with
            // the cleared background and are not counted. p[0], p[1] and p[2] hold red, green and
            // blue in this read-back format.
            const bool ink = p[0] == 239 && p[1] == 159 && p[2] == 39;
            if (ink) {
                ++inked;
                // Nothing above the line's top or left of its start.
                if (y < 20 || x < 10) {
                    ++outside;
                }
            }
        }
    }
    EXPECT_GT(inked, 200);
    // y is the top of the line, since DrawText adds the baseline itself, so full-coverage ink can
    // only land at or below 20 and at or right of 10.
    EXPECT_EQ(outside, 0);
}

TEST_F(SoftwareRendererTest, BakeRefusesBadInputAndLeavesTheAtlasAlone) {
    Gloamvale::Testing::TempDir dir;
    const std::vector<unsigned char> font = ReadFontFileBytes(kFont);
    ASSERT_GT(font.size(), 1000u);
    Gloamvale::Testing::WriteFile(dir / "empty.ttf", "");
    // Longer than 12 bytes, so it gets past the size check and has to be refused by the later
    // checks.
    Gloamvale::Testing::WriteFile(dir / "text.ttf", "this is not a font, only some text that is long enough");
    // Eleven bytes, one short of the 12-byte offset table; the cut file keeps its table directory,
    // but the tables that lay in its second half now end past its last byte.
    Gloamvale::Testing::WriteFile(dir / "short.ttf", std::string(font.begin(), font.begin() + 11));
    Gloamvale::Testing::WriteFile(dir / "cut.ttf", std::string(font.begin(), font.begin() + font.size() / 2));

    struct Case {
        const char* name;
        Renderer* renderer;
        std::string path;
        float pixelHeight;
    };
    const Case cases[] = {
        {"null renderer", nullptr, kFont, 20.0f},
        {"zero height", &renderer_, kFont, 0.0f},
        {"negative height", &renderer_, kFont, -3.0f},
        {"missing file", &renderer_, (dir / "missing.ttf").string(), 20.0f},
        {"empty file", &renderer_, (dir / "empty.ttf").string(), 20.0f},
        {"not a font", &renderer_, (dir / "text.ttf").string(), 20.0f},
        {"shorter than the header", &renderer_, (dir / "short.ttf").string(), 20.0f},
        {"tables past the end", &renderer_, (dir / "cut.ttf").string(), 20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FontAtlasPtr atlas = CreateFontAtlas();
        EXPECT_FALSE(BakeFontAtlas(*atlas, c.renderer, c.path, c.pixelHeight));
        // A refused bake must not touch any field: ready, texture, renderer and pixelHeight all
        // keep their defaults.
        EXPECT_FALSE(IsFontAtlasReady(*atlas));
        EXPECT_EQ(atlas->texture, nullptr);
        EXPECT_EQ(atlas->renderer, nullptr);
        EXPECT_EQ(atlas->pixelHeight, 0.0f);
    }

    // A failed second bake keeps the first one's texture and size.
    FontAtlas& atlas = Baked(20.0f);
    Texture* texture = atlas.texture;
    // 30 would replace pixelHeight if any part of the failed bake had been applied.
    EXPECT_FALSE(BakeFontAtlas(atlas, &renderer_, (dir / "text.ttf").string(), 30.0f));
    EXPECT_TRUE(atlas.ready);
    EXPECT_EQ(atlas.texture, texture);
    EXPECT_EQ(atlas.pixelHeight, 20.0f);
}

// The font wrapped into a one-font collection: a 16-byte collection header,
// then the font with every table offset moved by 16 (offsets in a collection
// count from the start of the file).
std::vector<unsigned char> AsCollection(const std::vector<unsigned char>& font) {
    // IsReadableFontData reads bytes 12 to 15 big-endian as the first font's offset, here 16,
    // right where the copied font begins.
    std::vector<unsigned char> out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    out.insert(out.end(), font.begin(), font.end());
    const std::size_t tables = (static_cast<std::size_t>(font[4]) << 8) | font[5];
    for (std::size_t i = 0; i < tables; ++i) {
        // Record i of the copied directory sits at 16 + 12 + 16 i; its offset field is 8 bytes in,
        // the same layout IsReadableFontData walks.
        unsigned char* field = &out[16 + 12 + i * 16 + 8];
        std::uint32_t offset = (static_cast<std::uint32_t>(field[0]) << 24) | (field[1] << 16) | (field[2] << 8) |
                               static_cast<std::uint32_t>(field[3]);
        offset += 16;
        field[0] = static_cast<unsigned char>(offset >> 24);
        field[1] = static_cast<unsigned char>(offset >> 16);
        field[2] = static_cast<unsigned char>(offset >> 8);
        field[3] = static_cast<unsigned char>(offset);
    }
    return out;
}

TEST_F(SoftwareRendererTest, ACollectionBakesItsFirstFontWithVisibleGlyphs) {
    Gloamvale::Testing::TempDir dir;
    const std::vector<unsigned char> collection = AsCollection(ReadFontFileBytes(kFont));
    ASSERT_TRUE(IsReadableFontData(collection));
    const auto path = dir / "collection.ttc";
    Gloamvale::Testing::WriteFile(path, std::string(collection.begin(), collection.end()));

    const float plainWidth = MeasureText(Baked(20.0f), "Gloamvale");
    ASSERT_GT(plainWidth, 0.0f);
    FontAtlasPtr atlas = CreateFontAtlas();
    // Accepted by the check, so it must bake the glyphs, not an empty atlas.
    ASSERT_TRUE(BakeFontAtlas(*atlas, &renderer_, path.string(), 20.0f));
    // Same font at the same size, so the baked records and hence the width match exactly; nine
    // copies mean every letter of Gloamvale got a non-empty box.
    EXPECT_EQ(MeasureText(*atlas, "Gloamvale"), plainWidth);
    recorder_.draws.clear();
    DrawText(*atlas, "Gloamvale", 0.0f, 0.0f, 255, 255, 255, 255);
    EXPECT_EQ(Copies().size(), 9u);
}

TEST_F(SoftwareRendererTest, CharactersThatDoNotFitDrawNothing) {
    // At this size only part of the 96 characters fit into 512 x 512.
    FontAtlas& atlas = Baked(120.0f);
    EXPECT_GT(MeasureText(atlas, "A"), 0.0f);
    EXPECT_EQ(MeasureText(atlas, "~"), 0.0f);
    recorder_.draws.clear();
    DrawText(atlas, "~", 0.0f, 0.0f, 255, 255, 255, 255);
    EXPECT_TRUE(Copies().empty());
}

TEST(FontAtlasOwnership, DestroyingAnEmptyPointerDoesNothing) {
    FontAtlasPtr empty;
    // reset on an empty unique_ptr does nothing; on a full one it destroys the atlas and leaves
    // null.
    DestroyFontAtlas(empty);
    EXPECT_EQ(empty, nullptr);
    FontAtlasPtr atlas = CreateFontAtlas();
    DestroyFontAtlas(atlas);
    EXPECT_EQ(atlas, nullptr);
}

TEST(FontData, ReadsWholeFilesAndChecksTheTableDirectory) {
    const std::vector<unsigned char> font = ReadFontFileBytes(kFont);
    EXPECT_EQ(font.size(), std::filesystem::file_size(kFont));
    EXPECT_TRUE(IsReadableFontData(font));
    EXPECT_TRUE(ReadFontFileBytes("/nonexistent/font.ttf").empty());

    std::vector<unsigned char> badOffset = font;
    // First table record's offset (bytes 20..23) pointing past the end.
    badOffset[20] = 0x7f;
    EXPECT_FALSE(IsReadableFontData(badOffset));
    // Bytes 12 to 15 read as offset 0xfffffff0, beyond these 16 bytes, so the check fails before
    // any table is read.
    std::vector<unsigned char> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xf0};
    EXPECT_FALSE(IsReadableFontData(collection));
}

}  // namespace
}  // namespace Gloamvale::Platform
