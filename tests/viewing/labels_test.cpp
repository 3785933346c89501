// Where measurement labels go: next to their shapes, inside the cell, apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewing/labels.hpp"

namespace {

using annot::LabelRequest;
using annot::ScreenPoint;
using viewing::ScreenRect;

constexpr ScreenRect kCell{100, 100, 300, 250};

// A label of 60 × 20 hanging from a point that is its shape's bottom-right corner (a
// region of interest 40 × 30).
LabelRequest region_at(float x, float y, float width = 60, float height = 20) {
    return {{x, y}, {x - 40, y - 30, x, y}, width, height};
}

bool inside(ScreenPoint p, const LabelRequest& l, const ScreenRect& cell) {
    return p.x >= cell.left && p.y >= cell.top && p.x + l.width <= cell.right && p.y + l.height <= cell.bottom;
}

bool apart(ScreenPoint a, const LabelRequest& la, ScreenPoint b, const LabelRequest& lb) {
    return a.x + la.width <= b.x || b.x + lb.width <= a.x || a.y + la.height <= b.y || b.y + lb.height <= a.y;
}

TEST(labels, one_label_hangs_from_its_anchor_or_moves_the_least_way_into_the_cell) {
    const struct {
        const char* name;
        LabelRequest label;
        ScreenPoint at;
    } cases[] = {
        {"room: right of and below the anchor", region_at(150, 150), {156, 154}},
        {"past the right edge: moved left, still below the shape", region_at(260, 150), {240, 154}},
        {"past the bottom: moved up", region_at(150, 240), {156, 230}},
        {"past both: into the corner", region_at(290, 245), {240, 230}},
        {"past the left edge (a mirrored view): moved right", {{90, 150}, {50, 120, 90, 150}, 60, 20}, {100, 154}},
        {"wider than the cell: at its left edge", region_at(150, 150, 250, 20), {100, 154}},
        {"larger than the cell: at its top-left corner", region_at(150, 150, 250, 200), {100, 100}},
        {"an anchor that is no number: inside the cell",
         {{std::numeric_limits<float>::quiet_NaN(), 150}, {}, 60, 20}, {106, 104}},
    };
    for (const auto& c : cases) {
        const std::vector<ScreenPoint> at = annot::place_labels(std::span(&c.label, 1), kCell);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_EQ(at[0], c.at) << c.name << ": " << at[0].x << ", " << at[0].y;
    }
}

TEST(labels, a_label_moves_off_those_placed_before_it_and_they_stay) {
    // Two regions side by side: the second's label would lie on the first's.
    const LabelRequest first = region_at(150, 150), second = region_at(170, 152);
    const std::vector<ScreenPoint> alone = annot::place_labels(std::span(&first, 1), kCell);
    const std::vector<LabelRequest> both{first, second};
    const std::vector<ScreenPoint> at = annot::place_labels(both, kCell);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], alone[0]) << "the first keeps its place";
    EXPECT_TRUE(apart(at[0], first, at[1], second));
    EXPECT_TRUE(inside(at[1], second, kCell));
    EXPECT_LT(std::hypot(at[1].x - 176, at[1].y - 156), 40) << "and stays near its shape";

    // The cell's own texts (its corner blocks) count as placed before every label.
    const ScreenRect corner_text{150, 150, 230, 180};
    const std::vector<ScreenPoint> clear = annot::place_labels(std::span(&first, 1), kCell, std::span(&corner_text, 1));
    EXPECT_TRUE(apart(clear[0], first, {150, 150}, {{}, {}, 80, 30}));
    EXPECT_TRUE(inside(clear[0], first, kCell));

    // A cell with room for both only one above the other: the second goes beside the first.
    const ScreenRect narrow{100, 100, 180, 250};
    const std::vector<LabelRequest> stacked{region_at(170, 150), region_at(172, 151)};
    const std::vector<ScreenPoint> s = annot::place_labels(stacked, narrow);
    EXPECT_TRUE(inside(s[0], stacked[0], narrow) && inside(s[1], stacked[1], narrow));
    EXPECT_TRUE(apart(s[0], stacked[0], s[1], stacked[1]));

    // No room for both: the last one stays inside the cell, over the other.
    const ScreenRect tiny{100, 100, 170, 125};
    const std::vector<ScreenPoint> t = annot::place_labels(stacked, tiny);
    EXPECT_EQ(t[0], (ScreenPoint{110, 105}));
    EXPECT_EQ(t[1], (ScreenPoint{110, 105}));
}

TEST(labels, many_labels_in_a_cell_with_room_are_all_inside_and_apart) {
    // A row of regions along the bottom edge of a wide cell, closer together than their
    // labels are wide.
    const ScreenRect cell{0, 0, 800, 300};
    std::vector<LabelRequest> labels;
    for (int i = 0; i < 8; ++i) labels.push_back(region_at(60.0f + 60.0f * float(i), 290, 80, 45));
    const std::vector<ScreenPoint> at = annot::place_labels(labels, cell);
    ASSERT_EQ(at.size(), labels.size());
    for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_TRUE(inside(at[i], labels[i], cell)) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_TRUE(apart(at[i], labels[i], at[j], labels[j])) << i << " and " << j;
    }
}

}  // namespace
