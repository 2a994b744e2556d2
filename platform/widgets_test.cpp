/*
 * Tests for the immediate-mode widgets: each test draws into a RecordingRenderer, reads back the
 * recorded fills and text draws, and checks their rects and colours together with what the widget
 * returned or changed. Clear() empties the recording between draws, so each check sees only the
 * latest call. The TextFieldTest fixture keeps the field's value and the focused field number
 * across Step calls, so one step's edit is the next step's input. Colours are compared as packed
 * 0xAABBGGRR values, the same packing the widgets use.
 */
#include "platform/widgets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/recording_renderer_testing.h"

namespace Gloamvale::Platform {
namespace {

using Testing::RecordingRenderer;

// Exact float equality on purpose: the same inputs should give bit-identical rects, as the
// starfield and radius-clamp checks expect.
bool SameRect(const FRect& a, const FRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(PointInRect, IncludesAllFourEdges) {
    const FRect rect{10.0f, 20.0f, 30.0f, 40.0f};
    // Right and bottom edges are x + w = 40 and y + h = 60; the four corners count as inside, and
    // a point 0.01 past any edge is outside.
    const std::tuple<float, float, bool> points[] = {
        {10.0f, 20.0f, true},   {40.0f, 60.0f, true},   {10.0f, 60.0f, true},
        {40.0f, 20.0f, true},   {25.0f, 40.0f, true},   {9.99f, 40.0f, false},
        {40.01f, 40.0f, false}, {25.0f, 19.99f, false}, {25.0f, 60.01f, false},
    };
    for (const auto& [x, y, inside] : points) {
        EXPECT_EQ(PointInRect(x, y, rect), inside) << x << "," << y;
    }
}

TEST(FillRoundedRect, ClampsTheRadiusAndDrawsOneRowPerPixel) {
    RecordingRenderer r;
    // Radius 0: every row spans the full width.
    FillRoundedRect(r.renderer, FRect{0.0f, 0.0f, 50.0f, 10.0f}, 0.0f, 0xff0000ff);
    auto rows = r.Fills();
    // A 10-pixel-high rect gives exactly 10 row fills, one per pixel row.
    ASSERT_EQ(rows.size(), 10u);
    for (const RecordedDraw& row : rows) {
        EXPECT_EQ(row.rect.x, 0.0f);
        EXPECT_EQ(row.rect.w, 50.0f);
        EXPECT_EQ(row.color, 0xff0000ffu);
    }

    // A radius above half the height is drawn as a pill of radius h / 2.
    r.Clear();
    // Radius 40 exceeds h / 2 = 5, so its fills must match those drawn with radius 5 row for row.
    FillRoundedRect(r.renderer, FRect{0.0f, 0.0f, 100.0f, 10.0f}, 40.0f, 0xff00ff00);
    const auto pill = r.Fills();
    r.Clear();
    FillRoundedRect(r.renderer, FRect{0.0f, 0.0f, 100.0f, 10.0f}, 5.0f, 0xff00ff00);
    const auto exact = r.Fills();
    ASSERT_EQ(pill.size(), exact.size());
    for (std::size_t i = 0; i < pill.size(); ++i) {
        EXPECT_TRUE(SameRect(pill[i].rect, exact[i].rect)) << i;
    }
    // The middle rows of the pill are narrower than the full width only near the ends.
    EXPECT_GT(pill.front().rect.x, 2.0f);
    EXPECT_LT(pill[5].rect.x, 2.0f);
}

TEST(DrawStarfield, IsTheSameEveryFrameWithThreeTwinkles) {
    RecordingRenderer r;
    DrawStarfield(r.renderer, 1000.0f, 620.0f);
    const auto first = r.Fills();
    r.Clear();
    DrawStarfield(r.renderer, 1000.0f, 620.0f);
    const auto second = r.Fills();

    ASSERT_EQ(first.size(), 156u);  // 150 stars, 3 of them with a two-fill cross
    ASSERT_EQ(first.size(), second.size());
    // Each of the 3 twinkling stars adds a two-fill cross in kTwinkle, so 6 fills carry that
    // colour.
    int crossFills = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(SameRect(first[i].rect, second[i].rect));
        EXPECT_EQ(first[i].color, second[i].color);
        // Only the upper bounds are checked: every star must land within the 1000 by 620 area
        // passed in.
        EXPECT_LT(first[i].rect.x, 1000.0f);
        EXPECT_LT(first[i].rect.y, 620.0f);
        if (first[i].color == Colors::kTwinkle) {
            ++crossFills;
        } else {
            // Red is the lowest byte and blue bits 16 to 23; for red 100 the star's blue must be
            // 122.
            const std::uint32_t red = first[i].color & 0xff;
            const std::uint32_t blue = (first[i].color >> 16) & 0xff;
            EXPECT_GE(red, 55u);
            EXPECT_LE(red, 204u);
            EXPECT_EQ(blue, std::min(red + 22, 255u));
        }
    }
    EXPECT_EQ(crossFills, 6);
}

TEST(DrawButton, DisabledIsDimmedAndNeverClicks) {
    RecordingRenderer r;
    const FRect rect{10.0f, 10.0f, 100.0f, 30.0f};
    LauncherFrameInput input;
    input.mouseX = 50.0f;
    input.mouseY = 20.0f;
    input.clicked = true;

    // The mouse is over the rect and clicked is set, yet a disabled button still returns false.
    EXPECT_FALSE(DrawButton(r.renderer, *r.fonts.body, input, rect, "Go", false, 0xff102030, 0xff405060, 7.0f));
    // A set of colours, since the test does not fix how many fills the button makes or their
    // order.
    std::set<std::uint32_t> colors;
    for (const RecordedDraw& d : r.Fills()) {
        colors.insert(d.color);
    }
    EXPECT_TRUE(colors.count(0x5a102030u));  // fill keeps its colour at alpha 0x5a
    EXPECT_TRUE(colors.count(0x28ffffffu));  // border
    ASSERT_NE(r.FindText("Go"), nullptr);
    // Disabled text keeps its RGB 0x405060 and gets alpha 0x82.
    EXPECT_EQ(r.FindText("Go")->color, 0x82405060u);

    r.Clear();
    // Fill 0xff1020f0 hovered: red 0xf0 + 26 = 0x10a, capped at 0xff; green 0x20 + 26 = 0x3a; blue
    // 0x10 + 26 = 0x2a; giving 0xff2a3aff.
    EXPECT_TRUE(DrawButton(r.renderer, *r.fonts.body, input, rect, "Go", true, 0xff1020f0, 0xff405060, 7.0f));
    colors.clear();
    for (const RecordedDraw& d : r.Fills()) {
        colors.insert(d.color);
    }
    EXPECT_TRUE(colors.count(0xff2a3aff));  // hovered: each channel +26, capped at 255
    EXPECT_EQ(r.FindText("Go")->color, 0xff405060u);

    // A press without release is no click; a click outside is none either.
    input.clicked = false;
    // Hovered but with clicked false, so no click is reported.
    EXPECT_FALSE(DrawButton(r.renderer, *r.fonts.body, input, rect, "Go", true, 0xff1020f0, 0xff405060, 7.0f));
    input.clicked = true;
    input.mouseX = 200.0f;
    EXPECT_FALSE(DrawButton(r.renderer, *r.fonts.body, input, rect, "Go", true, 0xff1020f0, 0xff405060, 7.0f));
}

TEST(DrawCheckbox, AClickInsideTogglesTheValue) {
    RecordingRenderer r;
    const FRect box{0.0f, 0.0f, 16.0f, 16.0f};
    LauncherFrameInput input;
    input.mouseX = 8.0f;
    input.mouseY = 8.0f;
    input.clicked = true;
    bool value = false;
    // A click at the centre of the 16 by 16 box flips false to true, and the checked mark is drawn
    // in kAccent.
    DrawCheckbox(r.renderer, input, box, value);
    EXPECT_TRUE(value);
    const bool markDrawn = std::any_of(r.recorder.draws.begin(), r.recorder.draws.end(),
                                       [](const RecordedDraw& d) { return d.color == Colors::kAccent; });
    EXPECT_TRUE(markDrawn);
    // x = 30 lies outside the box; clicked is still set, and the value must not flip back.
    input.mouseX = 30.0f;
    DrawCheckbox(r.renderer, input, box, value);
    EXPECT_TRUE(value);
}

class TextFieldTest : public ::testing::Test {
protected:
    // Draws field 1 once with the given input; returns the shown text draw.
    const RecordedDraw* Step(const LauncherFrameInput& input, bool masked = false, std::uint64_t ticks = 0) {
        // Clear resets only the recording; value and focused carry over from the previous Step.
        r.Clear();
        DrawTextField(r.renderer, *r.fonts.body, input, rect, value, masked, 1, focused, ticks, "placeholder");
        const auto texts = r.Texts();
        // texts is a local copy, so the draw is looked up again through FindText instead of
        // returning a pointer into that copy.
        return texts.empty() ? nullptr : r.FindText(texts.front().text);
    }

