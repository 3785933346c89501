// Window/level speed: one CT frame and one mammogram windowed into RGBA pictures, with
// the lookup table and without, and the mammogram built into a cell's picture. "cpu" is
// the processor time of all threads (the shared pool included); "real" the wall time.
#include <benchmark/benchmark.h>

#include "frames.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/window_level.hpp"

namespace {

using bench::grey_frame;
using bench::set_pixel_rate;

// Window into the RGBA picture, with the lookup table (arg 1) or computed per sample (arg 0).
void window_rgba(benchmark::State& state, const decode::DecodedFrame& frame) {
    const auto& samples = frame.grey()->samples;
    const auto range = state.range(0) ? frame.sample_range : std::nullopt;
    std::vector<uint8_t> rgba(samples.size() * 4);
    double centre = 40;
    for (auto _ : state) {
        centre += 1;  // a drag changes the window every time
        pixel::apply_voi_window_rgba(samples, Window{centre, 400}, decode::VoiFunction::Linear, false, range, rgba);
        benchmark::DoNotOptimize(rgba.data());
    }
    set_pixel_rate(state, samples.size());
}

void BM_window_ct_512(benchmark::State& state) {
    static const auto frame = grey_frame(512, 512, -1024, 3071, 1);
    window_rgba(state, *frame);
}
BENCHMARK(BM_window_ct_512)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime();

void BM_window_mammogram_4096x5120(benchmark::State& state) {
    static const auto frame = grey_frame(4096, 5120, 0, 16383, 2);
    window_rgba(state, *frame);
}
BENCHMARK(BM_window_mammogram_4096x5120)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The mammogram's texture when the renderer takes 4096 px at most: window, then reduce.
void BM_cell_picture_mammogram_reduced(benchmark::State& state) {
    static const auto frame = grey_frame(4096, 5120, 0, 16383, 2);
    pixel::Picture picture;
    for (auto _ : state) {
        viewing::cell_picture(*frame, Window{8000, 4000}, false, nullptr, 4096, picture);
        benchmark::DoNotOptimize(picture.bytes.data());
    }
    set_pixel_rate(state, 4096 * 5120);
}
BENCHMARK(BM_cell_picture_mammogram_reduced)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
