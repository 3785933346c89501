// The 3D ray caster: presets and transfer tables, the rendering, the background composite
// and the rendering threads.
//
// Index
//   [SECTION] Presets and transfer tables
//   [SECTION] Rendering
//   [SECTION] Background composite
//   [SECTION] Rendering threads
#include "volume/render3d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/parallel.hpp"
#include "viewing/cell_window.hpp"
#include "volume/volume_texts.hpp"

namespace render3d {

//-----------------------------------------------------------------------------
// [SECTION] Presets and transfer tables
//-----------------------------------------------------------------------------

namespace {

struct ControlPoint {
    float position, r, g, b, a;
};

constexpr ControlPoint kBone[] = {
    {-1024, 0, 0, 0, 0},          {150, 0.8f, 0.7f, 0.6f, 0},    {250, 0.9f, 0.85f, 0.75f, 0.06f},
    {500, 0.95f, 0.92f, 0.85f, 0.25f}, {1500, 1, 1, 0.95f, 0.6f}, {3100, 1, 1, 1, 0.9f},
};
constexpr ControlPoint kSkin[] = {
    {-1024, 0, 0, 0, 0},           {-450, 0.8f, 0.5f, 0.4f, 0},    {-120, 0.85f, 0.55f, 0.45f, 0.03f},
    {0, 0.92f, 0.62f, 0.5f, 0.04f}, {180, 0.9f, 0.5f, 0.4f, 0.05f}, {260, 0.95f, 0.9f, 0.8f, 0.12f},
    {700, 1, 0.97f, 0.9f, 0.5f},   {3100, 1, 1, 1, 0.9f},
};
constexpr ControlPoint kSoftTissue[] = {
    {-1024, 0, 0, 0, 0},              {-200, 0.8f, 0.5f, 0.4f, 0},        {-60, 0.95f, 0.8f, 0.45f, 0.02f},
    {30, 0.8f, 0.3f, 0.25f, 0.06f},   {90, 0.85f, 0.35f, 0.3f, 0.1f},     {200, 0.95f, 0.75f, 0.65f, 0.12f},
    {300, 0.95f, 0.92f, 0.85f, 0.3f}, {1000, 1, 1, 0.95f, 0.7f},          {3100, 1, 1, 1, 0.9f},
};
constexpr ControlPoint kVascular[] = {
    {-1024, 0, 0, 0, 0},              {140, 0.5f, 0.05f, 0.05f, 0},      {200, 0.8f, 0.12f, 0.1f, 0.1f},
    {320, 0.95f, 0.3f, 0.15f, 0.25f}, {450, 1, 0.65f, 0.3f, 0.35f},      {600, 1, 0.92f, 0.8f, 0.25f},
    {1500, 1, 1, 0.95f, 0.5f},        {3100, 1, 1, 1, 0.9f},
};
constexpr ControlPoint kAirways[] = {
    {-1024, 0.1f, 0.25f, 0.8f, 0},  {-980, 0.15f, 0.35f, 0.9f, 0},    {-900, 0.3f, 0.6f, 1, 0.04f},
    {-700, 0.55f, 0.8f, 1, 0.1f},   {-500, 0.6f, 0.85f, 1, 0},        {-100, 0, 0, 0, 0},
    {250, 0.9f, 0.88f, 0.8f, 0},    {500, 0.92f, 0.9f, 0.85f, 0.15f}, {3100, 1, 1, 1, 0.7f},
};
// Positions are fractions of the volume's value range.
constexpr ControlPoint kRamp[] = {
    {0, 0, 0, 0, 0},           {0.12f, 0.1f, 0.2f, 0.6f, 0},     {0.3f, 0.2f, 0.45f, 0.85f, 0.02f},
    {0.5f, 0.9f, 0.6f, 0.4f, 0.06f}, {0.75f, 1, 0.85f, 0.65f, 0.25f}, {1, 1, 1, 1, 0.8f},
};

std::span<const ControlPoint> table_of(VolumePreset preset) {
    switch (preset) {
        case VolumePreset::Bone: return kBone;
        case VolumePreset::Skin: return kSkin;
        case VolumePreset::SoftTissue: return kSoftTissue;
        case VolumePreset::VascularCta: return kVascular;
        case VolumePreset::AirwaysLung: return kAirways;
        case VolumePreset::MinIp:
        case VolumePreset::Mip:
        case VolumePreset::ColourRamp: break;
    }
    return kRamp;
}

bool uses_ramp(VolumePreset preset) { return table_of(preset).data() == kRamp; }

std::array<float, 4> interpolate(std::span<const ControlPoint> points, float position) {
    const ControlPoint& first = points.front();
    const ControlPoint& last = points.back();
    if (position <= first.position) return {first.r, first.g, first.b, first.a};
    if (position > last.position) return {last.r, last.g, last.b, last.a};
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const ControlPoint& p = points[k];
        const ControlPoint& q = points[k + 1];
        if (position > q.position) continue;
        const float t = (position - p.position) / std::max(q.position - p.position, 0.000001f);
        return {p.r + t * (q.r - p.r), p.g + t * (q.g - p.g), p.b + t * (q.b - p.b), p.a + t * (q.a - p.a)};
    }
    return {last.r, last.g, last.b, last.a};  // NaN position
}

constexpr VolumePreset kHuList[] = {VolumePreset::Bone,        VolumePreset::SoftTissue, VolumePreset::Skin,
                                    VolumePreset::VascularCta, VolumePreset::AirwaysLung, VolumePreset::Mip,
                                    VolumePreset::MinIp};
constexpr VolumePreset kOtherList[] = {VolumePreset::ColourRamp, VolumePreset::Mip, VolumePreset::MinIp};

}  // namespace

