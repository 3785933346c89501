// The toolbar row: its controls, the overflow menu of those that do not fit, and the
// plumbing they share.
//
// Index:
// [SECTION] Decisions
// [SECTION] Row plumbing (spacing, separators, popups, overflow)
// [SECTION] The controls
// [SECTION] The row
#include "app/panels/toolbar.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app/panels/panel_texts.hpp"
#include "app/panels/study_tools.hpp"
#include "app/panels/toolbar_menus.hpp"
#include "app/draw_text.hpp"
#include "app/startup.hpp"
#include "app/tags.hpp"
#include "app/ui_text.hpp"
#include "app/viewing/cell_view.hpp"
#include "platform/toolkit_internals.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] Decisions
//-----------------------------------------------------------------------------

std::string layout_hover_text(uint64_t rows, uint64_t cols) {
    return fmt::format(extra::text_of(extra::Text::LayoutHover), tr("layout_tip"), rows, cols);
}

void open_folder(ViewerApp& app, platform::GuiContext& ctx) {
    const platform::DialogOutcome outcome = ctx.pick_folder(std::string(tr("open_folder_tip")), app.media.scan_root);
    if (outcome.path)
        start_scan(app, ctx, *outcome.path);
    else if (outcome.error)
        app.status = dialog_failure_status(extra::text_of(extra::Text::OpenFolderAction), *outcome.error);
}

//-----------------------------------------------------------------------------
// [SECTION] Row plumbing (spacing, separators, popups, overflow)
//-----------------------------------------------------------------------------

float control_extent(const ToolbarControl& control, bool first) {
    if (first) return control.width;
    return (control.separator > 0 ? 2 * control.separator + 1 : kItemGap) + control.width;
}

size_t controls_in_row(std::span<const float> extents, float available, float overflow_width) {
    float total = 0;
    for (const float extent : extents) total += extent;
    if (total <= available) return extents.size();
    const float room = available - kItemGap - overflow_width;
    size_t shown = 0;
    for (float used = 0; shown < extents.size() && used + extents[shown] <= room; ++shown) used += extents[shown];
    return shown;
}

bool overflow_submenu(OverflowMenu& menu, const char* label, bool enabled) {
    const bool open = platform::toolkit::begin_menu_beside_row(label, enabled);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) menu.on_submenu_header = true;
    return open;
}