    RecordingRenderer r;
    FRect rect{100.0f, 100.0f, 300.0f, 36.0f};
    std::string value;
    // Field 1 starts with the keyboard unless a test moves the focus.
    std::int32_t focused = 1;
};

TEST_F(TextFieldTest, TypedTextIsCappedAt128BytesAndDroppedWhole) {
    // 120 + 8 = 128 bytes is exactly kTextFieldMaxBytes and is accepted; below, 120 + 9 = 129
    // would exceed it, so all 9 bytes are dropped and none are kept.
    value = std::string(120, 'a');
    LauncherFrameInput input;
    input.typedText = "12345678";
    Step(input);
    EXPECT_EQ(value.size(), 128u);

    value = std::string(120, 'a');
    input.typedText = "123456789";
    Step(input);
    EXPECT_EQ(value, std::string(120, 'a'));
}

TEST_F(TextFieldTest, BackspaceRemovesOneBytePerPress) {
    LauncherFrameInput input;
    // Three presses on an empty value must not underflow; on "abcdef" they leave "abc".
    input.backspaces = 3;
    Step(input);  // empty value: nothing happens
    EXPECT_EQ(value, "");

    value = "abcdef";
    Step(input);
    EXPECT_EQ(value, "abc");

    // Backspace works per byte: the two-byte character c3 a9 loses only a9 on the first press.
    value = "a\xc3\xa9";  // "a" and a two-byte character
    input.backspaces = 1;
    Step(input);
    EXPECT_EQ(value, "a\xc3");
    Step(input);
    EXPECT_EQ(value, "a");

    // Backspaces run before the frame's typed text is appended.
    value = "ab";
    input.typedText = "x";
    // Backspace first turns "ab" into "a", then "x" is appended; appending first would give "abx"
    // and then "ab".
    Step(input);
    EXPECT_EQ(value, "ax");
}

TEST_F(TextFieldTest, OnlyTheFocusedFieldTakesTheKeyboard) {
    // Field 2 holds the focus, so field 1 ignores both the typing and the backspace.
    focused = 2;
    value = "abc";
    LauncherFrameInput input;
    input.typedText = "zz";
    input.backspaces = 1;
    Step(input);
    EXPECT_EQ(value, "abc");

    // A click inside moves the focus here first, so the same frame's typing lands.
    input.clicked = true;
    // (150, 110) lies inside the rect spanning x 100 to 400 and y 100 to 136.
    input.mouseX = 150.0f;
    input.mouseY = 110.0f;
    input.backspaces = 0;
    Step(input);
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(value, "abczz");
}

TEST_F(TextFieldTest, MaskingAndPlaceholder) {
    focused = 2;
    LauncherFrameInput input;
    // Without the keyboard an empty field shows the placeholder in kPlaceholder, even when masked.
    const RecordedDraw* shown = Step(input, true);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, "placeholder");
    EXPECT_EQ(shown->color, Colors::kPlaceholder);

