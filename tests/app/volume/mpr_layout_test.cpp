// Where the MPR view's texts and buttons go, with a font of 6 points a character: in their
// usual places where the pane has room, and inside their pane, apart from one another and
// whole however small the pane gets, down to the panes of the smallest window.
#include <gtest/gtest.h>

#include "app/volume/mpr_layout.hpp"
#include "common/text.hpp"

namespace {

using viewing::ScreenRect;
using mpr_ui::PlacedText;

// Measures 6 units per code point rather than per byte, so "×", "·" and "…" each count as one
// character: "512×512×28" is 10 code points and 60 wide.
float six_a_character(std::string_view s) { return 6.0f * float(text::count_code_points(s)); }

// Edges may touch: a box whose sides equal the pane's still counts as inside.
bool inside(const ScreenRect& inner, const ScreenRect& outer) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// Every pair of boxes apart, every box inside the pane.
void expect_apart_inside(const std::vector<std::pair<std::string, ScreenRect>>& boxes, const ScreenRect& pane) {
    // Each box is checked against the pane once and against every later box once, so each
    // unordered pair is compared exactly once; the streamed text names the box or pair that
    // failed.
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(inside(boxes[i].second, pane)) << boxes[i].first;
        for (size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_TRUE(mpr_ui::apart(boxes[i].second, boxes[j].second)) << boxes[i].first << " / " << boxes[j].first;
    }
}

// Rejoins wrapped lines with two spaces, the separator between groups in the info text, so a whole
// wrap can be compared with its source; no lines give "".
std::string joined(const std::vector<PlacedText>& lines) {
    std::string all;
    for (const PlacedText& line : lines) all += (all.empty() ? "" : "  ") + line.text;
    return all;
}

TEST(mpr_layout, lines_break_between_groups_before_words) {
    // Traced at 6 a character: the info text is 57 characters (342), its two groups 29 (174) and
    // 26 (156). At 180 only the two-space gap breaks; at 115 the first groups (60, 102) fit alone,
    // and the 156-wide third breaks between words into "voxel (256,256,14)" (108) and "= 40 HU".
    // The trailing space of the fourth case is dropped, the single-spaced hint breaks only between
    // words, and an empty text gives no lines.
    const struct {
        std::string_view text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"512×512×28  0.45×0.45×5.00 mm  voxel (256,256,14) = 40 HU", 1000,
         {"512×512×28  0.45×0.45×5.00 mm  voxel (256,256,14) = 40 HU"}},
        {"512×512×28  0.45×0.45×5.00 mm  voxel (256,256,14) = 40 HU", 180,
         {"512×512×28  0.45×0.45×5.00 mm", "voxel (256,256,14) = 40 HU"}},
        {"512×512×28  0.45×0.45×5.00 mm  voxel (256,256,14) = 40 HU", 115,
         {"512×512×28", "0.45×0.45×5.00 mm", "voxel (256,256,14)", "= 40 HU"}},
        {"2×2×2  1.00×1.00×1.00 mm  voxel (1,1,1) = 7 ", 1000, {"2×2×2  1.00×1.00×1.00 mm  voxel (1,1,1) = 7"}},
        {"drag: rotate · wheel: zoom", 100, {"drag: rotate ·", "wheel: zoom"}},
        {"", 100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mpr_ui::wrap_at_groups(c.text, c.width, six_a_character), c.lines) << c.text;
}

// The 3D pane's contents shared by the tests: a combo 170 wide, buttons of 50, 46 and 98 with 8
// between them (218 in all), frame height 19; the rendering text is set only when asked, so both
// cases can be covered.
mpr_ui::PaneContents contents(bool rendering) {
    mpr_ui::PaneContents c;
    c.frame_height = 19;
    c.combo_width = 170;
    c.button_spacing = 8;
    c.button_widths = {50, 46, 98};
    if (rendering) c.rendering = "rendering…";
    c.info = "512×512×28  0.45×0.45×5.00 mm  voxel (256,256,14) = 40 HU";
    c.hint = "drag: rotate · wheel: zoom";
    return c;
}

TEST(mpr_layout, a_roomy_3d_pane_keeps_the_usual_places) {
    const ScreenRect pane{600, 400, 1200, 800};
    // The last argument matches the height of every text box here: the info line spans 757 to 768.
    const mpr_ui::PaneLayout layout = mpr_ui::pane_layout(pane, contents(true), six_a_character, 11);
    // The combo sits 8 in from the pane's left and 6 down, 170 wide and as high as the frame
    // height (425 − 406 = 19).
    EXPECT_EQ(layout.combo, (ScreenRect{608, 406, 778, 425}));
    ASSERT_TRUE(layout.rendering);
    EXPECT_EQ(layout.rendering->box.right, 1192);
    EXPECT_EQ(layout.rendering->box.top, 408);
    EXPECT_EQ(layout.buttons[0], (ScreenRect{950, 774.5f, 1000, 793.5f})) << "from right − 250, centred 16 above";
    // The third button starts after the first two buttons and two gaps: 950 + 50 + 8 + 46 + 8 =
    // 1062.
    EXPECT_EQ(layout.buttons[2].left, 950 + 50 + 8 + 46 + 8);
    // At 600 wide the 342-wide info line needs no wrapping.
    ASSERT_EQ(layout.info.size(), 1u);
    EXPECT_EQ(layout.info[0].box, (ScreenRect{608, 757, 608 + 6 * 57, 768})) << "32 above the bottom";
    ASSERT_EQ(layout.hint.size(), 1u);
    EXPECT_EQ(layout.hint[0].box.bottom, 784) << "16 above the bottom";
}

// From the panes of the smallest window (with the patient list at its widest, then at its
// default width) up: everything inside its pane and apart, and whole down to the default.
TEST(mpr_layout, small_3d_panes_keep_every_text_apart_from_the_buttons) {
    // Each size is tried with and without the rendering text; at 127 wide the texts may be
    // shortened, so only placement is checked there.
    const struct {
        float width, height;
        bool whole;  // nothing left out
    } sizes[] = {{127, 160, false}, {176, 160, true}, {200, 160, true}, {269, 264, true}, {330, 300, true},
                 {400, 300, true}, {1000, 800, true}};
    for (const auto& size : sizes)
        for (const bool rendering : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width << " × " << size.height << (rendering ? " rendering" : ""));
            const ScreenRect pane{300, 200, 300 + size.width, 200 + size.height};
            const mpr_ui::PaneContents c = contents(rendering);
            const mpr_ui::PaneLayout layout = mpr_ui::pane_layout(pane, c, six_a_character, 11);
            std::vector<std::pair<std::string, ScreenRect>> boxes{{"combo", layout.combo}};
            if (layout.rendering) boxes.emplace_back(layout.rendering->text, layout.rendering->box);
            for (const auto* lines : {&layout.info, &layout.hint})
                for (const PlacedText& line : *lines) {
                    boxes.emplace_back(line.text, line.box);
                    // Each line's box is exactly as wide as its own text measures, so no box is
                    // narrower than what it shows.
                    EXPECT_EQ(line.box.right - line.box.left, six_a_character(line.text)) << "a whole line";
                }
            for (size_t i = 0; i < 3; ++i) boxes.emplace_back("button " + std::to_string(i), layout.buttons[i]);
            expect_apart_inside(boxes, pane);
            EXPECT_EQ(layout.rendering.has_value(), rendering);
            // Sizes not marked whole check only placement, since their texts may have been left
            // out or shortened.
            if (!size.whole) continue;
            EXPECT_EQ(joined(layout.info), c.info);
            EXPECT_EQ(text::count_code_points(joined(layout.hint)), text::count_code_points(c.hint));
        }
}

