// Measurements and presentation-state graphics on screen: the mapping between screen and
// image and the draft's life; then the mouse over a cell placing, showing and clearing
// measurements, their labels, and the graphics of a presentation state.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>

#include "app/startup.hpp"
#include "app/viewing/viewport.hpp"
#include "mouse_over_cell.hpp"
#include "platform/headless.hpp"
#include "support/frames.hpp"
#include "support/toolkit_probe.hpp"
#include "viewing/measure.hpp"
#include "viewing/pan_zoom.hpp"

namespace {

using viewing::ScreenRect;
using annot::ScreenPoint;
using cell_input::input;
using cell_input::MouseOverCell;
using fixture::grey_frame;
using Lines = std::vector<std::string>;

//-----------------------------------------------------------------------------
// Screen and image
//-----------------------------------------------------------------------------

TEST(measure, screen_and_image_points_map_through_the_rectangle_and_the_mirror) {
    const ScreenRect image{100, 50, 300, 150};  // 20 × 10 pixels drawn 200 × 100
    const struct {
        float x, y;
        bool mirror;
        ImagePoint expected;
    } cases[] = {
        {100, 50, false, {0, 0}},   {100, 50, true, {20, 0}},    {300, 150, false, {20, 10}},
        {300, 150, true, {0, 10}},  {150, 75, false, {5, 2.5f}}, {150, 75, true, {15, 2.5f}},
        {90, 40, false, {-1, -1}},  {90, 40, true, {21, -1}},  // outside: not clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.mirror ? " mirrored" : ""));
        const ImagePoint p = annot::screen_to_image(image, c.mirror, 20, 10, c.x, c.y);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
        const ScreenPoint back = annot::image_to_screen(image, c.mirror, 20, 10, p);
        EXPECT_FLOAT_EQ(back.x, c.x);
        EXPECT_FLOAT_EQ(back.y, c.y);
    }
    // An empty rectangle divides by a floor instead of zero.
    const ImagePoint far = annot::screen_to_image(ScreenRect{100, 50, 100, 50}, false, 20, 10, 101, 50);
    EXPECT_TRUE(std::isfinite(far.x));
}

//-----------------------------------------------------------------------------
// The draft's life
//-----------------------------------------------------------------------------

TEST(measure, drafts_are_started_extended_finished_or_dropped_per_frame) {
    const FrameId a{make_shared_path("/virtual/a"), 0};
    const FrameId a_again{make_shared_path("/virtual/a"), 0};  // another shared object, same path
    const FrameId b{make_shared_path("/virtual/a"), 1};
    const auto frame = grey_frame(16, 16);
    using T = ViewportTool;
    struct Step {
        T tool;
        const FrameId* shown;
        char action;  // 's' drag start, 'd' drag, 'e' drag stop, 'c' click, '-' angle completion only
        ImagePoint at;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        size_t on_a, on_b;
        size_t draft_points;  // 0: no draft
        Lines text_on_a;
    } cases[] = {
        {"a distance follows the drag",
         {{T::Distance, &a, 's', {1, 1}}, {T::Distance, &a, 'd', {3, 1}}, {T::Distance, &a, 'd', {5, 1}},
          {T::Distance, &a_again, 'e', {5, 1}}},
         1, 0, 0, {"4.0 px"}},
        {"1.5 pixels is a slip",
         {{T::Distance, &a, 's', {1, 1}}, {T::Distance, &a, 'd', {2.5f, 1}}, {T::Distance, &a, 'e', {2.5f, 1}}},
         0, 0, 0, {}},
        {"2 pixels is a measurement",
         {{T::Distance, &a, 's', {1, 1}}, {T::Distance, &a, 'd', {3, 1}}, {T::Distance, &a, 'e', {3, 1}}},
         1, 0, 0, {"2.0 px"}},
        {"the release ends the drag where it happens",
         {{T::Distance, &a, 's', {1, 1}}, {T::Distance, &a, 'd', {3, 1}}, {T::Distance, &a, 'e', {7, 1}}},
         1, 0, 0, {"6.0 px"}},
        {"a drag stopped on another frame is dropped",
         {{T::RectangleRoi, &a, 's', {1, 1}}, {T::RectangleRoi, &a, 'd', {9, 9}}, {T::RectangleRoi, &b, 'e', {}}},
         0, 0, 0, {}},
        {"window/level drags make nothing", {{T::WindowLevel, &a, 's', {1, 1}}, {T::WindowLevel, &a, 'd', {9, 9}}, {T::WindowLevel, &a, 'e', {}}},
         0, 0, 0, {}},
        {"three clicks make an angle",
         {{T::Angle, &a, 'c', {5, 0}}, {T::Angle, &a, 'c', {0, 0}}, {T::Angle, &a, 'c', {0, 5}}, {T::Angle, &a, '-', {}}},
         1, 0, 0, {"90.0°"}},
        {"an angle waits while another frame is shown",
         {{T::Angle, &a, 'c', {5, 0}}, {T::Angle, &a, 'c', {0, 0}}, {T::Angle, &b, '-', {}}, {T::Angle, &a, '-', {}},
          {T::Angle, &a_again, 'c', {0, 5}}, {T::Angle, &a, '-', {}}},
         1, 0, 0, {"90.0°"}},
        {"a click on another frame starts anew",
         {{T::Angle, &a, 'c', {5, 0}}, {T::Angle, &a, 'c', {0, 0}}, {T::Angle, &b, 'c', {3, 3}}},
         0, 0, 1, {}},
        {"a pan tool leaves the angle draft alone",
         {{T::Angle, &a, 'c', {5, 0}}, {T::Pan, &a, 'c', {0, 0}}, {T::Pan, &a, 's', {0, 0}}, {T::Pan, &a, 'e', {}}},
         0, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HeadlessShell shell;
        auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->media.decode);
        for (const Step& step : c.steps) {
            app->tool = step.tool;
            annot::MeasureInput in;
            in.pointer = step.at;
            in.drag_started = step.action == 's';
            in.dragging = step.action == 'd';
            in.drag_stopped = step.action == 'e';
            in.clicked = step.action == 'c';
            if (step.action != '-') annot::measurement_input(*app, *step.shown, *frame, in);
            annot::complete_angle(*app, *step.shown, *frame);
        }
        EXPECT_EQ(app->media.measurements[a].size(), c.on_a);
        EXPECT_EQ(app->media.measurements[b].size(), c.on_b);
        EXPECT_EQ(app->measurement_draft ? app->measurement_draft->points.size() : 0, c.draft_points);
        if (!c.text_on_a.empty() && !app->media.measurements[a].empty()) {
            EXPECT_EQ(app->media.measurements[a][0].lines, c.text_on_a);
        }
    }
}

//-----------------------------------------------------------------------------
// The mouse over a cell, in the headless shell
//-----------------------------------------------------------------------------

constexpr ImU32 kMeasurementColour = IM_COL32(255, 224, 70, 255);
constexpr ImU32 kGspsColour = IM_COL32(90, 220, 235, 255);

using toolkit_probe::vertices_in;

size_t count_inside(const std::vector<ImVec2>& points, const ScreenRect& r) {
    return size_t(std::count_if(points.begin(), points.end(), [&](ImVec2 p) {
        return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
    }));
}

TEST_F(MouseOverCell, a_distance_is_kept_per_frame_and_shown_in_every_cell_of_that_frame_mirrored_too) {
    auto spaced = grey_frame(64, 64);
    spaced->spacing = PixelSpacing{0.5, 0.5};
    show(3, spaced, 1, 2);
    app->tool = ViewportTool::Distance;
    drag(0, on_image(0, {10, 20}), on_image(0, {25, 20}));

    ASSERT_EQ(app->media.measurements.size(), 1u);
    const auto& [frame_key, list] = *app->media.measurements.begin();
    EXPECT_EQ(frame_key.frame, 0u);
    EXPECT_EQ(*frame_key.file, "/virtual/I-0");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].lines, (Lines{"7.5 mm"}));
    EXPECT_NEAR(list[0].points[0].x, 10, 0.2);  // the toolkit puts the pointer on whole pixels
    EXPECT_NEAR(list[0].points[1].x, 25, 0.2);

    // Both cells show image 0: the measurement appears in each; mirrored in the second,
    // where it lies right of the image centre, as it lies left of it in the first.
    app::cell(*app, 1).mirror = true;
    shell.frame(*app);
    const auto painted = vertices_in(kMeasurementColour);
    EXPECT_GT(count_inside(painted, cell_rect(0)), 0u);
    const ScreenRect second = image_rect(1);
    EXPECT_GT(count_inside(painted, {second.centre_x() + 1, second.top, second.right, second.bottom}), 0u);
    EXPECT_EQ(count_inside(painted, {second.left, second.top, second.centre_x() - 1, second.bottom}), 0u);

    // Another image has none; coming back shows it again.
    wheel({cell_rect(0).centre_x(), cell_rect(0).centre_y()}, -1);
    app::cell(*app, 1).image_index = 1;
    shell.frame(*app);
    shell.frame(*app);
    EXPECT_TRUE(vertices_in(kMeasurementColour).empty());
    wheel({cell_rect(0).centre_x(), cell_rect(0).centre_y()}, 1);
    shell.frame(*app);
    EXPECT_GT(count_inside(vertices_in(kMeasurementColour), cell_rect(0)), 0u);
}

