// The MPR view: its geometry and interaction over volumes made in memory, then opening
// and leaving it over a scanned CT series in the headless shell.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/startup.hpp"
#include "app/volume/mpr_3d_pane.hpp"
#include "app/volume/mpr_view.hpp"
#include "app/volume/volume_views.hpp"
#include "platform/headless.hpp"
#include "support/catalogue_scan.hpp"
#include "support/fixtures.hpp"
#include "support/frames.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"
#include "viewing/cell_window.hpp"
#include "volume/mpr.hpp"

namespace {

using fixture::small_volume;

// ---------------------------------------------------------------------------------------
// The view: geometry and interaction
// ---------------------------------------------------------------------------------------

// An axial volume of columns × rows × slices with the given spacings, all voxels 0.
MprVolumePtr blank_volume(uint64_t nx, uint64_t ny, uint64_t nz, PixelSpacing pixel_spacing = {1, 1},
                          double slice_spacing = 1) {
    // The voxel count is multiplied in uint64_t before the cast, so volumes such as 512 × 512 × 28
    // are sized from the full product.
    auto v = std::make_shared<MprVolume>();
    v->nx = nx;
    v->ny = ny;
    v->nz = nz;
    v->pixel_spacing = pixel_spacing;
    v->slice_spacing = slice_spacing;
    v->voxels.assign(size_t(nx * ny * nz), 0);
    return v;
}

TEST(mpr_view, opens_at_the_middle_slices_with_a_window_over_the_middle_plane) {
    auto v = std::make_shared<MprVolume>(small_volume());
    const MprState state = mpr_ui::make_mpr_state(v, "CT — 2");
    // Each index is the middle of its axis, the count halved and rounded down.
    EXPECT_EQ(state.slices, (std::array<uint64_t, 3>{1, 1, 2}));
    // Axial plane at z = 2: values 195 … 207, so width 12 and centre 201.
    ASSERT_TRUE(state.window);
    EXPECT_DOUBLE_EQ(state.window->centre, 201);
    EXPECT_DOUBLE_EQ(state.window->width, 12);
    EXPECT_FLOAT_EQ(state.lut_lo, -5);
    EXPECT_FLOAT_EQ(state.lut_hi, 307);
    EXPECT_EQ(state.preset, VolumePreset::ColourRamp);

    // View 0 steps slices[2]; with 101 slices it opens at 101 / 2 = 50.
    const MprState odd = mpr_ui::make_mpr_state(blank_volume(4, 4, 101), "");
    EXPECT_EQ(mpr_ui::shown_slice(odd, 0), 50u);
    EXPECT_EQ(odd.window, (Window{0.5, 1})) << "a flat plane gets width 1";

    auto with_window = std::make_shared<MprVolume>(small_volume());
    // A volume that carries its own window and the HU rescale type keeps that window and gets the
    // Bone preset instead of ColourRamp.
    with_window->window = Window{40, 400};
    with_window->rescale_type = "HU";
    const MprState own = mpr_ui::make_mpr_state(with_window, "");
    EXPECT_EQ(own.window, (Window{40, 400}));
    EXPECT_EQ(own.preset, VolumePreset::Bone);
}

TEST(mpr_view, wheel_steps_whole_slices_and_keeps_the_remainder) {
    MprState state = mpr_ui::make_mpr_state(blank_volume(4, 4, 10), "");
    ASSERT_EQ(state.slices[2], 5u);
    // The two plain wheel events add to 2.5; the Ctrl one zooms and is not counted as slices.
    const std::vector<platform::InputEvent> events{platform::wheel(0, 1.5f), platform::wheel(0, 1.0f),
                                                   platform::wheel(0, 3.0f, platform::Modifiers{.ctrl = true})};
    // 2.5 steps two whole slices, 5 → 3, and keeps 0.5 in the view's wheel accumulator for the
    // next step.
    mpr_ui::wheel_step(state, 0, mpr_ui::wheel_slices(events));
    EXPECT_EQ(state.slices[2], 3u) << "away from the user shows lower slices";
    EXPECT_FLOAT_EQ(state.views[0].wheel_accum, 0.5f);
    EXPECT_GT(mpr_ui::zoom_factor(events), 1.0f) << "Ctrl + wheel zooms instead";
    // Steps past either end are held at the ends: 20 stops at slice 0 and −40 at slice 9, the last
    // of 10.
    mpr_ui::wheel_step(state, 0, 20);
    EXPECT_EQ(state.slices[2], 0u);
    mpr_ui::wheel_step(state, 0, -40);
    EXPECT_EQ(state.slices[2], 9u);
}

TEST(mpr_view, zoom_keeps_the_point_under_the_pointer) {
    // The pane's centre is (100, 50); panned by (10, −5), the picture's centre lies at
    // (110, 45), and the pointer at (150, 30) is 40 right of it and 15 above.
    const viewing::ScreenRect pane{0, 0, 200, 100};
    MprPlaneView view;
    view.pan = {10, -5};
    const std::array<float, 2> anchor{150, 30};
    // Twice as large, that point is 80 right of the centre and 30 above: the centre moves
    // to (70, 60), a pan of (−30, 10).
    mpr_ui::zoom_about(view, 2.0f, anchor, pane);
    EXPECT_FLOAT_EQ(view.zoom, 2.0f);
    EXPECT_FLOAT_EQ(view.pan[0], -30.0f);
    EXPECT_FLOAT_EQ(view.pan[1], 10.0f);
    // 1000 times is held at 64: the point lies 40 · 64 right of the centre and 15 · 64
    // above, so the centre moves to (150 − 2560, 30 + 960), a pan of (−2510, 940).
    mpr_ui::zoom_about(view, 1000.0f, anchor, pane);
    EXPECT_FLOAT_EQ(view.zoom, 64.0f);
    EXPECT_FLOAT_EQ(view.pan[0], -2510.0f);
    EXPECT_FLOAT_EQ(view.pan[1], 940.0f);
}

TEST(mpr_view, secondary_drag_changes_the_window_only_when_there_is_one) {
    const std::optional<Window> window = viewing::plane_dragged_window(Window{40, 400}, 10, -3);
    // The window changes by width / 300 per unit of drag, twice that for the width: 400 + 2 · 10 ·
    // 400/300 and 40 − 3 · 400/300.
    const double k = 400.0 / 300;
    EXPECT_DOUBLE_EQ(window->width, 400 + 20 * k);
    EXPECT_DOUBLE_EQ(window->centre, 40 - 3 * k);
    // 2 − 2 · 100 · 2/300 would be about 0.67; the width is held at 1.
    const std::optional<Window> narrow = viewing::plane_dragged_window(Window{0, 2}, -100, 0);
    EXPECT_DOUBLE_EQ(narrow->width, 1.0);
    // With no window to start from, the drag gives no window.
    EXPECT_FALSE(viewing::plane_dragged_window(std::nullopt, 10, 10));
}

// The coronal plane is 8 columns wide and 4 · slice spacing / pixel spacing high: 4 · 5/0.5 = 40,
// 4 · 0.1/2.0 = 0.2; a slice spacing of 0 leaves the 4 slices unstretched.
TEST(mpr_view, voxel_aspect_stretches_planes_to_their_physical_shape) {
    struct Case {
        double pixel_spacing, slice_spacing;
        float coronal_height;  // 4 slices
    };
    for (const Case c : {Case{0.5, 5.0, 40.0f}, Case{0.5, 6.0, 48.0f}, Case{0.45, 5.0, 4 * float(5.0 / 0.45)},
                         Case{0.5, 0.5, 4.0f}, Case{2.0, 0.1, 0.2f}, Case{0.5, 0.0, 4.0f}}) {
        auto v = blank_volume(8, 8, 4, {c.pixel_spacing, c.pixel_spacing}, c.slice_spacing);
        const auto planes = mpr::plane_definitions(*v);
        EXPECT_EQ(mpr_ui::display_size(*v, planes[1]), (std::pair{8.0f, c.coronal_height}))
            << c.pixel_spacing << " / " << c.slice_spacing;
    }
}

TEST(mpr_view, clicks_move_the_crosshair_inside_the_image_only) {
    // A 10 × 8 × 6 volume opens at slices {5, 4, 3}.
    MprState state = mpr_ui::make_mpr_state(blank_volume(10, 8, 6), "");
    const viewing::ScreenRect image{100, 50, 200, 130};  // 10 columns of 10, 8 rows of 10
    EXPECT_FALSE(mpr_ui::click_crosshair(state, 0, image, 99, 60)) << "black margin";
    EXPECT_EQ(state.slices, (std::array<uint64_t, 3>{5, 4, 3}));
    // The bottom-right corner x = 200 maps to column 9, not 10, and the top edge y = 50 to row 0.
    EXPECT_TRUE(mpr_ui::click_crosshair(state, 0, image, 200, 50));
    EXPECT_EQ(state.slices[0], 9u) << "the right edge is the last column";
    EXPECT_EQ(state.slices[1], 0u);
    // Coronal: slice 0 at the bottom, so the top row is the last slice.
    const viewing::ScreenRect coronal{0, 0, 100, 60};
    // On a 100 × 60 coronal image of 10 columns and 6 slices, x = 35 falls in column 3 and y = 1
    // in the top row, slice 5.
    EXPECT_TRUE(mpr_ui::click_crosshair(state, 1, coronal, 35, 1));
    EXPECT_EQ(state.slices[0], 3u);
    EXPECT_EQ(state.slices[2], 5u);
    // The lines cross at the middles of the chosen column and slice: 3.5 · 10 = 35 across and half
    // of the top row's 10 down.
    const auto [x, y] = mpr_ui::crosshair_lines(state, 1, coronal);
    EXPECT_FLOAT_EQ(x, 35);
    EXPECT_FLOAT_EQ(y, 5);
    EXPECT_EQ(mpr_ui::edge_letters(state, 0), (std::array<char, 4>{'L', 'R', 'P', 'A'}));
    EXPECT_EQ(mpr_ui::edge_letters(state, 1), (std::array<char, 4>{'L', 'R', 'I', 'S'}));
}

TEST(mpr_view, progress_and_panes) {
    // The wording changes to "Assembling" once all slices are done.
    EXPECT_EQ(mpr_ui::progress_text(3, 28, "CT — 2  Chest"), "Building volume… 3 / 28\nCT — 2  Chest");
    EXPECT_EQ(mpr_ui::progress_text(28, 28, "CT — 2  Chest"), "Assembling volume… 28 / 28\nCT — 2  Chest");
    // 7 / 28 gives 0.25; more done than total is held at 1, and a total of 0 gives 0 rather than
    // dividing by zero.
    EXPECT_FLOAT_EQ(mpr_ui::progress_fraction(7, 28), 0.25f);
    EXPECT_FLOAT_EQ(mpr_ui::progress_fraction(30, 28), 1.0f);
    EXPECT_FLOAT_EQ(mpr_ui::progress_fraction(0, 0), 0.0f);
    // A 102 × 102 area splits into four 50 × 50 panes with 2 between them: 10 to 60, then 62 to
    // 112.
    const auto panes = mpr_ui::split_panes(viewing::ScreenRect{10, 20, 112, 122});
    EXPECT_EQ(panes[0], (viewing::ScreenRect{10, 20, 60, 70}));
    EXPECT_EQ(panes[3], (viewing::ScreenRect{62, 72, 112, 122}));
}

// ---------------------------------------------------------------------------------------
// Opening and leaving, with the headless shell
// ---------------------------------------------------------------------------------------

// A 16 × 16 CT series of the given slice positions, with its study and series keys.
void write_ct_series(const std::filesystem::path& folder, std::vector<double> zs, std::string modality = "CT") {
    // Every file shares the same study and series keys and differs in its instance number i + 1
    // and position zs[i].
    for (size_t i = 0; i < zs.size(); ++i) {
        fixture::DicomBuilder b;
        b.grey_image(16, 16).set(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2").set(0x0008, 0x0060, modality);
        b.set(0x0008, 0x0018, fmt::format("1.2.3.9.{}", i)).set(0x0010, 0x0010, "Doe^Jane");
        b.set(0x0020, 0x000D, "1.2.3").set(0x0020, 0x000E, "1.2.3.1").set(0x0020, 0x0011, "2");
        b.set(0x0020, 0x0013, std::to_string(i + 1));
        b.set(0x0020, 0x0032, fmt::format("0\\0\\{}", zs[i])).set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
        b.set(0x0028, 0x0030, "0.7\\0.7").set(0x0028, 0x1052, "-1024").set(0x0028, 0x1053, "1");
        std::vector<uint8_t> bytes;
        for (int k = 0; k < 256; ++k) {
            // Slice i stores 1000 + 10·i + column, low byte first; z = 22.5 is i = 3, so its first
            // voxel is stored as 1030.
            const uint16_t v = uint16_t(1000 + 10 * i + k % 16);
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
        b.pixels(std::move(bytes), true);
        b.write(folder / fmt::format("ct{}.dcm", i));
    }
}

class MprScenario : public ::testing::Test {
protected:
    void open(const std::filesystem::path& folder) {
        unsetenv("BREVALT_AUTO_MPR");
        // 64ull << 20 is 64 MiB; the wait ends when the scan has finished and the active cell has
        // a series.
        app = app::new_viewer_app(shell.context(), {folder, 64ull << 20, false}, std::nullopt);
        ASSERT_TRUE(fixture::frames_until(shell, *app,
                                          [&] { return !app->media.scan && app::active_cell(*app).assigned_series; }))
            << "the scanned series is shown";
    }
    // Each frame advances time by 1/60 s.
    void frame(std::vector<platform::InputEvent> events = {}) { shell.frame(*app, {std::move(events), {}, 1.0f / 60}); }
    // Frames until the build has delivered.
    void run_build() {
        ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return !app->volume_build; })) << "the build did not finish";
    }