// Label, counter, window text, then the four edge letters in the order P, A, I, S; the window text
// is taken by value and moved in.
mpr_ui::PlaneTexts plane_texts(std::string window) {
    return {"Sagittal", "257 / 512", std::move(window), {"P", "A", "I", "S"}};
}

TEST(mpr_layout, plane_texts_move_a_line_inwards_rather_than_meet) {
    // Roomy: every text at its place.
    const ScreenRect big{0, 0, 400, 300};
    const mpr_ui::PlaneTextLayout home = mpr_ui::plane_text_layout(big, plane_texts("W 2500  L 900"), six_a_character, 12);
    // "Sagittal" is 8 characters, 48 wide, placed 8 in from the left and 6 down, 12 high.
    EXPECT_EQ(home.label.box, (ScreenRect{8, 6, 8 + 48, 18}));
    // The counter sits bottom left: its bottom is 300 − 6, and "257 / 512" is 9 characters, 54
    // wide.
    EXPECT_EQ(home.counter.box, (ScreenRect{8, 282, 8 + 54, 294}));
    ASSERT_TRUE(home.window);
    // The 13-character window text (78 wide) is right-aligned 8 in from the right, on the
    // counter's row.
    EXPECT_EQ(home.window->box, (ScreenRect{392 - 78, 282, 392, 294}));
    // "P" is at the right edge, centred on the pane's middle row: 150 ± 6.
    EXPECT_EQ(home.letters[0].box, (ScreenRect{386, 144, 392, 156}));
    // "I" is centred on the bottom row: 200 ± 3.
    EXPECT_EQ(home.letters[2].box, (ScreenRect{197, 282, 203, 294}));

    // The bottom row of a narrow pane: the window text would meet the letter, and goes up.
    const ScreenRect narrow{0, 0, 176, 160};
    const mpr_ui::PlaneTextLayout moved =
        mpr_ui::plane_text_layout(narrow, plane_texts("W 2500  L 900"), six_a_character, 12);
    ASSERT_TRUE(moved.window);
    EXPECT_EQ(moved.window->text, "W 2500  L 900");
    // In a 160-high pane the bottom row ends at 154; the window text moves up one row of 16.
    EXPECT_EQ(moved.window->box.bottom, 154 - 16);
    EXPECT_EQ(moved.counter.box.bottom, 154) << "the counter stays";

    // Down to a pane a little wider than its letters: inside, apart, shortened with "…".
    for (const float width : {60.0f, 90.0f, 127.0f, 176.0f, 269.0f}) {
        SCOPED_TRACE(width);
        const ScreenRect pane{10, 10, 10 + width, 10 + 150};
        const mpr_ui::PlaneTextLayout l =
            mpr_ui::plane_text_layout(pane, plane_texts("W 12345  L -1024"), six_a_character, 12);
        std::vector<std::pair<std::string, ScreenRect>> boxes{{l.label.text, l.label.box}, {l.counter.text, l.counter.box}};
        // Dereferenced without a check because the window text here is never empty.
        boxes.emplace_back(l.window->text, l.window->box);
        for (const PlacedText& letter : l.letters) boxes.emplace_back(letter.text, letter.box);
        expect_apart_inside(boxes, pane);
        // Width minus 16 leaves the 8-unit margin on both sides; at 60 a box may be at most 44
        // wide.
        for (const auto& [text, box] : boxes) EXPECT_LE(box.right - box.left, width - 16) << text;
    }
    // An empty window text gives no window box at all.
    const mpr_ui::PlaneTextLayout none = mpr_ui::plane_text_layout(narrow, plane_texts(""), six_a_character, 12);
    EXPECT_FALSE(none.window) << "no window, no text";
}

}  // namespace
