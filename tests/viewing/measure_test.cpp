// Measurements and presentation-state graphics: the texts of the four measurement kinds
// over frames made in memory, and where a graphic's points land on screen.
#include <gtest/gtest.h>

#include <cmath>

#include "support/frames.hpp"
#include "viewing/graphics.hpp"
#include "viewing/measure.hpp"

namespace {

using annot::ScreenPoint;
using fixture::grey_frame;
using fixture::rgb_frame;
using Lines = std::vector<std::string>;

//-----------------------------------------------------------------------------
// Measurement texts
//-----------------------------------------------------------------------------

TEST(measure, texts_of_each_kind_follow_spacing_units_and_the_pixels_inside) {
    using T = ViewportTool;
    // An 8 × 8 grey frame with no spacing. The statistics expected below fit samples equal to row
    // × 8 + column: pixel (3, 3) holds 27, and the 3 × 3 block around it spans 18 to 36.
    const auto plain = grey_frame(8, 8);
    // Builds a square grey frame with row and column spacing in mm. The imager flag makes distance
    // and area texts start with ~, while angle texts never do. The side parameter enlarges the
    // frame for the 10 × 10 pixel cases.
    const auto spaced = [](double row, double column, bool imager = false, uint32_t side = 8) {
        auto f = grey_frame(side, side);
        f->spacing = PixelSpacing{row, column};
        f->spacing_is_imager = imager;
        return f;
    };
    // The rescale type is shown as the unit of the mean, and nowhere else.
    const auto hu = [] {
        auto f = grey_frame(8, 8);
        f->rescale_type = "HU";
        return f;
    }();
    // Sample 27 is pixel (3, 3), which lies inside both the rectangle and the ellipse of the
    // cases. So the NaN removes their statistics lines and leaves only the count.
    const auto with_nan = [] {
        auto f = grey_frame(8, 8);
        std::get<decode::GreyPixels>(f->pixels).samples[27] = NAN;
        return f;
    }();
    // An RGB frame: a region over it gives only its pixel count.
    const auto colour = rgb_frame(8, 8);
    // Points are (column, row). With row spacing 2 and column spacing 1, the step (3, 4) becomes
    // √(3² + 8²) ≈ 8.5 mm. The angle at (0, 0) between (1, 0) and (1, 1) becomes atan(2/1) ≈
    // 63.4°. Thirty pixels of 5 mm make 150 mm, which is shown as 15.0 cm.
    const struct {
        const char* name;
        T kind;
        std::vector<ImagePoint> points;
        std::shared_ptr<decode::DecodedFrame> frame;
        Lines expected;
    } cases[] = {
        {"distance without spacing", T::Distance, {{0, 0}, {30, 0}}, plain, {"30.0 px"}},
        {"distance in mm", T::Distance, {{0, 0}, {30, 0}}, spaced(0.5, 0.5), {"15.0 mm"}},
        {"distance of 100 mm or more in cm", T::Distance, {{0, 0}, {30, 0}}, spaced(5, 5), {"15.0 cm"}},
        {"imager spacing is marked", T::Distance, {{0, 0}, {30, 0}}, spaced(0.5, 0.5, true), {"~15.0 mm"}},
        {"rows and columns scale apart", T::Distance, {{0, 0}, {3, 4}}, spaced(2, 1), {"8.5 mm"}},
        {"distance needs two points", T::Distance, {{0, 0}}, plain, {}},
        {"right angle", T::Angle, {{5, 0}, {0, 0}, {0, 7}}, plain, {"90.0°"}},
        {"straight angle", T::Angle, {{-3, 1}, {0, 1}, {4, 1}}, plain, {"180.0°"}},
        {"angle in mm space, never marked", T::Angle, {{1, 0}, {0, 0}, {1, 1}}, spaced(2, 1, true), {"63.4°"}},
        {"leg of no length", T::Angle, {{2, 2}, {2, 2}, {5, 9}}, plain, {}},
        {"angle needs three points", T::Angle, {{5, 0}, {0, 0}}, plain, {}},
        {"rectangle takes the pixels whose centres it holds", T::RectangleRoi, {{4.6f, 4.6f}, {2.4f, 2.4f}}, plain,
         {"9 px", "mean 27.0  SD 7.0", "min 18  max 36"}},
        {"ellipse takes the central cross only", T::EllipseRoi, {{2.4f, 2.4f}, {4.6f, 4.6f}}, plain,
         {"5 px", "mean 27.0  SD 5.7", "min 19  max 35"}},
        {"unit of the rescale type", T::RectangleRoi, {{2.4f, 2.4f}, {4.6f, 4.6f}}, hu,
         {"9 px", "mean 27.0 HU  SD 7.0", "min 18  max 36"}},
        {"one pixel has no spread", T::RectangleRoi, {{3.2f, 3.2f}, {3.8f, 3.8f}}, plain,
         {"1 px", "mean 27.0  SD 0.0", "min 27  max 27"}},
        {"partly outside counts the pixels inside", T::RectangleRoi, {{-5, -5}, {1.6f, 1.6f}}, plain,
         {"4 px", "mean 4.5  SD 4.7", "min 0  max 9"}},
        {"outside the image", T::RectangleRoi, {{20, 20}, {30, 30}}, plain, {}},
        {"a corner that is not a number leaves no width", T::RectangleRoi, {{NAN, 0}, {3.6f, 3.6f}}, plain, {}},
        {"area in mm²", T::RectangleRoi, {{2.4f, 2.4f}, {4.6f, 4.6f}}, spaced(2, 1),
         {"18.0 mm²", "mean 27.0  SD 7.0", "min 18  max 36"}},
        {"100 mm² is shown in cm²", T::RectangleRoi, {{0, 0}, {10, 10}}, spaced(1, 1, false, 16),
         {"1.00 cm²", "mean 76.5  SD 46.3", "min 0  max 153"}},
        {"imager area is marked", T::RectangleRoi, {{0, 0}, {10, 10}}, spaced(1, 1, true, 16),
         {"~1.00 cm²", "mean 76.5  SD 46.3", "min 0  max 153"}},
        {"colour frame: area only", T::EllipseRoi, {{2.4f, 2.4f}, {4.6f, 4.6f}}, colour, {"5 px"}},
        {"a sample that is not a number leaves the area only", T::RectangleRoi, {{2.4f, 2.4f}, {4.6f, 4.6f}},
         with_nan, {"9 px"}},
        {"not a measurement tool", T::WindowLevel, {{0, 0}, {5, 5}}, plain, {}},
    };
    // A rectangle counts the pixels whose centres (column + 0.5, row + 0.5) lie between its
    // corners, given in either order. The SD divides by n − 1: the 3 × 3 block gives √(390/8) ≈
    // 7.0, and the ellipse's cross 19, 26, 27, 28, 35 gives √(130/4) ≈ 5.7. With spacing, the
    // first line turns into an area: 9 px × 2 mm² = 18.0 mm².
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list means no text. That happens with too few points, a leg of no length, no
        // pixel centre inside the region, a NaN corner, or a tool that measures nothing.
        EXPECT_EQ(measure::measurement_text(c.kind, c.points, *c.frame), c.expected);
    }
}

