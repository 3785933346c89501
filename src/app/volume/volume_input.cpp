// The wheel notches, the zoom gesture and Escape as the volume views read them from a
// frame's input events.
#include "app/volume/volume_input.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace mpr_ui {

float zoom_factor(const std::vector<platform::InputEvent>& events) {
    float factor = 1.0f;
    for (const platform::InputEvent& event : events)
        if (const auto* wheel = std::get_if<platform::Wheel>(&event.data);
            wheel && (wheel->modifiers.ctrl || wheel->modifiers.command))
            factor *= std::pow(1.1f, wheel->dy);  // 10 % per notch
    return factor;
}

float wheel_slices(const std::vector<platform::InputEvent>& events) {
    float slices = 0.0f;
    for (const platform::InputEvent& event : events)
        if (const auto* wheel = std::get_if<platform::Wheel>(&event.data);
            wheel && !wheel->modifiers.ctrl && !wheel->modifiers.command)
            slices += wheel->dy;  // notches are lines: one slice each
    return slices;
}

bool escape_pressed(const std::vector<platform::InputEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const platform::InputEvent& event) {
        const platform::KeyEvent* key = event.key();
        return key && key->pressed && key->key == platform::Key::Escape;
    });
}

}  // namespace mpr_ui

namespace view3d {

WheelInput wheel_input(const std::vector<platform::InputEvent>& events) {
    // A wheel notch scrolls one line of 50 points; Ctrl + wheel zooms like the MPR planes.
    return {mpr_ui::wheel_slices(events) * 50.0f, mpr_ui::zoom_factor(events)};
}

}  // namespace view3d