// A 4 × 4 grid: an ellipse at the right edge of its image, a distance below it whose label
// lies where the ellipse's would go, and a rectangle at the bottom of the cell: every
// label is painted whole, inside the cell, and no label covers another.
TEST_F(MouseOverCell, labels_stay_whole_inside_their_cell_and_apart) {
    show(1, grey_frame(64, 64), 4, 4);
    for (uint64_t i = 1; i < 16; ++i) app::assign_series(app::cell(*app, i), std::nullopt);  // the first cell alone
    const FrameId key{app::active_cell(*app).shown_frame->job.id.file, 0};
    const Lines ellipse{"~123.45 cm²", "mean 1234.5 HU  SD 123.4", "min -1024  max 3071"};
    const Lines distance{"~85.3 mm"};
    const Lines rectangle{"~12.34 cm²", "mean 40.1 HU  SD 3.2", "min 12  max 80"};
    app->media.measurements[key] = {
        Measurement{ViewportTool::EllipseRoi, {{40, 10}, {63, 30}}, ellipse},
        Measurement{ViewportTool::Distance, {{40, 38}, {63, 28}}, distance},
        Measurement{ViewportTool::RectangleRoi, {{20, 50}, {44, 63}}, rectangle},
    };
    shell.frame(*app);
    // What each label shows of itself: a glyph cut by the cell's edge is not painted at all.
    const std::vector<ScreenRect> glyphs = toolkit_probe::glyphs_drawn(kMeasurementColour);
    size_t characters = 0;
    for (const Lines* lines : {&ellipse, &distance, &rectangle})
        for (const std::string& line : *lines)
            characters += size_t(std::count_if(line.begin(), line.end(),
                                               [](char c) { return c != ' ' && (c & 0xC0) != 0x80; }));
    EXPECT_EQ(glyphs.size(), characters) << "every character of every label is painted";
    const ScreenRect cell = cell_rect(0);
    for (const ScreenRect& g : glyphs)
        EXPECT_TRUE(g.left >= cell.left && g.right <= cell.right && g.top >= cell.top && g.bottom <= cell.bottom)
            << "a glyph at " << g.left << ", " << g.top << " outside the cell";
    // Boxes half a pixel in from their edges, that glyphs which merely touch do not count.
    const auto overlap = [](const ScreenRect& a, const ScreenRect& b) {
        return a.left + 0.5f < b.right - 0.5f && a.right - 0.5f > b.left + 0.5f && a.top + 0.5f < b.bottom - 0.5f &&
               a.bottom - 0.5f > b.top + 0.5f;
    };
    size_t covered = 0;
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (size_t j = i + 1; j < glyphs.size(); ++j) covered += overlap(glyphs[i], glyphs[j]);
    EXPECT_EQ(covered, 0u) << "glyphs of one label over those of another";
}

