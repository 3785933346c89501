// Picture geometry shared by the cells, the PNG export and the MPR planes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewing/pan_zoom.hpp"

namespace {

using viewing::ScreenRect;

// pixel_aspect feeds the cells and exported_pixel_aspect feeds the PNG export. A missing spacing,
// a ratio outside 0.1 to 10 such as 12/1, a zero spacing or a negative one all give 1. The ratio
// 10.0000001/1 exceeds 10 as a double but rounds to 10 as a float, so only the export falls back
// to 1.
TEST(picture_geometry, pixel_aspect_is_row_over_column_spacing_within_a_tenth_and_ten) {
    // The export tests the bounds on the 64-bit ratio, the cells on the 32-bit float: they
    // part only for ratios a hair outside that round to a bound.
    const struct {
        std::optional<PixelSpacing> spacing;
        float aspect;       // exported
        float cell_aspect;  // drawn
    } cases[] = {
        {{}, 1.0f, 1.0f},
        {PixelSpacing{2, 1}, 2.0f, 2.0f},
        {PixelSpacing{0.5, 1}, 0.5f, 0.5f},
        {PixelSpacing{1, 10}, 0.1f, 0.1f},
        {PixelSpacing{10, 1}, 10.0f, 10.0f},
        {PixelSpacing{12, 1}, 1.0f, 1.0f},
        {PixelSpacing{1, 12}, 1.0f, 1.0f},
        {PixelSpacing{0, 1}, 1.0f, 1.0f},
        {PixelSpacing{1, -1}, 1.0f, 1.0f},
        {PixelSpacing{10.0000001, 1}, 1.0f, 10.0f},
        {PixelSpacing{0.0999999999, 1}, 1.0f, 0.1f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(viewing::pixel_aspect(c.spacing), c.cell_aspect);
        EXPECT_EQ(viewing::exported_pixel_aspect(c.spacing), c.aspect);
    }
}

// fit_scale takes the smaller of the two area-to-picture ratios: 300/600 = 0.5 wins over 800/200 =
// 4. A picture side of zero or below gives 1. A NaN ratio drops out, leaving 600/300 = 2.
TEST(picture_geometry, a_picture_fits_by_its_tighter_side_and_degenerate_pictures_keep_scale_one) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float area_width, area_height, width, height, scale;
    } cases[] = {
        {"wide area: the height decides", 600, 400, 512, 512, 400.0f / 512},
        {"tall area: the width decides", 300, 800, 600, 200, 0.5f},
        {"stretched height counts", 600, 400, 512, 1024, 400.0f / 1024},
        {"no columns", 600, 400, 0, 512, 1},
        {"no height", 600, 400, 512, 0, 1},
        {"negative height", 600, 400, 512, -3, 1},
        {"a height ratio that is not a number: the width's", 600, nan, 300, 200, 2},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(viewing::fit_scale(c.area_width, c.area_height, c.width, c.height), c.scale) << c.name;
}

// A 512 × 512 picture in the 600 × 400 cell fits at 400/512, so it is 400 square and centred at
// (300, 200). Zoom 2 makes it 800 square about that centre, spanning −100..700 by −200..600. Pan
// moves it in screen units. Aspect 0.5 halves the height to 256, so the width decides: 600 × 300
// at y 50..350. Aspect 0.01 lies outside the accepted range, so it acts as 1.
TEST(picture_geometry, the_image_rectangle_follows_aspect_zoom_and_pan) {
    const ScreenRect cell{0, 0, 600, 400};
    const struct {
        const char* name;
        std::optional<PixelSpacing> spacing;
        float zoom;
        std::array<float, 2> pan;
        ScreenRect expected;
    } cases[] = {
        {"square fits the height", {}, 1, {0, 0}, {100, 0, 500, 400}},
        {"rows half as far apart: twice as wide", PixelSpacing{0.5, 1}, 1, {0, 0}, {0, 50, 600, 350}},
        {"aspect 0.01 is ignored", PixelSpacing{0.01, 1}, 1, {0, 0}, {100, 0, 500, 400}},
        {"zoom 2 about the centre", {}, 2, {0, 0}, {-100, -200, 700, 600}},
        {"pan moves the centre", {}, 1, {30, -20}, {130, -20, 530, 380}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewing::image_rect(cell, 512, 512 * viewing::pixel_aspect(c.spacing), c.zoom, c.pan), c.expected);
    }
}

}  // namespace
