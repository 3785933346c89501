// PNG export speed: encoding a 2048 × 2048 RGB image (the largest montage of a 4 × 4
// grid) with our stored-block writer, and composing that montage from 16 cells.
#include <benchmark/benchmark.h>

#include "export/export.hpp"

namespace {

// Fills n bytes from a linear congruential generator seeded at 1, so each call with the same n
// returns the same bytes.
std::vector<uint8_t> test_pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t v = 1;
    for (auto& b : bytes) {
        v = v * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat with short periods.
        b = uint8_t(v >> 24);
    }
    return bytes;
}

void BM_encode_png_2048_rgb(benchmark::State& state) {
    constexpr uint32_t side = 2048;
    const std::vector<uint8_t> rgb = test_pattern(size_t(side) * side * 3);
    size_t size = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> png = export_::encode_png(rgb, side, side);
        // Kept from the last iteration for the file_MB counter.
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // Throughput counts the raw RGB input, 2048 × 2048 × 3 = 12 582 912 bytes per encode, not the
    // PNG output.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rgb.size()));
    state.counters["file_MB"] = double(size) / 1e6;
}
BENCHMARK(BM_encode_png_2048_rgb)->Unit(benchmark::kMillisecond);

void BM_compose_montage_4x4(benchmark::State& state) {
    std::vector<std::optional<export_::ExportImage>> cells;
    // Sixteen identical 512 × 512 cells in a 4 × 4 grid make the 2048 × 2048 canvas.
    for (int i = 0; i < 16; ++i) cells.push_back(export_::ExportImage{test_pattern(512 * 512 * 3), 512, 512, 1.0f});
    for (auto _ : state) {
        const export_::RgbCanvas canvas = export_::compose_montage(cells, 4, 4);
        benchmark::DoNotOptimize(canvas.bytes.data());
    }
}
BENCHMARK(BM_compose_montage_4x4)->Unit(benchmark::kMillisecond);

}  // namespace