// A slow frame gathers the last move and the release: the distance still ends where the
// button went up.
TEST_F(MouseOverCell, a_move_that_arrives_with_the_release_ends_the_distance) {
    show(1, grey_frame(64, 64));
    app->tool = ViewportTool::Distance;
    const ScreenPoint from = on_image(0, {10, 20}), middle = on_image(0, {20, 20}), to = on_image(0, {30, 20});
    shell.frame(*app, input({platform::pointer_button(0, true, from.x, from.y)}));
    shell.frame(*app, input({platform::pointer_moved(middle.x, middle.y)}));
    shell.frame(*app, input({platform::pointer_moved(to.x, to.y), platform::pointer_button(0, false, to.x, to.y)}));
    shell.frame(*app);
    ASSERT_EQ(app->media.measurements.size(), 1u);
    const auto& list = app->media.measurements.begin()->second;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NEAR(list[0].points[1].x, 30, 0.2) << "not 20, where the last frame with the button held saw it";
    ASSERT_EQ(list[0].lines.size(), 1u);
    EXPECT_NEAR(std::stod(list[0].lines[0]), 20, 0.2) << list[0].lines[0];
    EXPECT_FALSE(app->measurement_draft);
}

TEST_F(MouseOverCell, an_angle_draft_follows_the_pointer_and_escape_or_delete_clear) {
    show(2, grey_frame(64, 64));
    app->tool = ViewportTool::Angle;
    click(on_image(0, {30, 10}));
    ASSERT_TRUE(app->measurement_draft);
    EXPECT_EQ(app->measurement_draft->points.size(), 1u);
    const ScreenPoint pointer = on_image(0, {50, 50});
    shell.frame(*app, input({platform::pointer_moved(pointer.x, pointer.y)}));
    const auto painted = vertices_in(kMeasurementColour);
    EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), [&](ImVec2 v) {
        return std::abs(v.x - pointer.x) < 4 && std::abs(v.y - pointer.y) < 4;
    })) << "a segment runs to the pointer";

    shell.frame(*app, input({platform::key_press(platform::Key::Escape)}));
    EXPECT_FALSE(app->measurement_draft);

    click(on_image(0, {30, 10}));
    click(on_image(0, {10, 10}));
    click(on_image(0, {10, 40}));
    shell.frame(*app);
    ASSERT_EQ(app->media.measurements.size(), 1u);
    EXPECT_EQ(app->media.measurements.begin()->second.at(0).lines, (Lines{"90.0°"}));
    shell.frame(*app, input({platform::key_press(platform::Key::Delete)}));
    EXPECT_TRUE(app->media.measurements.empty());
}

