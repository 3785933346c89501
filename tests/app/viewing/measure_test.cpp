// Measurements, presentation-state graphics and key images on screen: the mapping between
// screen and image, the key positions of a cell, the draft's life; then the mouse over a
// cell, frame by frame in the headless shell over a catalogue and a frame cache filled in
// memory.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/key_images.hpp"
#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "app/viewing/viewport.hpp"
#include "app/viewing/viewport_grid.hpp"
#include "platform/headless.hpp"
#include "support/frames.hpp"
#include "support/painted.hpp"
#include "support/records.hpp"
#include "viewing/measure.hpp"
#include "viewing/pan_zoom.hpp"

namespace {

using app::ScreenRect;
using annot::ScreenPoint;
using fixture::grey_frame;
using fixture::rgb_frame;
using Lines = std::vector<std::string>;

//-----------------------------------------------------------------------------
// Catalogue in memory
//-----------------------------------------------------------------------------

SeriesRecord image_series(const std::string& key, size_t images) {
    SeriesRecord s;
    s.series_key = key;
    s.modality = "CT";
    s.needs_ordering = false;
    for (size_t i = 0; i < images; ++i) {
        InstanceRecord r;
        r.file = make_shared_path("/virtual/" + key + "-" + std::to_string(i));
        r.frames = 1;
        r.rows = r.columns = 64;
        r.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
        r.sop_instance_uid = key + "-" + std::to_string(i);
        s.instances.push_back(std::move(r));
        s.frames.push_back({i, 0});
    }
    return s;
}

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
// Key images
//-----------------------------------------------------------------------------

TEST(measure, key_positions_count_from_the_frame_range_start) {
    const SeriesRecord series = image_series("K", 30);
    const std::unordered_set<std::string> keys{"K-23", "K-27", "elsewhere"};
    EXPECT_EQ(app::key_image_positions(series, keys, 20, 10), (std::vector<uint64_t>{3, 7}));
    EXPECT_EQ(app::key_image_positions(series, keys, std::nullopt, 30), (std::vector<uint64_t>{23, 27}));
    EXPECT_EQ(app::key_image_positions(series, {}, std::nullopt, 30), (std::vector<uint64_t>{}));
    EXPECT_FALSE(extra::is_key_image(series, 20, keys, 10)) << "position 10 lies beyond the series";
    EXPECT_FALSE(extra::is_key_image(series, UINT64_MAX, keys, 2)) << "no wrap past the end";

    app::NextKeyImagePosition cursor = app::next_key_image_position(series, 20, keys, 4, 10);
    EXPECT_EQ(cursor.step(), std::optional<uint64_t>(7));
    EXPECT_EQ(cursor.next, 8u);
    EXPECT_EQ(cursor.step(), std::nullopt);
    EXPECT_EQ(cursor.next, 10u);
}

TEST(measure, next_key_image_moves_forward_then_wraps_and_never_picks_the_current_one) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    loader::shutdown_pool(app->decode);
    PatientRecord patient = fixture::patient_record("P", "Doe");
    patient.studies.push_back(StudyRecord{"S", "", "", "", "", {image_series("K", 10)}});
    app->model.patients.push_back(std::move(patient));
    app::active_cell(*app).assigned_series = SeriesKey{{{"P", "Doe"}, "S"}, "K"};
    const struct {
        std::unordered_set<std::string> keys;
        uint64_t from, to;
        int8_t direction;
    } cases[] = {
        {{"K-3", "K-7"}, 5, 7, 1},
        {{"K-3", "K-7"}, 7, 3, -1},
        {{"K-3", "K-7"}, 0, 3, 1},
        {{"K-7"}, 7, 7, 0},  // the only key image is the current one
        {{}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        app->model.patients.front().key_images = c.keys;
        app::active_cell(*app).image_index = c.from;
        app::active_cell(*app).last_direction = 0;
        app::goto_next_key_image(*app);
        EXPECT_EQ(app::active_cell(*app).image_index, c.to);
        EXPECT_EQ(app::active_cell(*app).last_direction, c.direction);
    }
}

//-----------------------------------------------------------------------------
// The draft's life
//-----------------------------------------------------------------------------

TEST(measure, drafts_are_started_extended_finished_or_dropped_per_frame) {
    const FrameKey a{make_shared_path("/virtual/a"), 0};
    const FrameKey a_again{make_shared_path("/virtual/a"), 0};  // another shared object, same path
    const FrameKey b{make_shared_path("/virtual/a"), 1};
    const auto frame = grey_frame(16, 16);
    using T = ViewportTool;
    struct Step {
        T tool;
        const FrameKey* shown;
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
        loader::shutdown_pool(app->decode);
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
        EXPECT_EQ(app->measurements[a].size(), c.on_a);
        EXPECT_EQ(app->measurements[b].size(), c.on_b);
        EXPECT_EQ(app->measurement_draft ? app->measurement_draft->points.size() : 0, c.draft_points);
        if (!c.text_on_a.empty() && !app->measurements[a].empty()) {
            EXPECT_EQ(app->measurements[a][0].lines, c.text_on_a);
        }
    }
}

//-----------------------------------------------------------------------------
// The mouse over a cell, in the headless shell
//-----------------------------------------------------------------------------

constexpr ImU32 kMeasurementColour = IM_COL32(255, 224, 70, 255);
constexpr ImU32 kGspsColour = IM_COL32(90, 220, 235, 255);

using fixture::vertices_in;

size_t count_inside(const std::vector<ImVec2>& points, const ScreenRect& r) {
    return size_t(std::count_if(points.begin(), points.end(), [&](ImVec2 p) {
        return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
    }));
}

platform::FrameInput input(std::vector<platform::InputEvent> events) {
    platform::FrameInput in;
    in.events = std::move(events);
    return in;
}

class MouseOverCell : public ::testing::Test {
protected:
    void SetUp() override {
        app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
        loader::shutdown_pool(app->decode);
    }

