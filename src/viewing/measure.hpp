// The texts shown next to a measurement: a distance's length, an angle, and a region's
// area with the statistics of the grey values inside it. Pure functions of the points
// and the decoded frame; no toolkit here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoding/frame.hpp"

// The active mouse tool; the first four are also the measurement kinds.
enum class ViewportTool : uint8_t { Distance = 0, Angle = 1, RectangleRoi = 2, EllipseRoi = 3, WindowLevel = 4, Pan = 5, Zoom = 6 };

inline bool is_measurement_tool(ViewportTool tool) { return static_cast<uint8_t>(tool) <= 3; }

// A point in image pixels: x along the columns, y along the rows, origin at the top-left
// corner of the first pixel.
struct ImagePoint {
    float x = 0;
    float y = 0;
    bool operator==(const ImagePoint&) const = default;
};

namespace measure {

// Running statistics of the grey samples inside a region; count only on colour frames.
struct RegionStats {
    uint64_t count = 0;
    double mean = 0;
    double squared_deviations = 0;  // sum of (s − mean)², updated as samples arrive
    double min = 0, max = 0;        // of the samples that are numbers
    bool has_extremes = false;
};

// The pixels whose centres lie inside the rectangle (edges included) or the inscribed
// ellipse spanned by two opposite corners, clipped to the image.
RegionStats region_stats(ViewportTool kind, ImagePoint a, ImagePoint b, const decode::DecodedFrame& frame);

// The text lines of a measurement of the given kind on a frame. Empty when there are
// too few points, the angle has a leg of no length, or no pixel lies inside the region.
std::vector<std::string> measurement_text(ViewportTool kind, std::span<const ImagePoint> points,
                                          const decode::DecodedFrame& frame);

}  // namespace measure