TEST_F(MouseOverCell, presentation_graphics_of_the_shown_image_are_drawn_unless_switched_off) {
    show(2, grey_frame(64, 64));
    auto graphics = std::make_shared<std::vector<GspsGraphic>>(std::vector<GspsGraphic>{
        {{{0.5f, 0.5f}}, {GspsShapeKind::Point, ""}, true},
        {{{4, 4}, {20, 4}, {20, 30}}, {GspsShapeKind::Polyline, ""}, false},
        {{{32, 32}, {32, 32}}, {GspsShapeKind::Circle, ""}, false},
        {{{10, 50}, {50, 50}, {30, 40}, {30, 60}}, {GspsShapeKind::Ellipse, ""}, false},
        {{{5, 60}}, {GspsShapeKind::Text, "R"}, false},
    });
    app->media.model.patients.front().gsps_graphics["I-1"].push_back(graphics);
    shell.frame(*app);
    EXPECT_TRUE(vertices_in(kGspsColour).empty()) << "image 0 has none";

    app::active_cell(*app).image_index = 1;
    shell.frame(*app);
    shell.frame(*app);
    const auto painted = vertices_in(kGspsColour);
    EXPECT_GT(count_inside(painted, cell_rect(0)), 0u);
    const ScreenPoint centre = on_image(0, {32, 32});
    EXPECT_TRUE(std::any_of(painted.begin(), painted.end(), [&](ImVec2 v) {
        return std::abs(v.x - centre.x) < 4 && std::abs(v.y - centre.y) < 4;
    })) << "the display-unit point marks the image centre";

    app->show_gsps = false;
    shell.frame(*app);
    EXPECT_TRUE(vertices_in(kGspsColour).empty());
}

// One draw list holds at most 65,536 vertices and overrunning it aborts: a file with a
// great many graphics or key images must leave room for the rest of the frame.
TEST_F(MouseOverCell, many_graphics_or_key_images_stay_within_the_draw_list) {
    show(20000, grey_frame(64, 64));
    std::vector<GspsGraphic> points;
    for (int i = 0; i < 30000; ++i) points.push_back({{{float(i % 64), float(i / 64 % 64)}}, {GspsShapeKind::Point, ""}, false});
    app->media.model.patients.front().gsps_graphics["I-0"].push_back(
        std::make_shared<std::vector<GspsGraphic>>(std::move(points)));
    shell.frame(*app);
    const size_t graphics = vertices_in(kGspsColour).size();
    EXPECT_GT(graphics, 1000u);
    EXPECT_LE(graphics, 40000u);
    EXPECT_FALSE(vertices_in(IM_COL32(215, 215, 215, 255)).empty()) << "the corner texts still fit";

    // Every image a key image: one tick per pixel row of the position bar at most.
    for (const InstanceRecord& instance : app->media.model.patients[0].studies[0].series[0].instances)
        app->media.model.patients.front().key_images.insert(instance.sop_instance_uid);
    shell.frame(*app);
    const size_t ticks = vertices_in(IM_COL32(255, 210, 70, 255)).size();  // with the mark's glyphs
    EXPECT_GT(ticks, 100u);
    EXPECT_LE(ticks, 4 * size_t(cell_rect(0).height() + 1) + 200);
}

}  // namespace
