#include <gtest/gtest.h>

#include <algorithm>

#include "platform/icon.hpp"

namespace {

// The build stores what the drawing code gives; a stale or garbled table would show here.
TEST(icon, the_stored_picture_is_the_drawn_one) {
    const auto drawn = platform::draw_icon();
    const auto stored = platform::window_icon();
    ASSERT_EQ(stored.size(), 65536u);
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), stored.begin()));
    EXPECT_EQ(stored[3], 0) << "the corner is transparent";
    EXPECT_EQ(stored[(64 * 128 + 64) * 4 + 3], 255) << "the middle is opaque";
}

}  // namespace
