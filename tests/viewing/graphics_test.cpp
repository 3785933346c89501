// Presentation-state graphics as draw records: what can be seen of each shape, clipped to
// the cell, and nothing for what cannot be drawn soundly, with the hostile numbers a file
// may hold (not a number, infinite, as far as a float reaches, empty and huge lists).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewing/graphics.hpp"

namespace {

using annot::DrawRecord;
using annot::ScreenPoint;
using Kind = DrawRecord::Kind;

// A 64 × 64 image drawn four times its size at (100, 100) in a cell of 500 × 400.
constexpr annot::ImagePlacement kImage{{100, 100, 356, 356}, false, 64, 64};
constexpr viewing::ScreenRect kCell{0, 0, 500, 400};
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kFar = 3.4e38f;

GspsGraphic shape(GspsShapeKind kind, std::vector<GspsPoint> points, std::string text = {}) {
    return {std::move(points), {kind, std::move(text)}, false};
}

// Every point of a record is finite and lies where the painter can take it: lines within
// the disk around the cell grown by the margin, text anchors within their reach.
void expect_bounded(const std::vector<DrawRecord>& records) {
    const double cx = 250, cy = 200, h = std::hypot(500 + 2 * annot::kClipMargin, 400 + 2 * annot::kClipMargin) / 2;
    size_t points = 0;
    for (const DrawRecord& r : records) {
        points += r.points.size();
        ASSERT_GE(r.points.size(), r.kind == Kind::Text ? 1u : 2u);
        for (const ScreenPoint& p : r.points) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            if (r.kind == Kind::Text)
                EXPECT_LE(std::max(std::abs(p.x - cx), std::abs(p.y - cy)), annot::kTextReach + 500);
            else
                EXPECT_LE(std::hypot(p.x - cx, p.y - cy), h + 0.5) << p.x << ", " << p.y;
        }
    }
    EXPECT_LE(points, annot::kMaxRecordPoints);
}

