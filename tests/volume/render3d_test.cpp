// The volume ray caster: transfer tables, compositing, projections, camera, the look laid
// over the background, and the rendering threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "support/waiting.hpp"
#include "volume/render3d.hpp"

namespace {

using namespace std::chrono_literals;
using render3d::RenderMode;
using render3d::Rgb;
using render3d::VolumeRenderParams;

// A volume of nx × ny × nz voxels of 1 mm with the standard axial orientation; values are
// given as volume values (stored plus offset).
MprVolume make_volume(uint64_t nx, uint64_t ny, uint64_t nz, std::vector<int32_t> values, bool hu = false,
                      std::array<double, 3> spacing = {1, 1, 1}) {
    MprVolume v;
    v.nx = nx, v.ny = ny, v.nz = nz;
    // The spacing array is in x, y, z order: its x entry becomes the column spacing and its y
    // entry the row spacing.
    v.pixel_spacing = {.row = spacing[1], .column = spacing[0]}, v.slice_spacing = spacing[2];
    // HU volumes store value + 32768 as uint16, so −1024 HU is stored as 31744; other volumes
    // store their values unchanged.
    v.value_offset = hu ? -32768 : 0;
    if (hu) v.rescale_type = "HU";
    v.modality = hu ? "CT" : "MR";
    // Voxels that values does not reach are filled with the stored form of volume value 0 (32768
    // for HU, 0 otherwise); values beyond nx·ny·nz are dropped by the loop bound below.
    v.voxels.resize(size_t(nx * ny * nz), uint16_t(-v.value_offset));
    for (size_t i = 0; i < values.size() && i < v.voxels.size(); ++i) v.voxels[i] = uint16_t(values[i] - v.value_offset);
    return v;
}

// One column of 3 or 4 voxels of 1 mm along the viewing direction at yaw and pitch 0 (the
// camera looks from anterior, along the volume's rows). The other spacings make the
// bounding radius such that every sample lies exactly on a voxel's front face.
MprVolume ray_volume(std::vector<int32_t> values, bool hu = false) {
    const bool four = values.size() == 4;
    // Extents (12, 4, 3) and (6, 3, 2) mm have diagonals 13 and 7, so the bounding radius is 6.5
    // or 3.5; the ray enters at t 4.5 or 2 and, with a step of 1 mm (the smallest spacing),
    // samples y = 0, 1, 2 and, for four voxels, 3.
    return make_volume(1, values.size(), 1, values, hu, four ? std::array<double, 3>{12, 1, 3} : std::array<double, 3>{6, 1, 2});
}

// A table of one colour and alpha everywhere, over [0, 4095].
TransferLut flat_lut(float r, float g, float b, float a) {
    TransferLut lut;
    // 4096 entries cover the whole table; with lo 0 and scale 1, entry i is volume value i when
    // there is no shift.
    lut.entries.assign(4096, {r, g, b, a});
    lut.lo = 0;
    lut.scale = 1;
    return lut;
}

std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& image, uint64_t width, uint64_t x, uint64_t y) {
    // Row-major RGBA: pixel (x, y) starts at byte 4·(y·width + x); for example, (1, 2) in a width
    // of 8 starts at byte 68.
    const size_t i = size_t((y * width + x) * 4);
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
}

using Rgba = std::array<uint8_t, 4>;

