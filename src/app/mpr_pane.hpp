// The bottom-right quarter of the MPR view: the 3D pane and the view's toolbar.
#pragma once

#include "app/state.hpp"
#include "app/update.hpp"

namespace mpr_ui {

// Draws the quarter and handles its input; true when the user asked to leave the view.
bool draw_mpr_pane(ViewerApp& app, platform::GuiContext& ctx, MprState& state, const app::PanelRect& quarter);

}  // namespace mpr_ui
