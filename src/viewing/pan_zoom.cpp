// Picture geometry: pixel aspect, fitting, the image rectangle, zoom limits and zooming
// about a point.
#include "viewing/pan_zoom.hpp"

#include <algorithm>
#include <cmath>

namespace viewing {

namespace {

// Row spacing over column spacing when both are positive.
std::optional<double> spacing_ratio(const std::optional<PixelSpacing>& spacing) {
    // Zero, negative or NaN spacing fails the tests.
    if (!spacing || !(spacing->row > 0 && spacing->column > 0)) return std::nullopt;
    return spacing->row / spacing->column;
}

}  // namespace

float pixel_aspect(const std::optional<PixelSpacing>& spacing) {
    const std::optional<double> r = spacing_ratio(spacing);
    if (!r) return 1.0f;
    const float a = static_cast<float>(*r);
    // The bounds are tested after conversion to float. A double ratio too large for float becomes
    // infinite and falls back to 1. Row 0.5 over column 0.25 gives 2.
    return std::isfinite(a) && a >= 0.1f && a <= 10.0f ? a : 1.0f;
}

float exported_pixel_aspect(const std::optional<PixelSpacing>& spacing) {
    const std::optional<double> r = spacing_ratio(spacing);
    return r && *r >= 0.1 && *r <= 10.0 ? static_cast<float>(*r) : 1.0f;
}

float fit_scale(float area_width, float area_height, float width, float height) {
    if (width == 0 || !(height > 0)) return 1.0f;
    const float by_width = area_width / width;
    const float by_height = area_height / height;
    // A NaN height ratio is skipped explicitly, so the width's ratio is used.
    return std::isnan(by_height) ? by_width : std::min(by_width, by_height);
}

ScreenRect image_rect(const ScreenRect& area, float width, float height, float zoom, std::array<float, 2> pan) {
    const float k = fit_scale(area.width(), area.height(), width, height) * zoom;
    const float w = width * k, h = height * k;
    const float cx = area.centre_x() + pan[0], cy = area.centre_y() + pan[1];
    // The pan moves the centre; the size does not depend on it.
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

float clamp_zoom(float zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

void zoom_about(std::array<float, 2>& pan, float& zoom, float factor, std::array<float, 2> anchor,
                std::array<float, 2> centre) {
    // The pan is adjusted for the clamped zoom, so it matches the zoom actually reached.
    const float zoomed = clamp_zoom(zoom * factor);
    // The anchor's offset d from the picture centre becomes d × zoomed / zoom, so the pan moves by
    // d × (1 − zoomed / zoom). Zooming 1 → 2 with the anchor 100 px right of centre moves the pan
    // by −100. That point then sits 200 px right of the new centre, under the anchor still.
    const float keep = 1.0f - zoomed / zoom;
    pan[0] += (anchor[0] - (centre[0] + pan[0])) * keep;
    pan[1] += (anchor[1] - (centre[1] + pan[1])) * keep;
    zoom = zoomed;
}

}  // namespace viewing