    // A study of one series of `images` images, every one decoded as `frame`; the grid
    // rows × cols, each cell showing the series from image 0.
    SeriesKey show(size_t images, const std::shared_ptr<decode::DecodedFrame>& frame, uint64_t rows = 1,
                   uint64_t cols = 1) {
        const SeriesRecord series = image_series("I", images);
        for (const InstanceRecord& instance : series.instances)
            app->cache.entries[DecodeJob{instance.file, 0, false}] = FrameCacheEntry{frame, 256, 0};
        PatientRecord patient = fixture::patient_record("P", "Doe");
        patient.studies.push_back(StudyRecord{"S", "", "", "", "", {series}});
        app->model.patients.push_back(std::move(patient));
        app::set_grid(*app, rows, cols);
        app->shown_study = StudyKey{{"P", "Doe"}, "S"};
        const SeriesKey key{*app->shown_study, "I"};
        for (uint64_t i = 0; i < rows * cols; ++i) app::cell(*app, i).assigned_series = key;
        this->frame = frame;
        shell.frame(*app);
        shell.frame(*app);
        return key;
    }

    ScreenRect cell_rect(uint64_t i) const {
        const ImGuiWindow* w = ImGui::FindWindowByName("##central");
        return app::cell_rects({w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}, app->grid_rows, app->grid_cols,
                               app->show_patient_list)[i];
    }
    ScreenRect image_rect(uint64_t i) {
        const ViewportState& c = app::cell(*app, i);
        return viewing::image_rect(cell_rect(i), float(frame->columns), float(frame->rows), c.zoom, c.pan);
    }
    ScreenPoint on_image(uint64_t i, ImagePoint p) {
        return annot::image_to_screen(image_rect(i), app::cell(*app, i).mirror, float(frame->columns),
                                      float(frame->rows), p);
    }

    void drag(int button, ScreenPoint from, ScreenPoint to, platform::Modifiers held = {}) {
        platform::FrameInput press = input({platform::pointer_button(button, true, from.x, from.y)});
        press.held = held;
        shell.frame(*app, press);
        shell.frame(*app, input({platform::pointer_moved(to.x, to.y)}));
        shell.frame(*app, input({platform::pointer_button(button, false, to.x, to.y)}));
        shell.frame(*app);
    }
    void click(ScreenPoint at) {
        shell.frame(*app, input({platform::pointer_button(0, true, at.x, at.y)}));
        shell.frame(*app, input({platform::pointer_button(0, false, at.x, at.y)}));
    }
    void wheel(ScreenPoint at, float dy, platform::Modifiers modifiers = {}) {
        shell.frame(*app, input({platform::pointer_moved(at.x, at.y), platform::wheel(0, dy, modifiers)}));
    }

