// The per-frame window/level work of the screens: a 4 × 4 grid of linked CT cells while the
// window is dragged (every cell's texture is rebuilt in every frame). "cpu" is the processor
// time of all threads (the shared pool included); "real" the wall time.
#include <benchmark/benchmark.h>

#include "app/startup.hpp"
#include "app/state.hpp"
#include "frames.hpp"
#include "platform/headless.hpp"

namespace {

using bench::grey_frame;
using bench::set_pixel_rate;

// One UI frame of the application with 16 linked cells of a CT series in the cache while
// the window of the active cell is dragged.
void BM_linked_4x4_ct_window_drag(benchmark::State& state) {
    platform::HeadlessShell shell;
    auto viewer = app::new_viewer_app(shell.context(), {std::nullopt, 1024 * app::kMiB, false}, std::nullopt);
    loader::shutdown_pool(viewer->media.decode);
    SeriesRecord series;
    series.series_key = "CT";
    series.needs_ordering = false;
    for (size_t i = 0; i < 16; ++i) {
        InstanceRecord instance;
        instance.file = make_shared_path("/virtual/ct" + std::to_string(i));
        instance.rows = instance.columns = 512;
        instance.sop_class_uid = "1.2.840.10008.5.1.4.1.1.2";
        viewer->media.cache.entries[DecodeJob{{instance.file, 0}, false}] =
            FrameCacheEntry{grey_frame(512, 512, -1024, 3071, uint32_t(i)), 512 * 512 * 4, 0};
        series.instances.push_back(std::move(instance));
        series.frames.push_back({i, 0});
    }
    PatientRecord patient;
    patient.studies.push_back(StudyRecord{"S", "", "", "", "", {std::move(series)}});
    viewer->media.model.patients.push_back(std::move(patient));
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
        app::active_cell(*viewer).window = Window{centre, 400};
        shell.frame(*viewer);
    }
    if (viewer->viewports[15].window != app::active_cell(*viewer).window && state.iterations() > 1)
        state.SkipWithError("the cells are not linked");
    set_pixel_rate(state, 16 * 512 * 512);
}
BENCHMARK(BM_linked_4x4_ct_window_drag)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
