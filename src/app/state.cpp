// The application record's helpers: the grid and its cells, what a cell shows, the
// threads stopped at the end and the status line of a dialog that failed.
#include "app/state.hpp"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "app/app_texts.hpp"

namespace {

// Stops everything that runs on other threads: first every one is told to stop (the scan
// and the volume build are cancelled, the renderings too, the decode queue is closed), then
// they are joined: the decode workers finish their current frame, a scan thread stops at
// its next test of the cancel flag, a build thread at the next frame it would load, a
// rendering at its next row, and a document thread only writes a file and starts a program.
void stop_threads(ViewerApp& app) {
    app.media.model = StudyModel{};
    if (app.media.scan) {
        app.media.scan->cancel->store(true);
        app.media.scan.reset();
    }
    app.volume_build.reset();  // sets its cancel flag
    for (const worker::Thread& w : app.workers) w.cancel();
    loader::shutdown_pool(app.media.decode);
    worker::stop_all(app.workers);
}

}  // namespace

ViewerApp::~ViewerApp() { stop_threads(*this); }

namespace app {

void set_grid(ViewerApp& app, uint64_t rows, uint64_t cols) {
    // The textures of the cells that go are released (the renderer does not collect them).
    if (app.ctx)
        for (auto& cell : app.viewports) app.ctx.free_texture(cell.texture);
    assert(rows * cols >= 1 && "a grid has at least one cell, the active one");
    app.viewports.assign(size_t(rows * cols), ViewportState{});
    app.active_index = 0;
    app.grid_rows = rows;
    app.grid_cols = cols;
    app.stacked_series.reset();
    app.stack_base = 0;
    app.compared_study.reset();
    app.measurement_draft.reset();
    if (app.ctx && app.mpr) app.mpr->free_textures(app.ctx);
    app.mpr.reset();
    app.view3d.reset();
    app.volume_build.reset();
}

uint64_t image_count(const ViewerApp& app, const ViewportState& cell) {
    if (!cell.assigned_series) return 0;
    const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series);
    if (!series) return 0;
    const uint64_t length = series->frames.size();
    if (!cell.frame_range) return length;
    const auto [first, count] = *cell.frame_range;
    if (first >= length) return 0;
    return std::min(count, length - first);
}

uint64_t active_image_count(const ViewerApp& app) { return image_count(app, active_cell(app)); }

ViewportState& cell(ViewerApp& app, uint64_t index) {
    return index < app.viewports.size() ? app.viewports[size_t(index)] : active_cell(app);
}

const ViewportState& cell(const ViewerApp& app, uint64_t index) {
    return index < app.viewports.size() ? app.viewports[size_t(index)] : active_cell(app);
}

ViewportState& active_cell(ViewerApp& app) {
    assert(app.active_index < app.viewports.size() && "the active index names a cell of the grid");
    return app.viewports[size_t(app.active_index)];
}

const ViewportState& active_cell(const ViewerApp& app) {
    assert(app.active_index < app.viewports.size() && "the active index names a cell of the grid");
    return app.viewports[size_t(app.active_index)];
}

uint64_t cell_count(const ViewerApp& app) { return app.viewports.size(); }

const decode::DecodedFramePtr& shown_decoded(const ViewportState& cell) {
    static const decode::DecodedFramePtr none;
    if (!cell.shown_frame) return none;
    const auto* frame = std::get_if<decode::DecodedFramePtr>(&cell.shown_frame->result);
    return frame ? *frame : none;
}

const decode::DecodeError* shown_error(const ViewportState& cell) {
    if (!cell.shown_frame) return nullptr;
    const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&cell.shown_frame->result);
    return error ? error->get() : nullptr;
}

StatusMessage dialog_failure_status(std::string_view action, std::string_view error) {
    return StatusMessage{fmt::format(text_of(Text::Failure), action, error), true};
}

}  // namespace app
