#include "viewing/pan_zoom.hpp"

#include <algorithm>

namespace viewing {

void zoom_about(std::array<float, 2>& pan, float& zoom, float factor, std::array<float, 2> anchor,
                std::array<float, 2> centre) {
    const float zoomed = std::clamp(zoom * factor, 0.05f, 64.0f);
    const float keep = 1.0f - zoomed / zoom;
    pan[0] += (anchor[0] - (centre[0] + pan[0])) * keep;
    pan[1] += (anchor[1] - (centre[1] + pan[1])) * keep;
    zoom = zoomed;
}

}  // namespace viewing
