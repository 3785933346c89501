#include "app/selection.hpp"

#include "hanging.hpp"

namespace app {

namespace {

const StudyRecord* find_study(const StudyModel& model, const std::string& study_key) {
    for (const auto& patient : model.patients)
        for (const auto& study : patient.studies)
            if (study.study_key == study_key) return &study;
    return nullptr;
}

}  // namespace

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

void show_study(ViewerApp& app, const std::string& study_key, bool user_call) {
    const StudyRecord* study = find_study(app.model, study_key);
    const std::optional<HangingLayout> layout = study ? hanging::choose_layout(*study) : std::nullopt;
    if (layout) {
        app.layout_title = layout->title;
        set_grid(app, layout->rows, layout->cols);
        app.shown_study = study_key;
        if (layout->kind == HangingLayout::Kind::Cells) {
            for (uint64_t i = 0; i < layout->cells.size() && i < cell_count(app); ++i) {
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
            // FIXME: stand-in for stacking the series over all cells: cell i shows image i.
            for (uint64_t i = 0; i < cell_count(app); ++i) {
                ViewportState& c = cell(app, i);
                assign_series(c, layout->series);
                c.stack_offset = i;
                c.image_index = i;
            }
            app.stacked_series = layout->series;
            app.stack_base = 0;
        }
        if (user_call) app.user_chose_layout = true;
        return;
    }
    if (!study) return;
    // No layout: the first series that holds documents, alone.
    const auto keys = model::study_series_keys(app.model.patients, study_key, false);
    if (keys.empty()) return;
    set_grid(app, 1, 1);
    app.shown_study = study_key;
    assign_series(app.active, keys.front());
    if (user_call) app.user_chose_layout = true;
}

void open_series(ViewerApp& app, const SeriesKey& key) {
    set_grid(app, 1, 1);
    app.shown_study = key.study;
    assign_series(app.active, key);
    app.user_chose_layout = true;
    app.selected_series = key;
}

}  // namespace app
