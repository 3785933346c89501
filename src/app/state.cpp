#include "app/state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_texts.hpp"

namespace {

// Stops everything that runs on other threads: first every one is told to stop (the scan
// and the volume build are cancelled, the renderings too, the decode queue is closed), then
// they are joined: the decode workers finish their current frame, a scan thread stops at
// its next test of the cancel flag, a build thread at the next frame it would load, a
// rendering at its next row, and a document thread only writes a file and starts a program.
void stop_threads(ViewerApp& app) {
    app.model = StudyModel{};
    if (app.scan) {
        app.scan->cancel->store(true);
        app.scan.reset();
    }
    app.volume_build.reset();  // sets its cancel flag
    for (const worker::Thread& w : app.workers) w.cancel();
    loader::shutdown_pool(app.decode);
    worker::stop_all(app.workers);
}

}  // namespace

ViewerApp::~ViewerApp() { stop_threads(*this); }

namespace app {

void set_grid(ViewerApp& app, uint64_t rows, uint64_t cols) {
    // The textures of the cells that go are released (the renderer does not collect them).
    if (app.ctx) {
        app.ctx.free_texture(app.active.texture);
        for (auto& cell : app.viewports) app.ctx.free_texture(cell.texture);
    }
    app.viewports.assign(size_t(rows * cols), ViewportState{});
    app.active = ViewportState{};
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

uint64_t active_image_count(const ViewerApp& app) {
    if (!app.active.assigned_series) return 0;
    const SeriesRecord* series = model::find_series(app.model, *app.active.assigned_series);
    if (!series) return 0;
    const uint64_t length = series->frames.size();
    if (!app.active.frame_range) return length;
    const auto [first, count] = *app.active.frame_range;
    if (first >= length) return 0;
    return std::min(count, length - first);
}

ViewportState& cell(ViewerApp& app, uint64_t index) {
    return index == app.active_index || index >= app.viewports.size() ? app.active : app.viewports[size_t(index)];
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
