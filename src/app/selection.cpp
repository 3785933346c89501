// What the viewport grid shows: studies by their hanging protocols, series spread,
// assigned or stacked over the cells, and the step to the next key image.
#include "app/selection.hpp"

#include <algorithm>

#include "app/key_images.hpp"
#include "viewing/hanging.hpp"

namespace app {

void activate_cell(ViewerApp& app, uint64_t n) {
    if (n < app.viewports.size()) app.active_index = n;
}

void assign_series(ViewportState& cell, const std::optional<SeriesKey>& key) {
    cell.frame_range.reset();
    cell.mirror = false;
    cell.cine_playing = false;
    if (cell.assigned_series == key) return;
    cell.assigned_series = key;
    cell.image_index = 0;
    cell.navigated = false;
    cell.window.reset();
    cell.pan = {0.0f, 0.0f};
    cell.zoom = 1.0f;
    cell.invert = false;
    cell.shown_frame.reset();
    cell.texture_key.reset();
    cell.wanted_frame.reset();
    cell.wl_preview.reset();
}

void stack_series(ViewerApp& app, const SeriesKey& key, uint64_t base, bool only_free) {
    for (uint64_t i = 0; i < cell_count(app); ++i) {
        ViewportState& c = cell(app, i);
        if (only_free && !c.stack_offset && c.assigned_series && *c.assigned_series != key) continue;
        assign_series(c, key);
        c.stack_offset = i;
        c.image_index = base + i;
    }
    app.stacked_series = key;
    app.stack_base = base;
}

void load_series_all_viewports(ViewerApp& app, const SeriesKey& key, bool user_call) {
    stack_series(app, key, 0, false);
    for (uint64_t i = 0; i < cell_count(app); ++i) cell(app, i).navigated = false;
    if (user_call) app.selected_series = key;
}

void assign_series_to_cell(ViewerApp& app, uint64_t n, const SeriesKey& key) {
    app.user_chose_layout = true;
    app.layout_title.clear();  // the grid is the user's arrangement now
    activate_cell(app, n);
    app.selected_series = key;
    ViewportState& c = active_cell(app);
    assign_series(c, key);
    c.stack_offset.reset();
    c.image_index = 0;
}

void open_series(ViewerApp& app, const SeriesKey& key) {
    // No hanging protocol lays this grid out: a protocol's title would describe another one.
    app.layout_title.clear();
    const SeriesRecord* series = model::find_series(app.media.model, key);
    const uint64_t images = series ? series->frames.size() : 0;
    if (images >= 1) {
        const hanging::Grid grid = hanging::grid_for(images);
        set_grid(app, grid.rows, grid.cols);
        app.shown_study = key.study;
        load_series_all_viewports(app, key, true);
    } else if (app.shown_study == key.study) {
        assign_series_to_cell(app, app.active_index, key);
        return;
    } else {
        set_grid(app, 1, 1);
        app.shown_study = key.study;
        assign_series(active_cell(app), key);
    }
    app.user_chose_layout = true;
    app.selected_series = key;
}

namespace {

// The user's own layout, however asked for (Auto, H, a study header): it stays when the
// scan ends, and what the status line said of the screen before is gone with it.
void laid_out_by_user(ViewerApp& app) {
    app.user_chose_layout = true;
    clear_status_text(app.status);
}

}  // namespace

void show_study(ViewerApp& app, const StudyKey& study_key, bool user_call) {
    const StudyRecord* study = model::find_study(app.media.model, study_key);
    if (!study) return;
    if (const std::optional<HangingLayout> layout = hanging::choose_layout(study_key.patient, *study)) {
        app.layout_title = layout->title;
        set_grid(app, layout->rows, layout->cols);
        app.shown_study = study_key;
        if (layout->kind == HangingLayout::Kind::Cells) {
            const uint64_t cells = std::min<uint64_t>(layout->cells.size(), cell_count(app));
            for (uint64_t i = 0; i < cells; ++i) {
                const HangingCell& wanted = layout->cells[size_t(i)];
                if (wanted.range == HangingCell::Range::Empty) continue;
                ViewportState& c = cell(app, i);
                assign_series(c, wanted.series);
                c.stack_offset.reset();
                c.image_index = 0;
                if (wanted.range == HangingCell::Range::FrameRange)
                    c.frame_range = std::pair(wanted.start, wanted.count);
                c.mirror = wanted.mirror;
                c.cine_playing = wanted.start_cine;
            }
        } else {
            load_series_all_viewports(app, layout->series, user_call);
        }
        if (user_call) laid_out_by_user(app);
        return;
    }
    // No layout: the first series that holds documents, alone.
    const auto keys = model::study_series_keys(app.media.model.patients, study_key, false);
    if (keys.empty()) return;
    set_grid(app, 1, 1);
    app.layout_title.clear();
    app.shown_study = study_key;
    assign_series(active_cell(app), keys.front());
    if (user_call) laid_out_by_user(app);
}

namespace {

// Whether the grid shows a series that the layout hangs: its title then speaks of what is
// on screen.
bool shows_a_series_of(ViewerApp& app, const HangingLayout& layout) {
    const auto on_screen = [&](const SeriesKey& key) {
        for (uint64_t i = 0; i < cell_count(app); ++i)
            if (cell(app, i).assigned_series == key) return true;
        return false;
    };
    if (layout.kind == HangingLayout::Kind::SeriesGrid) return on_screen(layout.series);
    return std::any_of(layout.cells.begin(), layout.cells.end(), [&](const HangingCell& c) {
        return c.range != HangingCell::Range::Empty && on_screen(c.series);
    });
}

}  // namespace

void refresh_layout_title(ViewerApp& app) {
    if (app.layout_title.empty() || app.compared_study || !app.shown_study) return;
    const StudyRecord* study = model::find_study(app.media.model, *app.shown_study);
    const std::optional<HangingLayout> layout =
        study ? hanging::choose_layout(app.shown_study->patient, *study) : std::nullopt;
    if (layout && shows_a_series_of(app, *layout)) app.layout_title = layout->title;
}

void goto_next_key_image(ViewerApp& app) {
    ViewportState& c = active_cell(app);
    if (!c.assigned_series) return;
    const SeriesRecord* series = model::find_series(app.media.model, *c.assigned_series);
    if (!series) return;
    const uint64_t start = c.frame_range ? c.frame_range->first : 0;
    const uint64_t n = image_count(app, c);
    const uint64_t current = c.image_index;
    const auto& key_images = model::key_images_of(app.media.model, c.assigned_series->study.patient);
    const auto is_key = [&](uint64_t i) { return extra::is_key_image(*series, start, key_images, i); };
    std::optional<uint64_t> found;
    if (current < n)
        for (uint64_t i = current + 1; i < n && !found; ++i)
            if (is_key(i)) found = i;
    // Wrapping round stays inside the cell's images even when the index lies past them
    // (a stacked cell beyond the last image).
    for (uint64_t i = 0; i < std::min(current, n) && !found; ++i)
        if (is_key(i)) found = i;
    if (!found) return;
    c.image_index = *found;
    c.navigated = true;
    c.last_direction = *found > current ? int8_t(1) : int8_t(-1);
}

}  // namespace app
