// The central area. FIXME: stand-in until the viewport grid exists: it shows the active
// cell's current image, fitted, with its default window.
#pragma once

#include <optional>
#include <vector>

#include "app/state.hpp"
#include "app/update.hpp"

namespace app {

void central_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect);

// The job of the active cell's current image; nothing without a series, an image or a file.
std::optional<DecodeJob> active_wanted_job(const ViewerApp& app);

// Unmultiplied RGBA of a decoded frame under a window (grey) or as it is (colour).
std::vector<uint8_t> frame_to_rgba(const decode::DecodedFrame& frame, std::optional<std::pair<double, double>> window,
                                   bool invert);

}  // namespace app