TEST(gsps_records, hostile_numbers_leave_the_graphic_out_or_keep_only_what_can_be_seen) {
    using S = GspsShapeKind;
    const struct {
        const char* name;
        GspsGraphic graphic;
        size_t records;  // how many records it gives
    } cases[] = {
        {"circle around the image, edge 1e6 away", shape(S::Circle, {{32, 32}, {1e6f, 32}}), 0},
        {"circle around the image, edge 1e20 away", shape(S::Circle, {{32, 32}, {1e20f, 32}}), 0},
        {"circle around the image, edge as far as a float goes", shape(S::Circle, {{32, 32}, {kFar, 32}}), 0},
        {"circle with both points far apart", shape(S::Circle, {{-kFar, -kFar}, {kFar, kFar}}), 0},
        {"circle far off the cell", shape(S::Circle, {{1e7f, 1e7f}, {1e7f + 5, 1e7f}}), 0},
        {"circle with an infinite edge point", shape(S::Circle, {{32, 32}, {kInf, 32}}), 0},
        {"circle with a centre that is not a number", shape(S::Circle, {{kNan, 32}, {10, 32}}), 0},
        {"circle of radius 0", shape(S::Circle, {{32, 32}, {32, 32}}), 0},
        {"circle with one point", shape(S::Circle, {{32, 32}}), 0},
        {"circle inside the image", shape(S::Circle, {{32, 32}, {32, 40}}), 1},
        {"huge circle whose arc crosses the image", shape(S::Circle, {{1e6f + 10, 32}, {10, 32}}), 1},
        {"crossing circle too large to place", shape(S::Circle, {{1e20f, 32}, {10, 32}}), 0},
        {"point far away", shape(S::Point, {{kFar, 0}}), 0},
        {"point that is not a number", shape(S::Point, {{0, kNan}}), 0},
        {"point without points", shape(S::Point, {}), 0},
        {"point in the corner", shape(S::Point, {{0, 0}}), 1},
        {"line crossing the cell between two far ends", shape(S::Polyline, {{-kFar, 20}, {kFar, 40}}), 0},
        {"line from the image to far away", shape(S::Polyline, {{10, 10}, {1e30f, 10}}), 1},
        {"line wholly off the cell, far away", shape(S::Polyline, {{-kFar, -kFar}, {kFar, -kFar}}), 0},
        {"line with an infinite end", shape(S::Polyline, {{10, 10}, {10, -kInf}}), 0},
        {"line of one point", shape(S::Polyline, {{10, 10}}), 0},
        {"line leaving the cell and coming back", shape(S::Polyline, {{10, 10}, {200, 10}, {10, 20}}), 2},
        {"ellipse as large as a float goes", shape(S::Ellipse, {{-kFar, 0}, {kFar, 0}, {0, -kFar}, {0, kFar}}), 0},
        {"ellipse with three points", shape(S::Ellipse, {{0, 32}, {64, 32}, {32, 0}}), 0},
        {"ellipse in the image", shape(S::Ellipse, {{0, 32}, {64, 32}, {32, 16}, {32, 48}}), 1},
        {"text far away", shape(S::Text, {{kFar, -kFar}}, "far"), 0},
        {"text anchored at infinity", shape(S::Text, {{kInf, 0}}, "far"), 0},
        {"text without text", shape(S::Text, {{10, 10}}), 0},
        {"text left of the cell that may run into it", shape(S::Text, {{-1000, 10}}, "long"), 1},
        {"text in the image", shape(S::Text, {{10, 10}}, "R"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = annot::gsps_draw_records(c.graphic, kImage, kCell);
        EXPECT_EQ(records.size(), c.records);
        expect_bounded(records);
    }
    // Display units scale by the image's size first: 1e30 of them is as far as anything.
    GspsGraphic display = shape(S::Circle, {{0.5f, 0.5f}, {1e30f, 0.5f}});
    display.display_units = true;
    EXPECT_TRUE(annot::gsps_draw_records(display, kImage, kCell).empty());
}

TEST(gsps_records, shapes_that_fit_are_drawn_as_they_are) {
    // A circle of 8 pixels around the image centre: 32 screen pixels around (228, 228).
    const auto circle = annot::gsps_draw_records(shape(GspsShapeKind::Circle, {{32, 32}, {32, 40}}), kImage, kCell);
    ASSERT_EQ(circle.size(), 1u);
    EXPECT_EQ(circle[0].kind, Kind::ClosedLine);
    EXPECT_GE(circle[0].points.size(), 12u);
    for (const ScreenPoint& p : circle[0].points) EXPECT_NEAR(std::hypot(p.x - 228, p.y - 228), 32, 0.01);

    // A point is a circle of radius 3 on screen.
    const auto point = annot::gsps_draw_records(shape(GspsShapeKind::Point, {{0, 0}}), kImage, kCell);
    ASSERT_EQ(point.size(), 1u);
    for (const ScreenPoint& p : point[0].points) EXPECT_NEAR(std::hypot(p.x - 100, p.y - 100), 3, 0.01);

    // A line inside the cell keeps its points; one leaving the cell is cut at its edge
    // grown by the margin and picked up where it comes back.
    const auto inside =
        annot::gsps_draw_records(shape(GspsShapeKind::Polyline, {{0, 0}, {10, 5}, {64, 64}}), kImage, kCell);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].points, (std::vector<ScreenPoint>{{100, 100}, {140, 120}, {356, 356}}));
    const auto out_and_back =
        annot::gsps_draw_records(shape(GspsShapeKind::Polyline, {{10, 10}, {200, 10}, {10, 20}}), kImage, kCell);
    ASSERT_EQ(out_and_back.size(), 2u);
    const float edge = 500 + annot::kClipMargin;
    EXPECT_EQ(out_and_back[0].points, (std::vector<ScreenPoint>{{140, 140}, {edge, 140}}));
    ASSERT_EQ(out_and_back[1].points.size(), 2u);
    EXPECT_FLOAT_EQ(out_and_back[1].points[0].x, edge);
    EXPECT_NEAR(out_and_back[1].points[0].y, 140 + 40 * (900 - edge) / 760, 1e-3);
    EXPECT_EQ(out_and_back[1].points[1], (ScreenPoint{140, 180}));

    // A segment to 1e30 runs straight to the edge, placed from its near end.
    const auto far_end = annot::gsps_draw_records(shape(GspsShapeKind::Polyline, {{10, 10}, {1e30f, 10}}), kImage, kCell);
    ASSERT_EQ(far_end.size(), 1u);
    EXPECT_EQ(far_end[0].points, (std::vector<ScreenPoint>{{140, 140}, {edge, 140}}));

    // The ellipse keeps its 49 points.
    const auto ellipse = annot::gsps_draw_records(
        shape(GspsShapeKind::Ellipse, {{0, 32}, {64, 32}, {32, 16}, {32, 48}}), kImage, kCell);
    ASSERT_EQ(ellipse.size(), 1u);
    EXPECT_EQ(ellipse[0].points.size(), 49u);
    EXPECT_EQ(ellipse[0].points.front(), (ScreenPoint{356, 228}));
}

