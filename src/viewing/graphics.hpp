// Presentation-state graphics made into draw records: the lines and texts that the
// viewport paints, in screen coordinates, each within reach of the area that can be seen.
// A graphic's numbers come from a file and may be anything a float holds: everything is
// computed here in double, clipped to a box around the cell, and bounded in size, so that
// painting needs no further checks. A graphic that cannot be drawn soundly gives no
// records at all; the image is drawn all the same. No toolkit here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/model.hpp"
#include "viewing/screen_rect.hpp"

namespace annot {

struct ScreenPoint {
    float x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Where an image lies on screen: its rectangle in logical pixels (it may reach beyond the
// cell), whether it is mirrored, and its size in pixels.
struct ImagePlacement {
    viewing::ScreenRect rect;
    bool mirror = false;
    float columns = 0, rows = 0;
};

// One thing to paint in the graphics colour.
struct DrawRecord {
    enum class Kind : uint8_t {
        Line,        // an open line through the points (at least 2)
        ClosedLine,  // a closed outline through the points (at least 3)
        Text,        // the text, left-aligned and vertically centred on the one point
    };
    Kind kind = Kind::Line;
    std::vector<ScreenPoint> points;
    std::string text;
    bool operator==(const DrawRecord&) const = default;
};

// How far outside the visible box records may reach: lines and outlines are clipped to
// the box grown by this margin (wider than any stroke), so the painter's own clipping at
// the cell shows exactly what the whole shape would show.
inline constexpr float kClipMargin = 8.0f;
// Texts whose anchor lies further than this outside the box cannot reach into it: a text
// is cut to kMaxTextBytes, and even its widest glyphs stay within this distance.
inline constexpr float kTextReach = 131072.0f;
inline constexpr size_t kMaxTextBytes = 4096;
// A graphic whose records would hold more points than this is left out: it could not be
// painted within the toolkit's vertex limit of one draw list.
inline constexpr size_t kMaxRecordPoints = 8192;
// Beyond this distance (logical pixels) from the box, double arithmetic no longer places
// a line or an arc that crosses the box to within a small fraction of a pixel; such a
// graphic is left out unless it plainly stays outside.
inline constexpr double kFarReach = 1e12;

// A graphic point on screen, in double: display units are first scaled by the image's
// size; the mirror reflects x within the image rectangle.
struct ScreenPointD {
    double x = 0, y = 0;
};
ScreenPointD graphic_to_screen(const ImagePlacement& image, GspsPoint point, bool display_units);

// The records of one graphic (several lines when clipping cuts it into pieces); empty
// when nothing of it can be seen in the visible box (the cell, in logical pixels) or it
// cannot be drawn soundly (a point that is not a number or infinite, too few points, a
// crossing too far away to place, or more than kMaxRecordPoints).
std::vector<DrawRecord> gsps_draw_records(const GspsGraphic& graphic, const ImagePlacement& image,
                                          const viewing::ScreenRect& visible);

}  // namespace annot