std::string_view preset_label(VolumePreset preset) {
    switch (preset) {
        case VolumePreset::Bone: return mpr::text_of(mpr::Text::Bone);
        case VolumePreset::Skin: return mpr::text_of(mpr::Text::Skin);
        case VolumePreset::SoftTissue: return mpr::text_of(mpr::Text::SoftTissue);
        case VolumePreset::MinIp: return mpr::text_of(mpr::Text::MinIp);
        case VolumePreset::VascularCta: return mpr::text_of(mpr::Text::VascularCta);
        case VolumePreset::AirwaysLung: return mpr::text_of(mpr::Text::AirwaysLung);
        case VolumePreset::Mip: return mpr::text_of(mpr::Text::Mip);
        case VolumePreset::ColourRamp: return mpr::text_of(mpr::Text::ColourRamp);
    }
    return "?";
}

RenderMode preset_mode(VolumePreset preset) {
    if (preset == VolumePreset::Mip) return RenderMode::Mip;
    if (preset == VolumePreset::MinIp) return RenderMode::MinIp;
    return RenderMode::Composite;
}

std::span<const VolumePreset> preset_list(bool hu) {
    if (hu) return kHuList;
    return kOtherList;
}

bool is_hu(const MprVolume& volume) { return decode::is_hounsfield(volume.rescale_type); }

TransferLut build_transfer_lut(VolumePreset preset, float lo, float hi) {
    const float range = std::max(hi - lo, 1.0f);
    const std::span<const ControlPoint> points = table_of(preset);
    const bool ramp = uses_ramp(preset);
    TransferLut lut;
    lut.entries.resize(4096);
    for (int i = 0; i < 4096; ++i) {
        const float x = float(i) * range / 4095.0f + lo;
        lut.entries[size_t(i)] = interpolate(points, ramp ? (x - lo) / range : x);
    }
    lut.lo = lo;
    lut.scale = 4095.0f / range;
    return lut;
}

//-----------------------------------------------------------------------------
// [SECTION] Rendering
//-----------------------------------------------------------------------------

float step_length(const MprVolume& volume) {
    return std::max(std::min({float(volume.spacing(0)), float(volume.spacing(1)), float(volume.spacing(2))}), 0.2f);
}

CameraAxes camera_axes(float yaw, float pitch) {
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    return {{cy, sy, 0.0f}, {-sy * sp, cy * sp, cp}, {-sy * cp, cy * cp, -sp}};
}