// Where a line record crosses the height y (the first segment that spans it); NaN when
// none does.
float x_at(const DrawRecord& line, float y) {
    for (size_t i = 0; i + 1 < line.points.size(); ++i) {
        const ScreenPoint a = line.points[i], b = line.points[i + 1];
        if ((a.y <= y && y <= b.y) || (b.y <= y && y <= a.y))
            return a.y == b.y ? a.x : a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
    }
    return NAN;
}

TEST(gsps_records, a_huge_circle_through_the_image_is_the_visible_arc_where_the_circle_runs) {
    // Centre 4e6 screen pixels to the right of the edge point at column 10 (x = 140), on
    // the image's middle row (y = 228): across the cell the circle runs at
    // x = 140 + (y − 228)² / 2r, within a hundredth of a pixel of 140.
    const GspsGraphic g = shape(GspsShapeKind::Circle, {{1e6f + 10, 32}, {10, 32}});
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "as stored");
        annot::ImagePlacement image = kImage;
        image.mirror = mirror;
        const auto records = annot::gsps_draw_records(g, image, kCell);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, Kind::Line);
        const float column = mirror ? 316 : 140;  // mirrored: 10 columns from the right edge
        for (float y = 0; y <= 400; y += 50) EXPECT_NEAR(x_at(records[0], y), column, 0.02) << "at y = " << y;
    }
}

TEST(gsps_records, long_lists_and_texts_are_bounded) {
    // A zigzag of 20,000 points across the image cannot be painted in one go: left out.
    std::vector<GspsPoint> zigzag;
    for (int i = 0; i < 20000; ++i) zigzag.push_back({float(i % 64), float(i % 2 ? 60 : 4)});
    EXPECT_TRUE(annot::gsps_draw_records(shape(GspsShapeKind::Polyline, zigzag), kImage, kCell).empty());
    // The same number of points far outside costs nothing to paint.
    for (auto& p : zigzag) p.y += 1e6f;
    EXPECT_TRUE(annot::gsps_draw_records(shape(GspsShapeKind::Polyline, zigzag), kImage, kCell).empty());

    // A text is cut to its first kMaxTextBytes, between characters.
    std::string long_text = "x";
    for (int i = 0; i < 5000; ++i) long_text += "é";
    const auto text = annot::gsps_draw_records(shape(GspsShapeKind::Text, {{10, 10}}, long_text), kImage, kCell);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text.size(), annot::kMaxTextBytes - 1);
    EXPECT_EQ(text[0].text, long_text.substr(0, annot::kMaxTextBytes - 1));
    EXPECT_EQ(text[0].points, (std::vector<ScreenPoint>{{140, 140}}));
}

}  // namespace
