// Presentation-state graphics as draw records in screen coordinates, each kept within
// reach of the area that can be seen.
#include "viewing/graphics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

namespace annot {

namespace {

// A circle becomes straight segments whose distance from the true arc stays below this
// (the toolkit's own figure for its circles), with at least kMinCircleSegments for a
// whole circle and at most kMaxArcSegments.
constexpr double kArcTolerance = 0.3;
constexpr size_t kMinCircleSegments = 12;
constexpr size_t kMaxArcSegments = 1024;
constexpr int kEllipseSegments = 48;
constexpr double kPointRadius = 3.0;

using viewing::ScreenRectOf;

// Of the box a graphic is clipped to: the visible box grown by the clip margin, in double.
double half_diagonal(const ScreenRectOf<double>& box) { return std::hypot(box.width(), box.height()) / 2; }
// How far a point lies from the box centre along the farther axis.
double reach(const ScreenRectOf<double>& box, ScreenPointD p) {
    return std::max(std::abs(p.x - box.centre_x()), std::abs(p.y - box.centre_y()));
}

bool finite(ScreenPointD p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Only points within reach of the box are narrowed, so the float holds them to a small
// fraction of a pixel.
ScreenPoint narrow(ScreenPointD p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// Straight segments for an arc of the given angle on a circle of radius r: a chord of
// angle δ strays 2r·sin²(δ/4) from its arc.
size_t arc_segments(double r, double angle) {
    const double delta = 4 * std::asin(std::sqrt(std::min(kArcTolerance / (2 * r), 1.0)));
    const double n = std::ceil(angle / delta);
    return n >= double(kMaxArcSegments) ? kMaxArcSegments : std::max<size_t>(size_t(n), 1);
}

// A circle outline. A circle meets a disk in at most one arc, so the circle is drawn
// whole when it lies inside the disk around the box, as its one arc inside that disk
// when it crosses the disk's edge, and not at all when it misses the disk or holds the
// whole disk inside. False when it crosses the disk but is too large or too far away to
// be placed soundly.
bool circle_records(ScreenPointD c, double r, const ScreenRectOf<double>& box, std::vector<DrawRecord>& out) {
    if (!finite(c) || !std::isfinite(r)) return false;
    if (!(r > 0)) return true;  // no outline to draw
    const double bx = box.centre_x(), by = box.centre_y(), h = half_diagonal(box);
    const double d = std::hypot(bx - c.x, by - c.y);
    if (!std::isfinite(d)) return false;
    // d and r each carry a relative rounding error of a few units in the last place.
    const double slack = 1e-15 * (d + r + std::abs(bx) + std::abs(by));
    if (d - r >= h + slack || r - d >= h + slack) return true;
    if (std::max(d, r) > kFarReach) return false;

    DrawRecord record;
    if (d + r <= h || !(d > 0)) {
        const size_t n = std::max(arc_segments(r, 2 * std::numbers::pi), kMinCircleSegments);
        record.kind = DrawRecord::Kind::ClosedLine;
        for (size_t i = 0; i < n; ++i) {
            const double t = 2 * std::numbers::pi * double(i) / double(n);
            record.points.push_back(narrow({c.x + r * std::cos(t), c.y + r * std::sin(t)}));
        }
    } else {
        // The arc of half-angle α around the circle's point m nearest the box centre; by
        // the law of cosines sin²(α/2) = (h² − (d − r)²) / 4rd, which keeps its precision
        // when r and d are large and close. Points are placed from m, not from the centre.
        const double e = d - r;
        const double s = std::sqrt(std::max(h * h - e * e, 0.0) / (4 * r * d));
        const double alpha = 2 * std::asin(std::min(s, 1.0));
        const double ux = (bx - c.x) / d, uy = (by - c.y) / d;
        const double mx = c.x + r * ux, my = c.y + r * uy;
        const size_t n = arc_segments(r, 2 * alpha);
        record.kind = DrawRecord::Kind::Line;
        for (size_t i = 0; i <= n; ++i) {
            const double phi = -alpha + 2 * alpha * double(i) / double(n);
            const double half = std::sin(phi / 2);
            const double inward = 2 * r * half * half, along = r * std::sin(phi);
            record.points.push_back(narrow({mx - ux * inward - uy * along, my - uy * inward + ux * along}));
        }
    }
    out.push_back(std::move(record));
    return true;
}

// The visible pieces of an open line, each a record of at least two points. Each segment
// is clipped from its end nearer the box, so that the rounding of a far end shrinks with
// the small fraction of the segment that is kept. False when a segment that may cross
// the box has both ends too far away to place it soundly. Points are mapped as they are
// reached: nothing here grows with the length of the line, only with what is kept of it.
template <typename PointAt>
bool line_records(size_t count, const PointAt& point_at, const ScreenRectOf<double>& box,
                  std::vector<DrawRecord>& out) {
    bool joined = false;  // the last piece ends, unclipped, at the current vertex
    size_t points = 0;
    ScreenPointD b = count > 0 ? point_at(0) : ScreenPointD{};
    for (size_t i = 0; i + 1 < count; ++i) {
        const ScreenPointD a = b;
        b = point_at(i + 1);
        if (!finite(a) || !finite(b)) return false;
        if ((a.x < box.left && b.x < box.left) || (a.x > box.right && b.x > box.right) ||
            (a.y < box.top && b.y < box.top) || (a.y > box.bottom && b.y > box.bottom)) {
            joined = false;
            continue;
        }
        const bool a_nearer = reach(box, a) <= reach(box, b);
        const ScreenPointD n = a_nearer ? a : b, f = a_nearer ? b : a;
        if (reach(box, n) > kFarReach) return false;
        // Liang–Barsky: the part n + t·(f − n), t0 ≤ t ≤ t1, inside the box.
        const double dx = f.x - n.x, dy = f.y - n.y;
        double t0 = 0, t1 = 1;
        const auto within = [&](double step, double room) {  // step·t ≤ room
            if (step == 0) return room >= 0;
            const double t = room / step;
            if (step < 0) {
                if (t > t1) return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0) return false;
                t1 = std::min(t1, t);
            }
            return true;
        };
        if (!(within(-dx, n.x - box.left) && within(dx, box.right - n.x) && within(-dy, n.y - box.top) &&
              within(dy, box.bottom - n.y))) {
            joined = false;
            continue;
        }
        ScreenPointD from = t0 == 0 ? n : ScreenPointD{n.x + t0 * dx, n.y + t0 * dy};
        ScreenPointD to = t1 == 1 ? f : ScreenPointD{n.x + t1 * dx, n.y + t1 * dy};
        bool from_whole = t0 == 0, to_whole = t1 == 1;
        if (!a_nearer) {
            std::swap(from, to);
            std::swap(from_whole, to_whole);
        }
        if (!(joined && from_whole)) {
            out.push_back({DrawRecord::Kind::Line, {narrow(from)}, {}});
            ++points;
        }
        out.back().points.push_back(narrow(to));
        joined = to_whole;
        // A line this long cannot be painted whole: the caller leaves it out.
        if (++points > kMaxRecordPoints) return true;
    }
    return true;
}

// The text cut to kMaxTextBytes, not inside a UTF-8 sequence.
std::string cut_text(std::string_view text) {
    if (text.size() <= kMaxTextBytes) return std::string(text);
    size_t end = kMaxTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

ScreenPointD graphic_to_screen(const ImagePlacement& image, GspsPoint point, bool display_units) {
    double x = point.x, y = point.y;
    const double columns = image.columns, rows = image.rows;
    if (display_units) {
        x *= columns;
        y *= rows;
    }
    double u = x / columns;
    const double v = y / rows;
    if (image.mirror) u = 1 - u;
    const viewing::ScreenRect& r = image.rect;
    return {r.left + u * (double(r.right) - r.left), r.top + v * (double(r.bottom) - r.top)};
}

std::vector<DrawRecord> gsps_draw_records(const GspsGraphic& graphic, const ImagePlacement& image,
                                          const viewing::ScreenRect& visible) {
    std::vector<DrawRecord> out;
    if (!(image.columns > 0 && image.rows > 0)) return out;
    const ScreenRectOf<double> box{double(visible.left) - kClipMargin, double(visible.top) - kClipMargin,
                                   double(visible.right) + kClipMargin, double(visible.bottom) + kClipMargin};
    if (!(box.right >= box.left && box.bottom >= box.top) || !std::isfinite(half_diagonal(box))) return out;

    const std::vector<GspsPoint>& source = graphic.points;
    const auto screen = [&](size_t i) { return graphic_to_screen(image, source[i], graphic.display_units); };
    bool drawable = true;
    switch (graphic.shape.kind) {
        case GspsShapeKind::Point:
            if (source.empty()) return out;
            drawable = circle_records(screen(0), kPointRadius, box, out);
            break;
        case GspsShapeKind::Circle: {
            if (source.size() < 2) return out;
            const ScreenPointD c = screen(0), edge = screen(1);
            drawable = circle_records(c, std::hypot(edge.x - c.x, edge.y - c.y), box, out);
            break;
        }
        case GspsShapeKind::Polyline:
            if (source.size() < 2) return out;
            drawable = line_records(source.size(), screen, box, out);
            break;
        case GspsShapeKind::Ellipse: {
            if (source.size() < 4) return out;
            const ScreenPointD p0 = screen(0), p1 = screen(1), p2 = screen(2), p3 = screen(3);
            const double cx = (p0.x + p1.x) / 2, cy = (p0.y + p1.y) / 2;
            const double ax = (p1.x - p0.x) / 2, ay = (p1.y - p0.y) / 2;
            const double bx = (p3.x - p2.x) / 2, by = (p3.y - p2.y) / 2;
            const auto outline = [&](size_t i) {
                const double t = 2 * std::numbers::pi * double(i) / kEllipseSegments;
                const double cs = std::cos(t), sn = std::sin(t);
                return ScreenPointD{cx + ax * cs + bx * sn, cy + ay * cs + by * sn};
            };
            drawable = line_records(kEllipseSegments + 1, outline, box, out);
            break;
        }
        case GspsShapeKind::Text: {
            if (source.empty() || graphic.shape.text.empty()) return out;
            const ScreenPointD a = screen(0);
            if (!finite(a)) return out;
            // Left-aligned and centred on the anchor: the text runs to the right of it and
            // as far up as down.
            if (a.x < box.left - kTextReach || a.x > box.right || a.y < box.top - kTextReach ||
                a.y > box.bottom + kTextReach)
                return out;
            out.push_back({DrawRecord::Kind::Text, {narrow(a)}, cut_text(graphic.shape.text)});
            break;
        }
    }
    size_t points = 0;
    for (const DrawRecord& r : out) points += r.points.size();
    if (!drawable || points > kMaxRecordPoints) out.clear();
    return out;
}

}  // namespace annot
