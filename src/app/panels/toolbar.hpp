// The toolbar row at the top of the window: folder, patient list, mouse tools, fit and
// one-to-one, layout, reset, invert, overlays, window presets, the study tools group,
// Tags and Settings, and in a window too narrow for them all an overflow menu at its
// right end. It keeps no state: every action changes ViewerApp in the frame of its click.
// The decisions below are plain functions that tests call without a frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/panels/icons.hpp"
#include "app/state.hpp"
#include "viewing/screen_rect.hpp"

namespace app {

//-----------------------------------------------------------------------------
// Decisions
//-----------------------------------------------------------------------------

struct ToolButton {
    ViewportTool tool;
    uint8_t icon;
    const char* hover_key;
};
// The mouse tools of the toolbar, in their order.
inline constexpr std::array<ToolButton, 3> kToolButtons{{
    {ViewportTool::WindowLevel, kIconWindowLevel, "tool_wl"},
    {ViewportTool::Pan, kIconPan, "tool_pan"},
    {ViewportTool::Zoom, kIconZoom, "tool_zoom"},
}};

// "Viewport layout (max 4 × 4) (2×3)".
std::string layout_hover_text(uint64_t rows, uint64_t cols);

// The folder dialog, then a scan of the chosen folder. Cancelled: nothing changes; a
// dialog that could not be shown says why in the status line.
void open_folder(ViewerApp& app, platform::GuiContext& ctx);

//-----------------------------------------------------------------------------
// The row and its overflow menu
//-----------------------------------------------------------------------------

// What the entries of the overflow menu tell it: a release on the header of a submenu
// opens that submenu and keeps the menu, a release anywhere else closes it.
struct OverflowMenu {
    bool on_submenu_header = false;
};
// A submenu of the overflow menu (the toolkit's menu, opened by pointing at its header,
// beside its header and never over it); when it gives true, its entries follow and then
// ImGui::EndMenu.
bool overflow_submenu(OverflowMenu& menu, const char* label, bool enabled = true);

// The gaps of the row: between two controls, and on either side of a separator line.
inline constexpr float kItemGap = 2;
inline constexpr float kSeparatorSpace = 6;
// The study tools group's own separator has 4 pixels on either side.
inline constexpr float kGroupSeparatorSpace = 4;

// One control of the row: its width there, a separator line before it (the space on
// either side; 0 for none, the control then follows the one before it by the item gap),
// how it is drawn in the row at the cursor, and how as an entry of the overflow menu.
struct ToolbarControl {
    float width = 0;
    float separator = 0;
    std::function<void()> row;
    std::function<void(OverflowMenu&)> menu;
};

// A combo box of the row as it is drawn: its toolkit id there, its text (in the overflow
// menu, its submenu's label), width, state, hover text and the toolkit's combo flags.
struct ComboLook {
    const char* id;
    const char* text;
    float width;
    bool enabled;
    const char* hover;
    int flags = 0;
};
// The combo box in the row with `entries` in its list, or its submenu in the overflow
// menu; the hover text under the pointer either way.
void combo_in_row(const ComboLook& look, const std::function<void()>& entries);
void combo_in_menu(OverflowMenu& menu, const ComboLook& look, const std::function<void()>& entries);

// A combo box in the row, a submenu of the same entries in the overflow menu. `look` is
// read where it is drawn; the entries note what was chosen in a Choice of the frame,
// which `apply` acts on once they are drawn.
template <typename Choice>
ToolbarControl combo_control(std::function<ComboLook()> look, std::function<void(Choice&)> entries,
                             std::function<void(const Choice&)> apply) {
    ToolbarControl c;
    c.width = look().width;
    c.row = [=] {
        Choice choice{};
        combo_in_row(look(), [&] { entries(choice); });
        apply(choice);
    };
    c.menu = [=](OverflowMenu& menu) {
        Choice choice{};
        combo_in_menu(menu, look(), [&] { entries(choice); });
        apply(choice);
    };
    return c;
}

// How far a control reaches from the end of the one before it: its gap or its
// separator line with the space round it, then itself; the first one, itself alone.
float control_extent(const ToolbarControl& control, bool first);

// How many controls, from the first, the row shows in `available` pixels: all of them
// when they fit; else as many as fit before the overflow button (`overflow_width`, the
// item gap before it) at the right end, which holds the rest.
size_t controls_in_row(std::span<const float> extents, float available, float overflow_width);

//-----------------------------------------------------------------------------
// Drawing
//-----------------------------------------------------------------------------

// The top panel's height: the row of 30-pixel controls, 2 pixels above and below it,
// and the panel's own margin of 2 pixels.
inline constexpr float kToolbarPanelMargin = 2;
inline constexpr float kToolbarPanelHeight = 2 * kToolbarPanelMargin + 2 + kIconButtonSize + 2;

// The top panel's body: 2 pixels, the toolbar row, 2 pixels.
void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect);

// The row itself, the study tools group among its controls. Where the window is too
// narrow for all of them, those that do not fit go into one overflow menu at the right
// end, each one or two clicks away there.
void toolbar(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& row);

}  // namespace app