TEST(render3d, transfer_tables_hold_their_control_points) {
    // lo −1024 and a range of 4095 put entry i at value i − 1024 exactly.
    struct Case {
        VolumePreset preset;
        float value;
        std::array<float, 4> rgba;
    };
    const Case cases[] = {
        {VolumePreset::Bone, -1024, {0, 0, 0, 0}},
        {VolumePreset::Bone, 150, {0.8f, 0.7f, 0.6f, 0}},
        {VolumePreset::Bone, 200, {0.85f, 0.775f, 0.675f, 0.03f}},  // halfway between two knots
        {VolumePreset::Bone, 500, {0.95f, 0.92f, 0.85f, 0.25f}},
        {VolumePreset::Bone, 1500, {1, 1, 0.95f, 0.6f}},
        {VolumePreset::Skin, -120, {0.85f, 0.55f, 0.45f, 0.03f}},
        {VolumePreset::Skin, 700, {1, 0.97f, 0.9f, 0.5f}},
        {VolumePreset::SoftTissue, 30, {0.8f, 0.3f, 0.25f, 0.06f}},
        {VolumePreset::SoftTissue, 1000, {1, 1, 0.95f, 0.7f}},
        {VolumePreset::VascularCta, 450, {1, 0.65f, 0.3f, 0.35f}},
        {VolumePreset::AirwaysLung, -1024, {0.1f, 0.25f, 0.8f, 0}},
        {VolumePreset::AirwaysLung, -700, {0.55f, 0.8f, 1, 0.1f}},
        {VolumePreset::AirwaysLung, -100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // hi − lo = 4095 makes the scale 4095 / 4095 = 1, so the entry index is value + 1024; for
        // example, 150 reads entry 1174.
        const TransferLut lut = render3d::build_transfer_lut(c.preset, -1024, 3071);
        EXPECT_EQ(lut.lo, -1024);
        EXPECT_FLOAT_EQ(lut.scale, 1.0f);
        const auto& entry = lut.entries[size_t(c.value + 1024)];
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(entry[size_t(k)], c.rgba[size_t(k)], 1e-5) << render3d::preset_label(c.preset) << " " << c.value;
    }
    // Beyond the last knot the last colour holds.
    const TransferLut high = render3d::build_transfer_lut(VolumePreset::Bone, 0, 4095);
    // With lo 0 and hi 4095, entry 4095 is value 4095, far past the Bone table's last knot.
    EXPECT_EQ(high.entries[4095], (std::array<float, 4>{1, 1, 1, 0.9f}));
}

TEST(render3d, ramp_spans_the_value_range_and_a_constant_range_widens_to_one) {
    // The two projection presets must build the same ramp table as ColourRamp.
    for (VolumePreset p : {VolumePreset::ColourRamp, VolumePreset::Mip, VolumePreset::MinIp}) {
        const TransferLut lut = render3d::build_transfer_lut(p, 100, 900);
        EXPECT_EQ(lut.entries.size(), 4096u);
        EXPECT_EQ(lut.lo, 100);
        // The scale maps the value range onto the table's 4095 steps: 4095 / (900 − 100).
        EXPECT_FLOAT_EQ(lut.scale, 4095.0f / 800.0f);
        EXPECT_EQ(lut.entries.front(), (std::array<float, 4>{0, 0, 0, 0}));
        EXPECT_EQ(lut.entries.back(), (std::array<float, 4>{1, 1, 1, 0.8f}));
        // Entry 2047 sits just below the middle of the range, between the knots 0.3 and 0.5.
        const float f = 2047.0f / 4095.0f, t = (f - 0.3f) / 0.2f;
        // f ≈ 0.49988 gives t ≈ 0.9994, so alpha is just under 0.06, the value at the 0.5 knot.
        EXPECT_NEAR(lut.entries[2047][3], 0.02f + t * 0.04f, 1e-5);
    }
    const TransferLut constant = render3d::build_transfer_lut(VolumePreset::ColourRamp, 5, 5);
    // A range of zero width is treated as width 1, so the scale becomes 4095 / 1.
    EXPECT_FLOAT_EQ(constant.scale, 4095.0f);
    EXPECT_EQ(constant.entries.back(), (std::array<float, 4>{1, 1, 1, 0.8f}));
}

TEST(render3d, preset_lists_labels_and_modes) {
    using P = VolumePreset;
    // Hounsfield volumes offer the seven CT presets in this order; other volumes offer only the
    // ramp and the two projections.
    const auto hu = render3d::preset_list(true);
    EXPECT_EQ(std::vector<P>(hu.begin(), hu.end()),
              (std::vector<P>{P::Bone, P::SoftTissue, P::Skin, P::VascularCta, P::AirwaysLung, P::Mip, P::MinIp}));
    const auto other = render3d::preset_list(false);
    EXPECT_EQ(std::vector<P>(other.begin(), other.end()), (std::vector<P>{P::ColourRamp, P::Mip, P::MinIp}));
    EXPECT_EQ(render3d::preset_label(P::VascularCta), "Vascular (CTA)");
    EXPECT_EQ(render3d::preset_label(P::AirwaysLung), "Airways / lung");
    EXPECT_EQ(render3d::preset_label(P::MinIp), "MinIP");
    EXPECT_EQ(render3d::preset_mode(P::Mip), RenderMode::Mip);
    EXPECT_EQ(render3d::preset_mode(P::MinIp), RenderMode::MinIp);
    EXPECT_EQ(render3d::preset_mode(P::ColourRamp), RenderMode::Composite);
}

TEST(render3d, step_is_the_smallest_spacing_but_at_least_a_fifth_of_a_millimetre) {
    MprVolume v;
    v.pixel_spacing = {0.7, 0.7}, v.slice_spacing = 1.0;
    // The smallest of 0.7, 0.7 and 1.0 mm.
    EXPECT_FLOAT_EQ(render3d::step_length(v), 0.7f);
    v.pixel_spacing = {0.1, 0.1};
    // 0.1 mm is raised to the 0.2 mm floor.
    EXPECT_FLOAT_EQ(render3d::step_length(v), 0.2f);
}

TEST(render3d, rays_take_a_bounded_number_of_samples_whatever_the_spacings) {
    // A step covers at least 1/16 of a voxel along the ray, and a ray takes at most 16 ×
    // (grid diagonal + 2) samples: what a file claims in millimetres never sets the work.
    struct Case {
        const char* name;
        std::array<double, 3> spacing;
        float yaw, pitch;
        float step;  // 0: lengthened, whatever it is
    };
    const Case cases[] = {
        {"ordinary", {0.7, 0.7, 1}, 0.3f, 0.4f, 0.7f},
        {"thick slices, seen along them", {0.5, 0.5, 5}, 0, 1.55f, 0.5f},
        {"fine pixels", {0.1, 0.1, 0.1}, 0, 0, 0.2f},
        {"slices a kilometre apart", {1, 1, 1e6}, 0, 1.55f, 0},
        {"pixels a kilometre wide", {1e6, 1e6, 1}, 0, 0, 0},
        {"pixels a thousand kilometres wide", {1e9, 1, 1}, 1.2f, 0, 0},
        {"needle", {1e-9, 1e-9, 100}, 0, 1.55f, 0},
    };
    for (const Case& c : cases) {
        const MprVolume v = make_volume(32, 32, 20, {}, true, c.spacing);
        const render3d::RayMarch march = render3d::ray_march(v, c.yaw, c.pitch);
        // For a 32 × 32 × 20 grid the diagonal is √2448 ≈ 49.48 voxels, so the cap is 16 × 51.48 ≈
        // 823 samples whatever the spacing in millimetres.
        EXPECT_EQ(march.max_samples, uint64_t(16 * (std::sqrt(32.0 * 32 + 32 * 32 + 20 * 20) + 2))) << c.name;
        if (c.step > 0) {
            // Where the spacings are ordinary, the step stays the smallest spacing, or its 0.2 mm
            // floor.
            EXPECT_FLOAT_EQ(march.step, c.step) << c.name;
            continue;
        }
        const render3d::CameraAxes axes = render3d::camera_axes(c.yaw, c.pitch);
        double per_mm = 0;  // voxels crossed per millimetre (the axial orientation: patient axes are volume axes)
        // Each axis adds (forward component / spacing)²; the square root is the number of voxels
        // crossed per millimetre of ray.
        for (size_t a = 0; a < 3; ++a) per_mm += std::pow(double(axes.forward[a]) / c.spacing[a], 2);
        // Step times voxels per millimetre is the fraction of a voxel covered per step; times 16
        // it must reach 1.
        EXPECT_GE(double(march.step) * std::sqrt(per_mm) * 16, 1 - 1e-5) << c.name;
    }

    // Such volumes render in every mode and from every side; rows of pixel centres on the
    // axes (odd sizes) send rays along the long edges of the thin ones.
    for (const Case& c : cases) {
        MprVolume v = make_volume(32, 32, 20, {}, true, c.spacing);
        // Every third voxel becomes 1200 HU (stored as 32768 + 1200), so the Bone table finds
        // visible samples in every direction.
        for (size_t i = 0; i < v.voxels.size(); i += 3) v.voxels[i] = uint16_t(32768 + 1200);
        const TransferLut lut = render3d::build_transfer_lut(VolumePreset::Bone, -1024, 1200);
        for (const RenderMode mode : {RenderMode::Composite, RenderMode::Mip, RenderMode::MinIp})
            for (const auto& [yaw, pitch] : {std::pair{0.0f, 0.0f}, {0.0f, 1.55f}, {1.5708f, 0.0f}, {0.7f, -0.9f}}) {
                VolumeRenderParams p;
                p.mode = mode, p.yaw = yaw, p.pitch = pitch;
                // Only the size is checked here: these extreme spacings must finish and return a
                // full buffer.
                const auto image = render3d::render_volume(v, lut, p, 33, 31, -1024, 1200);
                EXPECT_EQ(image.size(), 33u * 31 * 4) << c.name;
            }
    }
}

TEST(render3d, a_stop_request_leaves_the_rest_of_the_picture_unrendered) {
    const MprVolume v = make_volume(8, 8, 8, {}, false);
    const TransferLut lut = flat_lut(1, 1, 1, 0.5f);
    auto opaque_pixels = [](const std::vector<uint8_t>& image) {
        size_t n = 0;
        // Counts pixels with a nonzero alpha by reading every fourth byte, starting at index 3.
        for (size_t i = 3; i < image.size(); i += 4) n += image[i] != 0;
        return n;
    };
    const auto whole = render3d::render_volume(v, lut, {}, 64, 64, 0, 4095);
    EXPECT_GT(opaque_pixels(whole), 1000u);
    std::atomic<int> asked = 0;
    // The callback answers true from its first call, so no pixel gains alpha; the counter shows
    // the callback was polled.
    const auto stopped = render3d::render_volume(v, lut, {}, 64, 64, 0, 4095, [&] { return ++asked > 0; });
    EXPECT_EQ(opaque_pixels(stopped), 0u);
    EXPECT_EQ(stopped.size(), whole.size());
    EXPECT_GE(asked.load(), 1);
}

TEST(render3d, composites_front_to_back_with_flat_shade_in_constant_regions) {
    const MprVolume v = ray_volume({7, 7, 7, 7});
    const TransferLut lut = flat_lut(1, 1, 1, 0.5f);
    // All four samples share one value, so every gradient is zero and the flat shade 0.6 applies;
    // the weights (1 − A)·0.5 run 0.5, 0.25, 0.125, 0.0625, and 143.4 and 239.06 truncate to 143
    // and 239.
    const auto image = render3d::render_volume(v, lut, {}, 1, 1, 0, 4095);
    // Four samples of alpha 0.5: A = 0.9375, colour 255 × 0.6 × A.
    EXPECT_EQ(pixel(image, 1, 0, 0), (Rgba{143, 143, 143, 239}));

    // opacity 4 cannot make one sample fully opaque: 0.999 at most, and the ray stops.
    VolumeRenderParams strong;
    strong.opacity = 4;
    const auto clipped = render3d::render_volume(v, lut, strong, 1, 1, 0, 4095);
    // a = min(0.5 × 4, 0.999) = 0.999 takes A to 0.999 ≥ 0.97 at the first sample: 255 × 0.6 ×
    // 0.999 = 152.8 → 152, and 254.7 → 254.
    EXPECT_EQ(pixel(clipped, 1, 0, 0), (Rgba{152, 152, 152, 254}));
}

TEST(render3d, compositing_stops_once_nearly_opaque) {
    // Front voxel red and almost opaque, the rest blue: nothing blue may show through.
    const MprVolume v = ray_volume({100, 200, 200, 200});
    TransferLut lut = flat_lut(0, 0, 1, 0.999f);
    // Entry 100 is value 100, since lo is 0 and scale is 1; every other value, 200 included, is
    // blue at 0.999.
    lut.entries[100] = {1, 0, 0, 0.98f};
    const auto image = render3d::render_volume(v, lut, {}, 1, 1, 0, 4095);
    // The gradient points away from the viewer (d = 1): shade 1.25, red clamped to 1.
    EXPECT_EQ(pixel(image, 1, 0, 0), (Rgba{249, 0, 0, 249}));

    // Seen from behind, blue is in front.
    VolumeRenderParams back;
    back.yaw = std::numbers::pi_v<float>;
    // Yaw π turns the camera round, so the first sample is blue at 0.999, which ends the march
    // before red is reached.
    const auto reverse = render3d::render_volume(v, lut, back, 1, 1, 0, 4095);
    EXPECT_EQ(reverse[0], 0);
    EXPECT_GT(reverse[2], 100);
}

TEST(render3d, samples_below_the_alpha_floor_add_nothing) {
    const MprVolume v = ray_volume({7, 7, 7, 7});
    // Alpha 0.0005 does not exceed the 0.0005 floor, so every sample is skipped and the pixel
    // stays all zero.
    const auto image = render3d::render_volume(v, flat_lut(1, 1, 1, 0.0005f), {}, 1, 1, 0, 4095);
    EXPECT_EQ(pixel(image, 1, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(render3d, projections_window_hounsfield_values) {
    struct Case {
        RenderMode mode;
        float shift;
        std::vector<int32_t> values;
        uint8_t grey;
    };
    // The cases pin each window: MIP reads −250 as black, 650 as white and 200 as 127; MinIP reads
    // −1150 as black, −150 as white and −650 as 127.
    const Case cases[] = {
        {RenderMode::Mip, 0, {-1000, -250, -300}, 0},
        {RenderMode::Mip, 0, {650, -1000, 0}, 255},
        {RenderMode::Mip, 0, {200, 0, -1000}, 127},
        {RenderMode::Mip, 100, {650, 0, 0}, 226},  // the window follows the shift
        {RenderMode::MinIp, 0, {-1150, 0, 0}, 0},
        {RenderMode::MinIp, 0, {-150, 0, 100}, 255},
        {RenderMode::MinIp, 0, {0, -650, 300}, 127},
    };
    const TransferLut lut = render3d::build_transfer_lut(VolumePreset::Mip, -2000, 2000);
    for (const Case& c : cases) {
        const MprVolume v = ray_volume(c.values, true);
        VolumeRenderParams p;
        p.mode = c.mode;
        // With shift 100, a value of 650 is read as 550, 800/900 of the way up the MIP window:
        // 226.7 truncates to 226.
        p.shift = c.shift;
        const auto image = render3d::render_volume(v, lut, p, 1, 1, -2000, 2000);
        EXPECT_EQ(pixel(image, 1, 0, 0), (Rgba{c.grey, c.grey, c.grey, 255})) << c.values[0] << " " << c.values[1];
    }
}

TEST(render3d, projections_of_other_volumes_use_the_table_range) {
    const MprVolume v = ray_volume({10, 50, 30, 20});
    // Without Hounsfield units the window is the table's own range 10..50: the maximum 50 is
    // white, the minimum 10 is black, and a constant 30, midway, is 127.
    const TransferLut lut = render3d::build_transfer_lut(VolumePreset::Mip, 10, 50);
    VolumeRenderParams p;
    p.mode = RenderMode::Mip;
    EXPECT_EQ(pixel(render3d::render_volume(v, lut, p, 1, 1, 10, 50), 1, 0, 0), (Rgba{255, 255, 255, 255}));
    p.mode = RenderMode::MinIp;
    EXPECT_EQ(pixel(render3d::render_volume(v, lut, p, 1, 1, 10, 50), 1, 0, 0), (Rgba{0, 0, 0, 255}));
    p.mode = RenderMode::Mip;
    EXPECT_EQ(pixel(render3d::render_volume(ray_volume({30, 30, 30, 30}), lut, p, 1, 1, 10, 50), 1, 0, 0),
              (Rgba{127, 127, 127, 255}));
}

TEST(render3d, rays_that_miss_the_volume_stay_transparent) {
    const MprVolume v = make_volume(2, 2, 2, {}, true);
    for (RenderMode mode : {RenderMode::Composite, RenderMode::Mip, RenderMode::MinIp}) {
        VolumeRenderParams p;
        p.mode = mode;
        // A pan of 5 moves every ray five half-views sideways, well outside the bounding sphere,
        // so each mode must leave all 48 bytes zero.
        p.pan_x = 5;  // far off to the side
        const auto image = render3d::render_volume(v, flat_lut(1, 1, 1, 0.5f), p, 4, 3, 0, 4095);
        EXPECT_EQ(image, std::vector<uint8_t>(4 * 3 * 4, 0));
    }
}

// Where the one bright voxel of an 8³ volume lands in an 8 × 8 MIP whose pixels are one
// voxel wide (zoom chosen so that the view's half-size is 4 mm).
TEST(render3d, camera_places_a_voxel_by_yaw_and_pitch) {
    MprVolume v = make_volume(8, 8, 8, {});
    // Index (z·8 + y)·8 + x; an MR volume has offset 0, so 1000 is stored as is and every other
    // voxel is 0.
    v.voxels[(1 * 8 + 3) * 8 + 6] = 1000;  // x 6 (patient's left), y 3, z 1 (near the feet)
    const TransferLut lut = render3d::build_transfer_lut(VolumePreset::Mip, 0, 1000);
    const float half = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        float yaw, pitch;
        uint64_t x, y;
    };
    // Front view: x 6 maps to column 6, and z 1, near the bottom, to row 7 − 1 = 6. From behind
    // the column is 7 − 6 = 1; from above the row is 7 − 3 = 4.
    const Case cases[] = {
        {"front", 0, 0, 6, 6},           // patient's left at the right, head up
        {"from the left", half, 0, 3, 6},  // posterior at the right
        {"from above", 0, half, 6, 4},   // looking down: posterior up
        {"from behind", 2 * half, 0, 1, 6},
    };
    for (const Case& c : cases) {
        VolumeRenderParams p;
        p.mode = RenderMode::Mip;
        p.yaw = c.yaw;
        p.pitch = c.pitch;
        // An 8 mm cube has diagonal √192, so rb / zoom = 4 mm; with k = 4 pixels per unit, each
        // pixel spans one millimetre.
        p.zoom = std::sqrt(192.0f) / 2 / 4;
        const auto image = render3d::render_volume(v, lut, p, 8, 8, 0, 1000);
        std::vector<std::pair<uint64_t, uint64_t>> bright;
        for (uint64_t y = 0; y < 8; ++y)
            for (uint64_t x = 0; x < 8; ++x)
                if (pixel(image, 8, x, y)[0] == 255) bright.emplace_back(x, y);
        // Exactly one pixel may reach full white, so a voxel that spreads over two pixels also
        // fails.
        EXPECT_EQ(bright, (std::vector<std::pair<uint64_t, uint64_t>>{{c.x, c.y}})) << c.name;
    }
}

TEST(render3d, zoom_one_fits_the_bounding_sphere_to_the_shorter_side) {
    // A cube of 10 mm: its sphere has radius √300 / 2; seen square on, the cube covers
    // 10 / √300 of the shorter side, centred; the longer side keeps the same scale.
    const MprVolume v = make_volume(10, 10, 10, std::vector<int32_t>(1000, 100));
    const TransferLut lut = render3d::build_transfer_lut(VolumePreset::Mip, 0, 100);
    VolumeRenderParams p;
    p.mode = RenderMode::Mip;
    // At 200 × 100, k is 50 and with zoom 1 the view's half-size equals rb ≈ 8.66 mm, so 10 mm
    // spans 50 × 10 / 8.66 ≈ 57.7 pixels on each axis.
    const auto image = render3d::render_volume(v, lut, p, 200, 100, 0, 100);
    uint64_t first = 200, last = 0, top = 100, bottom = 0;
    for (uint64_t y = 0; y < 100; ++y)
        for (uint64_t x = 0; x < 200; ++x)
            if (pixel(image, 200, x, y)[3]) {
                first = std::min(first, x), last = std::max(last, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    const double side = 100 * 10 / std::sqrt(300.0);  // ≈ 57.7 pixels
    EXPECT_NEAR(double(last - first + 1), side, 1.5);
    EXPECT_NEAR(double(bottom - top + 1), side, 1.5);
    // Columns 0..199 are centred at 99.5.
    EXPECT_NEAR((first + last) / 2.0, 99.5, 1.0);
}

// The compositing march as plainly as it can be written: every sample along the ray,
// each looked up and shaded, single-threaded. The renderer must give the same bytes
// whatever it skips.
std::vector<uint8_t> reference_composite(const MprVolume& volume, const TransferLut& lut, const VolumeRenderParams& p,
                                         uint64_t width, uint64_t height) {
    using V = std::array<float, 3>;
    auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // Expresses a patient-space direction in volume axes by dotting it with the row, column and
    // normal direction cosines.
    auto to_volume = [&](const V& d) {
        auto f = [](const std::array<double, 3>& a) { return V{float(a[0]), float(a[1]), float(a[2])}; };
        return V{dot(d, f(volume.row)), dot(d, f(volume.column)), dot(d, f(volume.normal))};
    };
    const V s{float(volume.spacing(0)), float(volume.spacing(1)), float(volume.spacing(2))};
    // These are the extents in millimetres along x, y and z; rb is half their diagonal, the radius
    // of the bounding sphere.
    const V e{float(volume.nx) * s[0], float(volume.ny) * s[1], float(volume.nz) * s[2]};
    const float rb = std::sqrt(dot(e, e)) / 2;
    const auto axes = render3d::camera_axes(p.yaw, p.pitch);
    const V R = to_volume(axes.right), U = to_volume(axes.up), F = to_volume(axes.forward);
    // hv is the view's half-size in mm, with zoom floored at 0.1; k is pixels per unit of u and v,
    // half the shorter side but at least 1.
    const float hv = rb / std::max(p.zoom, 0.1f), k = std::max(float(std::min(width, height)) / 2, 1.0f);
    const float step = render3d::step_length(volume);
    const int64_t n[3] = {int64_t(volume.nx), int64_t(volume.ny), int64_t(volume.nz)};
    std::vector<uint8_t> out(width * height * 4, 0);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) {
            // At pan 0, u and v run from −1 to 1 across the shorter side; v grows upwards, so
            // image row 0 is the top.
            const float u = (float(x) + 0.5f - float(width) / 2) / k - p.pan_x;
            const float v = (float(height) / 2 - (float(y) + 0.5f)) / k - p.pan_y;
            V o;
            // The ray starts rb before the volume centre, offset across the view plane, so t from
            // 0 to 2rb spans the bounding sphere.
            for (int a = 0; a < 3; ++a) o[a] = e[a] / 2 + hv * (u * R[a] + v * U[a]) - rb * F[a];
            float tnear = 0, tfar = 2 * rb;
            bool miss = false;
            for (int a = 0; a < 3; ++a) {
                // A ray parallel to a slab misses unless its origin lies inside that slab; any
                // other slab clips [tnear, tfar].
                if (std::fabs(F[a]) < 0.000001f) {
                    miss = miss || o[a] < 0 || o[a] > e[a];
                    continue;
                }
                const float t0 = (0 - o[a]) / F[a], t1 = (e[a] - o[a]) / F[a];
                tnear = std::max(tnear, std::min(t0, t1));
                tfar = std::min(tfar, std::max(t0, t1));
            }
            // !(tfar > tnear) also rejects NaN and rays that only touch an edge.
            if (miss || !(tfar > tnear)) continue;
            float A = 0, c[3] = {0, 0, 0};
            for (uint64_t i = 0;; ++i) {
                // Each sample's t is computed from i rather than accumulated, so its position
                // carries no summed rounding error.
                const float t = tnear + float(i) * step;
                if (!(t < tfar)) break;
                std::array<int64_t, 3> q;
                bool inside = true;
                for (int a = 0; a < 3; ++a) {
                    // Rounding can put a sample just outside the grid near a face; such samples
                    // are skipped, not clamped.
                    const float f = std::floor(o[a] / s[a] + t * (F[a] / s[a]));
                    inside = inside && f >= 0.0f && f < float(n[a]);
                    q[a] = inside ? int64_t(f) : 0;
                }
                if (!inside) continue;
                const float value = volume.value_at(uint64_t(q[0]), uint64_t(q[1]), uint64_t(q[2]));
                const auto& [r, g, b, a0] =
                    lut.entries[size_t(std::clamp((value - p.shift - lut.lo) * lut.scale, 0.0f, 4095.0f))];
                // Opacity scales alpha, but alpha stays below 1.
                const float a = std::min(a0 * p.opacity, 0.999f);
                if (!(a > 0.0005f)) continue;
                const V grad{render3d::gradient_component(volume, q, 0, value),
                             render3d::gradient_component(volume, q, 1, value),
                             render3d::gradient_component(volume, q, 2, value)};
                const float norm = std::sqrt(dot(grad, grad));
                float shade = 0.6f;
                if (norm > 0.001f) {
                    // d measures how far the gradient points along the view; gradients facing the
                    // viewer count as 0. The d¹² term adds a narrow highlight: d = 1 gives 1.25
                    // and d = 0 gives 0.3.
                    const float d = std::max(dot(F, grad) / norm, 0.0f);
                    const float d2 = d * d, d4 = d2 * d2;
                    shade = 0.3f + 0.7f * d + 0.25f * (d4 * d4 * d4);
                }
                // a acts as the opacity of 1 mm, so a 0.7 mm step contributes 1 − (1 − a)^0.7; the
                // factor 1 − A keeps only what is still uncovered.
                const float w = (1 - A) * (1.0f - std::pow(1.0f - a, step));
                A += w;
                const float rgb[3] = {r, g, b};
                // Colour accumulates premultiplied by the weights, and each shaded channel is
                // capped at 1.
                for (int ch = 0; ch < 3; ++ch) c[ch] += w * std::min(rgb[ch] * shade, 1.0f) * 255;
                // At 0.97 the rest of the ray is dropped; the renderer must stop at the same
                // sample to match byte for byte.
                if (!(A < 0.97f)) break;
            }
            uint8_t* px = out.data() + (y * width + x) * 4;
            // Channels are clamped, then truncated rather than rounded.
            for (int ch = 0; ch < 3; ++ch) px[ch] = uint8_t(std::clamp(c[ch], 0.0f, 255.0f));
            px[3] = uint8_t(std::clamp(A * 255, 0.0f, 255.0f));
        }
    return out;
}

TEST(render3d, stepping_over_empty_bricks_leaves_every_pixel_as_the_plain_march_gives_it) {
    // A small CT-like body: air, soft tissue, a ring of bone, a spine and a vessel, with
    // noise; 0.7 × 0.7 × 1 mm, sizes that are no multiple of the brick side.
    MprVolume v;
    v.nx = 70, v.ny = 61, v.nz = 45;
    v.pixel_spacing = {0.7, 0.7}, v.slice_spacing = 1.0;
    v.value_offset = -32768;
    v.rescale_type = "HU";
    v.voxels.resize(v.nx * v.ny * v.nz);
    uint32_t noise = 99;
    for (uint64_t z = 0; z < v.nz; ++z)
        for (uint64_t y = 0; y < v.ny; ++y)
            for (uint64_t x = 0; x < v.nx; ++x) {
                // A linear congruential generator; noise >> 26 keeps its top 6 bits, 0..63, so the
                // noise added below is −32..31 HU.
                noise = noise * 1664525u + 1013904223u;
                // An ellipse with semi-axes of 30 and 22 voxels centred at (35, 30): a rim of 900
                // where r > 0.8, 40 inside and −1000 outside.
                const float dx = (float(x) - 35) / 30, dy = (float(y) - 30) / 22, r = dx * dx + dy * dy;
                float hu = r < 1 ? (r > 0.8f ? 900 : 40) : -1000;
                // A disc of radius 5 at (35, 42) with 1300 and one of radius 3 at (25, 25) with
                // 350 overwrite the body.
                if ((float(x) - 35) * (float(x) - 35) + (float(y) - 42) * (float(y) - 42) < 25) hu = 1300;
                if ((float(x) - 25) * (float(x) - 25) + (float(y) - 25) * (float(y) - 25) < 9) hu = 350;
                v.voxels[(z * v.ny + y) * v.nx + x] = uint16_t(std::lround(hu + float(noise >> 26) - 32) + 32768);
            }
    // Brick value ranges are attached so the renderer has something to skip by;
    // reference_composite never reads them.
    v.bricks = std::make_shared<const BrickRanges>(mpr::brick_ranges(v));
    struct Camera {
        float yaw, pitch, zoom, pan_x, pan_y, opacity, shift;
    };
    const Camera cameras[] = {
        {0, 0, 1, 0, 0, 1, 0},           {0.4f, 0.3f, 1, 0, 0, 1, 0},     {2.5f, -1.2f, 1.7f, 0.2f, -0.1f, 1, 0},
        {-0.8f, 1.55f, 0.6f, 0, 0, 4, 0}, {1.1f, 0.7f, 3, -0.3f, 0.2f, 0.3f, -250}, {3.3f, -0.2f, 1, 0, 0, 1.5f, 300},
    };
    const VolumePreset presets[] = {VolumePreset::Bone, VolumePreset::Skin, VolumePreset::SoftTissue,
                                    VolumePreset::VascularCta, VolumePreset::AirwaysLung, VolumePreset::ColourRamp};
    for (VolumePreset preset : presets)
        for (const Camera& c : cameras) {
            const TransferLut lut = render3d::build_transfer_lut(preset, -1024, 2300);
            // Positional initialisation follows VolumeRenderParams' member order, so reordering
            // those members would silently swap these values.
            const VolumeRenderParams params{c.pan_x, c.pan_y, c.yaw, c.pitch, c.zoom, c.opacity, c.shift,
                                            RenderMode::Composite};
            const auto image = render3d::render_volume(v, lut, params, 83, 61, -1024, 2300);
            // Byte equality: dropping a sample whose alpha is above the floor, or moving a
            // sample's position, shows up here.
            ASSERT_EQ(image, reference_composite(v, lut, params, 83, 61))
                << render3d::preset_label(preset) << " yaw " << c.yaw << " pitch " << c.pitch;
        }
}

TEST(render3d, gradient_uses_the_sample_value_outside_the_volume) {
    const MprVolume v = make_volume(3, 1, 1, {10, 20, 50});
    // The component is the difference of the two neighbours along the axis, not halved: 50 − 10 =
    // 40.
    EXPECT_EQ(render3d::gradient_component(v, {1, 0, 0}, 0, 20), 40);
    // The missing neighbour is replaced by the value passed in: 20 − 10.
    EXPECT_EQ(render3d::gradient_component(v, {0, 0, 0}, 0, 10), 10);  // left neighbour missing
    EXPECT_EQ(render3d::gradient_component(v, {2, 0, 0}, 0, 50), 30);  // right neighbour missing
    // Axis 1 has a single voxel, so both neighbours are missing: 20 − 20.
    EXPECT_EQ(render3d::gradient_component(v, {1, 0, 0}, 1, 20), 0);
}

TEST(render3d, background_composite_applies_tint_brightness_and_contrast) {
    struct Case {
        const char* name;
        Rgba in;
        Rgb background, tint;
        float brightness, contrast;
        Rgba out;
    };
    // Input colour is premultiplied: half cover adds background × (1 − 128/255), so 100 + 127 =
    // 227. Brightness adds 0.5 × 255 = 127.5, rounded to 128. Contrast scales about 127.5, so 51
    // becomes 127.5 − 76.5 × 1.5 = 12.75 → 13.
    const Case cases[] = {
        {"transparent shows the background", {0, 0, 0, 0}, {22, 24, 32}, {255, 255, 255}, 0, 1, {22, 24, 32, 255}},
        {"opaque hides it", {200, 100, 50, 255}, {22, 24, 32}, {255, 255, 255}, 0, 1, {200, 100, 50, 255}},
        {"half cover over white", {100, 50, 0, 128}, {255, 255, 255}, {255, 255, 255}, 0, 1, {227, 177, 127, 255}},
        {"tint filters the volume only", {255, 255, 255, 255}, {0, 0, 0}, {255, 0, 128}, 0, 1, {255, 0, 128, 255}},
        {"tint leaves the background", {0, 0, 0, 0}, {40, 40, 40}, {0, 0, 0}, 0, 1, {40, 40, 40, 255}},
        {"brightness rounds half away from zero", {0, 0, 0, 255}, {0, 0, 0}, {255, 255, 255}, 0.5f, 1,
         {128, 128, 128, 255}},
        {"brightness clamps", {200, 200, 200, 255}, {0, 0, 0}, {255, 255, 255}, 0.5f, 1, {255, 255, 255, 255}},
        {"contrast spreads from the middle", {51, 204, 102, 255}, {0, 0, 0}, {255, 255, 255}, 0, 1.5f,
         {13, 242, 89, 255}},
        {"contrast clamps", {10, 250, 0, 255}, {0, 0, 0}, {255, 255, 255}, 0, 2.5f, {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> in(c.in.begin(), c.in.end());
        const auto out = render3d::composite_over_background(in, c.background, c.tint, c.brightness, c.contrast);
        EXPECT_EQ(pixel(out, 1, 0, 0), c.out) << c.name;
    }
    // Nine bytes hold two whole pixels; the trailing byte is dropped, giving 8 bytes of output.
    EXPECT_EQ(render3d::composite_over_background(std::vector<uint8_t>(9, 0), {}, {}, 0, 1).size(), 8u);
}

// [SECTION] threads

// Takes the thread out of what start_render gave.
worker::Thread started(worker::Started s) {
    // A start failure is recorded; std::get then throws bad_variant_access, which gtest reports as
    // a failure of the test.
    if (auto* failure = std::get_if<worker::StartFailure>(&s)) ADD_FAILURE() << failure->reason;
    return std::move(std::get<worker::Thread>(s));
}

TEST(render3d, a_job_over_the_background_sends_one_opaque_picture_and_asks_for_a_repaint) {
    auto volume = std::make_shared<const MprVolume>(make_volume(4, 4, 4, {}, true));
    auto lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(VolumePreset::Bone, -1024, 3071));
    // The job takes the sender; the test keeps the receiver.
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    std::atomic<int> repaints = 0;
    render3d::RenderJob job;
    job.result = std::move(tx);
    job.key = {16, 16, 0.5f, 0.25f, 1, 0, 0, 1, 0, VolumePreset::Bone};
    job.volume = volume;
    job.lut = lut;
    // Counts repaint requests; it is atomic because the job may call it from its own thread.
    job.repaint = [&] { ++repaints; };
    job.lo = -1024, job.hi = 3071;
    job.over_background = true;
    worker::Thread thread = started(render3d::start_render(std::move(job)));
    EXPECT_EQ(thread.name(), "render3d");
    // Waits up to the fixture's limit for the one result; the join makes sure the thread has ended
    // before the checks.
    auto result = rx.recv_for(fixture::kWaitLimit);
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->key, (render3d::RenderKey{16, 16, 0.5f, 0.25f, 1, 0, 0, 1, 0, VolumePreset::Bone}));
    EXPECT_EQ(result->width, 16u);
    EXPECT_EQ(result->height, 16u);
    ASSERT_EQ(result->rgba.size(), 16u * 16 * 4);
    // Air in the Bone table is invisible: every pixel shows the background.
    EXPECT_EQ(pixel(result->rgba, 16, 0, 0), (Rgba{22, 24, 32, 255}));
    EXPECT_EQ(pixel(result->rgba, 16, 8, 8), (Rgba{22, 24, 32, 255}));
    // After the join no second message may be waiting.
    EXPECT_FALSE(rx.try_recv());
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(thread.finished());
}

TEST(render3d, a_job_sends_one_message_even_when_rendering_fails) {
    auto volume = std::make_shared<const MprVolume>(make_volume(2, 2, 2, {}));
    auto lut = std::make_shared<const TransferLut>(flat_lut(1, 1, 1, 0.5f));
    struct Case {
        const char* name;
        uint64_t width;
        bool with_volume;
        bool over_background;
        size_t bytes;
    };
    const Case cases[] = {
        {"renders", 8, true, false, 8 * 8 * 4},
        {"renders over the background", 8, true, true, 8 * 8 * 4},
        {"too large", render3d::kMaxSide + 1, true, false, 0},
        {"no volume", 8, false, false, 0},
        {"no volume, over the background", 8, false, true, 0},
    };
    std::vector<worker::Thread> threads;
    for (const Case& c : cases) {
        auto [tx, rx] = chan::channel<render3d::RenderResult>();
        std::atomic<int> repaints = 0;
        render3d::RenderJob job;
        job.result = std::move(tx);
        job.key.width = c.width;
        job.key.height = 8;
        job.key.preset = VolumePreset::ColourRamp;
        if (c.with_volume) job.volume = volume;
        job.lut = lut;
        job.repaint = [&] { ++repaints; };
        job.lo = 0, job.hi = 4095;
        job.over_background = c.over_background;
        threads.push_back(started(render3d::start_render(std::move(job))));
        auto result = rx.recv_for(fixture::kWaitLimit);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->key.width, c.width) << c.name;
        EXPECT_EQ(result->rgba.size(), c.bytes) << c.name;
        EXPECT_EQ(result->width * result->height * 4, c.bytes) << c.name;
        // Stopping and joining releases the job's sender, so the channel then reports Closed
        // rather than merely empty.
        worker::stop_all(threads);
        render3d::RenderResult second;
        EXPECT_EQ(rx.try_recv(second), chan::Status::Closed) << c.name << ": a second message, or a sender still held";
        // repaint is asked for once per job, failures included.
        EXPECT_EQ(repaints, 1) << c.name;
    }
}

TEST(render3d, a_job_whose_receiver_is_gone_ends_quietly_and_is_reaped) {
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    // The receiver is dropped before the start, so the job's result cannot be delivered; the
    // thread must still end.
    rx.reset();
    render3d::RenderJob job;
    job.result = std::move(tx);
    job.volume = std::make_shared<const MprVolume>(make_volume(2, 2, 2, {}));
    job.lut = std::make_shared<const TransferLut>(flat_lut(1, 1, 1, 0.5f));
    job.key.width = job.key.height = 4;
    std::vector<worker::Thread> threads;
    threads.push_back(started(render3d::start_render(std::move(job))));
    // wait_until polls, reaping finished threads, until the list is empty or the limit passes.
    EXPECT_TRUE(fixture::wait_until([&] { return threads.empty(); }, [&] { worker::reap(threads); }));
}

// A rendering that would take seconds: cancelled by its owner, or left by its receiver,
// it stops at once and sends no picture.
TEST(render3d, cancelled_renderings_stop_and_send_no_picture) {
    MprVolume big = make_volume(128, 128, 128, {}, false);
    // Values cycle 0..3999 across the table range; a 2048² MIP of a 128³ volume is the slow job.
    for (size_t i = 0; i < big.voxels.size(); ++i) big.voxels[i] = uint16_t(i % 4000);
    auto volume = std::make_shared<const MprVolume>(std::move(big));
    auto lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(VolumePreset::Mip, 0, 4000));
    auto big_job = [&](chan::Sender<render3d::RenderResult> tx, bool over_background) {
        render3d::RenderJob job;
        job.result = std::move(tx);
        job.volume = volume;
        job.lut = lut;
        job.key.preset = VolumePreset::Mip;
        job.key.width = job.key.height = 2048;
        job.lo = 0, job.hi = 4000;
        job.over_background = over_background;
        return job;
    };

    // The owner goes: stop_all cancels, then joins.
    auto [tx, rx] = chan::channel<render3d::RenderResult>();
    std::vector<worker::Thread> threads;
    threads.push_back(started(render3d::start_render(big_job(std::move(tx), false))));
    // stop_all cancels and then joins, so by its return the single message is already queued and
    // try_recv needs no wait.
    worker::stop_all(threads);
    auto result = rx.try_recv();
    ASSERT_TRUE(result);
    // A cancelled job sends an empty picture of width 0.
    EXPECT_TRUE(result->rgba.empty());
    EXPECT_EQ(result->width, 0u);

    // The view goes: its receiving end is dropped, and the thread ends by itself.
    auto [pane_tx, pane_rx] = chan::channel<render3d::RenderResult>();
    threads.push_back(started(render3d::start_render(big_job(std::move(pane_tx), true))));
    // Only the receiver is dropped and the thread is never told to stop, so it must notice the
    // closed channel by itself.
    pane_rx.reset();
    EXPECT_TRUE(fixture::wait_until([&] { return threads.empty(); }, [&] { worker::reap(threads); }))
        << "the rendering went on without a receiver";
    // Joins whatever is left if the wait failed, so the test does not leave a thread running.
    worker::stop_all(threads);
}

}  // namespace
