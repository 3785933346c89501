// The entry points of the 3D view. Until the 3D view exists it holds only the volume
// and its title.
#pragma once

#include <string>

#include "app/state.hpp"

namespace view3d {

// The 3D view on the MPR view's volume at once; otherwise a volume build that opens the
// 3D view when it is done.
void open_view3d(ViewerApp& app, const platform::GuiContext& ctx);
// Installs the 3D view on a finished volume and drops any MPR view.
void enter_view3d(ViewerApp& app, MprVolumePtr volume, std::string title);

}  // namespace view3d
