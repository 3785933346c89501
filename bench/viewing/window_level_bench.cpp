// Window/level speed: one CT frame, one mammogram, and the whole per-frame work of a
// 4 × 4 grid of linked CT cells while the window is dragged (every cell's texture is
// rebuilt in every frame). "cpu" is the processor time of all threads (the shared pool
// included); "real" the wall time.
#include <benchmark/benchmark.h>

#include <cmath>

#include "app/startup.hpp"
#include "app/viewing/cell_pipeline.hpp"
#include "platform/headless.hpp"
#include "viewing/window_level.hpp"

namespace {

// Integer samples like a CT or a mammogram: a smooth body with noise, clipped to a range.
std::shared_ptr<decode::DecodedFrame> grey_frame(uint32_t columns, uint32_t rows, float low, float high, uint32_t seed) {
    auto frame = std::make_shared<decode::DecodedFrame>();
    frame->columns = columns;
    frame->rows = rows;
    std::vector<float> samples(size_t(columns) * rows);
    uint32_t noise = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const float dx = (float(x) - columns / 2.0f) / columns, dy = (float(y) - rows / 2.0f) / rows;
            const float body = dx * dx + dy * dy < 0.16f ? 0.55f : 0.02f;
            const float value = low + (high - low) * body + float(noise >> 24) - 128.0f;
            samples[size_t(y) * columns + x] = std::round(std::clamp(value, low, high));
        }
    frame->sample_range = std::pair(low, high);
    frame->pixels = decode::GreyPixels{std::move(samples)};
    frame->window = std::pair(40.0, 400.0);
    frame->rescale_type = "HU";
    return frame;
}

void set_pixel_rate(benchmark::State& state, size_t pixels) {
    state.counters["MP/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Window into the RGBA picture, with the lookup table (arg 1) or computed per sample (arg 0).
void window_rgba(benchmark::State& state, const decode::DecodedFrame& frame) {
    const auto& samples = frame.grey()->samples;
    const auto range = state.range(0) ? frame.sample_range : std::nullopt;
    std::vector<uint8_t> rgba(samples.size() * 4);
    double centre = 40;
    for (auto _ : state) {
        centre += 1;  // a drag changes the window every time
        pixel::apply_voi_window_rgba(samples, centre, 400, decode::VoiFunction::Linear, false, range, rgba);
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
        app::cell_picture(*frame, std::pair(8000.0, 4000.0), false, nullptr, 4096, picture);
        benchmark::DoNotOptimize(picture.bytes.data());
    }
    set_pixel_rate(state, 4096 * 5120);
}
BENCHMARK(BM_cell_picture_mammogram_reduced)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// One UI frame of the application with 16 linked cells of a CT series in the cache while
// the window of the active cell is dragged.
void BM_linked_4x4_ct_window_drag(benchmark::State& state) {
    platform::HeadlessShell shell;
    auto viewer = app::new_viewer_app(shell.context(), {std::nullopt, 1024 * app::kMiB, false}, std::nullopt);
    loader::shutdown_pool(viewer->decode);
    SeriesRecord series;
    series.series_key = "CT";
    series.needs_ordering = false;
    for (size_t i = 0; i < 16; ++i) {
        InstanceRecord instance;
        instance.file = make_shared_path("/virtual/ct" + std::to_string(i));
        instance.rows = instance.columns = 512;
        instance.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
        viewer->cache.entries[DecodeJob{instance.file, 0, false}] =
            FrameCacheEntry{grey_frame(512, 512, -1024, 3071, uint32_t(i)), 512 * 512 * 4, 0};
        series.instances.push_back(std::move(instance));
        series.frames.push_back({i, 0});
    }
    PatientRecord patient;
    patient.studies.push_back(StudyRecord{"S", "", "", "", "", {std::move(series)}});
    viewer->model.patients.push_back(std::move(patient));
    app::set_grid(*viewer, 4, 4);
    viewer->shown_study = StudyKey{{}, "S"};
    viewer->stacked_series = SeriesKey{*viewer->shown_study, "CT"};
    for (uint64_t i = 0; i < 16; ++i) {
        ViewportState& cell = app::cell(*viewer, i);
        cell.assigned_series = viewer->stacked_series;
        cell.stack_offset = i;
        cell.image_index = i;
    }
    for (int i = 0; i < 3; ++i) shell.frame(*viewer);  // every cell shows its frame

    double centre = 40;
    for (auto _ : state) {
        centre += 2;
        viewer->active.window = std::pair(centre, 400.0);
        shell.frame(*viewer);
    }
    if (viewer->viewports[15].window != viewer->active.window && state.iterations() > 1)
        state.SkipWithError("the cells are not linked");
    set_pixel_rate(state, 16 * 512 * 512);
}
BENCHMARK(BM_linked_4x4_ct_window_drag)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
