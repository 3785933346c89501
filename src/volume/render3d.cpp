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
        case VolumePreset::Bone: return "Bone";
        case VolumePreset::Skin: return "Skin";
        case VolumePreset::SoftTissue: return "Soft tissue";
        case VolumePreset::MinIp: return "MinIP";
        case VolumePreset::VascularCta: return "Vascular (CTA)";
        case VolumePreset::AirwaysLung: return "Airways / lung";
        case VolumePreset::Mip: return "MIP";
        case VolumePreset::ColourRamp: return "Colour ramp";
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

bool is_hu(const MprVolume& volume) { return volume.rescale_type && *volume.rescale_type == "HU"; }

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
    return std::max(std::min({float(volume.sx), float(volume.sy), float(volume.sz)}), 0.2f);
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

std::vector<uint8_t> render_volume(const MprVolume& volume, const TransferLut& lut, const VolumeRenderParams& params,
                                   uint64_t width, uint64_t height, float lo, float hi, const StopRequest& stop) {
    // Far beyond any texture; also keeps width × height × 4 from wrapping.
    if (width > kMaxSide || height > kMaxSide) throw std::invalid_argument("rendering too large");
    std::vector<uint8_t> out(size_t(width * height * 4), 0);
    if (width == 0 || height == 0 || volume.nx == 0 || volume.ny == 0 || volume.nz == 0 ||
        volume.voxels.size() < volume.nx * volume.ny * volume.nz || lut.entries.size() != 4096)
        return out;

    const Grid grid{volume.voxels.data(), int64_t(volume.nx), int64_t(volume.ny), int64_t(volume.nz),
                    volume.value_offset};
    const Vec3 s{float(volume.sx), float(volume.sy), float(volume.sz)};
    const Vec3 e{float(volume.nx) * s[0], float(volume.ny) * s[1], float(volume.nz) * s[2]};
    const Vec3 c{e[0] / 2, e[1] / 2, e[2] / 2};
    const float rb = std::sqrt(dot(e, e)) / 2;
    const CameraAxes axes = camera_axes(params.yaw, params.pitch);
    const Vec3 R = to_volume(axes.right, volume), U = to_volume(axes.up, volume), F = to_volume(axes.forward, volume);
    const float hv = rb / std::max(params.zoom, 0.1f);
    const float k = std::max(float(std::min(width, height)) / 2, 1.0f);
    const RayMarch ray = ray_march(volume, params.yaw, params.pitch);
    const float step = ray.step;
    const uint64_t max_samples = ray.max_samples;
    const float w2 = float(width) / 2, h2 = float(height) / 2;
    const Vec3 Fv{F[0] / s[0], F[1] / s[1], F[2] / s[2]};  // the ray direction in voxels per millimetre

    const std::vector<StepEntry> table =
        params.mode == RenderMode::Composite ? step_table(lut, params.opacity, step) : std::vector<StepEntry>{};
    const std::vector<bool> empty =
        params.mode == RenderMode::Composite ? empty_bricks(volume, table, lut, params.shift) : std::vector<bool>{};
    const int64_t bricks_x = (grid.nx + 7) / 8, bricks_y = (grid.ny + 7) / 8;

    // Projection window: fixed HU windows that follow the shift, else the table's range.
    float window_low = 0, window_width = 1;
    if (params.mode != RenderMode::Composite) {
        float centre, w;
        if (is_hu(volume)) {
            centre = params.mode == RenderMode::Mip ? params.shift + 200 : params.shift - 650;
            w = params.mode == RenderMode::Mip ? 900 : 1000;
        } else {
            w = std::max(hi - lo, 1.0f);
            centre = lo + w / 2;
        }
        window_low = centre - w / 2;
        window_width = w;
    }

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
            const float u = (float(x) + 0.5f - w2) / k - params.pan_x;
            const float v = (h2 - (float(y) + 0.5f)) / k - params.pan_y;
            Vec3 o;
            for (int a = 0; a < 3; ++a) o[a] = c[a] + hv * (u * R[a] + v * U[a]) - rb * F[a];

            float tnear = 0, tfar = 2 * rb;
            bool miss = false;
            for (int a = 0; a < 3 && !miss; ++a) {
                if (std::fabs(F[a]) < 0.000001f) {
                    miss = o[a] < 0 || o[a] > e[a];
                    continue;
                }
                const float t0 = (0 - o[a]) / F[a], t1 = (e[a] - o[a]) / F[a];
                tnear = std::max(tnear, std::min(t0, t1));
                tfar = std::min(tfar, std::max(t0, t1));
            }
            if (miss || !(tfar > tnear)) continue;

            uint8_t* px = row + x * 4;
            // The voxel holding the sample at t, without interpolation; false outside. The
            // ray is taken in voxel units once, so that a sample costs no division.
            const Vec3 ov{o[0] / s[0], o[1] / s[1], o[2] / s[2]};
            auto sample_voxel = [&](float t, int64_t& ix, int64_t& iy, int64_t& iz) {
                ix = voxel_index(ov[0] + t * Fv[0], grid.nx);
                iy = voxel_index(ov[1] + t * Fv[1], grid.ny);
                iz = voxel_index(ov[2] + t * Fv[2], grid.nz);
                return ix >= 0 && iy >= 0 && iz >= 0;
            };
            // Visits the voxels along the ray front to back; visit returns false to stop.
            auto march = [&](auto&& visit) {
                for (uint64_t i = 0; i < max_samples; ++i) {
                    const float t = tnear + float(i) * step;
                    if (!(t < tfar)) return;
                    int64_t ix, iy, iz;
                    if (!sample_voxel(t, ix, iy, iz)) continue;
                    if (!visit(ix, iy, iz)) return;
                }
            };
            // The first sample after the brick holding voxel (ix, iy, iz), which sample i at t
            // lies in: every sample before it lies inside that brick, by a margin of a
            // hundredth of a voxel that covers the rounding of the sample positions. Samples
            // only move forward along each axis, so only the far faces bound them.
            auto after_brick = [&](uint64_t i, float t, int64_t ix, int64_t iy, int64_t iz) {
                const int64_t index[3] = {ix, iy, iz};
                const int64_t n[3] = {grid.nx, grid.ny, grid.nz};
                float t_exit = std::numeric_limits<float>::infinity();
                for (int a = 0; a < 3; ++a) {
                    if (Fv[a] == 0.0f) continue;
                    const int64_t low = index[a] / 8 * 8;
                    const float face = Fv[a] > 0 ? float(std::min(low + 8, n[a])) - 0.01f : float(low) + 0.01f;
                    t_exit = std::min(t_exit, (face - ov[a]) / Fv[a]);
                }
                if (!(t_exit > t)) return i + 1;
                const float whole = std::floor((t_exit - tnear) / step);
                uint64_t next = whole > float(i) + 1 ? uint64_t(std::min(whole, 1e9f)) : i + 1;
                while (next > i + 1 && !(tnear + float(next - 1) * step < t_exit)) --next;
                return next;
            };
            if (params.mode == RenderMode::Composite) {
                // Front to back, stepping over bricks that show nothing: each of their
                // samples would add nothing, so the picture is that of every sample.
                float A = 0, cr = 0, cg = 0, cb = 0;
                for (uint64_t i = 0; i < max_samples;) {
                    const float t = tnear + float(i) * step;
                    if (!(t < tfar)) break;
                    int64_t ix, iy, iz;
                    if (!sample_voxel(t, ix, iy, iz)) {
                        ++i;
                        continue;
                    }
                    if (!empty.empty() && empty[size_t(((iz >> 3) * bricks_y + (iy >> 3)) * bricks_x + (ix >> 3))]) {
                        i = after_brick(i, t, ix, iy, iz);
                        continue;
                    }
                    ++i;
                    const float value = grid.value(ix, iy, iz);
                    const StepEntry& entry = table[table_index((value - params.shift - lut.lo) * lut.scale)];
                    if (entry.skip) continue;
                    const std::array<int64_t, 3> voxel{ix, iy, iz};
                    const Vec3 g{gradient_component(volume, voxel, 0, value),
                                 gradient_component(volume, voxel, 1, value),
                                 gradient_component(volume, voxel, 2, value)};
                    const float norm = std::sqrt(dot(g, g));
                    float shade = 0.6f;
                    if (norm > 0.001f) {
                        const float d = std::max(dot(F, g) / norm, 0.0f);
                        const float d2 = d * d, d4 = d2 * d2, d12 = d4 * d4 * d4;
                        shade = 0.3f + 0.7f * d + 0.25f * d12;
                    }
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
            } else {
                const bool mip = params.mode == RenderMode::Mip;
                float best = mip ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
                bool any = false;
                march([&](int64_t ix, int64_t iy, int64_t iz) {
                    const float value = grid.value(ix, iy, iz);
                    best = mip ? std::max(best, value) : std::min(best, value);
                    any = true;
                    return true;
                });
                if (!any) continue;
                const float g = std::clamp((best - window_low) / window_width, 0.0f, 1.0f) * 255;
                px[0] = px[1] = px[2] = channel_byte(g);
                px[3] = 255;
            }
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
