// Commands on the view of one cell that the toolbar and the keyboard share: stepping
// through its images, fit, reset and the inputs of the window presets.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "app/viewing/viewport_state.hpp"

namespace app {

// An image index moved by delta and clamped to the images 0 … count − 1 (0 without images).
uint64_t step_image_index(uint64_t index, int64_t delta, uint64_t count);
// The window the R key restores: the shown frame's own, else one over its sample range;
// nothing without a decoded frame (the central area then chooses again).
std::optional<Window> reset_window(const ViewportState& cell);
// The cell shows a grey frame in Hounsfield units, where the CT presets 2 to 5 apply.
bool shows_hounsfield_grey(const ViewportState& cell);

// Fit: pan (0, 0) and zoom 1.
void fit_view(ViewportState& cell);
// Reset: the frame's own window (else its sample range, else none), pan, zoom and
// inversion back to their start.
void reset_view(ViewportState& cell);

// What the "Window" list is built from; none when the cell shows no grey frame, and the
// combo box is then left out of the row.
struct WindowPresetInputs {
    std::optional<Window> default_window;
    std::optional<std::pair<float, float>> sample_range;
    bool hounsfield = false;
};
std::optional<WindowPresetInputs> window_preset_inputs(const ViewportState& cell);

}  // namespace app
