// The 3D view: rendering sizes, mouse handling, presets, the request and compositing
// decisions, the gizmo, and a headless run from opening to Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/startup.hpp"
#include "app/volume/view3d.hpp"
#include "common/text.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/toolkit_probe.hpp"
#include "support/waiting.hpp"

namespace {

// A small volume with a bright block in the middle.
MprVolumePtr make_volume(bool hu) {
    // The volume is 16 voxels on each axis. With hu the stored values are shifted up by 32768, and
    // value_offset −32768 takes them back down: the air value 32768 − 1000 reads as −1000 and the
    // bone value 32768 + 1200 reads as 1200.
    auto v = std::make_shared<MprVolume>();
    v->nx = v->ny = v->nz = 16;
    v->value_offset = hu ? -32768 : 0;
    if (hu) v->rescale_type = "HU";
    v->modality = hu ? "CT" : "MR";
    const uint16_t air = hu ? uint16_t(32768 - 1000) : 0;
    const uint16_t bone = hu ? uint16_t(32768 + 1200) : 900;
    // Every voxel starts as air, then the loop fills the cube 4..11 on each axis (8 × 8 × 8
    // voxels) with the bone value, indexed with x fastest, then y, then z.
    v->voxels.assign(16 * 16 * 16, air);
    for (uint64_t z = 4; z < 12; ++z)
        for (uint64_t y = 4; y < 12; ++y)
            for (uint64_t x = 4; x < 12; ++x) v->voxels[size_t((z * 16 + y) * 16 + x)] = bone;
    return v;
}

TEST(view3d, render_size_follows_the_view_within_its_limits) {
    struct Case {
        float width, height, pixels_per_point;
        bool interacting;
        view3d::RenderSize size;
    };
    // The expectations follow one rule: 1600 × 900 at one pixel per point has its longer side cut
    // to 760 and the other scaled to 900 × 760 / 1600 = 427.5, expected as 427. While interacting
    // the cap is 260, giving 146. 300 × 200 is under the cap and stays. A side under 16 is raised
    // to 16. At 1.5 pixels per point, 1000 × 600 is 1500 × 900 pixels, scaled to 760 × 456.
    const Case cases[] = {
        {1600, 900, 1, false, {760, 427}}, {1600, 900, 1, true, {260, 146}}, {300, 200, 1, false, {300, 200}},
        {10, 500, 1, false, {16, 500}},    {1000, 600, 1.5f, false, {760, 456}}, {0, 0, 1, false, {16, 16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view3d::render_size(c.width, c.height, c.pixels_per_point, c.interacting), c.size)
            << c.width << " × " << c.height;
}

TEST(view3d, drags_rotate_or_pan_and_the_wheel_zooms) {
    View3dState v = view3d::make_state(make_volume(true), "CT");
    // A primary drag of 100 points to the right in an 800 × 600 view turns yaw by −1.
    view3d::drag(v, 100, 0, {.primary = true}, 800, 600);
    EXPECT_FLOAT_EQ(v.yaw, -1.0f);
    // Vertical drags change pitch, which is held to ±1.55 however far the drag goes: 1000 points
    // down stops at 1.55 and 5000 up stops at −1.55.
    view3d::drag(v, 0, 1000, {.primary = true}, 800, 600);
    EXPECT_FLOAT_EQ(v.pitch, 1.55f);
    view3d::drag(v, 0, -5000, {.primary = true}, 800, 600);
    EXPECT_FLOAT_EQ(v.pitch, -1.55f);

    // Each of these three button sets pans instead of rotating: secondary, middle, or primary with
    // Shift.
    for (view3d::DragButtons pan : {view3d::DragButtons{.secondary = true}, view3d::DragButtons{.middle = true},
                                    view3d::DragButtons{.primary = true, .shift = true}}) {
        View3dState p = view3d::make_state(make_volume(true), "CT");
        view3d::drag(p, 150, 0, pan, 800, 600);
        view3d::drag(p, 0, 150, pan, 800, 600);
        // 150 points right and 150 points down give pan_x 0.5 and pan_y −0.5, so the vertical sign
        // is flipped; yaw is left untouched.
        EXPECT_FLOAT_EQ(p.pan_x, 0.5f);
        EXPECT_FLOAT_EQ(p.pan_y, -0.5f);
        EXPECT_EQ(p.yaw, 0);
    }

    View3dState z = view3d::make_state(make_volume(true), "CT");
    // zoom takes wheel points and a factor: 50 points multiply the zoom by 1.1 and −50 by 0.9.
    view3d::zoom(z, 50, 1);
    EXPECT_FLOAT_EQ(z.zoom, 1.1f);
    z.zoom = 1;
    view3d::zoom(z, -50, 1);
    EXPECT_FLOAT_EQ(z.zoom, 0.9f);
    // The result is held to 0.2..10, so a factor of 1000 stops at 10 and −100000 points stop at
    // 0.2.
    view3d::zoom(z, 0, 1000);
    EXPECT_EQ(z.zoom, 10);
    view3d::zoom(z, -100000, 1);
    EXPECT_EQ(z.zoom, 0.2f);
    // A factor this close to 1 leaves the zoom as it was.
    view3d::zoom(z, 0, 1.00005f);  // below the threshold
    EXPECT_EQ(z.zoom, 0.2f);
}

TEST(view3d, wheel_notches_scroll_and_ctrl_wheel_zooms) {
    // wheel_input splits the notches. The plain ones sum to −1 and come out as −50 scroll points,
    // 50 per notch with the sign turned. The Ctrl notch becomes a zoom factor of 1.1 and adds
    // nothing to the scroll.
    const std::vector<platform::InputEvent> events = {platform::wheel(0, 1), platform::wheel(0, -2),
                                                      platform::wheel(0, 1, {.ctrl = true})};
    const view3d::WheelInput in = view3d::wheel_input(events);
    EXPECT_FLOAT_EQ(in.scroll_points, -50);
    EXPECT_FLOAT_EQ(in.zoom_factor, 1.1f);
}

TEST(view3d, fit_and_reset_keep_what_they_should) {
    View3dState v = view3d::make_state(make_volume(true), "CT");
    // Every field is moved away from its start value, so each expectation below shows whether fit
    // or reset_view puts it back.
    v.yaw = 1, v.pitch = 0.5f, v.zoom = 3, v.pan_x = 0.2f, v.pan_y = -0.1f, v.opacity = 2, v.shift = 100;
    v.brightness = 0.3f, v.contrast = 2, v.background = {1, 2, 3}, v.tint = {4, 5, 6};
    view3d::choose_preset(v, VolumePreset::Mip);
    // fit restores zoom and pan only; the rotation stays.
    view3d::fit(v);
    EXPECT_EQ(v.zoom, 1);
    EXPECT_EQ(v.pan_x, 0);
    EXPECT_EQ(v.yaw, 1);
    // reset_view brings back rotation, opacity, shift, brightness, contrast and the default
    // background and tint, but keeps the chosen preset.
    view3d::reset_view(v);
    EXPECT_EQ(v.yaw, 0);
    EXPECT_EQ(v.pitch, 0);
    EXPECT_EQ(v.opacity, 1);
    EXPECT_EQ(v.shift, 0);
    EXPECT_EQ(v.brightness, 0);
    EXPECT_EQ(v.contrast, 1);
    EXPECT_EQ(v.background, (render3d::Rgb{22, 24, 32}));
    EXPECT_EQ(v.tint, (render3d::Rgb{255, 255, 255}));
    EXPECT_EQ(v.preset, VolumePreset::Mip);
}

TEST(view3d, a_volume_opens_with_the_first_preset_of_its_list) {
    // The preset list follows hu, which comes from the volume and not from the title. The range
    // lo..hi is the data range with value_offset applied: −1000..1200 for the CT volume and 0..900
    // for the MR one.
    const View3dState ct = view3d::make_state(make_volume(true), "CT — chest");
    EXPECT_TRUE(ct.hu);
    EXPECT_EQ(ct.preset, VolumePreset::Bone);
    EXPECT_EQ(ct.lo, -1000);
    EXPECT_EQ(ct.hi, 1200);
    EXPECT_EQ(ct.lut->lo, -1000);
    // A new state holds no image, no rendering in flight, no last key and no composite cache, so
    // its first frame has to render.
    EXPECT_FALSE(ct.raw_image || ct.render.pending || ct.render.last_key || ct.composite_cache);

    View3dState mr = view3d::make_state(make_volume(false), "MR");
    EXPECT_FALSE(mr.hu);
    EXPECT_EQ(mr.preset, VolumePreset::ColourRamp);
    EXPECT_EQ(mr.lo, 0);
    EXPECT_EQ(mr.hi, 900);
    const auto before = mr.lut;
    // Choosing a preset builds a new lookup table, seen here as a different pointer.
    view3d::choose_preset(mr, VolumePreset::Mip);
    EXPECT_NE(mr.lut, before);
    EXPECT_EQ(mr.preset, VolumePreset::Mip);
}

TEST(view3d, only_a_changed_key_renders_and_only_a_changed_look_recomposites) {
    View3dState v = view3d::make_state(make_volume(true), "CT");
    const view3d::RenderSize size{64, 48};
    // request_key gathers the rendering parameters for the given size; wants says whether that key
    // still needs a rendering.
    const auto key = view3d::request_key(v, size);
    EXPECT_TRUE(v.render.wants(key));

    // A result for older parameters is shown, and the current ones are asked for at once.
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    // A receiver in pending marks a rendering in flight, and while it is there wants refuses every
    // key.
    v.render.pending = std::move(rx);
    EXPECT_FALSE(v.render.wants(key));  // one in flight at most
    // take_result returns false while nothing has arrived on the channel.
    EXPECT_FALSE(view3d::take_result(v));
    auto old_key = key;
    old_key.yaw = 0.5f;
    // A successful result carries its key, its size and 64 × 48 RGBA bytes.
    tx.send({old_key, 64, 48, std::vector<uint8_t>(64 * 48 * 4, 0)});
    // Taking the result clears pending and stores the image even though its key is older. The
    // current key is still wanted because the stored key differs from it.
    EXPECT_TRUE(view3d::take_result(v));
    EXPECT_FALSE(v.render.pending);
    EXPECT_EQ(v.raw_width, 64u);
    ASSERT_TRUE(v.raw_image);
    EXPECT_TRUE(v.render.wants(key));
    // With no composite cache yet, the new raw image has to be composited.
    EXPECT_TRUE(view3d::needs_recomposite(v));

    v.render.last_key = key;
    // Recording the current key as rendered and caching the current look makes both checks come
    // out false.
    v.composite_cache = View3dState::Look{v.brightness, v.contrast, v.background, v.tint};
    EXPECT_FALSE(view3d::needs_recomposite(v));
    v.brightness = 0.2f;  // the look alone: recomposite, no rendering
    EXPECT_TRUE(view3d::needs_recomposite(v));
    EXPECT_FALSE(v.render.wants(view3d::request_key(v, size)));
    // Opacity is part of the request key, unlike brightness.
    v.opacity = 1.5f;  // the transfer function: a new rendering
    EXPECT_TRUE(v.render.wants(view3d::request_key(v, size)));

    // A failed rendering keeps the picture and does not ask for the same key again.
    auto [tx2, rx2] = chan::channel<render3d::RenderResult>();
    v.render.pending = std::move(rx2);
    const auto failed_key = view3d::request_key(v, size);
    // A zero-sized result with no pixels counts as a failure.
    tx2.send({failed_key, 0, 0, {}});
    // The failure is still taken and ends the flight, but it keeps the 64-wide image. The failed
    // key is remembered, so wants does not ask for it again.
    EXPECT_TRUE(view3d::take_result(v));
    EXPECT_EQ(v.raw_width, 64u);
    EXPECT_TRUE(v.raw_image);
    EXPECT_FALSE(v.render.wants(failed_key));
}

TEST(view3d, gizmo_shows_the_patient_axes) {
    // With these arguments every arm starts at (100, 100). Left and right lie along x and superior
    // and inferior along y, each 30 away. Posterior and anterior both project onto the centre, and
    // only posterior is marked as pointing away.
    const auto arms = view3d::gizmo_arms(0, 0, 100, 100);
    struct Expected {
        const char* label;
        float x, y;
        bool away;
    };
    const Expected expected[] = {{"L", 130, 100, false}, {"R", 70, 100, false}, {"P", 100, 100, true},
                                 {"A", 100, 100, false}, {"S", 100, 70, false}, {"I", 100, 130, false}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(arms[i].label, expected[i].label);
        EXPECT_NEAR(arms[i].x, expected[i].x, 1e-4) << expected[i].label;
        EXPECT_NEAR(arms[i].y, expected[i].y, 1e-4) << expected[i].label;
        EXPECT_EQ(arms[i].away, expected[i].away) << expected[i].label;
    }
}

TEST(view3d, hint_breaks_between_its_parts_to_fit_a_narrow_view) {
    const auto characters = [](std::string_view s) { return float(text::count_code_points(s)); };
    // Widths count code points. One line joins the title to the help with three blanks and the
    // help parts to each other with " · ". At 45 the line breaks only between parts, and the
    // separator at each break is dropped. At 20 every part stands alone, and the pan part, still
    // too wide, breaks at the blank after its slash.
    const struct {
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {200, {"CT — chest   drag: rotate · right-drag / Shift+drag: pan · wheel: zoom · double-click: fit"}},
        {45, {"CT — chest   drag: rotate", "right-drag / Shift+drag: pan · wheel: zoom", "double-click: fit"}},
        {20, {"CT — chest", "drag: rotate", "right-drag /", "Shift+drag: pan", "wheel: zoom", "double-click: fit"}},
    };
    for (const auto& c : cases) EXPECT_EQ(view3d::hint_lines("CT — chest", c.width, characters), c.lines) << c.width;
}

// In a central area of 360 points every glyph of the hint is drawn, left of the gizmo.
TEST(view3d, hint_is_drawn_whole_in_a_narrow_view) {
    // The 640-point width leaves the 360-point central area this test is about; the true option
    // loads the program's fonts, so every glyph of the hint exists.
    platform::HeadlessShell shell({640, 800, true});  // the program's fonts: every glyph of the hint
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    view3d::enter_view3d(*app, make_volume(true), "CT — chest");
    shell.frame(*app);
    shell.frame(*app);
    ASSERT_TRUE(app->view3d);
    // The parts without the " · " between them, which a line break drops.
    const std::string parts = "CT — chest drag: rotate right-drag / Shift+drag: pan wheel: zoom double-click: fit";
    // Glyphs are counted as code points without the blanks, since a blank draws no quad.
    const size_t glyphs = text::count_code_points(parts) - size_t(std::count(parts.begin(), parts.end(), ' '));
    // Only the hint is drawn in this grey, so these vertices are the hint's glyphs.
    const std::vector<ImVec2> drawn = toolkit_probe::vertices_in(IM_COL32(150, 150, 150, 255));
    EXPECT_GE(drawn.size(), 4 * glyphs) << "four corners per glyph";
    // The upper bound allows for the three " · " separators that can stay inside lines.
    EXPECT_LE(drawn.size(), 4 * (glyphs + 3)) << "and the separators that stay";
    // The gizmo takes the right 90 points of the window, and no glyph of the hint may reach it.
    for (const ImVec2& v : drawn) EXPECT_LT(v.x, 640 - 90) << "over the gizmo";
    app->view3d.reset();
}

TEST(view3d, open_view3d_turns_an_mpr_view_into_a_3d_view_on_the_same_volume) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    const MprVolumePtr volume = make_volume(true);
    app->mpr.emplace();
    app->mpr->volume = volume;
    app->mpr->title = "CT — chest";
    // open_view3d takes the MPR view's volume and title and closes the MPR view. The same volume
    // pointer is reused, so no volume build starts.
    view3d::open_view3d(*app, shell.context());
    EXPECT_FALSE(app->mpr);
    ASSERT_TRUE(app->view3d);
    EXPECT_EQ(app->view3d->volume, volume);
    EXPECT_EQ(app->view3d->title, "CT — chest");
    EXPECT_FALSE(app->volume_build);
}

TEST(view3d, toolbar_controls_flow_over_rows_and_the_buttons_keep_together) {
    using Items = std::vector<view3d::ToolbarItem>;
    const Items bar{{100, false}, {100, false}, {50, true}, {50, true}, {50, false}};
    // Each item has a width and a flag; a true flag keeps it on the row of the item after it, so
    // the last three items form one group of 50 × 3 + 2 × 10 = 170 points. At 300, the two
    // controls take 100 + 10 + 100 = 210, and the group would need 210 + 10 + 170 = 390, so the
    // whole group moves to row 1. At 120 no row can hold the group, so it wraps control by
    // control: 50 + 10 + 50 = 110 fits row 2 and the last button goes to row 3.
    const struct {
        const char* name;
        Items items;
        float available;
        std::vector<size_t> rows;
    } cases[] = {
        {"all in one row", bar, 400, {0, 0, 0, 0, 0}},
        {"exactly one row", bar, 100 + 100 + 50 * 3 + 4 * 10, {0, 0, 0, 0, 0}},
        {"the buttons wrap together", bar, 300, {0, 0, 1, 1, 1}},
        {"a group wider than a row wraps control by control", bar, 120, {0, 1, 2, 2, 3}},
        {"a control wider than a row has one of its own", Items{{10, false}, {500, false}, {10, false}}, 100, {0, 1, 2}},
        {"nothing", Items{}, 100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(view3d::toolbar_rows(c.items, 10, c.available), c.rows) << c.name;
}

// The child window of the view's toolbar, after a frame.
std::optional<toolkit_probe::WindowRecord> toolbar_window() {
    return toolkit_probe::window_named_with("##view3d_toolbar");
}

// At the default window size with the patient list shown, the toolbar of a CT volume (with
// its threshold slider) keeps every control inside the window, and "Exit 3D (Esc)" leaves.
TEST(view3d, every_toolbar_control_is_reachable_at_the_default_window_size) {
    platform::HeadlessShell shell({1280, 800, true});
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    ASSERT_TRUE(app->show_patient_list);
    view3d::enter_view3d(*app, make_volume(true), "CT — head");
    shell.frame(*app);
    const auto bar = toolbar_window();
    ASSERT_TRUE(bar);

    // The probe reports controls by id, so each wanted control's id is computed inside the toolbar
    // window's id.
    std::map<ImGuiID, std::string> names;
    for (const char* id : {"##preset3d", "##opacity", "##threshold", "##brightness", "##contrast", "Fit to volume",
                           "Reset view", "Exit 3D (Esc)"})
        names[toolkit_probe::id_in(bar->id, {id})] = id;
    // The colour pickers are reached through their inner colour button, one id level deeper.
    for (const char* id : {"##background", "##tint"}) names[toolkit_probe::id_in(bar->id, {id, "##ColorButton"})] = id;
    std::map<std::string, ImVec2> found;
    for (float y = bar->rect.top; y < bar->rect.bottom; y += 6)
        for (const auto& c : toolkit_probe::controls_across(shell, *app, y, bar->rect.left, 1280, 5)) {
            const auto name = names.find(c.id);
            if (name != names.end() && !found.count(name->second)) found[name->second] = ImVec2(c.from, y);
        }
    for (const auto& [id, name] : names) EXPECT_TRUE(found.count(name)) << name << " cannot be reached";

    ASSERT_TRUE(found.count("Exit 3D (Esc)"));
    const ImVec2 exit = found.at("Exit 3D (Esc)");
    // The press and the release come in separate frames, and one more frame lets the view close.
    shell.frame(*app, {.events = {platform::pointer_button(0, true, exit.x, exit.y)}});
    shell.frame(*app, {.events = {platform::pointer_button(0, false, exit.x, exit.y)}});
    shell.frame(*app);
    EXPECT_FALSE(app->view3d);
}

// With the preset list open, Escape closes the list and the view stays; the next Escape
// closes the view.
TEST(view3d, escape_closes_the_open_preset_list_before_the_view) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    view3d::enter_view3d(*app, make_volume(true), "CT — head");
    shell.frame(*app);
    const auto bar = toolbar_window();
    ASSERT_TRUE(bar);
    const ImGuiID combo = toolkit_probe::id_in(bar->id, {"##preset3d"});
    std::optional<ImVec2> at;
    for (const toolkit_probe::Control& c :
         toolkit_probe::controls_across(shell, *app, bar->rect.top + 12, bar->rect.left, bar->rect.left + 200, 5))
        if (c.id == combo && !at) at = ImVec2(c.from, bar->rect.top + 12);
    ASSERT_TRUE(at) << "the preset list's button is not under the toolbar's first row";
    shell.frame(*app, {.events = {platform::pointer_button(0, true, at->x, at->y)}});
    shell.frame(*app, {.events = {platform::pointer_button(0, false, at->x, at->y)}});
    shell.frame(*app);
    // One open popup means the preset list is showing.
    ASSERT_EQ(toolkit_probe::open_popups(), 1u) << "the preset list did not open";

    // Each Escape is a press in one frame and a release in the next.
    const auto escape = [&] {
        shell.frame(*app, {.events = {platform::key_press(platform::Key::Escape)}});
        shell.frame(*app, {.events = {platform::key_release(platform::Key::Escape)}});
    };
    escape();
    EXPECT_EQ(toolkit_probe::open_popups(), 0u) << "the preset list is still open";
    ASSERT_TRUE(app->view3d) << "the view closed with the list";
    // The preset is still the first of the CT list, so the Escape that closed the list chose
    // nothing.
    EXPECT_EQ(app->view3d->preset, render3d::preset_list(true).front()) << "closing the list chose nothing";
    escape();
    EXPECT_FALSE(app->view3d);
}

// Headless: the view asks for one rendering, shows it as the "view3d" texture, recomposites
// for the look without rendering, and Esc brings the grid back.
TEST(view3d, headless_view_renders_recomposites_and_closes_on_escape) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    view3d::enter_view3d(*app, make_volume(true), "CT — chest");
    shell.frame(*app);
    ASSERT_TRUE(app->view3d);
    // The first frame already starts a rendering.
    EXPECT_TRUE(app->view3d->render.pending);
    // frames_until keeps running frames until the raw image arrives or it gives up.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return app->view3d->raw_image.has_value(); }))
        << "no rendering arrived";
    const platform::TextureRecord* texture = shell.texture("view3d");
    ASSERT_TRUE(texture);
    EXPECT_EQ(uint64_t(texture->texture.width), app->view3d->raw_width);
    // The bright block in the middle shows in bone colours; the corners are background.
    const size_t w = size_t(texture->texture.width), h = size_t(texture->texture.height);
    const uint8_t* corner = texture->rgba.data();
    // The corner pixel is the default background from reset_view, fully opaque.
    EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t>{22, 24, 32, 255}));
    // The middle pixel lies over the bone cube, so its red channel is expected to be bright.
    const uint8_t* middle = texture->rgba.data() + ((h / 2) * w + w / 2) * 4;
    EXPECT_GT(middle[0], 100);