    platform::HeadlessShell shell;
    fixture::TempDir dir;
    std::unique_ptr<ViewerApp> app;
};

TEST_F(MprScenario, opens_on_a_ct_series_and_leaves_with_escape) {
    write_ct_series(dir.path(), {30, 27.5, 25, 22.5});
    open(dir.path());
    ASSERT_TRUE(mpr_ui::series_supports_mpr(*app));
    app->status = StatusMessage{"old text", true};
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(app->volume_build);
    // The total counts the series' four images.
    EXPECT_EQ(app->volume_build->total, 4u);
    // "CT — " is 5 code points but 7 bytes, since "—" takes 3 in UTF-8.
    EXPECT_EQ(app->volume_build->title.substr(0, 7), "CT — ");
    // Opening empties the status text but keeps its error flag.
    EXPECT_EQ(app->status->text, "");
    EXPECT_TRUE(app->status->error) << "the flag is left alone";
    run_build();
    ASSERT_TRUE(app->mpr) << (app->status ? app->status->text : "");
    const MprState& state = *app->mpr;
    EXPECT_EQ(state.volume->nz, 4u);
    // The four positions, 30 down to 22.5, are 2.5 apart.
    EXPECT_DOUBLE_EQ(state.volume->slice_spacing, 2.5);
    EXPECT_EQ(state.volume->value_at(0, 0, 0), -24.0f + 30) << "the lowest slice, z = 22.5, comes first";
    // The middles of 16, 16 and 4 voxels.
    EXPECT_EQ(state.slices, (std::array<uint64_t, 3>{8, 8, 2}));
    frame();
    for (const char* name : {"mpr0", "mpr1", "mpr2"}) {
        const platform::TextureRecord* texture = shell.texture(name);
        ASSERT_TRUE(texture) << name;
        EXPECT_FALSE(texture->freed);
    }
    EXPECT_EQ(shell.texture("mpr0")->texture.width, 16);
    // The textures hold one texel per voxel: mpr1 is 4 slices high, not stretched by the 2.5 / 0.7
    // spacing ratio.
    EXPECT_EQ(shell.texture("mpr1")->texture.height, 4);

    // A build running while the view is open shows only its progress.
    app->volume_build.emplace();
    app->volume_build->total = 10;
    shell.reset_repaint_requests();
    shell.clear_delayed_repaint();
    // The key stays empty only if no plane was drawn this frame.
    app->mpr->views[0].texture_key.reset();  // would rebuild its texture if the planes were drawn
    frame();
    EXPECT_FALSE(app->mpr->views[0].texture_key);
    // While the build shows its progress, a repaint is asked for 100 ms ahead.
    EXPECT_EQ(shell.earliest_delayed_repaint(), std::chrono::milliseconds(100));
    app->volume_build.reset();

    // Escape closes the view and frees its textures; the following frame checks nothing reopens
    // it.
    frame({platform::key_press(platform::Key::Escape)});
    EXPECT_FALSE(app->mpr);
    EXPECT_TRUE(shell.texture("mpr0")->freed);
    frame();
    EXPECT_FALSE(app->mpr);
}

