// The second group of the toolbar row: the controls that act on the shown study as a
// whole (hanging, measurements, volume views, key images, comparison, PNG export, cine).
#pragma once

#include "app/state.hpp"
#include "app/update.hpp"

namespace extra {

// Draws the group inside the toolbar's horizontal row and applies its actions.
void study_tools(ViewerApp& app, platform::GuiContext& ctx, const app::PanelRect& row);

}  // namespace extra
