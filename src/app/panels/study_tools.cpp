// The study tools group of the toolbar and the PNG export's save flow.
// Index:
// [SECTION] Decisions
// [SECTION] Comparison
// [SECTION] PNG export
// [SECTION] Menus
// [SECTION] The group
#include "app/panels/study_tools.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "app/app_texts.hpp"
#include "app/catalogue_texts.hpp"
#include "app/draw_text.hpp"
#include "app/panels/panel_texts.hpp"
#include "app/selection.hpp"
#include "app/volume/volume_views.hpp"
#include "common/text.hpp"
#include "dicom/attrs.hpp"
#include "dicom/dicom_texts.hpp"
#include "export/export.hpp"
#include "export/export_texts.hpp"
#include "viewing/hanging.hpp"

namespace extra {

//-----------------------------------------------------------------------------
// [SECTION] Decisions
//-----------------------------------------------------------------------------

StudyToolFlags study_tool_flags(const ViewerApp& app) {
    StudyToolFlags f;
    f.volume_view_active = app.mpr || app.volume_build || app.view3d;
    if (app.mpr)
        f.mpr_selected = true;
    else if (app.volume_build)
        f.mpr_selected = !app.open_3d_when_built;
    if (app.view3d)
        f.view3d_selected = true;
    else if (app.volume_build)
        f.view3d_selected = app.open_3d_when_built;
    return f;
}

StudyToolStates study_tool_states(const ViewerApp& app, size_t compare_candidates) {
    const StudyToolFlags f = study_tool_flags(app);
    const bool free = !f.volume_view_active;
    StudyToolStates s;
    s.auto_enabled = app.shown_study.has_value() && free;
    s.measure_enabled = free;
    // With a view open both stay enabled so that they can switch it off.
    if (!f.volume_view_active) s.volume_refusal = mpr_ui::volume_refusal(app);
    s.volume_enabled = !s.volume_refusal;
    s.key_image_enabled = model::has_key_images(app.media.model) && free;
    s.compare_enabled = compare_candidates > 0 && free;
    s.export_enabled = free;
    s.cine_enabled = free && app::active_image_count(app) >= 2;
    s.mpr_selected = f.mpr_selected;
    s.view3d_selected = f.view3d_selected;
    s.cine_selected = app::active_cell(app).cine_playing;
    return s;
}

std::string volume_hover_text(std::string_view description, std::optional<std::string_view> refusal) {
    if (!refusal) return std::string(description);
    return fmt::format(text_of(Text::VolumeRefused), description, *refusal);
}

namespace {

struct ToolEntry {
    ViewportTool tool;
    const char* label;
};
constexpr ToolEntry kMeasureTools[] = {
    {ViewportTool::Distance, text_of(Text::Distance)},
    {ViewportTool::Angle, text_of(Text::Angle)},
    {ViewportTool::RectangleRoi, text_of(Text::RectangleRoi)},
    {ViewportTool::EllipseRoi, text_of(Text::EllipseRoi)},
};

}  // namespace

const char* measure_combo_text(ViewportTool tool) {
    for (const auto& entry : kMeasureTools)
        if (entry.tool == tool) return entry.label;
    return text_of(Text::Measure);
}

void apply_measure_choice(ViewerApp& app, const MeasureChoice& choice) {
    if (choice.tool) {
        app.tool = *choice.tool;
        app.measurement_draft.reset();
    }
    if (choice.clear_image) {
        if (const auto& shown = app::active_cell(app).shown_frame) app.media.measurements.erase(shown->job.id);
        app.measurement_draft.reset();
    }
    if (choice.clear_all) {
        app.media.measurements.clear();  // keeps its buckets
        app.measurement_draft.reset();
    }
}

void toggle_cine(ViewerApp& app) {
    ViewportState& cell = app::active_cell(app);
    cell.cine_playing = !cell.cine_playing;
    cell.cine_last_step.reset();
}

//-----------------------------------------------------------------------------
// [SECTION] Comparison
//-----------------------------------------------------------------------------

std::vector<model::OtherStudy> comparison_candidates(const ViewerApp& app) {
    std::vector<model::OtherStudy> list;
    const StudyKey* reference = nullptr;
    const ViewportState& cell = app::active_cell(app);
    if (cell.assigned_series)
        reference = &cell.assigned_series->study;
    else if (app.shown_study)
        reference = &*app.shown_study;
    // The other studies of the reference's own patient, never of a namesake's.
    if (!reference || !model::find_study(app.media.model, *reference)) return list;
    model::OtherStudyCursor cursor{model::find_patient(app.media.model, reference->patient), 0, reference->study_key};
    while (auto other = model::next_other_study(cursor)) list.push_back(std::move(*other));
    return list;
}

std::string candidate_label(const StudyModel& model, const model::OtherStudy& study) {
    if (const StudyRecord* record = model::find_study(model, study.key)) return app::study_header_text(*record);
    return app::study_header_text(
        StudyRecord{study.key.study_key, study.study_date, "", study.study_description, "", {}});
}

void apply_comparison(ViewerApp& app, const StudyKey& chosen_study) {
    const std::optional<SeriesKey>& active_series = app::active_cell(app).assigned_series;
    if (!active_series) return;
    const SeriesKey reference_key = *active_series;
    const StudyRecord* chosen = model::find_study(app.media.model, chosen_study);
    const SeriesRecord* reference = model::find_series(app.media.model, reference_key);
    if (!chosen || !reference) return;

    const std::optional<size_t> best = hanging::compare_match(*reference, *chosen);
    if (!best) {
        // The status line, not the start-up notice: the status bar shows that one only
        // before any scan, and a comparison needs a catalogue.
        app.status = StatusMessage{text_of(Text::NoMatchingSeries), false};
        return;
    }
    // Copies first: set_grid below drops the cells and the model stays, but keys are
    // taken by value to be safe against any later reshuffle.
    const SeriesKey other_key{chosen_study, chosen->series[*best].series_key};
    const StudyKey chosen_key = chosen_study;
    const uint64_t image_index = app::active_cell(app).image_index;

    app::set_grid(app, 1, 2);
    app.shown_study = reference_key.study;
    app.compared_study = chosen_key;
    app.user_chose_layout = true;
    app::assign_series(app::cell(app, 0), reference_key);
    app::cell(app, 0).image_index = image_index;
    app::assign_series(app::cell(app, 1), other_key);
    app.layout_title = text_of(Text::ComparisonTitle);
    clear_status_text(app.status);
}

//-----------------------------------------------------------------------------
// [SECTION] PNG export
//-----------------------------------------------------------------------------

namespace {

void nothing_to_export(ViewerApp& app) { app.status = StatusMessage{text_of(Text::NothingToExport), true}; }

}  // namespace

void export_current_image(ViewerApp& app, const platform::GuiContext& ctx) {
    const ViewportState& cell = app::active_cell(app);
    const decode::DecodedFramePtr& frame = app::shown_decoded(cell);
    // A frame without pixels cannot be a PNG (its width or height would be 0).
    if (!frame || frame->columns == 0 || frame->rows == 0) return nothing_to_export(app);
    const export_::ExportImage image = export_::render_viewport_rgb(*frame, cell.window, cell.invert, cell.mirror);
    save_png_file(app, ctx, image.bytes, image.width, image.height, "image.png");
}

void export_montage(ViewerApp& app, const platform::GuiContext& ctx) {
    const uint64_t n = app.grid_rows * app.grid_cols;
    std::vector<std::optional<export_::ExportImage>> images(static_cast<size_t>(n));
    bool any = false;
    for (uint64_t i = 0; i < n; ++i) {
        const ViewportState& cell = app::cell(app, i);
        const decode::DecodedFramePtr& frame = app::shown_decoded(cell);
        if (!frame || frame->columns == 0 || frame->rows == 0) continue;
        images[size_t(i)] = export_::render_viewport_rgb(*frame, cell.window, cell.invert, cell.mirror);
        any = true;
    }
    if (!any) return nothing_to_export(app);
    const export_::RgbCanvas canvas = export_::compose_montage(images, app.grid_rows, app.grid_cols);
    images.clear();
    save_png_file(app, ctx, canvas.bytes, canvas.width, canvas.height, "montage.png");
}

void save_png_file(ViewerApp& app, const platform::GuiContext& ctx, const std::vector<uint8_t>& rgb, uint64_t width,
                   uint64_t height, const std::string& default_name) {
    const auto start = export_::save_start_folder(std::getenv("USERPROFILE"), std::getenv("HOME"));
    const platform::DialogOutcome outcome =
        ctx.pick_save_file(text_of(Text::ExportDialogTitle), start, platform::FileFilter{text_of(Text::Png), "*.png"},
                           "png", default_name);
    if (!outcome.path) {
        // Cancelled: nothing to report. A dialog that could not be shown says why, as
        // Open folder does.
        if (outcome.error) app.status = app::dialog_failure_status(text_of(Text::ExportAction), *outcome.error);
        return;
    }
    const std::string shown = text::lossy_utf8(outcome.path->native());
    std::optional<std::string> error;
    if (width > UINT32_MAX || height > UINT32_MAX) {
        error = export_::text_of(export_::Text::TooLargeForPng);
    } else {
        try {
            const std::vector<uint8_t> png = export_::encode_png(rgb, uint32_t(width), uint32_t(height));
            error = export_::write_file_replacing(*outcome.path, png);
        } catch (const std::bad_alloc&) {
            error = dicom::text_of(dicom::Text::NotEnoughMemory);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (error)
        app.status = StatusMessage{fmt::format(text_of(Text::CannotSave), shown, *error), true};
    else
        app.status = StatusMessage{fmt::format(text_of(Text::Saved), shown), false};
}

//-----------------------------------------------------------------------------
// [SECTION] Menus
//-----------------------------------------------------------------------------

namespace {

// A combo as wide as its text, which never changes: the toolkit's default item width is
// a share of the whole window, far too wide for a toolbar row.
float fit_combo_width(const char* preview) {
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImGui::CalcTextSize(preview).x + style.FramePadding.x * 2 + ImGui::GetFrameHeight();
}

// As wide as its longest text, whichever tool is in use: the controls after it keep
// their places when the tool changes.
float measure_combo_width() {
    float text = ImGui::CalcTextSize(measure_combo_text(ViewportTool::WindowLevel)).x;
    for (const auto& entry : kMeasureTools) text = std::max(text, ImGui::CalcTextSize(entry.label).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    return text + style.FramePadding.x * 2 + ImGui::GetFrameHeight();
}

// A button that shows its selected state with the toolkit's active button colour.
bool toggle_button(const char* label, bool selected) {
    if (selected) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    }
    const bool clicked = ImGui::Button(label);
    if (selected) ImGui::PopStyleColor(2);
    return clicked;
}

bool menu_button(const char* label) {
    if (!ImGui::Button(label)) return false;
    ImGui::CloseCurrentPopup();
    return true;
}

}  // namespace

void measure_menu_items(const ViewerApp& app, MeasureChoice& choice) {
    for (const auto& entry : kMeasureTools)
        if (ImGui::Selectable(entry.label, app.tool == entry.tool)) choice.tool = entry.tool;
    ImGui::Separator();
    if (menu_button(text_of(Text::ClearImage))) choice.clear_image = true;
    if (menu_button(text_of(Text::ClearAll))) choice.clear_all = true;
}

void compare_study_list(const std::vector<model::OtherStudy>& candidates, const std::vector<std::string>& labels,
                        std::optional<StudyKey>& chosen) {
    for (size_t i = 0; i < candidates.size() && i < labels.size(); ++i) {
        ImGui::PushID(int(i));
        // A selectable has no frame until the pointer is over it.
        if (ImGui::Selectable(labels[i].c_str())) chosen = candidates[i].key;
        ImGui::PopID();
    }
}

void export_menu_items(ExportChoice& choice) {
    if (menu_button(text_of(Text::ExportCurrentImage))) choice = ExportChoice::CurrentImage;
    if (menu_button(text_of(Text::ExportMontage))) choice = ExportChoice::Montage;
}

//-----------------------------------------------------------------------------
// [SECTION] The group
//-----------------------------------------------------------------------------

namespace {

// Width of a button of the row: its text and the frame's padding.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// What every control of the group reads in one frame, worked out once.
struct GroupFrame {
    std::vector<model::OtherStudy> candidates;
    std::vector<std::string> labels;
    StudyToolStates states;
};

// A control drawn in the group's identity scope, so that its toolkit identity does not
// depend on where it is drawn.
app::ToolbarControl in_group(app::ToolbarControl control) {
    control.row = [row = std::move(control.row)] {
        ImGui::PushID("study_tools");
        row();
        ImGui::PopID();
    };
    control.menu = [menu = std::move(control.menu)](app::OverflowMenu& m) {
        ImGui::PushID("study_tools");
        menu(m);
        ImGui::PopID();
    };
    return control;
}

// A plain or toggle button of the group; in the overflow menu, an entry with its label
// (or, for a sign, its hover text), ticked where the button shows selected.
app::ToolbarControl group_button(const char* label, const char* menu_label, std::function<std::string()> hover,
                                 std::function<bool()> enabled, std::function<bool()> selected,
                                 std::function<void()> act) {
    app::ToolbarControl c;
    c.width = button_width(label);
    c.row = [=] {
        ImGui::BeginDisabled(!enabled());
        if (toggle_button(label, selected())) act();
        ImGui::EndDisabled();
        app::item_tooltip(hover());
    };
    c.menu = [=](app::OverflowMenu&) {
        if (ImGui::MenuItem(menu_label, nullptr, selected(), enabled())) act();
        if (menu_label != std::string_view(hover())) app::item_tooltip(hover());
    };
    return in_group(std::move(c));
}

}  // namespace

std::vector<app::ToolbarControl> study_tools(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect&) {
    auto f = std::make_shared<GroupFrame>();
    f->candidates = comparison_candidates(app);
    f->states = study_tool_states(app, f->candidates.size());
    f->labels.reserve(f->candidates.size());
    for (const model::OtherStudy& candidate : f->candidates)
        f->labels.push_back(candidate_label(app.media.model, candidate));
    const StudyToolStates& s = f->states;
    const auto fixed = [](const char* text) { return [text] { return std::string(text); }; };
    const auto never = [] { return false; };

    std::vector<app::ToolbarControl> controls;
    controls.push_back(group_button(
        text_of(Text::Auto), text_of(Text::Auto), fixed(text_of(Text::AutoHover)),
        [f] { return f->states.auto_enabled; }, never, [&app] {
            if (!app.shown_study) return;
            const StudyKey study = *app.shown_study;
            app::show_study(app, study, true);
        }));

    // The toolkit's list height counts selectable rows; the Measure list's two buttons and
    // separator are taller, and its six entries would need a scroll bar.
    controls.push_back(in_group(app::combo_control<MeasureChoice>(
        [&app, f] {
            return app::ComboLook{"##measure_tools", measure_combo_text(app.tool), measure_combo_width(),
                                  f->states.measure_enabled, text_of(Text::MeasureHover),
                                  ImGuiComboFlags_HeightLargest};
        },
        [&app](MeasureChoice& choice) { measure_menu_items(app, choice); },
        [&app](const MeasureChoice& choice) { apply_measure_choice(app, choice); })));

    // "MPR" and "3D": the selected one closes the volume views, the other opens its view.
    // The state may change through "MPR" before "3D" is drawn; two clicks in one frame
    // cannot happen.
    const auto volume = [&](const char* label, const char* description, bool selected,
                            void (*open)(ViewerApp&, const platform::GuiContext&)) {
        return group_button(
            label, label, [f, description] { return volume_hover_text(description, f->states.volume_refusal); },
            [f] { return f->states.volume_enabled; }, [selected] { return selected; },
            [&app, &ctx, selected, open] {
                if (selected)
                    mpr_ui::close_volume_views(app);
                else
                    open(app, ctx);
            });
    };
    controls.push_back(volume(text_of(Text::Mpr), text_of(Text::MprHover), s.mpr_selected, mpr_ui::open_mpr));
    controls.push_back(
        volume(text_of(Text::View3d), text_of(Text::View3dHover), s.view3d_selected, view3d::open_view3d));

    controls.push_back(group_button(text_of(Text::NextKeyImage), text_of(Text::NextKeyImageHover),
                                    fixed(text_of(Text::NextKeyImageHover)),
                                    [f] { return f->states.key_image_enabled; }, never,
                                    [&app] { app::goto_next_key_image(app); }));

    controls.push_back(in_group(app::combo_control<std::optional<StudyKey>>(
        [f] {
            return app::ComboLook{"##compare_studies", text_of(Text::Compare), fit_combo_width(text_of(Text::Compare)),
                                  f->states.compare_enabled, text_of(Text::CompareHover)};
        },
        [f](std::optional<StudyKey>& chosen) { compare_study_list(f->candidates, f->labels, chosen); },
        [&app](const std::optional<StudyKey>& chosen) {
            if (chosen) apply_comparison(app, *chosen);
        })));

    const auto run_export = [&app, &ctx](ExportChoice choice) {
        if (choice == ExportChoice::CurrentImage) export_current_image(app, ctx);
        if (choice == ExportChoice::Montage) export_montage(app, ctx);
    };
    controls.push_back(in_group(app::combo_control<ExportChoice>(
        [f] {
            return app::ComboLook{"##export_png", text_of(Text::Png), fit_combo_width(text_of(Text::Png)),
                                  f->states.export_enabled, text_of(Text::PngHover)};
        },
        [](ExportChoice& choice) { export_menu_items(choice); }, run_export)));

    app::ToolbarControl cine = group_button(
        app::text_of(app::Text::CineMark), text_of(Text::CineHover), fixed(text_of(Text::CineHover)),
        [f] { return f->states.cine_enabled; }, [&app] { return app::active_cell(app).cine_playing; },
        [&app] { toggle_cine(app); });
    cine.separator = app::kGroupSeparatorSpace;
    controls.push_back(std::move(cine));
    return controls;
}

}  // namespace extra
