// Ray-casting speed on a CT-like volume of 512 × 512 × 300 voxels (0.7 × 0.7 × 1.0 mm):
// the MPR pane's square at rest (448) and while dragged (192), and the 3D view of a
// 1600 × 900 area at rest (760 × 427) and while dragged (260 × 146), for the Bone table
// and for MIP. Each is timed beside its anchor, the same rendering of the same volume
// without brick ranges, which marches every sample as the renderer did before it stepped
// over empty bricks. The time is the wall time of one rendering (the rows run on the
// shared pool).
#include <benchmark/benchmark.h>

#include <cmath>

#include "paired.hpp"
#include "volume/render3d.hpp"

namespace {

// Air around an elliptic body of soft tissue with a ring of bone and a brighter spine.
const MprVolume& ct_volume() {
    static const MprVolume volume = [] {
        MprVolume v;
        v.nx = 512, v.ny = 512, v.nz = 300;
        v.pixel_spacing = {0.7, 0.7}, v.slice_spacing = 1.0;
        v.value_offset = -32768;
        v.rescale_type = "HU";
        v.modality = "CT";
        v.voxels.resize(size_t(v.nx * v.ny * v.nz));
        uint32_t noise = 12345;
        for (uint64_t z = 0; z < v.nz; ++z)
            for (uint64_t y = 0; y < v.ny; ++y)
                for (uint64_t x = 0; x < v.nx; ++x) {
                    noise = noise * 1664525u + 1013904223u;
                    const float dx = (float(x) - 256) / 220, dy = (float(y) - 256) / 160;
                    const float r = dx * dx + dy * dy;
                    float hu = -1000;
                    if (r < 1) hu = r > 0.85f ? 700 : 40;
                    const float sx = (float(x) - 256) / 25, sy = (float(y) - 360) / 25;
                    if (sx * sx + sy * sy < 1) hu = 1200;
                    hu += float(noise >> 27) - 16;
                    v.voxels[size_t((z * v.ny + y) * v.nx + x)] = uint16_t(std::lround(hu) + 32768);
                }
        v.bricks = std::make_shared<const BrickRanges>(mpr::brick_ranges(v));  // as the build makes them
        return v;
    }();
    return volume;
}

// The same volume without brick ranges.
const MprVolume& anchor_volume() {
    static const MprVolume volume = [] {
        MprVolume v = ct_volume();
        v.bricks.reset();
        return v;
    }();
    return volume;
}

void render(benchmark::State& state, VolumePreset preset, uint64_t width, uint64_t height) {
    const MprVolume& v = ct_volume();
    const MprVolume& anchor = anchor_volume();
    const TransferLut lut = render3d::build_transfer_lut(preset, -1024, 2000);
    render3d::VolumeRenderParams params;
    params.mode = render3d::preset_mode(preset);
    params.yaw = 0.4f;
    params.pitch = 0.3f;
    bench::Paired paired;
    for (auto _ : state) {
        std::vector<uint8_t> ours, theirs;
        paired.run(
            state, [&] { theirs = render3d::render_volume(anchor, lut, params, width, height, -1024, 2000); },
            [&] { ours = render3d::render_volume(v, lut, params, width, height, -1024, 2000); });
        if (ours != theirs) state.SkipWithError("the pictures differ");
        params.yaw += 0.01f;  // a different picture each time, as while rotating
    }
    paired.report(state);
}

void pane_448(benchmark::State& s, VolumePreset p) { render(s, p, 448, 448); }
void pane_192(benchmark::State& s, VolumePreset p) { render(s, p, 192, 192); }
void view_760x427(benchmark::State& s, VolumePreset p) { render(s, p, 760, 427); }
void view_260x146(benchmark::State& s, VolumePreset p) { render(s, p, 260, 146); }

BENCHMARK_CAPTURE(pane_448, bone, VolumePreset::Bone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(pane_448, mip, VolumePreset::Mip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(pane_192, bone, VolumePreset::Bone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(view_760x427, bone, VolumePreset::Bone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(view_760x427, mip, VolumePreset::Mip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(view_260x146, bone, VolumePreset::Bone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
