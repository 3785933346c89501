// The panels. Index:
// [SECTION] Toolbar
// [SECTION] Status bar
// [SECTION] Patient list
#include "app/panels.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/selection.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "text.hpp"
#include "ui_text.hpp"

namespace app {

namespace {

const ImVec4 kErrorColour(1.0f, 128 / 255.0f, 128 / 255.0f, 1.0f);
const ImVec4 kDisclaimerColour(230 / 255.0f, 160 / 255.0f, 40 / 255.0f, 1.0f);

void tooltip(std::string_view text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(text.size()), text.data());
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Toolbar
//-----------------------------------------------------------------------------

void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect&) {
    if (ImGui::Button("Open folder…")) {
        const platform::DialogOutcome outcome = ctx.pick_folder("Open DICOM folder", app.scan_root);
        if (outcome.path)
            start_scan(app, ctx, *outcome.path);
        else if (outcome.error)
            app.status = StatusMessage{*outcome.error, true};
    }
    tooltip(tr("open_folder_tip"));
    ImGui::SameLine();
    if (ImGui::Button("Patients")) app.show_patient_list = !app.show_patient_list;
    tooltip(tr("sidebar_tip"));
    ImGui::SameLine();
    if (ImGui::Button(std::string(tr("metadata")).c_str())) open_tags(app);
    tooltip(tr("metadata_tip"));
    ImGui::SameLine();
    if (ImGui::Button(fmt::format("{}###settings", tr("settings")).c_str())) ImGui::OpenPopup("##settings_menu");
    if (ImGui::BeginPopup("##settings_menu")) {
        settings_menu(app, ctx);
        ImGui::EndPopup();
    }
    if (!app.layout_title.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", app.layout_title.c_str());
    }
}

void settings_menu(ViewerApp& app, platform::GuiContext& ctx) {
    if (ImGui::Checkbox(std::string(tr("dark")).c_str(), &app.dark_theme))
        ctx.set_theme(app.dark_theme ? platform::Theme::Dark : platform::Theme::Light);
    ImGui::Checkbox(std::string(tr("overlays")).c_str(), &app.show_overlays);
    ImGui::Checkbox("Presentation state graphics (GSPS)", &app.show_gsps);
    ImGui::Checkbox(std::string(tr("diagnostics")).c_str(), &app.show_diagnostics);
    ImGui::Separator();
    if (ImGui::Selectable(std::string(tr("about")).c_str())) app.show_help = true;
}

//-----------------------------------------------------------------------------
// [SECTION] Status bar
//-----------------------------------------------------------------------------

std::string scan_status_text(const ViewerApp& app) {
    if (app.scan)
        return fmt::format("{}  {} {} · {} {}", tr("scanning"), app.files_seen, tr("files"), app.dicom_found,
                           tr("images_found"));
    if (!app.scan_elapsed) return {};
    if (app.scan_cancelled) return std::string(tr("scan_cancelled"));
    if (app.model.instance_count == 0) return std::string(tr("no_dicom"));
    size_t studies = 0;
    for (const auto& patient : app.model.patients) studies += patient.studies.size();
    return fmt::format("{} {} · {} {}", studies, tr("studies"), app.model.instance_count, tr("images"));
}

void status_panel(ViewerApp& app, platform::GuiContext&, const PanelRect& rect) {
    bool first = true;
    auto next = [&] {
        if (!first) ImGui::SameLine(0, 16);
        first = false;
    };
    if (const std::string scan = scan_status_text(app); !scan.empty()) {
        next();
        ImGui::TextUnformatted(scan.c_str());
    }
    if (!app.scan && !app.scan_elapsed && app.notice) {
        next();
        ImGui::TextUnformatted(app.notice->c_str());
    }
    if (app.status) {
        next();
        if (app.status->error)
            ImGui::TextColored(kErrorColour, "%s", app.status->text.c_str());
        else
            ImGui::TextUnformatted(app.status->text.c_str());
    }
    if (!app.problems.empty()) {
        next();
        if (ImGui::SmallButton(fmt::format("{} ({})###problems_button", tr("problems"), app.problems.size()).c_str()))
            app.show_problems = true;
    }
    if (app.show_diagnostics) {
        next();
        const uint64_t pending = app.decode.queue ? loader::pending_count(*app.decode.queue) : 0;
        ImGui::TextDisabled("%s %llu/%llu MiB · %zu %s · %llu %s", std::string(tr("cache")).c_str(),
                            static_cast<unsigned long long>(app.cache.used_bytes / kMiB),
                            static_cast<unsigned long long>(app.cache.budget_bytes / kMiB), app.cache.entries.size(),
                            std::string(tr("frames")).c_str(), static_cast<unsigned long long>(pending),
                            std::string(tr("pending")).c_str());
    }
    const std::string_view disclaimer = tr("disclaimer");
    const float width = ImGui::CalcTextSize(disclaimer.data(), disclaimer.data() + disclaimer.size()).x;
    const float x = rect.width - width - ImGui::GetStyle().WindowPadding.x;
    if (first || x > ImGui::GetCursorPosX() + 200) {
        if (!first) ImGui::SameLine(x);
        ImGui::TextColored(kDisclaimerColour, "%.*s", int(disclaimer.size()), disclaimer.data());
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Patient list
//-----------------------------------------------------------------------------

void series_browser_panel(ViewerApp& app, platform::GuiContext&, const PanelRect&) {
    if (app.model.patients.empty()) {
        ImGui::TextWrapped("%s", std::string(tr("no_series")).c_str());
        return;
    }
    // Actions are collected and applied after the loop: they may replace the grid, never the model.
    std::optional<std::string> show;
    std::optional<SeriesKey> open, select;
    for (const PatientRecord& patient : app.model.patients) {
        ImGui::PushID(&patient);
        const std::string name = patient.patient_name.empty() ? std::string("(no name)") : patient.patient_name;
        ImGui::TextUnformatted(fmt::format("{}  {}", name, patient.patient_id).c_str());
        for (const StudyRecord& study : patient.studies) {
            ImGui::PushID(&study);
            const bool shown = app.shown_study == study.study_key;
            const std::string label = fmt::format("{}  {}", study.study_date, study.study_description);
            if (ImGui::Selectable(label.c_str(), shown, ImGuiSelectableFlags_AllowDoubleClick) &&
                ImGui::IsMouseDoubleClicked(0))
                show = study.study_key;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr("study_hint")).c_str());
            ImGui::Indent();
            for (const SeriesRecord& series : study.series) {
                ImGui::PushID(&series);
                const SeriesKey key{study.study_key, series.series_key};
                const std::string row = fmt::format(
                    "{} {} {}  ({} {})", series.series_number ? std::to_string(*series.series_number) : "",
                    series.modality, series.series_description, series.frames.size(), tr("images"));
                if (ImGui::Selectable(row.c_str(), app.selected_series == key, ImGuiSelectableFlags_AllowDoubleClick)) {
                    if (ImGui::IsMouseDoubleClicked(0))
                        open = key;
                    else
                        select = key;
                }
                if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
                    app.series_drag = SeriesDragPayload{key, row};
                    ImGui::SetDragDropPayload(kSeriesDragType, "", 1);
                    ImGui::EndDragDropSource();
                }
                if (ImGui::IsItemHovered() && !ImGui::GetDragDropPayload())
                    ImGui::SetTooltip("%s", std::string(tr("drag_hint")).c_str());
                ImGui::PopID();
            }
            ImGui::Unindent();
            ImGui::PopID();
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    if (select) app.selected_series = *select;
    if (open) open_series(app, *open);
    if (show) show_study(app, *show, true);
}

}  // namespace app
