// The contents of the toolbar's three popups: the Settings menu, the list of the
// "Window" combo box and the layout picker. The decisions (list entries, the picked grid,
// the re-layout of the cells) are plain functions; the menus only draw and call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "decoding/window.hpp"

namespace app {

//-----------------------------------------------------------------------------
// Settings
//-----------------------------------------------------------------------------

// Check boxes Dark, Image overlays, GSPS, Diagnostics, then "Help / About", which opens
// the help window and closes the popup. Unchecking Dark switches the toolkit's theme.
void settings_menu(bool& show_overlays, bool& show_diagnostics, bool& show_help, bool& dark_theme, bool& show_gsps,
                   platform::GuiContext& ctx);

//-----------------------------------------------------------------------------
// Window presets
//-----------------------------------------------------------------------------

struct WindowPresetEntry {
    std::string label;
    std::optional<Window> window;  // none: choosing it changes nothing
    bool separator_before = false;
    bool operator==(const WindowPresetEntry&) const = default;
};

// "Default (from file)"; "Full range" when the sample range is known; the CT presets for
// Hounsfield units.
std::vector<WindowPresetEntry> window_preset_entries(const std::optional<Window>& default_window,
                                                     const std::optional<std::pair<float, float>>& sample_range,
                                                     bool hounsfield);

// The list of the "Window" combo box; writes the chosen window into `result`.
void window_preset_menu(std::optional<Window>& result, const std::optional<Window>& default_window,
                        const std::optional<std::pair<float, float>>& sample_range, bool hounsfield);

//-----------------------------------------------------------------------------
// Layout picker
//-----------------------------------------------------------------------------

inline constexpr float kPickerSide = 113;  // the square of 4 × 4 cells
inline constexpr float kPickerPitch = 29;  // a cell and the gap after it
inline constexpr float kPickerCell = 26;

// The grid (rows, columns) under a pointer at (x, y) from the square's top-left corner;
// a pointer in a gap counts for the cell above or to the left.
std::pair<uint64_t, uint64_t> layout_pick_at(float x, float y);

// "2 × 3  (6)".
std::string layout_picker_label(uint64_t rows, uint64_t cols);

// Re-lays the grid out as rows × cols: cells inside both grids keep their place and
// content, the active cell stays where it was (else the first cell becomes active), and
// empty cells are filled with the shown study's image series that no cell shows; a
// stacked series is re-tiled instead. Volume views stay open. Counts as the user's layout
// (no layout title).
void apply_layout(ViewerApp& app, uint64_t rows, uint64_t cols);

// The square of 16 cells with the hovered grid, its label, and apply_layout on a click
// (which also closes the popup).
void layout_picker(ViewerApp& app);

}  // namespace app
