// What the volume views read from this frame's input events: wheel notches, the zoom
// gesture and Escape.
#pragma once

#include <vector>

#include "platform/gui.hpp"

namespace mpr_ui {

// The zoom factor of this frame's Ctrl (or Command) + wheel events; 1 without them.
float zoom_factor(const std::vector<platform::InputEvent>& events);
// Wheel movement of this frame without Ctrl (or Command), in slices.
float wheel_slices(const std::vector<platform::InputEvent>& events);
// An Escape press among this frame's events.
bool escape_pressed(const std::vector<platform::InputEvent>& events);

}  // namespace mpr_ui

namespace view3d {

// This frame's wheel as the view takes it: plain wheel notches as points of scroll,
// Ctrl (or Super) + wheel as a zoom factor.
struct WheelInput {
    float scroll_points = 0;
    float zoom_factor = 1;
};
WheelInput wheel_input(const std::vector<platform::InputEvent>& events);

}  // namespace view3d
