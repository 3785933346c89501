// Which window a picture gets, worked out by hand case by case: the window a cell starts
// with, the one a picture is drawn with, the inversion, the window after a drag; then the
// picture of a cell and its reduced preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "support/frames.hpp"
#include "viewing/cell_window.hpp"

namespace {

using MaybeWindow = std::optional<Window>;
using Range = std::optional<std::pair<float, float>>;

//-----------------------------------------------------------------------------
// Which window
//-----------------------------------------------------------------------------

TEST(cell_window, a_cell_starts_with_the_frames_window_the_description_preset_or_the_sample_range) {
    const struct {
        const char* description;
        MaybeWindow own;
        const char* rescale_type;
        Range range;
        MaybeWindow expected;
    } cases[] = {
        {"Thorax lung 1.0", {}, "HU", std::pair(-1024.0f, 3071.0f), Window{-600, 1500}},
        {"Head", {}, "HU", {}, Window{40, 80}},
        {"Abdomen", {}, "HU", {}, Window{40, 400}},
        {"Longen", {}, "HU", {}, Window{-600, 1500}},
        {"Wervelkolom bot", {}, "HU", {}, Window{400, 1800}},
        {"spine and lung", {}, "HU", {}, Window{-600, 1500}},  // lung is tested first
        {"Hersenen", {}, "HU", {}, Window{40, 80}},
        {"ſpine", {}, "HU", {}, Window{400, 1800}},  // full case mapping: the long s is an S
        {"BRAIN", Window{35, 90}, "HU", {}, Window{35, 90}},  // the frame's own window wins
        {"", {}, nullptr, std::pair(0.0f, 812.0f), Window{406, 812}},
        {"", {}, nullptr, std::pair(100.0f, 100.0f), Window{100.5, 1}},
        {"", {}, "US", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        decode::DecodedFrame frame;
        frame.window = c.own;
        if (c.rescale_type) frame.rescale_type = c.rescale_type;
        frame.sample_range = c.range;
        EXPECT_EQ(viewing::initial_window(frame, c.description), c.expected);
    }
}

// The cell's window first, then the frame's own, then its sample range's, then centre 0
// and width 1; inverted when the invert command and MONOCHROME1 disagree.
TEST(cell_window, a_picture_is_drawn_with_the_first_window_there_is_and_inverted_against_monochrome1) {
    const struct {
        const char* name;
        MaybeWindow cell, own;
        Range range;
        Window expected;
    } windows[] = {
        {"the cell's", Window{10, 20}, Window{40, 400}, std::pair(0.0f, 100.0f), {10, 20}},
        {"the frame's own", {}, Window{40, 400}, std::pair(0.0f, 100.0f), {40, 400}},
        {"the sample range's", {}, {}, std::pair(-100.0f, 300.0f), {100, 400}},
        {"none at all", {}, {}, {}, {0, 1}},
    };
    for (const auto& c : windows) {
        decode::DecodedFrame frame;
        frame.window = c.own;
        frame.sample_range = c.range;
        EXPECT_EQ(viewing::picture_window(frame, c.cell), c.expected) << c.name;
    }

    const struct {
        bool invert, monochrome1, expected;
    } inversions[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, false}};
    for (const auto& c : inversions) {
        decode::DecodedFrame frame;
        frame.monochrome1 = c.monochrome1;
        EXPECT_EQ(viewing::picture_inverted(frame, c.invert), c.expected) << c.invert << " " << c.monochrome1;
    }
}

// A pixel of drag moves the window by a thousandth of the sample range (256 without one),
// at least 0.05: down raises the centre, right widens the window twice as fast, to no
// less than 1.
TEST(cell_window, a_drag_moves_the_window_by_a_step_that_follows_the_sample_range) {
    const struct {
        const char* name;
        MaybeWindow cell, own;
        Range range;
        float dx, dy;
        MaybeWindow expected;
    } cases[] = {
        {"the cell's window, 4 a pixel", Window{100, 200}, Window{40, 400}, std::pair(0.0f, 4000.0f), 10,
         -5, Window{80, 280}},
        {"the frame's own when the cell has none", {}, Window{40, 400}, std::pair(-1000.0f, 3000.0f), -25, 10,
         Window{80, 200}},
        {"the sample range's when the frame has none, 0.5 a pixel", {}, {}, std::pair(0.0f, 500.0f), 4, 2,
         Window{251, 504}},
        {"a narrow range still 0.05 a pixel", {}, {}, std::pair(0.0f, 10.0f), 10, 20, Window{6, 11}},
        {"without a range 0.256 a pixel", {}, Window{128, 256}, {}, 0, 100, Window{153.6, 256}},
        {"the width held at 1", Window{0, 50}, {}, std::pair(0.0f, 1000.0f), -100, 0, Window{0, 1}},
        // Beyond a float's reach: 3e38 − (−3e38) in float is infinite.
        {"a range wider than a float holds", Window{0, 1}, {}, std::pair(-3e38f, 3e38f), 0, 1,
         Window{6e35, 1}},
        {"nothing to start from", {}, {}, {}, 10, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decode::DecodedFrame frame;
        frame.window = c.own;
        frame.sample_range = c.range;
        const MaybeWindow got = viewing::dragged_window(frame, c.cell, c.dx, c.dy);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->centre, c.expected->centre, 1e-6 * std::max(1.0, std::abs(c.expected->centre)));
        EXPECT_NEAR(got->width, c.expected->width, 1e-6 * std::max(1.0, std::abs(c.expected->width)));
    }
}

//-----------------------------------------------------------------------------
// The picture of a cell
//-----------------------------------------------------------------------------

TEST(cell_window, grey_pictures_keep_one_byte_a_pixel_and_colour_pictures_are_rgba) {
    const auto grey = fixture::grey_frame(4, 2);  // samples 0 … 7
    pixel::Picture picture;
    picture.bytes.assign(64, 9);  // a reused buffer of another size
    viewing::cell_picture(*grey, Window{3, 7}, false, nullptr, 256, picture);
    EXPECT_EQ(picture.channels, 1u);
    // Centre 3, width 7: ((x − 2.5) / 6 + ½) · 255 rounded, white above 5.5.
    EXPECT_EQ(picture.bytes, (std::vector<uint8_t>{21, 64, 106, 149, 191, 234, 255, 255}));
    viewing::cell_picture(*grey, Window{3, 7}, false, nullptr, 2, picture);
    EXPECT_EQ(picture.channels, 1u);
    EXPECT_EQ(picture.width * picture.height, picture.bytes.size()) << "reduced to 2 × 1";

    decode::DecodedFrame colour;
    colour.columns = 2;
    colour.rows = 1;
    colour.pixels = decode::RgbPixels{{10, 20, 30, 40, 50, 60}};
    viewing::cell_picture(colour, std::nullopt, true, nullptr, 256, picture);
    EXPECT_EQ(picture.channels, 4u);
    EXPECT_EQ(picture.bytes, (std::vector<uint8_t>{245, 235, 225, 255, 215, 205, 195, 255})) << "inverted, opaque";
}

TEST(cell_window, preview_takes_one_sample_per_block_within_both_limits) {
    const FrameId id{make_shared_path("/virtual/big"), 0};
    const auto frame = fixture::grey_frame(2100, 10);
    const PreviewImage preview = viewing::make_preview(id, *frame, 1024);
    EXPECT_EQ(preview.columns, 700u);
    EXPECT_EQ(preview.rows, 4u);
    EXPECT_EQ(preview.samples[1], 3.0f);            // column 3 of row 0
    EXPECT_EQ(preview.samples[700 + 2], 3.0f * 2100 + 6.0f) << "row 1, column 2 is source row 3, column 6";
    EXPECT_EQ(viewing::make_preview(id, *frame, 512).columns, 420u) << "a renderer limit below 1024 caps it too";
}

}  // namespace