    // Masking shows one '*' per byte: "p" plus a two-byte character is 3 bytes, so "***".
    value = "p\xc3\xa9";
    shown = Step(input, true);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, "***");
    EXPECT_EQ(shown->color, Colors::kFieldText);

    // With the keyboard an empty field shows no placeholder, and the caret blinks.
    focused = 1;
    value.clear();
    // With empty text the caret is the last fill, at x = 100 + 12 + 1 = 113 and 2 px wide; it is
    // drawn at 0 ms, gone at 500 ms and back at 1000 ms.
    shown = Step(input, true, 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, "");
    const auto caretShown = r.Fills().back();
    EXPECT_EQ(caretShown.color, Colors::kFieldText);
    EXPECT_EQ(caretShown.rect.x, rect.x + 12.0f + 1.0f);
    EXPECT_EQ(caretShown.rect.w, 2.0f);
    Step(input, true, 500);
    EXPECT_NE(r.Fills().back().color, Colors::kFieldText);
    Step(input, true, 1000);
    EXPECT_EQ(r.Fills().back().color, Colors::kFieldText);
}

TEST(DrawLogo, ShowsTheFixedWordsAndOnlyTheTail) {
    RecordingRenderer r;
    // The returned width is the spaced widths of "GLOAM" and "VALE" added together; the first part
    // is drawn in kLogoFirst and the tail in kAccent.
    const float width = DrawLogo(*r.fonts.logo, "GLOAMVALE", 0.0f, 0.0f, 2.0f);
    EXPECT_EQ(r.AllTextBytes(), "GLOAMVALE");
    EXPECT_FLOAT_EQ(width,
                    MeasureSpacedText(*r.fonts.logo, "GLOAM", 2.0f) + MeasureSpacedText(*r.fonts.logo, "VALE", 2.0f));
    const auto texts = r.Texts();
    EXPECT_EQ(texts.front().color, Colors::kLogoFirst);
    EXPECT_EQ(texts.back().color, Colors::kAccent);

    // The first nine bytes are never drawn from the text itself.
    r.Clear();
    // The first nine bytes are replaced by the fixed words; the remaining " DEV" is drawn in
    // 0xff8c796e, the same value as Colors::kPlaceholder.
    DrawLogo(*r.fonts.logo, "SOMETHING DEV", 0.0f, 0.0f, 2.0f);
    EXPECT_EQ(r.AllTextBytes(), "GLOAMVALE DEV");
    EXPECT_EQ(r.Texts().back().color, 0xff8c796eu);
}