namespace {

using Vec3 = std::array<float, 3>;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A patient-space vector in volume axes: its dot products with the volume's directions.
Vec3 to_volume(const Vec3& v, const MprVolume& volume) {
    auto f = [](const std::array<double, 3>& d) { return Vec3{float(d[0]), float(d[1]), float(d[2])}; };
    return {dot(v, f(volume.row)), dot(v, f(volume.column)), dot(v, f(volume.normal))};
}

// One table entry ready for the compositing loop: shaded colour comes later, the alpha is
// already scaled by the opacity and turned into the opacity of one step.
struct StepEntry {
    float r, g, b, alpha;
    bool skip;  // the sample adds nothing
};

std::vector<StepEntry> step_table(const TransferLut& lut, float opacity, float step) {
    std::vector<StepEntry> table(lut.entries.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& [r, g, b, a0] = lut.entries[i];
        const float a = std::min(a0 * opacity, 0.999f);
        // Alpha in the table counts per millimetre; a step covers `step` of them.
        table[i] = {r, g, b, 1.0f - std::pow(1.0f - a, step), !(a > 0.0005f)};
    }
    return table;
}

struct Grid {
    const uint16_t* voxels;
    int64_t nx, ny, nz;
    int32_t offset;
    float value(int64_t x, int64_t y, int64_t z) const {
        return float(int32_t(voxels[size_t((z * ny + y) * nx + x)]) + offset);
    }
    bool inside(int64_t x, int64_t y, int64_t z) const {
        return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz;
    }
};

// The table entry at a position in entries, clamped to the table; NaN (from a NaN shift or
// table) takes entry 0.
size_t table_index(float position) { return position > 0.0f ? size_t(std::min(position, 4095.0f)) : 0; }

// A channel value 0 … 255, truncated; NaN gives 0.
uint8_t channel_byte(float v) { return v > 0.0f ? uint8_t(std::min(v, 255.0f)) : 0; }

// The voxel index of a coordinate in voxel units, or -1 when it lies outside [0, n) (NaN
// included).
int64_t voxel_index(float position, int64_t n) {
    const float f = std::floor(position);
    if (!(f >= 0.0f) || f >= float(n)) return -1;
    const int64_t i = int64_t(f);
    return i < n ? i : -1;
}

// Which bricks show nothing under this table: every value a brick holds maps to a table
// entry that adds nothing. The entry of a value is monotonic in the value, so the entries
// of a brick are those between the entries of its smallest and its largest voxel. Empty
// when the volume has no brick ranges.
std::vector<bool> empty_bricks(const MprVolume& volume, const std::vector<StepEntry>& table, const TransferLut& lut,
                               float shift) {
    const BrickRanges* bricks = volume.bricks.get();
    std::vector<bool> empty;
    if (!bricks || bricks->bx != (volume.nx + BrickRanges::kSide - 1) / BrickRanges::kSide ||
        bricks->by != (volume.ny + BrickRanges::kSide - 1) / BrickRanges::kSide ||
        bricks->bz != (volume.nz + BrickRanges::kSide - 1) / BrickRanges::kSide ||
        bricks->ranges.size() != bricks->bx * bricks->by * bricks->bz)
        return empty;
    // shown[i]: entries below i that add something.
    std::vector<uint32_t> shown(table.size() + 1, 0);
    for (size_t i = 0; i < table.size(); ++i) shown[i + 1] = shown[i] + (table[i].skip ? 0 : 1);
    auto entry = [&](uint16_t stored) {
        const float value = float(int32_t(stored) + volume.value_offset);
        return table_index((value - shift - lut.lo) * lut.scale);
    };
    empty.resize(bricks->ranges.size());
    for (size_t b = 0; b < bricks->ranges.size(); ++b) {
        const auto [lo, hi] = bricks->ranges[b];
        empty[b] = lo <= hi && shown[entry(hi) + 1] == shown[entry(lo)];
    }
    return empty;
}

}  // namespace

RayMarch ray_march(const MprVolume& volume, float yaw, float pitch) {
    RayMarch march;
    march.step = step_length(volume);
    const Vec3 F = to_volume(camera_axes(yaw, pitch).forward, volume);
    // Voxels crossed per millimetre along the ray, in double: spacings may be anything.
    double per_mm = 0;
    for (int a = 0; a < 3; ++a) {
        const double voxels = double(F[a]) / volume.spacing(size_t(a));
        per_mm += voxels * voxels;
    }
    per_mm = std::sqrt(per_mm);
    if (per_mm > 0 && std::isfinite(per_mm)) {
        const double shortest = 1.0 / (double(kMaxSamplesPerVoxel) * per_mm);
        if (shortest > double(march.step))
            march.step = float(std::min(shortest, double(std::numeric_limits<float>::max())));
    }
    const double diagonal = std::sqrt(double(volume.nx) * double(volume.nx) + double(volume.ny) * double(volume.ny) +
                                      double(volume.nz) * double(volume.nz));
    march.max_samples = uint64_t(double(kMaxSamplesPerVoxel) * (diagonal + 2));
    return march;
}

