// Picture geometry: a frame's pixel aspect, fitting a picture into a rectangle, where the
// picture lies on screen, the zoom limits and zooming about a point. The viewport cells,
// the PNG export and the MPR planes share it.
#pragma once

#include <array>
#include <optional>

#include "dicom/pixel_spacing.hpp"
#include "viewing/screen_rect.hpp"

namespace viewing {

// The pixel aspect the cells draw with, of a frame's spacing: row / column spacing as
// a 32-bit float when both are positive and it lies within 0.1 … 10 (the float values of
// both bounds); else 1.
float pixel_aspect(const std::optional<PixelSpacing>& spacing);

// The pixel aspect a PNG export carries: the same, but the bounds are tested on the 64-bit
// ratio before it is stored as a float. A ratio a hair beyond 10 (or below 0.1) that
// rounds to the bound as a float is drawn stretched and exported square.
float exported_pixel_aspect(const std::optional<PixelSpacing>& spacing);

// The scale that fits a picture of width × height (the height already stretched by its
// aspect) into an area: the smaller of the two ratios, the width's when the height's is
// not a number; 1 for a picture without width or positive height.
float fit_scale(float area_width, float area_height, float width, float height);

// The picture on screen: width × height scaled by the fit into the area times the zoom,
// centred on the area's centre moved by the pan. It may reach beyond the area.
ScreenRect image_rect(const ScreenRect& area, float width, float height, float zoom, std::array<float, 2> pan);

// A view's zoom stays within 0.05 … 64 (1 = fitted).
inline constexpr float kMinZoom = 0.05f;
inline constexpr float kMaxZoom = 64.0f;
float clamp_zoom(float zoom);

// Zooms a view (pan from the centre of its area, zoom 1 = fitted) by a factor about an
// anchor point, so that the image point under the anchor stays where it is; the zoom
// stays within the limits above.
void zoom_about(std::array<float, 2>& pan, float& zoom, float factor, std::array<float, 2> anchor,
                std::array<float, 2> centre);

}  // namespace viewing
