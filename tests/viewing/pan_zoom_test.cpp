// Picture geometry shared by the cells, the PNG export and the MPR planes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewing/pan_zoom.hpp"

namespace {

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

}  // namespace
