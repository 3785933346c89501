// Volume build and plane extraction for a 512 × 512 × 300 CT volume. The build is timed
// beside its anchor: a plain loader that reads the same files with DCMTK on all cores
// into a float voxel array.
#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <memory>

#include "common/big_buffer.hpp"
#include "paired.hpp"
#include "support/fixtures.hpp"
#include "volume/mpr.hpp"

namespace {

constexpr uint16_t kSide = 512;
constexpr size_t kSlices = 300;

// Samples that vary, so that nothing is constant.
std::vector<uint16_t> slice_samples(size_t z) {
    std::vector<uint16_t> samples(size_t{kSide} * kSide);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(((i + z * 7919) * 2654435761u) >> 20);
    return samples;
}

// 300 single-frame CT files, written once per run.
const std::vector<mpr::BuildFrame>& series_files() {
    static fixture::TempDir dir;
    static const std::vector<mpr::BuildFrame> frames = [] {
        std::vector<mpr::BuildFrame> out;
        for (size_t z = 0; z < kSlices; ++z) {
            std::vector<uint8_t> bytes;
            bytes.reserve(size_t{kSide} * kSide * 2);
            for (uint16_t v : slice_samples(z)) {
                bytes.push_back(uint8_t(v & 0xFF));
                bytes.push_back(uint8_t(v >> 8));
            }
            fixture::DicomBuilder b;
            b.grey_image(kSide, kSide).set(0x0008, 0x0060, "CT");
            b.set(0x0020, 0x0032, fmt::format("0\\0\\{}", z)).set(0x0020, 0x0037, "1\\0\\0\\0\\1\\0");
            b.set(0x0028, 0x0030, "0.7\\0.7").set(0x0028, 0x1052, "-1024").set(0x0028, 0x1053, "1");
            b.set(0x0028, 0x1050, "40").set(0x0028, 0x1051, "400");
            b.pixels(std::move(bytes), true);
            const auto path = dir / fmt::format("ct{:03}.dcm", z);
            b.write(path);
            out.push_back({make_shared_path(path), 1});
        }
        return out;
    }();
    return frames;
}

// The anchor: every file parsed by DCMTK on the shared pool, its samples rescaled into
// its place in one float array (files in series order; no checks, no sorting).
std::unique_ptr<float[]> plain_dcmtk_load(const std::vector<mpr::BuildFrame>& frames) {
    const size_t plane = size_t{kSide} * kSide;
    auto volume = std::make_unique_for_overwrite<float[]>(plane * frames.size());
    tbb::parallel_for(size_t{0}, frames.size(), [&](size_t k) {
        DcmFileFormat file;
        if (file.loadFile(frames[k].file->c_str()).bad()) return;
        DcmDataset* ds = file.getDataset();
        const Uint16* samples = nullptr;
        unsigned long count = 0;
        Float64 slope = 1, intercept = 0;
        ds->findAndGetFloat64(DCM_RescaleSlope, slope);
        ds->findAndGetFloat64(DCM_RescaleIntercept, intercept);
        if (ds->findAndGetUint16Array(DCM_PixelData, samples, &count).bad() || count < plane) return;
        float* out = volume.get() + k * plane;
        for (size_t i = 0; i < plane; ++i) out[i] = float(double(samples[i]) * slope + intercept);
    });
    return volume;
}

// The whole build (open, decode, check, order, stack) beside the anchor. With a cold
// pool (argument 1) every build starts with no idle memory, as the first build of a
// session does, and pays for the fresh pages of its voxel array.
void BM_build_volume_from_files(benchmark::State& state) {
    const auto& frames = series_files();
    const bool cold = state.range(0) != 0;
    bench::Paired paired;
    for (auto _ : state) {
        if (cold) big_buffer::trim();
        paired.run(
            state, [&] { benchmark::DoNotOptimize(plain_dcmtk_load(frames)); },
            [&] {
                mpr::BuildRequest request;
                request.frames = frames;
                request.modality = "CT";
                mpr::BuildResult result = mpr::build_volume(request);
                if (!std::holds_alternative<MprVolumePtr>(result))
                    state.SkipWithError(std::get<std::string>(result).c_str());
                benchmark::DoNotOptimize(result);
            });
    }
    paired.report(state);
}
BENCHMARK(BM_build_volume_from_files)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_assemble_volume(benchmark::State& state) {
    std::vector<MprSlice> slices(kSlices);
    for (size_t z = 0; z < kSlices; ++z) {
        slices[z].samples = slice_samples(z);
        slices[z].position = {0, 0, double(kSlices - z)};  // reverse order: the stack is reordered
        slices[z].columns = slices[z].rows = kSide;
        slices[z].spacing = {0.7, 0.7};
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<MprSlice> copy = slices;
        state.ResumeTiming();
        auto result = mpr::assemble_volume(std::move(copy), std::nullopt, "CT", true);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_assemble_volume)->Unit(benchmark::kMillisecond)->UseRealTime();

const MprVolume& volume() {
    static const MprVolume v = [] {
        MprVolume out;
        out.nx = out.ny = kSide;
        out.nz = kSlices;
        out.voxels.resize(size_t{kSide} * kSide * kSlices);
        for (size_t i = 0; i < out.voxels.size(); ++i) out.voxels[i] = uint16_t((i * 2654435761u) >> 20);
        out.value_offset = -32768;
        return out;
    }();
    return v;
}

void BM_extract_plane(benchmark::State& state) {
    const MprVolume& v = volume();
    const MprPlane plane = mpr::fixed_planes()[size_t(state.range(0))];
    const uint64_t slice = v.dim(plane.slice_axis) / 2;
    for (auto _ : state) benchmark::DoNotOptimize(mpr::extract_plane(v, plane, slice));
    state.SetLabel(plane.label);
}
BENCHMARK(BM_extract_plane)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