void combo_in_row(const ComboLook& look, const std::function<void()>& entries) {
    ImGui::BeginDisabled(!look.enabled);
    ImGui::SetNextItemWidth(look.width);
    if (ImGui::BeginCombo(look.id, look.text, look.flags)) {
        entries();
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    item_tooltip(look.hover);
}

void combo_in_menu(OverflowMenu& menu, const ComboLook& look, const std::function<void()>& entries) {
    if (overflow_submenu(menu, look.text, look.enabled)) {
        entries();
        ImGui::EndMenu();
    }
    item_tooltip(look.hover);
}

namespace {

constexpr float kComboWidth = 110;
constexpr float kActualSizeWidth = 36;
constexpr const char* kLayoutPopup = "##layout_popup";
constexpr const char* kSettingsPopup = "##settings_popup";
constexpr const char* kOverflowPopup = "##overflow_popup";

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

// A menu popup below its button, moved left as far as the window's right edge asks. A
// popup that opens is first laid out unseen; the width it is placed by is the one its
// contents asked for in that frame, not the width it had when last shown, which the menu
// may since have outgrown (a narrower window puts more entries into the overflow menu).
// A click on the button opens it; the toolkit closes
// it when the pointer presses anywhere outside, the button included. A release inside it
// (after the control under the pointer has acted) closes it too, but for one on the header
// of a submenu, and Escape does, as it closes every popup (app::close_popup_on_escape).
template <typename Body>
void menu_popup(const char* id, const ButtonResponse& button, RowStyle& style, Body&& body) {
    if (button.clicked) ImGui::OpenPopup(id);
    float x = button.min.x;
    if (const std::optional<float> width = platform::toolkit::popup_width(id))
        x = std::max(std::min(x, ImGui::GetIO().DisplaySize.x - *width), 0.0f);
    ImGui::SetNextWindowPos(ImVec2(x, button.max.y));
    if (!ImGui::BeginPopup(id)) return;
    style.pop();
    OverflowMenu menu;
    body(menu);
    const bool released_inside =
        !button.clicked && !menu.on_submenu_header && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (released_inside) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    style.push();
}

// An icon button of the row; in the overflow menu, an entry that says what it does,
// ticked where the button shows selected.
ToolbarControl icon_control(uint8_t icon, std::function<bool()> selected, std::function<std::string()> hover,
                            std::function<void()> act, float separator = 0) {
    ToolbarControl c;
    c.width = kIconButtonSize;
    c.separator = separator;
    c.row = [=] {
        if (toolbar_icon_button(icon, selected(), hover()).clicked) act();
    };
    c.menu = [=](OverflowMenu&) {
        if (ImGui::MenuItem(hover().c_str(), nullptr, selected())) act();
    };
    return c;
}

// An icon button of the row that opens a menu below it; in the overflow menu, a submenu
// of the same entries under the button's hover text.
ToolbarControl menu_control(uint8_t icon, const char* popup, std::function<std::string()> hover,
                            std::function<void()> entries, RowStyle& style, float separator = 0) {
    ToolbarControl c;
    c.width = kIconButtonSize;
    c.separator = separator;
    c.row = [=, &style] {
        const ButtonResponse button = toolbar_icon_button(icon, false, hover());
        menu_popup(popup, button, style, [&](OverflowMenu&) { entries(); });
    };
    c.menu = [=](OverflowMenu& menu) {
        if (!overflow_submenu(menu, hover().c_str())) return;
        entries();
        ImGui::EndMenu();
    };
    return c;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The controls
//-----------------------------------------------------------------------------

namespace {

// "1:1": a text button in the row, an entry of the overflow menu.
ToolbarControl actual_size_control(ViewerApp& app) {
    ToolbarControl c;
    c.width = kActualSizeWidth;
    c.row = [&app] {
        if (ImGui::Button(extra::text_of(extra::Text::ActualSize), ImVec2(kActualSizeWidth, kIconButtonSize)))
            app.actual_size_request = 1.0f;
        item_tooltip(tr("actual_tip"));
    };
    c.menu = [&app](OverflowMenu&) {
        if (ImGui::MenuItem(std::string(tr("actual_tip")).c_str())) app.actual_size_request = 1.0f;
    };
    return c;
}

// The window presets of the active cell's frame, as the entries of a list; the one
// chosen becomes the cell's window.
void choose_window_preset(ViewerApp& app, const WindowPresetInputs& inputs) {
    std::optional<Window> chosen;
    window_preset_menu(chosen, inputs.default_window, inputs.sample_range, inputs.hounsfield);
    if (chosen) app::active_cell(app).window = *chosen;
}

// The window presets: a combo box in the row, a submenu in the overflow menu. Without a
// grey frame on screen the list has nothing to offer: the combo stays in its place,
// disabled, so that the controls after it do not move between images.
ToolbarControl window_preset_control(ViewerApp& app, RowStyle& style) {
    ToolbarControl c;
    c.width = kComboWidth;
    c.row = [&app, &style] {
        const auto inputs = window_preset_inputs(app::active_cell(app));
        ImGui::BeginDisabled(!inputs);
        ImGui::SetNextItemWidth(kComboWidth);
        if (ImGui::BeginCombo("##wl_presets", std::string(tr("window_preset")).c_str())) {
            style.pop();
            if (inputs) choose_window_preset(app, *inputs);
            ImGui::EndCombo();
            style.push();
        }
        ImGui::EndDisabled();
    };
    c.menu = [&app](OverflowMenu& menu) {
        const auto inputs = window_preset_inputs(app::active_cell(app));
        if (!overflow_submenu(menu, std::string(tr("window_preset")).c_str(), inputs.has_value())) return;
        choose_window_preset(app, *inputs);
        ImGui::EndMenu();
    };
    return c;
}

// The controls of the row, in their order.
std::vector<ToolbarControl> toolbar_controls(ViewerApp& app, platform::GuiContext& ctx,
                                             const viewing::ScreenRect& row_area, RowStyle& style) {
    const auto never = [] { return false; };
    const auto text = [](const char* key) { return [key] { return std::string(tr(key)); }; };
    std::vector<ToolbarControl> controls;

    controls.push_back(
        icon_control(kIconFolder, never, text("open_folder_tip"), [&app, &ctx] { open_folder(app, ctx); }));
    controls.push_back(icon_control(
        kIconPatientList, [&app] { return app.show_patient_list; }, text("sidebar_tip"),
        [&app] { app.show_patient_list = !app.show_patient_list; }));
    bool first_tool = true;
    for (const ToolButton& tool : kToolButtons) {
        controls.push_back(icon_control(
            tool.icon, [&app, t = tool.tool] { return app.tool == t; }, text(tool.hover_key),
            [&app, t = tool.tool] { app.tool = t; }, std::exchange(first_tool, false) ? kSeparatorSpace : 0));
    }
    controls.push_back(icon_control(kIconFit, never, text("fit_tip"), [&app] { fit_view(app::active_cell(app)); }));
    controls.push_back(actual_size_control(app));
    controls.push_back(menu_control(
        kIconLayout, kLayoutPopup, [&app] { return layout_hover_text(app.grid_rows, app.grid_cols); },
        [&app] { layout_picker(app); }, style, kSeparatorSpace));
    controls.push_back(
        icon_control(kIconReset, never, text("reset_tip"), [&app] { reset_view(app::active_cell(app)); }));
    controls.push_back(icon_control(
        kIconInvert, [&app] { return app::active_cell(app).invert; }, text("invert_tip"),
        [&app] { app::active_cell(app).invert = !app::active_cell(app).invert; }));
    controls.push_back(icon_control(
        kIconOverlays, [&app] { return app.show_overlays; }, text("overlay_tip"),
        [&app] { app.show_overlays = !app.show_overlays; }));
    controls.push_back(window_preset_control(app, style));

    std::vector<ToolbarControl> group = extra::study_tools(app, ctx, row_area);
    if (!group.empty()) group.front().separator = kSeparatorSpace;
    std::move(group.begin(), group.end(), std::back_inserter(controls));

    controls.push_back(
        icon_control(kIconTags, never, text("metadata_tip"), [&app] { open_tags(app); }, kSeparatorSpace));
    controls.push_back(menu_control(
        kIconSettings, kSettingsPopup, text("settings"),
        [&app, &ctx] {
            settings_menu(app.show_overlays, app.show_diagnostics, app.show_help, app.dark_theme, app.show_gsps, ctx);
        },
        style));
    return controls;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The row
//-----------------------------------------------------------------------------

namespace {

// The first `count` controls, in a row from the cursor.
void row_controls(std::span<const ToolbarControl> controls, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ToolbarControl& c = controls[i];
        if (i > 0 && c.separator > 0) {
            ImGui::SameLine(0, c.separator);
            platform::toolkit::vertical_separator();
            ImGui::SameLine(0, c.separator);
        } else if (i > 0) {
            ImGui::SameLine(0, kItemGap);
        }
        c.row();
    }
}

// The overflow button at the right end of the row (which starts at `start` and is
// `available` wide) and its menu: the controls from `first` on, a separator line before
// each one that has one in the row.
void overflow_controls(std::span<const ToolbarControl> controls, size_t first, ImVec2 start, float available,
                       RowStyle& style) {
    if (first > 0) ImGui::SameLine(0, 0);
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(available - kIconButtonSize, 0.0f), start.y));
    const ButtonResponse more = toolbar_icon_button(kIconMore, false, extra::text_of(extra::Text::MoreTools));
    menu_popup(kOverflowPopup, more, style, [&](OverflowMenu& menu) {
        for (size_t i = first; i < controls.size(); ++i) {
            if (i > first && controls[i].separator > 0) ImGui::Separator();
            controls[i].menu(menu);
        }
    });
}

}  // namespace

void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect) {
    // The panel's content starts below its margin, not below the toolkit's wider padding.
    const float x = ImGui::GetCursorScreenPos().x;
    const float top = rect.top + kToolbarPanelMargin + 2;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    const viewing::ScreenRect row{x, top, rect.right, top + kIconButtonSize};
    ImGui::BeginGroup();
    toolbar(app, ctx, row);
    ImGui::EndGroup();
}

void toolbar(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& row_area) {
    RowStyle style;
    const std::vector<ToolbarControl> controls = toolbar_controls(app, ctx, row_area, style);
    // As many as fit, in their order; the rest in the overflow menu at the right end.
    std::vector<float> extents;
    for (size_t i = 0; i < controls.size(); ++i) extents.push_back(control_extent(controls[i], i == 0));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float available = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    const size_t shown = controls_in_row(extents, available, kIconButtonSize);
    row_controls(controls, shown);
    if (shown < controls.size()) overflow_controls(controls, shown, start, available, style);
}

}  // namespace app