float gradient_component(const MprVolume& volume, const std::array<int64_t, 3>& voxel, int axis, float v) {
    const Grid grid{volume.voxels.data(), int64_t(volume.nx), int64_t(volume.ny), int64_t(volume.nz),
                    volume.value_offset};
    auto at = [&](int64_t delta) {
        std::array<int64_t, 3> q = voxel;
        q[size_t(axis)] += delta;
        return grid.inside(q[0], q[1], q[2]) ? grid.value(q[0], q[1], q[2]) : v;
    };
    return at(1) - at(-1);
}

namespace {

// What every ray of one rendering shares: the voxels, the volume's box in millimetres and
// the camera in the volume's axes.
struct RayFrame {
    Grid grid;
    Vec3 spacing;       // millimetres per voxel along each axis
    Vec3 extent;        // the box, from the origin
    Vec3 centre;        // of the box
    float radius;       // half the box's diagonal: rays start this far before the centre
    Vec3 right, up, forward;
    Vec3 forward_voxels;  // the ray direction in voxels per millimetre
    float half_view;      // millimetres from the picture's centre to its shorter edge
    float pixels_per_unit;
    float half_width, half_height;  // of the picture, in pixels
    float step;
    uint64_t max_samples;
};

RayFrame ray_frame(const MprVolume& volume, const VolumeRenderParams& params, uint64_t width, uint64_t height) {
    RayFrame f{};
    f.grid = Grid{volume.voxels.data(), int64_t(volume.nx), int64_t(volume.ny), int64_t(volume.nz),
                  volume.value_offset};
    f.spacing = {float(volume.spacing(0)), float(volume.spacing(1)), float(volume.spacing(2))};
    const Vec3& s = f.spacing;
    f.extent = {float(volume.nx) * s[0], float(volume.ny) * s[1], float(volume.nz) * s[2]};
    f.centre = {f.extent[0] / 2, f.extent[1] / 2, f.extent[2] / 2};
    f.radius = std::sqrt(dot(f.extent, f.extent)) / 2;
    const CameraAxes axes = camera_axes(params.yaw, params.pitch);
    f.right = to_volume(axes.right, volume);
    f.up = to_volume(axes.up, volume);
    f.forward = to_volume(axes.forward, volume);
    f.forward_voxels = {f.forward[0] / s[0], f.forward[1] / s[1], f.forward[2] / s[2]};
    f.half_view = f.radius / std::max(params.zoom, 0.1f);
    f.pixels_per_unit = std::max(float(std::min(width, height)) / 2, 1.0f);
    f.half_width = float(width) / 2;
    f.half_height = float(height) / 2;
    const RayMarch march = ray_march(volume, params.yaw, params.pitch);
    f.step = march.step;
    f.max_samples = march.max_samples;
    return f;
}

// The ray of one pixel: where it starts, in voxel units (so that a sample costs no
// division), and the stretch [t_near, t_far) of it inside the box.
struct Ray {
    Vec3 origin_voxels;
    float t_near, t_far;
};

// The ray through pixel (x, y), or nothing when it misses the box.
std::optional<Ray> pixel_ray(const RayFrame& f, const VolumeRenderParams& params, uint64_t x, uint64_t y) {
    const float u = (float(x) + 0.5f - f.half_width) / f.pixels_per_unit - params.pan_x;
    const float v = (f.half_height - (float(y) + 0.5f)) / f.pixels_per_unit - params.pan_y;
    Vec3 o;
    for (int a = 0; a < 3; ++a)
        o[a] = f.centre[a] + f.half_view * (u * f.right[a] + v * f.up[a]) - f.radius * f.forward[a];
    float t_near = 0, t_far = 2 * f.radius;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(f.forward[a]) < 0.000001f) {
            if (o[a] < 0 || o[a] > f.extent[a]) return std::nullopt;
            continue;
        }
        const float t0 = (0 - o[a]) / f.forward[a], t1 = (f.extent[a] - o[a]) / f.forward[a];
        t_near = std::max(t_near, std::min(t0, t1));
        t_far = std::min(t_far, std::max(t0, t1));
    }
    if (!(t_far > t_near)) return std::nullopt;
    return Ray{{o[0] / f.spacing[0], o[1] / f.spacing[1], o[2] / f.spacing[2]}, t_near, t_far};
}