//-----------------------------------------------------------------------------
// Screen and image
//-----------------------------------------------------------------------------

TEST(measure, presentation_graphics_map_pixel_and_display_units) {
    const viewing::ScreenRect image{100, 50, 300, 250};  // 100 columns × 50 rows drawn square
    // Display units are fractions of the drawn rectangle, and mirroring leaves them alone. In
    // pixel units each column spans 200/100 = 2 screen units and each row 200/50 = 4, and
    // mirroring counts columns from the right. So (25, 25) mirrored lands at x = 300 − 25 × 2 =
    // 250, y = 50 + 25 × 4 = 150.
    const struct {
        const char* name;
        GspsPoint point;
        bool display_units, mirror;
        ScreenPoint expected;
    } cases[] = {
        {"display centre", {0.5f, 0.5f}, true, false, {200, 150}},
        {"display centre, mirrored", {0.5f, 0.5f}, true, true, {200, 150}},
        {"display corner", {1, 0}, true, false, {300, 50}},
        {"pixel origin", {0, 0}, false, false, {100, 50}},
        {"pixel origin, mirrored", {0, 0}, false, true, {300, 50}},
        {"pixel far corner", {100, 50}, false, false, {300, 250}},
        {"pixel quarter", {25, 25}, false, true, {250, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 100 and 50 are the image's columns and rows, matching the rectangle's comment above.
        const annot::ScreenPointD p = annot::graphic_to_screen({image, c.mirror, 100, 50}, c.point, c.display_units);
        EXPECT_DOUBLE_EQ(p.x, c.expected.x);
        EXPECT_DOUBLE_EQ(p.y, c.expected.y);
    }
}

}  // namespace
