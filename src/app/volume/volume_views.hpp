// The volume views as the rest of the program meets them: the MPR view (mpr_view.hpp)
// and the 3D view (view3d.hpp), each with one drawing entry point that the central area
// calls while it is open, and their opening and closing calls.
#pragma once

#include "app/volume/mpr_view.hpp"
#include "app/volume/view3d.hpp"