    shell.frame(*app);
    // A frame with unchanged parameters must not start another rendering.
    EXPECT_FALSE(app->view3d->render.pending) << "the same key was rendered twice";
    app->view3d->brightness = 0.2f;
    shell.frame(*app);
    EXPECT_FALSE(app->view3d->render.pending);
    // Brightness 0.2 raises the corner from 22 by 0.2 × 255 = 51 through compositing alone, with
    // no rendering in flight.
    EXPECT_EQ(shell.texture("view3d")->rgba[0], 22 + 51);

    // A drag with the primary button rotates and asks for small renderings until released.
    shell.frame(*app, {.events = {platform::pointer_moved(700, 400)}});
    // The pointer moves to the start first, so the press lands there. The following 100-point move
    // to the right turns yaw by −1, as in the drag test.
    shell.frame(*app, {.events = {platform::pointer_button(0, true, 700, 400)}});
    shell.frame(*app, {.events = {platform::pointer_moved(800, 400)}});
    EXPECT_FLOAT_EQ(app->view3d->yaw, -1.0f);
    EXPECT_TRUE(app->view3d->interacting);
    ASSERT_TRUE(fixture::frames_until(
        shell, *app, [&] { return app->view3d->render.last_key && app->view3d->render.last_key->yaw == -1.0f; }))
        << "no rendering of the turned volume arrived";
    // While the drag lasts, renderings keep the small 260 cap.
    EXPECT_LE(std::max(app->view3d->render.last_key->width, app->view3d->render.last_key->height), 260u);
    shell.frame(*app, {.events = {platform::pointer_button(0, false, 800, 400)}});
    EXPECT_FALSE(app->view3d->interacting);
    // After the release the next rendering is full size again, 760 on the longer side for this
    // window.
    ASSERT_TRUE(fixture::frames_until(shell, *app, [&] { return app->view3d->render.last_key->width > 260; }))
        << "no full-size rendering after the release";
    EXPECT_EQ(std::max(app->view3d->render.last_key->width, app->view3d->render.last_key->height), 760u);

    // Escape closes the view in this same frame, leaves neither an MPR view nor a build behind,
    // and frees the "view3d" texture.
    shell.frame(*app, {.events = {platform::key_press(platform::Key::Escape)}});
    EXPECT_FALSE(app->view3d);
    EXPECT_FALSE(app->mpr || app->volume_build);
    EXPECT_TRUE(shell.texture("view3d")->freed);
}

}  // namespace
