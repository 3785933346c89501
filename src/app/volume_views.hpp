// The entry points of the MPR and 3D views. Until the volume views exist no series
// qualifies, so nothing here opens a view yet.
#pragma once

#include <string>

#include "app/state.hpp"
#include "app/view3d.hpp"

namespace mpr_ui {

// True only when the active cell's series can be built into a volume.
bool series_supports_mpr(const ViewerApp& app);
// Starts a volume build for the active series, or says why not in the status line.
void open_mpr(ViewerApp& app, const platform::GuiContext& ctx);
// Installs the MPR view on a finished volume and drops any 3D view.
void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title);

}  // namespace mpr_ui