TEST_F(MprScenario, escape_cancels_a_running_build) {
    write_ct_series(dir.path(), {0, 1, 2, 3});
    open(dir.path());
    for (const bool three_d : {false, true}) {
        if (three_d)
            view3d::open_view3d(*app, shell.context());
        else
            mpr_ui::open_mpr(*app, shell.context());
        ASSERT_TRUE(app->volume_build);
        // The cancel flag is copied first, since Escape drops the build that holds it.
        const auto cancel = app->volume_build->cancel;
        frame({platform::key_press(platform::Key::Escape)});
        EXPECT_FALSE(app->volume_build) << "Escape is read while the build runs";
        EXPECT_TRUE(cancel->load());
        // Twenty frames let any work of the cancelled build come back before checking that no view
        // opened.
        for (int i = 0; i < 20; ++i) frame();
        EXPECT_FALSE(app->mpr);
        EXPECT_FALSE(app->view3d) << "nothing of the cancelled build opens";
    }
}

TEST_F(MprScenario, switches_between_volume_views_and_refuses_ineligible_series) {
    write_ct_series(dir.path(), {0, 1, 2});
    open(dir.path());
    view3d::open_view3d(*app, shell.context());
    // Opening the 3D view starts a build and marks that its result opens the 3D view.
    EXPECT_TRUE(app->open_3d_when_built);
    run_build();
    ASSERT_TRUE(app->view3d) << "the finished volume opens the 3D view";
    const MprVolumePtr volume = app->view3d->volume;
    app->status.reset();
    // Switching to MPR reuses the open volume: no build, and the status stays empty.
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(app->mpr);
    EXPECT_FALSE(app->view3d);
    EXPECT_FALSE(app->volume_build) << "no build: the same volume";
    EXPECT_EQ(app->mpr->volume, volume);
    EXPECT_FALSE(app->status);
    view3d::open_view3d(*app, shell.context());
    ASSERT_TRUE(app->view3d);
    EXPECT_EQ(app->view3d->volume, volume);
    EXPECT_FALSE(app->mpr);

    // A new build cancels the running one.
    mpr_ui::close_volume_views(*app);
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(app->volume_build);
    const auto first_cancel = app->volume_build->cancel;
    // Opening again while a build runs sets the first build's cancel flag and starts a fresh build
    // with its own flag.
    mpr_ui::open_mpr(*app, shell.context());
    EXPECT_TRUE(first_cancel->load());
    EXPECT_FALSE(app->volume_build->cancel->load());
    mpr_ui::close_volume_views(*app);
    EXPECT_FALSE(app->volume_build);

    // The same series as PT is refused with the status text; nothing else changes.
    app->media.model.patients[0].studies[0].series[0].modality = "PT";
    EXPECT_FALSE(mpr_ui::series_supports_mpr(*app));
    mpr_ui::open_mpr(*app, shell.context());
    ASSERT_TRUE(app->status);
    EXPECT_EQ(app->status->text, "MPR needs a CT or MR series with at least 3 images.");
    EXPECT_TRUE(app->status->error);
    EXPECT_FALSE(app->volume_build);

    // No assigned series: nothing happens.
    app->status.reset();
    // Without an assigned series, opening changes no status and starts nothing.
    app::active_cell(*app).assigned_series.reset();
    mpr_ui::open_mpr(*app, shell.context());
    EXPECT_FALSE(app->status);
}