    platform::HeadlessShell shell;
    std::unique_ptr<ViewerApp> app;
    std::shared_ptr<decode::DecodedFrame> frame;
};

TEST_F(MouseOverCell, window_level_drag_moves_centre_and_width_by_the_sample_range_step) {
    show(1, grey_frame(64, 64, -1024));  // samples −1024 … 3071: 4.095 per pixel
    ASSERT_EQ(app::active_cell(*app).window, std::optional(std::pair(1023.5, 4095.0)));
    const ScreenRect r = cell_rect(0);
    drag(0, {r.centre_x(), r.centre_y()}, {r.centre_x() + 10, r.centre_y() + 20});
    ASSERT_TRUE(app::active_cell(*app).window);
    EXPECT_NEAR(app::active_cell(*app).window->first, 1023.5 + 20 * 4.095, 1e-9);
    EXPECT_NEAR(app::active_cell(*app).window->second, 4095.0 + 2 * 10 * 4.095, 1e-9);
    EXPECT_FALSE(app::active_cell(*app).wl_dragging) << "cleared once no button is held";

    // Without a window and a sample range there is nothing to start from; colour has no window.
    auto flat = grey_frame(64, 64);
    flat->sample_range.reset();
    app->model = StudyModel{};
    app->cache.entries.clear();
    for (const auto& frame : {flat, rgb_frame(64, 64)}) {
        show(1, frame);
        ASSERT_FALSE(app::active_cell(*app).window);
        drag(0, {r.centre_x(), r.centre_y()}, {r.centre_x() + 10, r.centre_y() + 20});
        EXPECT_FALSE(app::active_cell(*app).window);
        app->model = StudyModel{};
        app->cache.entries.clear();
    }
}

TEST_F(MouseOverCell, wheel_steps_images_and_ctrl_wheel_zooms_about_the_pointer) {
    show(5, grey_frame(64, 64));
    const ScreenRect r = cell_rect(0);
    // Whole pixels: the toolkit floors the pointer position.
    const ScreenPoint inside{std::floor(r.centre_x() + 50), std::floor(r.centre_y() - 30)};
    wheel(inside, -1);
    EXPECT_EQ(app::active_cell(*app).image_index, 1u);
    EXPECT_EQ(app::active_cell(*app).last_direction, 1);
    wheel(inside, -0.5f);
    wheel(inside, -0.5f);
    EXPECT_EQ(app::active_cell(*app).image_index, 2u) << "two half lines make one step";
    wheel(inside, 3);
    EXPECT_EQ(app::active_cell(*app).image_index, 0u);
    EXPECT_EQ(app::active_cell(*app).last_direction, -1);
    EXPECT_FLOAT_EQ(app::active_cell(*app).wheel_accumulator, 0.0f)
        << "turning past the first image still uses up the lines";

    const ImagePoint under = annot::screen_to_image(image_rect(0), false, 64, 64, inside.x, inside.y);
    wheel(inside, 2, {.ctrl = true});
    EXPECT_EQ(app::active_cell(*app).image_index, 0u) << "no stepping with Ctrl held";
    EXPECT_NEAR(app::active_cell(*app).zoom, std::exp(0.4f), 1e-5);
    const ImagePoint after = annot::screen_to_image(image_rect(0), false, 64, 64, inside.x, inside.y);
    EXPECT_NEAR(after.x, under.x, 1e-3);
    EXPECT_NEAR(after.y, under.y, 1e-3);
}

TEST_F(MouseOverCell, zoom_and_pan_drags_and_a_double_click_resets_them) {
    show(1, grey_frame(64, 64));
    const ScreenRect r = cell_rect(0);
    const ScreenPoint centre{r.centre_x(), r.centre_y()};

    app->tool = ViewportTool::Zoom;
    drag(0, centre, {centre.x, centre.y - 100});
    EXPECT_NEAR(app::active_cell(*app).zoom, std::exp(1.0f), 1e-4) << "100 pixels up multiply by e";
    for (int i = 0; i < 3; ++i) drag(0, centre, {centre.x, centre.y - 200});
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 64.0f);

    app->tool = ViewportTool::Pan;
    app::active_cell(*app).zoom = 1;
    app::active_cell(*app).pan = {0, 0};
    drag(0, centre, {centre.x + 15, centre.y - 7});
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{15, -7}));

    app->tool = ViewportTool::Distance;
    drag(1, centre, {centre.x + 5, centre.y + 5});
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{20, -2})) << "the right button pans whatever the tool";
    EXPECT_TRUE(app->measurements.empty());
    EXPECT_FALSE(app->measurement_draft);

    app::active_cell(*app).zoom = 3;
    platform::FrameInput pause;
    pause.delta_seconds = 1;  // the presses above are no part of the double click
    shell.frame(*app, pause);
    shell.frame(*app, input({platform::pointer_button(0, true, centre.x, centre.y)}));
    shell.frame(*app, input({platform::pointer_button(0, false, centre.x, centre.y)}));
    shell.frame(*app, input({platform::pointer_button(0, true, centre.x, centre.y)}));
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 3.0f) << "the reset waits for the release";
    shell.frame(*app, input({platform::pointer_button(0, false, centre.x, centre.y)}));
    EXPECT_FLOAT_EQ(app::active_cell(*app).zoom, 1.0f);
    EXPECT_EQ(app::active_cell(*app).pan, (std::array<float, 2>{0, 0}));
}