struct Voxel {
    int64_t x, y, z;
};

// The voxel holding the sample at t, without interpolation; false outside. Inlined: it
// runs for every sample.
[[gnu::always_inline]] inline bool sample_voxel(const RayFrame& f, const Ray& ray, float t, Voxel& voxel) {
    voxel.x = voxel_index(ray.origin_voxels[0] + t * f.forward_voxels[0], f.grid.nx);
    voxel.y = voxel_index(ray.origin_voxels[1] + t * f.forward_voxels[1], f.grid.ny);
    voxel.z = voxel_index(ray.origin_voxels[2] + t * f.forward_voxels[2], f.grid.nz);
    return voxel.x >= 0 && voxel.y >= 0 && voxel.z >= 0;
}

// The first sample after the brick holding the voxel, which sample i at t lies in: every
// sample before it lies inside that brick, by a margin of a hundredth of a voxel that
// covers the rounding of the sample positions. Samples only move forward along each axis,
// so only the far faces bound them.
uint64_t after_brick(const RayFrame& f, const Ray& ray, uint64_t i, float t, const Voxel& voxel) {
    const int64_t index[3] = {voxel.x, voxel.y, voxel.z};
    const int64_t n[3] = {f.grid.nx, f.grid.ny, f.grid.nz};
    float t_exit = std::numeric_limits<float>::infinity();
    for (int a = 0; a < 3; ++a) {
        const float direction = f.forward_voxels[a];
        if (direction == 0.0f) continue;
        const int64_t low = index[a] / 8 * 8;
        const float face = direction > 0 ? float(std::min(low + 8, n[a])) - 0.01f : float(low) + 0.01f;
        t_exit = std::min(t_exit, (face - ray.origin_voxels[a]) / direction);
    }
    if (!(t_exit > t)) return i + 1;
    const float whole = std::floor((t_exit - ray.t_near) / f.step);
    uint64_t next = whole > float(i) + 1 ? uint64_t(std::min(whole, 1e9f)) : i + 1;
    while (next > i + 1 && !(ray.t_near + float(next - 1) * f.step < t_exit)) --next;
    return next;
}

// What the compositing rays share: the table of one step and the bricks that show nothing.
struct CompositeTables {
    std::vector<StepEntry> table;
    std::vector<bool> empty;
    int64_t bricks_x = 0, bricks_y = 0;

    bool shows_nothing(const Voxel& v) const {
        return !empty.empty() && empty[size_t(((v.z >> 3) * bricks_y + (v.y >> 3)) * bricks_x + (v.x >> 3))];
    }
};

CompositeTables composite_tables(const MprVolume& volume, const TransferLut& lut, const VolumeRenderParams& params,
                                 const RayFrame& f) {
    CompositeTables tables;
    tables.table = step_table(lut, params.opacity, f.step);
    tables.empty = empty_bricks(volume, tables.table, lut, params.shift);
    tables.bricks_x = (f.grid.nx + 7) / 8;
    tables.bricks_y = (f.grid.ny + 7) / 8;
    return tables;
}

// The light on a surface of gradient g seen along the ray: 0.6 where there is no surface.
float shading(const Vec3& forward, const Vec3& g) {
    const float norm = std::sqrt(dot(g, g));
    if (!(norm > 0.001f)) return 0.6f;
    const float d = std::max(dot(forward, g) / norm, 0.0f);
    const float d2 = d * d, d4 = d2 * d2, d12 = d4 * d4 * d4;
    return 0.3f + 0.7f * d + 0.25f * d12;
}

