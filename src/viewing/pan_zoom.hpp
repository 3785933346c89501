// Zooming a view about a point: the viewport cells and the MPR planes share it.
#pragma once

#include <array>

namespace viewing {

// Zooms a view (pan from the centre of its area, zoom 1 = fitted) by a factor about an
// anchor point, so that the image point under the anchor stays where it is; the zoom
// stays within 0.05 … 64.
void zoom_about(std::array<float, 2>& pan, float& zoom, float factor, std::array<float, 2> anchor,
                std::array<float, 2> centre);

}  // namespace viewing
