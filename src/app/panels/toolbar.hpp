// The toolbar row at the top of the window: folder, patient list, mouse tools, fit and
// one-to-one, layout, reset, invert, overlays, window presets, the study tools group,
// Tags and Settings. It keeps no state: every action changes ViewerApp in the frame of
// its click. The decisions below are plain functions that tests call without a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/geometry.hpp"
#include "app/panels/icons.hpp"
#include "app/state.hpp"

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
// Drawing
//-----------------------------------------------------------------------------

// The top panel's height: the row of 30-pixel controls, 2 pixels above and below it,
// and the panel's own margin of 2 pixels.
inline constexpr float kToolbarPanelMargin = 2;
inline constexpr float kToolbarPanelHeight = 2 * kToolbarPanelMargin + 2 + kIconButtonSize + 2;

// The top panel's body: 2 pixels, the toolbar row, 2 pixels.
void toolbar_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);

// The row itself. The study tools group is entered on the same line, and whatever it
// leaves the row continues after it.
void toolbar(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& row);

}  // namespace app