TEST(SpacedText, MeasureSubtractsOneSpacingAndCountsUndrawnBytes) {
    RecordingRenderer r;
    const FontAtlas& font = *r.fonts.body;
    // An empty text is 0 wide; n bytes get n - 1 spacings, so "AB" adds one 3.0 gap.
    EXPECT_EQ(MeasureSpacedText(font, "", 3.0f), 0.0f);
    EXPECT_FLOAT_EQ(MeasureSpacedText(font, "AB", 3.0f), MeasureText(font, "A") + MeasureText(font, "B") + 3.0f);
    // The tab adds no glyph width but still counts as a byte: 3 bytes give 2 gaps, that is 6.0.
    EXPECT_FLOAT_EQ(MeasureSpacedText(font, "A\tB", 3.0f), MeasureText(font, "A") + MeasureText(font, "B") + 6.0f);
}

TEST(DrawTitleBar, BoxesReportClicksOnlyUnderTheMouse) {
    RecordingRenderer r;
    LauncherFrameInput input;
    input.clicked = true;
    // x = 980 is 20 px from the right edge, over the close box; y = 10 is inside the 38-px bar;
    // the hover fill must be in kCloseHover.
    input.mouseX = 1000.0f - 20.0f;
    input.mouseY = 10.0f;
    TitleBarClicks clicks = DrawTitleBar(r.renderer, *r.fonts.small, input, 1000.0f, "GLOAMVALE");
    EXPECT_TRUE(clicks.closeClicked);
    EXPECT_FALSE(clicks.minimizeClicked);
    const bool closeHoverDrawn = std::any_of(r.recorder.draws.begin(), r.recorder.draws.end(),
                                             [](const RecordedDraw& d) { return d.color == Colors::kCloseHover; });
    EXPECT_TRUE(closeHoverDrawn);

    // x = 930 is 70 px from the right, still within the 92-px button area but over minimize
    // instead of close.
    input.mouseX = 1000.0f - 70.0f;
    clicks = DrawTitleBar(r.renderer, *r.fonts.small, input, 1000.0f, "GLOAMVALE");
    EXPECT_TRUE(clicks.minimizeClicked);
    EXPECT_FALSE(clicks.closeClicked);

    // x = 500 lies in the bar but left of both boxes, so neither reports a click.
    input.mouseX = 500.0f;
    clicks = DrawTitleBar(r.renderer, *r.fonts.small, input, 1000.0f, "GLOAMVALE");
    EXPECT_FALSE(clicks.minimizeClicked || clicks.closeClicked);
}