// Front to back through the table with gradient shading, stepping over bricks that show
// nothing: each of their samples would add nothing, so the picture is that of every
// sample. Writes the pixel's premultiplied RGBA.
void composite_ray(const MprVolume& volume, const TransferLut& lut, float shift, const RayFrame& f,
                   const CompositeTables& tables, const Ray& ray, uint8_t* px) {
    float A = 0, cr = 0, cg = 0, cb = 0;
    for (uint64_t i = 0; i < f.max_samples;) {
        const float t = ray.t_near + float(i) * f.step;
        if (!(t < ray.t_far)) break;
        Voxel voxel;
        if (!sample_voxel(f, ray, t, voxel)) {
            ++i;
            continue;
        }
        if (tables.shows_nothing(voxel)) {
            i = after_brick(f, ray, i, t, voxel);
            continue;
        }
        ++i;
        const float value = f.grid.value(voxel.x, voxel.y, voxel.z);
        const StepEntry& entry = tables.table[table_index((value - shift - lut.lo) * lut.scale)];
        if (entry.skip) continue;
        const std::array<int64_t, 3> at{voxel.x, voxel.y, voxel.z};
        const Vec3 g{gradient_component(volume, at, 0, value), gradient_component(volume, at, 1, value),
                     gradient_component(volume, at, 2, value)};
        const float shade = shading(f.forward, g);
        const float w = (1 - A) * entry.alpha;
        A += w;
        cr += w * std::min(entry.r * shade, 1.0f) * 255;
        cg += w * std::min(entry.g * shade, 1.0f) * 255;
        cb += w * std::min(entry.b * shade, 1.0f) * 255;
        if (!(A < 0.97f)) break;
    }
    px[0] = channel_byte(cr);
    px[1] = channel_byte(cg);
    px[2] = channel_byte(cb);
    px[3] = channel_byte(A * 255);
}

// The grey window of a projection, as the rays compare in float.
struct ProjectionWindow {
    float low = 0, width = 1;
};

// Fixed Hounsfield windows that follow the shift (MIP: centre 200, width 900; MinIP: −650,
// 1000), else the window over the table's range that the cells give a frame's sample
// range. That window's centre is a sum of two floats taken in double, which rounds to
// float as the float sum does (a double has more than twice a float's digits).
ProjectionWindow projection_window(const MprVolume& volume, const VolumeRenderParams& params, float lo, float hi) {
    float centre, width;
    if (is_hu(volume)) {
        centre = params.mode == RenderMode::Mip ? params.shift + 200 : params.shift - 650;
        width = params.mode == RenderMode::Mip ? 900 : 1000;
    } else {
        const Window window = viewing::sample_range_window({lo, hi});
        centre = float(window.centre);
        width = float(window.width);
    }
    return {centre - width / 2, width};
}

// The largest (MIP) or smallest (MinIP) value along the ray through the window, as opaque
// grey; a ray that meets no voxel leaves the pixel as it is.
void project_ray(const RayFrame& f, const Ray& ray, bool mip, const ProjectionWindow& window, uint8_t* px) {
    float best = mip ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    bool any = false;
    for (uint64_t i = 0; i < f.max_samples; ++i) {
        const float t = ray.t_near + float(i) * f.step;
        if (!(t < ray.t_far)) break;
        Voxel voxel;
        if (!sample_voxel(f, ray, t, voxel)) continue;
        const float value = f.grid.value(voxel.x, voxel.y, voxel.z);
        best = mip ? std::max(best, value) : std::min(best, value);
        any = true;
    }
    if (!any) return;
    const float g = std::clamp((best - window.low) / window.width, 0.0f, 1.0f) * 255;
    px[0] = px[1] = px[2] = channel_byte(g);
    px[3] = 255;
}

bool renderable(const MprVolume& volume, const TransferLut& lut) {
    return volume.nx != 0 && volume.ny != 0 && volume.nz != 0 &&
           volume.voxels.size() >= volume.nx * volume.ny * volume.nz && lut.entries.size() == 4096;
}

}  // namespace

