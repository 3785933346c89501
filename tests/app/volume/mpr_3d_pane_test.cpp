// The MPR view's 3D pane: the info line, the camera, the render requests and a headless
// run from the first rendering to a preset change.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "app/volume/mpr_3d_pane.hpp"
#include "app/volume/mpr_view.hpp"
#include "platform/headless.hpp"
#include "support/fixtures.hpp"
#include "support/waiting.hpp"

namespace {

// Builds a 4×3×2 volume whose every voxel holds the same stored value except one, so the tests can
// tell the marked voxel from the background; `hu` picks CT-style values with an offset of -32768,
// otherwise plain MR values with no offset.
MprVolumePtr make_volume(bool hu, std::optional<std::string> rescale_type) {
    auto v = std::make_shared<MprVolume>();
    v->nx = 4, v->ny = 3, v->nz = 2;
    v->pixel_spacing = {0.7, 0.7}, v->slice_spacing = 1.0;
    v->value_offset = hu ? -32768 : 0;
    v->rescale_type = std::move(rescale_type);
    v->modality = hu ? "CT" : "MR";
    v->voxels.assign(4 * 3 * 2, hu ? uint16_t(32768 - 1000) : uint16_t(5));
    // The flat index is (z·ny + y)·nx + x, so (1·3 + 2)·4 + 1 = 21 is the voxel at x=1, y=2, z=1
    // that the info-line test reads; stored 32768+40 plus the offset gives 40.
    v->voxels[(1 * 3 + 2) * 4 + 1] = hu ? uint16_t(32768 + 40) : uint16_t(7);
    return v;
}

TEST(mpr_pane, info_line_names_the_volume_and_the_voxel_under_the_crosshair) {
    // Stored 32768-1000 plus the -32768 offset reads as -1000 at the origin; spacing prints with
    // two decimals and the rescale type follows the value.
    EXPECT_EQ(mpr_ui::info_line(*make_volume(true, "HU"), {1, 2, 1}), "4×3×2  0.70×0.70×1.00 mm  voxel (1,2,1) = 40 HU");
    EXPECT_EQ(mpr_ui::info_line(*make_volume(true, "HU"), {0, 0, 0}),
              "4×3×2  0.70×0.70×1.00 mm  voxel (0,0,0) = -1000 HU");
    // No rescale type: the value and a blank.
    EXPECT_EQ(mpr_ui::info_line(*make_volume(false, std::nullopt), {1, 2, 1}),
              "4×3×2  0.70×0.70×1.00 mm  voxel (1,2,1) = 7 ");
}

// Yaw and pitch move with the drag deltas, and zoom moves with its first argument; pitch and zoom
// are clamped but yaw keeps growing.
TEST(mpr_pane, camera_rotates_zooms_and_resets_within_its_limits) {
    MprState s = mpr_ui::make_mpr_state(make_volume(true, "HU"), "CT");
    mpr_ui::rotate_pane(s, 100, 0);
    // 100 pixels of horizontal drag turn yaw by -1.2, so the further 1000 pixels bring it to
    // -13.2.
    EXPECT_FLOAT_EQ(s.yaw, -1.2f);
    mpr_ui::rotate_pane(s, 1000, 0);
    EXPECT_FLOAT_EQ(s.yaw, -13.2f);  // yaw is not limited
    mpr_ui::rotate_pane(s, 0, 1000);
    EXPECT_FLOAT_EQ(s.pitch, 1.5f);
    mpr_ui::rotate_pane(s, 0, -1000);
    EXPECT_FLOAT_EQ(s.pitch, -1.5f);
    mpr_ui::zoom_pane(s, 50, 1);
    EXPECT_FLOAT_EQ(s.pane_zoom, 1.1f);
    mpr_ui::zoom_pane(s, 0, 100);
    EXPECT_FLOAT_EQ(s.pane_zoom, 6);
    mpr_ui::zoom_pane(s, -10000, 1);
    EXPECT_FLOAT_EQ(s.pane_zoom, 0.3f);

    // "Reset" leaves the window, the inversion and the preset alone.
    s.window = Window{40, 400};
    s.invert = true;
    // Slices are set off-centre so the reset can be seen to move them back.
    s.slices = {0, 0, 0};
    s.views[1].zoom = 3;
    mpr_ui::set_pane_preset(s, VolumePreset::Mip);
    mpr_ui::reset_view(s);
    EXPECT_EQ(s.yaw, 0);
    EXPECT_EQ(s.pitch, 0);
    EXPECT_EQ(s.pane_zoom, 1);
    EXPECT_EQ(s.views[1].zoom, 1);
    // {2,1,1} is each size of the 4×3×2 volume halved and rounded down.
    EXPECT_EQ(s.slices, (std::array<uint64_t, 3>{2, 1, 1}));
    EXPECT_EQ(s.window, std::optional(Window{40, 400}));
    EXPECT_TRUE(s.invert);
    EXPECT_EQ(s.preset, VolumePreset::Mip);
}

// While a drag is in progress the pane asks for a 192-pixel rendering instead of 448. A key equal
// to the last one, or any key while a result is pending, is not wanted.
TEST(mpr_pane, renders_small_while_dragged_and_never_the_same_key_twice) {
    MprState s = mpr_ui::make_mpr_state(make_volume(true, "HU"), "CT");
    EXPECT_EQ(mpr_ui::pane_render_key(s).width, 448u);
    s.interacting = true;
    EXPECT_EQ(mpr_ui::pane_render_key(s).width, 192u);
    s.interacting = false;
    const render3d::RenderKey key = mpr_ui::pane_render_key(s);
    EXPECT_TRUE(s.pane_render.wants(key));
    s.pane_render.last_key = key;
    EXPECT_FALSE(s.pane_render.wants(key));
    s.invert = true;  // the planes' look is not the pane's
    // Inversion is not part of the pane's key, so flipping it does not trigger a new rendering.
    EXPECT_FALSE(s.pane_render.wants(mpr_ui::pane_render_key(s)));
    mpr_ui::set_pane_preset(s, VolumePreset::Mip);
    EXPECT_TRUE(s.pane_render.wants(mpr_ui::pane_render_key(s)));
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    s.pane_render.pending = std::move(rx);
    EXPECT_FALSE(s.pane_render.wants(mpr_ui::pane_render_key(s)));  // one in flight at most
}

// An MR volume without a rescale type starts on the colour ramp, and a CT one starts on Bone.
// Switching to MIP rebuilds the table from the volume's stored range, 5 to 7, so lo is 5 and 4095
// steps spread over the span of 2.
TEST(mpr_pane, preset_change_rebuilds_the_table_over_the_volume_range) {
    MprState s = mpr_ui::make_mpr_state(make_volume(false, std::nullopt), "MR");
    EXPECT_EQ(s.preset, VolumePreset::ColourRamp);
    EXPECT_EQ(mpr_ui::preset_face(s.preset), "3D: Colour ramp");
    EXPECT_EQ(mpr_ui::preset_face(mpr_ui::make_mpr_state(make_volume(true, "HU"), "CT").preset), "3D: Bone");
    mpr_ui::set_pane_preset(s, VolumePreset::Mip);
    ASSERT_TRUE(s.lut);
    EXPECT_EQ(s.lut->lo, 5);
    EXPECT_FLOAT_EQ(s.lut->scale, 4095.0f / 2.0f);
}

// Headless: the first frame asks for a 448-pixel rendering with the initial camera; its
// result becomes the "mpr3d" texture; a new preset renders again; Esc frees the texture.
TEST(mpr_pane, headless_pane_renders_and_follows_the_preset) {
    platform::HeadlessShell shell;
    auto app = app::new_viewer_app(shell.context(), {std::nullopt, 256 * app::kMiB, false}, std::nullopt);
    mpr_ui::enter_mpr_view(*app, make_volume(true, "HU"), "CT — chest");
    shell.frame(*app);
    ASSERT_TRUE(app->mpr);
    EXPECT_TRUE(app->mpr->pane_render.pending);
    // Also true once the view has closed, so waiting cannot hang if the MPR state is gone.
    const auto rendered = [&] { return !app->mpr || !app->mpr->pane_render.pending; };
    ASSERT_TRUE(fixture::frames_until(shell, *app, rendered));
    ASSERT_TRUE(app->mpr && app->mpr->pane_render.last_key);
    // The first finished rendering is square at 448 pixels with the initial camera and the CT
    // default preset.
    EXPECT_EQ(*app->mpr->pane_render.last_key, (render3d::RenderKey{448, 448, 0, 0, 1, 0, 0, 1, 0, VolumePreset::Bone}));
    const platform::TextureRecord* texture = shell.texture("mpr3d");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->texture.width, 448);
    // Air in the Bone table: the pane's background.
    EXPECT_EQ(std::vector<uint8_t>(texture->rgba.begin(), texture->rgba.begin() + 4),
              (std::vector<uint8_t>{22, 24, 32, 255}));

    // A preset change alone is enough for the next frame to start another rendering.
    mpr_ui::set_pane_preset(*app->mpr, VolumePreset::Mip);
    shell.frame(*app);
    EXPECT_TRUE(app->mpr->pane_render.pending);
    ASSERT_TRUE(fixture::frames_until(shell, *app, rendered));
    EXPECT_EQ(app->mpr->pane_render.last_key->preset, VolumePreset::Mip);

    // Escape leaves the MPR view, drops its state and frees the pane's texture.
    shell.frame(*app, {.events = {platform::key_press(platform::Key::Escape)}});
    EXPECT_FALSE(app->mpr);
    EXPECT_TRUE(shell.texture("mpr3d")->freed);
}

}  // namespace