// Lines break at blanks and fit their width; a word wider than a line
// breaks where it must; a text that needs more lines than it may have ends
// in "..." on its last one.
TEST(WrapText, BreaksAtBlanksWithinTheWidth) {
    RecordingRenderer r;
    FontAtlas& font = *r.fonts.small;
    const std::string words =
        "Could not lock the install folder for the game update. Remove it and try again, then start the "
        "launcher once more.";
    // 300 bytes with no blank, so every break must fall inside the word.
    const std::string path(300, 'x');
    struct Case {
        const char* name;
        std::string text;
        float width;
        float spacing;
        std::size_t maxLines;
        std::size_t lines;
        std::string joined;  // the lines joined with one blank, or none inside a word
    };
    const Case cases[] = {
        {"fits on one line", "Sign in failed.", 400.0f, 0.0f, 5, 1, "Sign in failed."},
        {"breaks at blanks", words, 200.0f, 0.0f, 20, 0, words},
        {"breaks at blanks, letter-spaced", words, 300.0f, 1.0f, 20, 0, words},
        {"a word wider than a line", path, 200.0f, 0.0f, 20, 0, path},
        {"blanks at a break are dropped", "aaaa     bbbb", MeasureText(font, "aaaa  "), 0.0f, 5, 2, "aaaa bbbb"},
        {"empty", "", 200.0f, 0.0f, 5, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = WrapText(font, c.text, c.width, c.spacing, c.maxLines);
        // lines = 0 means more than one line of unfixed count, except for the empty text, which
        // must give exactly zero lines.
        if (c.lines != 0 || c.text.empty()) {
            EXPECT_EQ(lines.size(), c.lines);
        } else {
            EXPECT_GT(lines.size(), 1u);
        }
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(MeasureSpacedText(font, line, c.spacing), c.width) << line;
            EXPECT_FALSE(line.empty());
            // For a text with no blank the lines are joined directly, since each break cut a word.
            const bool inWord = !joined.empty() && c.text.find(' ') == std::string::npos;
            joined += (joined.empty() || inWord ? "" : " ") + line;
        }
        EXPECT_EQ(joined, c.joined);
    }

    // Only three lines may be had: the third ends in "..." within the width.
    const std::vector<std::string> cut = WrapText(font, words, 120.0f, 0.0f, 3);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut.back().substr(cut.back().size() - 3), "...");
    EXPECT_LE(MeasureText(font, cut.back()), 120.0f);
    // maxLines 0 is treated as 1, so the long word still yields one line.
    EXPECT_EQ(WrapText(font, path, 200.0f, 0.0f, 0).size(), 1u);
}

}  // namespace
}  // namespace Gloamvale::Platform