// An fMRI run of three volumes over four positions cut short before its last slice: the
// build takes the volume on screen, and the title says what the last one lacks.
TEST_F(MprScenario, builds_the_volume_on_screen_and_tells_the_positions_it_lacks) {
    // Three volumes of four positions, with the third volume's last position left out: 11 files,
    // numbered v · 4 + z + 1.
    for (int v = 0; v < 3; ++v)
        for (int z = 0; z < 4; ++z)
            if (v < 2 || z < 3)
                fixture::write_volume_image(dir / ("im" + std::to_string(v * 4 + z + 1) + ".dcm"),
                                            {v, z, v * 4 + z + 1, std::nullopt});
    open(dir.path());
    const struct {
        uint64_t image;  // in the series' frame list: volume by volume
        uint64_t slices;
        uint16_t value;  // each volume's one grey value
        const char* title;
    } cases[] = {{5, 4, 100, "MR — #7 MR —"}, {9, 3, 150, "MR — #7 MR — (1 of 4 positions missing)"}};
    for (const auto& c : cases) {
        // Both are cleared so that image_index alone chooses the image shown.
        app::active_cell(*app).stack_offset.reset();
        app::active_cell(*app).frame_range.reset();
        app::active_cell(*app).image_index = c.image;
        mpr_ui::open_mpr(*app, shell.context());
        ASSERT_TRUE(app->volume_build) << c.image;
        EXPECT_EQ(app->volume_build->total, c.slices) << c.image;
        EXPECT_EQ(app->volume_build->title, c.title) << c.image;
        run_build();
        ASSERT_TRUE(app->mpr) << (app->status ? app->status->text : "no volume");
        EXPECT_EQ(app->mpr->volume->nz, c.slices);
        // A single grey value across the volume shows that only the chosen volume's images were
        // built.
        EXPECT_EQ(mpr::voxel_range(*app->mpr->volume), (std::pair{c.value, c.value}));
        mpr_ui::close_volume_views(*app);
    }
}

