// Index:
// [SECTION] Decisions
// [SECTION] Row plumbing (spacing, separators, popups)
// [SECTION] The row
#include "app/panels/toolbar.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/panels/study_tools.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_view.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Decisions
//-----------------------------------------------------------------------------

std::string layout_hover_text(uint64_t rows, uint64_t cols) {
    return fmt::format("{} ({}×{})", tr("layout_tip"), rows, cols);
}

void open_folder(ViewerApp& app, platform::GuiContext& ctx) {
    const platform::DialogOutcome outcome = ctx.pick_folder(std::string(tr("open_folder_tip")), app.scan_root);
    if (outcome.path)
        start_scan(app, ctx, *outcome.path);
    else if (outcome.error)
        app.status = dialog_failure_status("Open folder", *outcome.error);
}

//-----------------------------------------------------------------------------
// [SECTION] Row plumbing (spacing, separators, popups)
//-----------------------------------------------------------------------------

namespace {

constexpr float kItemGap = 2;       // between two controls of the row
constexpr float kSeparatorGap = 4;  // on either side of a separator line
constexpr float kComboWidth = 110;
constexpr const char* kLayoutPopup = "##layout_popup";
constexpr const char* kSettingsPopup = "##settings_popup";

// The row's style: tight spacing, and text controls as tall as the icon buttons so that
// every item of the row is centred on one line. Popups get the ordinary style back.
class RowStyle {
public:
    RowStyle() { push(); }
    ~RowStyle() { pop(); }
    RowStyle(const RowStyle&) = delete;
    RowStyle& operator=(const RowStyle&) = delete;

    void push() {
        if (pushed_) return;
        const ImGuiStyle& style = ImGui::GetStyle();
        const float pad_y = std::max((kIconButtonSize - ImGui::GetFontSize()) / 2, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, 3));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, pad_y));
        pushed_ = true;
    }
    void pop() {
        if (!pushed_) return;
        ImGui::PopStyleVar(2);
        pushed_ = false;
    }

private:
    bool pushed_ = false;
};

// Places each control after the previous one on the same line.
class Row {
public:
    void next() {
        if (!first_) ImGui::SameLine(0, gap_);
        first_ = false;
        gap_ = kItemGap;
    }
    void separator() {
        ImGui::SameLine(0, kItemGap + kSeparatorGap);
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        gap_ = kSeparatorGap + kItemGap;
    }

private:
    bool first_ = true;
    float gap_ = kItemGap;
};

void hover_text(std::string_view text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(text.size()), text.data());
}

// A menu popup below its button. A click on the button opens it; the toolkit closes it
// when the pointer presses anywhere outside, the button included. A release inside it
// (after the control under the pointer has acted) closes it too, and Escape, as it closes
// every popup (app::close_popup_on_escape).
template <typename Body>
void menu_popup(const char* id, const ButtonResponse& button, RowStyle& style, Body&& body) {
    if (button.clicked) ImGui::OpenPopup(id);
    ImGui::SetNextWindowPos(ImVec2(button.min.x, button.max.y));
    if (!ImGui::BeginPopup(id)) return;
    style.pop();
    body();
    const bool released_inside =
        !button.clicked && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (released_inside) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    style.push();
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The row
//-----------------------------------------------------------------------------

void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect) {
    // The panel's content starts below its margin, not below the toolkit's wider padding.
    const float x = ImGui::GetCursorScreenPos().x;
    ImGui::SetCursorScreenPos(ImVec2(x, rect.y + kToolbarPanelMargin + 2));
    const PanelRect row{x, rect.y + kToolbarPanelMargin + 2, rect.width - (x - rect.x), kIconButtonSize};
    ImGui::BeginGroup();
    toolbar(app, ctx, row);
    ImGui::EndGroup();
}

void toolbar(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& row_area) {
    RowStyle style;
    Row row;

    row.next();
    if (toolbar_icon_button(kIconFolder, false, tr("open_folder_tip")).clicked) open_folder(app, ctx);
    row.next();
    if (toolbar_icon_button(kIconPatientList, app.show_patient_list, tr("sidebar_tip")).clicked)
        app.show_patient_list = !app.show_patient_list;
    row.separator();

    for (const ToolButton& tool : kToolButtons) {
        row.next();
        if (toolbar_icon_button(tool.icon, app.tool == tool.tool, tr(tool.hover_key)).clicked) app.tool = tool.tool;
    }
    row.next();
    if (toolbar_icon_button(kIconFit, false, tr("fit_tip")).clicked) fit_view(app::active_cell(app));
    row.next();
    if (ImGui::Button("1:1", ImVec2(36, kIconButtonSize))) app.actual_size_request = 1.0f;
    hover_text(tr("actual_tip"));
    row.separator();

    row.next();
    const ButtonResponse layout =
        toolbar_icon_button(kIconLayout, false, layout_hover_text(app.grid_rows, app.grid_cols));
    menu_popup(kLayoutPopup, layout, style, [&] { layout_picker(app); });
    row.next();
    if (toolbar_icon_button(kIconReset, false, tr("reset_tip")).clicked) reset_view(app::active_cell(app));
    row.next();
    if (toolbar_icon_button(kIconInvert, app::active_cell(app).invert, tr("invert_tip")).clicked)
        app::active_cell(app).invert = !app::active_cell(app).invert;
    row.next();
    if (toolbar_icon_button(kIconOverlays, app.show_overlays, tr("overlay_tip")).clicked)
        app.show_overlays = !app.show_overlays;

    // Without a grey frame on screen the window list has nothing to offer: the combo stays
    // in its place, disabled, so that the controls after it do not move between images.
    const auto inputs = window_preset_inputs(app::active_cell(app));
    row.next();
    std::optional<std::pair<double, double>> chosen;
    ImGui::BeginDisabled(!inputs);
    ImGui::SetNextItemWidth(kComboWidth);
    if (ImGui::BeginCombo("##wl_presets", std::string(tr("window_preset")).c_str())) {
        style.pop();
        if (inputs) window_preset_menu(chosen, inputs->default_window, inputs->sample_range, inputs->hounsfield);
        ImGui::EndCombo();
        style.push();
    }
    ImGui::EndDisabled();
    if (chosen) app::active_cell(app).window = *chosen;
    row.separator();

    row.next();
    extra::study_tools(app, ctx, row_area);
    row.separator();

    row.next();
    if (toolbar_icon_button(kIconTags, false, tr("metadata_tip")).clicked) open_tags(app);
    row.next();
    const ButtonResponse settings = toolbar_icon_button(kIconSettings, false, tr("settings"));
    menu_popup(kSettingsPopup, settings, style, [&] {
        settings_menu(app.show_overlays, app.show_diagnostics, app.show_help, app.dark_theme, app.show_gsps, ctx);
    });
}

}  // namespace app
