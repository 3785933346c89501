// The contents of the toolbar's popups: the Settings menu, the window presets' list and
// the layout picker.
//
// Index:
// [SECTION] Settings
// [SECTION] Window presets
// [SECTION] Layout picker
#include "app/panels/toolbar_menus.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>
#include <imgui.h>

#include "app/panels/icons.hpp"
#include "app/panels/panel_texts.hpp"
#include "app/selection.hpp"
#include "app/theme.hpp"
#include "app/ui_text.hpp"
#include "viewing/cell_window.hpp"

namespace app {

namespace {

// Copies the translation into an owned string, so callers can pass its c_str() to ImGui for the
// rest of the statement.
std::string text(std::string_view key) { return std::string(tr(key)); }

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Settings
//-----------------------------------------------------------------------------

void settings_menu(bool& show_overlays, bool& show_diagnostics, bool& show_help, bool& dark_theme, bool& show_gsps,
                   platform::GuiContext& ctx) {
    // Checkbox returns true only on the frame the box is toggled, so the toolkit's theme is
    // switched once per click rather than every frame.
    if (ImGui::Checkbox(text("dark").c_str(), &dark_theme))
        apply_theme(ctx, dark_theme ? platform::Theme::Dark : platform::Theme::Light);
    ImGui::Checkbox(text("overlays").c_str(), &show_overlays);
    ImGui::Checkbox(extra::text_of(extra::Text::GspsGraphics), &show_gsps);
    ImGui::Checkbox(text("diagnostics").c_str(), &show_diagnostics);
    ImGui::Separator();
    // Help sets the flag and closes the Settings popup, so the help window is not left under an
    // open menu.
    if (ImGui::Button(text("about").c_str())) {
        show_help = true;
        ImGui::CloseCurrentPopup();
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Window presets
//-----------------------------------------------------------------------------

std::vector<WindowPresetEntry> window_preset_entries(const std::optional<Window>& default_window,
                                                     const std::optional<std::pair<float, float>>& sample_range,
                                                     bool hounsfield) {
    std::vector<WindowPresetEntry> entries;
    // The default entry is always first, even when the file gives no window; choosing it then
    // leaves the window as it is.
    entries.push_back({text("preset_default"), default_window, false});
    if (sample_range) entries.push_back({text("preset_full"), viewing::sample_range_window(*sample_range), false});
    if (hounsfield) {
        bool first = true;
        // Only the first CT preset gets separator_before. With a known sample range and Hounsfield
        // units the list reads Default, Full range, a separator, then every preset row.
        for (const viewing::WindowPresetRow& row : viewing::kWindowPresets) {
            entries.push_back({row.label, row.window, first});
            first = false;
        }
    }
    return entries;
}

void window_preset_menu(std::optional<Window>& result, const std::optional<Window>& default_window,
                        const std::optional<std::pair<float, float>>& sample_range, bool hounsfield) {
    // A running ID keeps two entries with the same label from sharing an ImGui ID.
    int id = 0;
    for (const WindowPresetEntry& entry : window_preset_entries(default_window, sample_range, hounsfield)) {
        if (entry.separator_before) ImGui::Separator();
        ImGui::PushID(id++);
        // An entry without a window never writes `result`, so the caller's window survives the
        // click.
        if (ImGui::Selectable(entry.label.c_str(), false) && entry.window) result = entry.window;
        ImGui::PopID();
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Layout picker
//-----------------------------------------------------------------------------

std::pair<uint64_t, uint64_t> layout_pick_at(float x, float y) {
    // Pointer offsets become a count of 1–4 cells. For x = 30, floor(30 / 29) + 1 = 2 columns; for
    // x = 200, the clamp gives 116 and floor(116 / 29) + 1 = 5, capped to 4. Negative offsets
    // count as 1.
    const auto cells = [](float v) {
        const float clamped = v > 0 ? std::min(v, 4 * kPickerPitch) : 0.0f;  // NaN counts as 0
        return std::min<uint64_t>(uint64_t(std::floor(clamped / kPickerPitch)) + 1, 4);
    };
    // Rows come from y and columns from x, matching the (rows, cols) order that apply_layout
    // takes.
    return {cells(y), cells(x)};
}

std::string layout_picker_label(uint64_t rows, uint64_t cols) {
    // The third number is the cell count, so 2 and 3 give "2 × 3  (6)".
    return fmt::format(extra::text_of(extra::Text::PickerLabel), rows, cols, rows * cols);
}

namespace {

// The empty cells take the shown study's image series that no cell shows yet, in
// catalogue order.
void refill_empty_cells(ViewerApp& app) {
    // Without a shown study there is no catalogue to draw from, so empty cells stay empty.
    if (!app.shown_study) return;
    std::vector<SeriesKey> shown;
    for (uint64_t i = 0; i < cell_count(app); ++i)
        if (const auto& key = cell(app, i).assigned_series) shown.push_back(*key);
    std::vector<SeriesKey> candidates;
    for (SeriesKey& key : model::study_series_keys(app.media.model.patients, *app.shown_study, true))
        if (std::find(shown.begin(), shown.end(), key) == shown.end()) candidates.push_back(std::move(key));
    size_t next = 0;
    // Cells are filled in index order and the loop stops when the candidates run out, leaving any
    // later empty cells blank.
    for (uint64_t i = 0; i < cell_count(app) && next < candidates.size(); ++i) {
        ViewportState& c = cell(app, i);
        if (c.assigned_series) continue;
        assign_series(c, candidates[next++]);
        // The filled cell is taken out of any stack and shows its series from the first image.
        c.stack_offset.reset();
        c.image_index = 0;
    }
}

}  // namespace

void apply_layout(ViewerApp& app, uint64_t rows, uint64_t cols) {
    rows = std::clamp<uint64_t>(rows, 1, 4);
    cols = std::clamp<uint64_t>(cols, 1, 4);
    app.user_chose_layout = true;
    app.layout_title.clear();  // a hanging protocol's title would describe another grid
    clear_status_text(app.status);

    // A cell keeps its (row, column) if both fit the new grid. From 2 × 3 to 3 × 2, old cell (1,
    // 1) at index 4 moves to index 3. Old cells (0, 2) and (1, 2) are dropped and their textures
    // freed.
    const uint64_t old_rows = app.grid_rows, old_cols = app.grid_cols;
    std::vector<ViewportState> cells(size_t(rows * cols));
    for (uint64_t r = 0; r < old_rows; ++r)
        for (uint64_t c = 0; c < old_cols; ++c) {
            ViewportState& old = app.viewports[size_t(r * old_cols + c)];
            if (r < rows && c < cols)
                cells[size_t(r * cols + c)] = std::move(old);
            else if (app.ctx)
                app.ctx.free_texture(old.texture);  // the renderer does not collect textures by itself
        }

    // The active cell keeps its row and column when they still fit, else it falls back to cell 0.
    // In a 2 × 2 grid, active index 3 is row 1, column 1; it survives a move to 3 × 3 as index 4
    // and falls back to 0 in a move to 1 × 3.
    const uint64_t active_row = app.active_index / old_cols, active_col = app.active_index % old_cols;
    const uint64_t active = active_row < rows && active_col < cols ? active_row * cols + active_col : 0;
    app.viewports = std::move(cells);
    app.grid_rows = rows;
    app.grid_cols = cols;
    app.active_index = active;

    if (!app.stacked_series) {
        refill_empty_cells(app);
        return;
    }
    const SeriesKey key = *app.stacked_series;
    const SeriesRecord* series = model::find_series(app.media.model, key);
    const uint64_t n = series ? series->frames.size() : 0;
    const uint64_t count = rows * cols;
    // The base is capped so the last cell stays within the frames. With 20 frames in 6 cells the
    // highest base is 14, so a base of 17 becomes 14. With no more frames than cells the base is
    // 0. only_free keeps cells that show another series on their own.
    stack_series(app, key, std::min(app.stack_base, n > count ? n - count : 0), true);
}

void layout_picker(ViewerApp& app) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##layout_square", ImVec2(kPickerSide, kPickerSide));
    const bool hovering = ImGui::IsItemHovered();
    // Without hovering, the square shows the current grid.
    uint64_t rows = app.grid_rows, cols = app.grid_cols;
    if (hovering) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        std::tie(rows, cols) = layout_pick_at(mouse.x - origin.x, mouse.y - origin.y);
    }

    const ThemeRoles& roles = theme_roles(current_theme());
    const auto colour = [](Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); };
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The highlight covers the top-left rows × cols cells of the 4 × 4 square.
    for (uint64_t r = 0; r < 4; ++r)
        for (uint64_t c = 0; c < 4; ++c) {
            const ImVec2 a(origin.x + kPickerPitch * float(c), origin.y + kPickerPitch * float(r));
            const bool inside = r < rows && c < cols;
            draw->AddRectFilled(a, ImVec2(a.x + kPickerCell, a.y + kPickerCell),
                                colour(inside ? roles.selection_fill : roles.idle.fill), 3.0f);
        }
    ImGui::TextUnformatted(layout_picker_label(rows, cols).c_str());

    // A click applies the grid read under the pointer in this same frame.
    if (clicked && hovering) {
        apply_layout(app, rows, cols);
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace app
