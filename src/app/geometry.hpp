// Rectangles of the window in logical pixels: the panels the update lays out and the
// areas that the screens draw into.
#pragma once

#include "viewing/pan_zoom.hpp"

namespace app {

// A panel: its top-left corner and its size.
struct PanelRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// A rectangle by its edges, edges included; the picture geometry works on the same one.
using ScreenRect = viewing::ScreenRect;

}  // namespace app