TEST_F(MouseOverCell, a_distance_is_kept_per_frame_and_shown_in_every_cell_of_that_frame_mirrored_too) {
    auto spaced = grey_frame(64, 64);
    spaced->spacing = std::pair(0.5, 0.5);
    show(3, spaced, 1, 2);
    app->tool = ViewportTool::Distance;
    drag(0, on_image(0, {10, 20}), on_image(0, {25, 20}));

    ASSERT_EQ(app->measurements.size(), 1u);
    const auto& [frame_key, list] = *app->measurements.begin();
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

// The glyphs the last frame painted in a colour, each the box of its quad: what a text
// shows of itself (a glyph cut by the cell's edge is not painted at all).
std::vector<ImRect> glyphs_in(ImU32 colour) {
    std::vector<ImRect> glyphs;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            if (v[i].col != colour || (v[i].uv.x == white.x && v[i].uv.y == white.y)) continue;
            ImRect quad(v[i].pos, v[i].pos);
            for (int k = 1; k < 4; ++k) quad.Add(v[i + k].pos);
            glyphs.push_back(quad);
            i += 3;
        }
    }
    return glyphs;
}

// A 4 × 4 grid: an ellipse at the right edge of its image, a distance below it whose label
// lies where the ellipse's would go, and a rectangle at the bottom of the cell: every
// label is painted whole, inside the cell, and no label covers another.
TEST_F(MouseOverCell, labels_stay_whole_inside_their_cell_and_apart) {
    show(1, grey_frame(64, 64), 4, 4);
    for (uint64_t i = 1; i < 16; ++i) app::assign_series(app::cell(*app, i), std::nullopt);  // the first cell alone
    const FrameKey key{app::active_cell(*app).shown_frame->job.file, 0};
    const Lines ellipse{"~123.45 cm²", "mean 1234.5 HU  SD 123.4", "min -1024  max 3071"};
    const Lines distance{"~85.3 mm"};
    const Lines rectangle{"~12.34 cm²", "mean 40.1 HU  SD 3.2", "min 12  max 80"};
    app->measurements[key] = {
        Measurement{ViewportTool::EllipseRoi, {{40, 10}, {63, 30}}, ellipse},
        Measurement{ViewportTool::Distance, {{40, 38}, {63, 28}}, distance},
        Measurement{ViewportTool::RectangleRoi, {{20, 50}, {44, 63}}, rectangle},
    };
    shell.frame(*app);
    const std::vector<ImRect> glyphs = glyphs_in(kMeasurementColour);
    size_t characters = 0;
    for (const Lines* lines : {&ellipse, &distance, &rectangle})
        for (const std::string& line : *lines)
            characters += size_t(std::count_if(line.begin(), line.end(),
                                               [](char c) { return c != ' ' && (c & 0xC0) != 0x80; }));
    EXPECT_EQ(glyphs.size(), characters) << "every character of every label is painted";
    const ScreenRect cell = cell_rect(0);
    for (const ImRect& g : glyphs)
        EXPECT_TRUE(g.Min.x >= cell.left && g.Max.x <= cell.right && g.Min.y >= cell.top && g.Max.y <= cell.bottom)
            << "a glyph at " << g.Min.x << ", " << g.Min.y << " outside the cell";
    size_t covered = 0;
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (size_t j = i + 1; j < glyphs.size(); ++j) {
            ImRect a = glyphs[i], b = glyphs[j];
            a.Expand(-0.5f), b.Expand(-0.5f);
            covered += a.Overlaps(b);
        }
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
    ASSERT_EQ(app->measurements.size(), 1u);
    const auto& list = app->measurements.begin()->second;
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
    ASSERT_EQ(app->measurements.size(), 1u);
    EXPECT_EQ(app->measurements.begin()->second.at(0).lines, (Lines{"90.0°"}));
    shell.frame(*app, input({platform::key_press(platform::Key::Delete)}));
    EXPECT_TRUE(app->measurements.empty());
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
    app->model.patients.front().gsps_graphics["I-1"].push_back(graphics);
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
    app->model.patients.front().gsps_graphics["I-0"].push_back(std::make_shared<std::vector<GspsGraphic>>(std::move(points)));
    shell.frame(*app);
    const size_t graphics = vertices_in(kGspsColour).size();
    EXPECT_GT(graphics, 1000u);
    EXPECT_LE(graphics, 40000u);
    EXPECT_FALSE(vertices_in(IM_COL32(215, 215, 215, 255)).empty()) << "the corner texts still fit";

    // Every image a key image: one tick per pixel row of the position bar at most.
    for (const InstanceRecord& instance : app->model.patients[0].studies[0].series[0].instances)
        app->model.patients.front().key_images.insert(instance.sop_instance_uid);
    shell.frame(*app);
    const size_t ticks = vertices_in(IM_COL32(255, 210, 70, 255)).size();  // with the mark's glyphs
    EXPECT_GT(ticks, 100u);
    EXPECT_LE(ticks, 4 * size_t(cell_rect(0).height() + 1) + 200);
}

}  // namespace
