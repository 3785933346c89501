// Commands on one cell's view that the toolbar and the keyboard share: stepping through
// its images, fit, reset and the inputs of the window presets.
#include "app/viewing/cell_view.hpp"

#include <algorithm>

#include "viewing/cell_window.hpp"

namespace app {

uint64_t step_image_index(uint64_t index, int64_t delta, uint64_t count) {
    if (count == 0) return 0;
    const uint64_t last = count - 1;
    uint64_t stepped;
    if (delta < 0) {
        const uint64_t back = uint64_t(-(delta + 1)) + 1;  // |delta| without overflow at INT64_MIN
        stepped = index >= back ? index - back : 0;
    } else {
        const uint64_t ahead = uint64_t(delta);
        stepped = index <= UINT64_MAX - ahead ? index + ahead : UINT64_MAX;
    }
    return std::min(stepped, last);
}

std::optional<Window> reset_window(const ViewportState& cell) {
    const decode::DecodedFrame* frame = shown_decoded(cell).get();
    if (!frame) return std::nullopt;
    return viewing::frame_window(*frame);
}

bool shows_hounsfield_grey(const ViewportState& cell) {
    const decode::DecodedFrame* frame = shown_decoded(cell).get();
    return frame && frame->is_grey() && frame->hounsfield();
}

void fit_view(ViewportState& cell) {
    cell.pan = {0.0f, 0.0f};
    cell.zoom = 1.0f;
}

void reset_view(ViewportState& cell) {
    cell.window = reset_window(cell);
    fit_view(cell);
    cell.invert = false;
}

std::optional<WindowPresetInputs> window_preset_inputs(const ViewportState& cell) {
    const decode::DecodedFrame* frame = shown_decoded(cell).get();
    if (!frame || !frame->is_grey()) return std::nullopt;
    return WindowPresetInputs{reset_window(cell), frame->sample_range, frame->hounsfield()};
}

}  // namespace app