// ---------------------------------------------------------------------------------------
// The view at the smallest windows, in the shell's own fonts
// ---------------------------------------------------------------------------------------

// At the smallest window and at 800 × 600, with the patient list at its width: every text
// of the view lies inside its pane, whole, apart from the other texts and from every
// button; and the buttons are drawn where the layout puts them, in the 3D pane, with no
// text under them.
TEST(mpr_view, every_text_stays_whole_and_clear_of_the_buttons_in_small_windows) {
    // The smallest window, 640 × 400, in the system fonts.
    platform::HeadlessShell shell({.width = 640, .height = 400, .system_fonts = true});
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    auto volume = std::make_shared<MprVolume>(*blank_volume(512, 512, 28, {0.45, 0.45}, 5));
    volume->rescale_type = "HU";
    // The window W 2500, L 900 is the text every plane is expected to show.
    volume->value_offset = -32768;
    volume->window = Window{900, 2500};
    mpr_ui::enter_mpr_view(*app, volume, "CT — head");
    // The same open view is checked at each display size in turn.
    for (const auto& [width, height] : {std::pair{640.0f, 400.0f}, std::pair{800.0f, 600.0f}}) {
        SCOPED_TRACE(width);
        shell.set_display_size(width, height);
        shell.frame(*app);
        shell.frame(*app);
        ASSERT_TRUE(app->mpr);
        const auto central = toolkit_probe::window("##central");
        ASSERT_TRUE(central);
        const viewing::ScreenRect area = central->rect;
        // The layout is worked out for the central window's rectangle.
        const mpr_ui::MprViewLayout layout = mpr_ui::mpr_view_layout(shell.context(), *app->mpr, area);

        // Per pane, its texts; the buttons and the combo are the 3D pane's.
        std::array<std::vector<mpr_ui::PlacedText>, 4> texts;
        for (size_t p = 0; p < 3; ++p) {
            const mpr_ui::PlaneTextLayout& plane = layout.planes[p];
            texts[p] = {plane.label, plane.counter};
            ASSERT_TRUE(plane.window);
            EXPECT_EQ(plane.window->text, "W 2500  L 900");
            texts[p].push_back(*plane.window);
            texts[p].insert(texts[p].end(), plane.letters.begin(), plane.letters.end());
        }
        const mpr_ui::PaneLayout& pane = layout.pane;
        texts[3] = pane.info;
        texts[3].insert(texts[3].end(), pane.hint.begin(), pane.hint.end());
        if (pane.rendering) texts[3].push_back(*pane.rendering);
        std::string info;
        for (const mpr_ui::PlacedText& line : pane.info) info += (info.empty() ? "" : "  ") + line.text;
        EXPECT_EQ(info, mpr_ui::info_line(*app->mpr->volume, app->mpr->slices)) << "the whole info line";
        ASSERT_FALSE(pane.hint.empty());

        // The list grows as texts are checked, so each text is tested against every button, the
        // combo and every text before it.
        std::vector<viewing::ScreenRect> boxes(pane.buttons.begin(), pane.buttons.end());
        boxes.push_back(pane.combo);
        for (size_t p = 0; p < 4; ++p)
            for (const mpr_ui::PlacedText& t : texts[p]) {
                const viewing::ScreenRect& pr = layout.panes[p];
                EXPECT_TRUE(t.box.left >= pr.left && t.box.right <= pr.right && t.box.top >= pr.top &&
                            t.box.bottom <= pr.bottom)
                    << t.text << " inside pane " << p;
                // No text may be shortened with "…"; only the rendering text contains it.
                EXPECT_EQ(t.text.find("…") == std::string::npos || t.text == "rendering…", true) << t.text;
                for (const viewing::ScreenRect& b : boxes) EXPECT_TRUE(mpr_ui::apart(t.box, b)) << t.text;
                boxes.push_back(t.box);
            }
        for (size_t i = 0; i < pane.buttons.size(); ++i) {
            const viewing::ScreenRect& b = pane.buttons[i];
            // The buttons are checked only across the width of the 3D pane.
            EXPECT_TRUE(b.left >= layout.panes[3].left && b.right <= layout.panes[3].right) << "button " << i;
        }

        // The drawn buttons: the pointer on each one's middle is over the toolbar, on each
        // text of the view over none.
        const auto over_toolbar = [&](float x, float y) {
            // Each probe costs one frame with the pointer moved to the point, then asks which
            // window is hovered.
            shell.frame(*app, {.events = {platform::pointer_moved(x, y)}});
            const auto hovered = toolkit_probe::hovered_window();
            return hovered && hovered->name.find("##mpr_toolbar") != std::string::npos;
        };
        // The pointer over each button's middle must be over the toolbar, and over each text's
        // middle it must not be.
        for (const viewing::ScreenRect& b : pane.buttons) EXPECT_TRUE(over_toolbar(b.centre_x(), b.centre_y()));
        for (const auto& pane_texts : texts)
            for (const mpr_ui::PlacedText& t : pane_texts)
                EXPECT_FALSE(over_toolbar(t.box.centre_x(), t.box.centre_y())) << t.text;
    }
}

}  // namespace