std::vector<uint8_t> render_volume(const MprVolume& volume, const TransferLut& lut, const VolumeRenderParams& params,
                                   uint64_t width, uint64_t height, float lo, float hi, const StopRequest& stop) {
    // Far beyond any texture; also keeps width × height × 4 from wrapping.
    if (width > kMaxSide || height > kMaxSide) throw std::invalid_argument("rendering too large");
    std::vector<uint8_t> out(size_t(width * height * 4), 0);
    if (width == 0 || height == 0 || !renderable(volume, lut)) return out;

    const RayFrame frame = ray_frame(volume, params, width, height);
    const bool composite = params.mode == RenderMode::Composite;
    const CompositeTables tables = composite ? composite_tables(volume, lut, params, frame) : CompositeTables{};
    const ProjectionWindow window = composite ? ProjectionWindow{} : projection_window(volume, params, lo, hi);

    // Once stopped, every row still to come returns at once.
    std::atomic<bool> stopped = false;
    auto stop_now = [&] {
        if (stopped.load(std::memory_order_relaxed)) return true;
        if (!stop || !stop()) return false;
        stopped.store(true, std::memory_order_relaxed);
        return true;
    };
    parallel::for_each_task(size_t(height), [&](size_t y) {
        uint8_t* row = out.data() + y * size_t(width) * 4;
        for (uint64_t x = 0; x < width; ++x) {
            if (x % 16 == 0 && stop_now()) return;
            const std::optional<Ray> ray = pixel_ray(frame, params, x, y);
            if (!ray) continue;
            if (composite)
                composite_ray(volume, lut, params.shift, frame, tables, *ray, row + x * 4);
            else
                project_ray(frame, *ray, params.mode == RenderMode::Mip, window, row + x * 4);
        }
    });
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Background composite
//-----------------------------------------------------------------------------

std::vector<uint8_t> composite_over_background(std::span<const uint8_t> image, Rgb background, Rgb tint,
                                               float brightness, float contrast) {
    const size_t pixels = image.size() / 4;
    std::vector<uint8_t> out(pixels * 4);
    const float bg[3] = {float(background.r), float(background.g), float(background.b)};
    const float tn[3] = {float(tint.r) / 255, float(tint.g) / 255, float(tint.b) / 255};
    parallel::for_blocks(pixels, [&](size_t begin, size_t end) {
        for (size_t p = begin; p < end; ++p) {
            const uint8_t* in = image.data() + p * 4;
            uint8_t* o = out.data() + p * 4;
            const float f = 1 - float(in[3]) / 255;
            for (int ch = 0; ch < 3; ++ch) {
                const float x = (f * bg[ch] + tn[ch] * float(in[ch])) / 255;
                const float y = ((x - 0.5f) * contrast + 0.5f + brightness) * 255;
                // Clamp first (NaN to 0): the cast of an out-of-range float is undefined.
                const float clamped = y >= 0 ? std::min(y, 255.0f) : 0.0f;
                o[ch] = uint8_t(std::round(clamped));
            }
            o[3] = 255;
        }
    });
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Rendering threads
//-----------------------------------------------------------------------------

VolumeRenderParams render_params(const RenderKey& key) {
    return {key.pan_x, key.pan_y, key.yaw, key.pitch, key.zoom, key.opacity, key.shift, preset_mode(key.preset)};
}

RenderJob make_render_job(const RenderKey& key, std::shared_ptr<const MprVolume> volume,
                          std::shared_ptr<const TransferLut> lut, float lo, float hi, bool over_background) {
    return RenderJob{.result = {}, .cancel = {}, .key = key, .volume = std::move(volume), .lut = std::move(lut),
                     .repaint = {}, .lo = lo, .hi = hi, .over_background = over_background};
}

void render_job(RenderJob job) {
    RenderResult result{job.key, job.key.width, job.key.height, {}};
    try {
        if (!job.volume || !job.lut) throw std::invalid_argument("nothing to render");
        // Stops the rendering when its owner cancels it or nobody waits for its result.
        const StopRequest stop = [&job] {
            return (job.cancel && job.cancel->load(std::memory_order_relaxed)) || !job.result.receiver_alive();
        };
        result.rgba = render_volume(*job.volume, *job.lut, render_params(job.key), job.key.width, job.key.height,
                                    job.lo, job.hi, stop);
        if (stop()) throw std::runtime_error("cancelled");  // an unfinished picture is no result
        if (job.over_background)
            result.rgba = composite_over_background(result.rgba, kDefaultBackground, kNoTint, 0.0f, 1.0f);
    } catch (...) {
        result.width = result.height = 0;
        result.rgba.clear();
    }
    job.result.send(std::move(result));
    try {
        if (job.repaint) job.repaint();
    } catch (...) {
    }
}

worker::Started start_render(RenderJob job) {
    if (!job.cancel) job.cancel = worker::new_cancel_flag();
    CancelFlag cancel = job.cancel;
    return worker::start("render3d", std::move(cancel), [job = std::move(job)]() mutable { render_job(std::move(job)); });
}

std::optional<RenderResult> RenderRequests::take() {
    if (!pending) return std::nullopt;
    RenderResult result;
    if (pending->try_recv(result) != chan::Status::Value) return std::nullopt;
    pending.reset();
    last_key = result.key;
    return result;
}

}  // namespace render3d
