#include "app/selection.hpp"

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
    if (!study) return;
    // Stand-in layout: the first series with images, else the first with documents.
    auto keys = model::study_series_keys(app.model.patients, study_key, true);
    if (keys.empty()) keys = model::study_series_keys(app.model.patients, study_key, false);
    if (keys.empty()) return;
    set_grid(app, 1, 1);
    app.shown_study = study_key;
    app.layout_title = study->study_description;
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
