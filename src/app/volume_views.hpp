// The entry points of the 3D view (app/view3d.hpp), for callers that name the volume views
// as a whole; the MPR view has app/mpr_ui.hpp.
#pragma once

#include "app/view3d.hpp"
