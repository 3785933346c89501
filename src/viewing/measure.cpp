// The texts of a measurement: a length, an angle, or a region's area and statistics.
#include "viewing/measure.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "viewing/viewing_texts.hpp"

namespace measure {

using viewing::Text;
using viewing::text_of;


namespace {

// The spacing, whether it is known, and the prefix the millimetre and area texts put before their
// number. A default Scale has spacing 1 × 1 and is not known, so distances and areas come out in
// pixels.
struct Scale {
    PixelSpacing spacing{1, 1};  // mm per pixel, or 1 without spacing
    bool known = false;
    const char* prefix = "";  // "~" for the detector's spacing, which is not the patient's
};

// A frame without spacing gets the default Scale.
Scale scale_of(const decode::DecodedFrame& frame) {
    if (!frame.spacing) return {};
    return {*frame.spacing, true, frame.spacing_is_imager ? "~" : ""};
}

// A pixel bound from a coordinate: NaN counts as 0 and the result stays within 0 … limit,
// so no out-of-range float is ever turned into an integer.
uint64_t bound(double v, uint32_t limit) {
    if (std::isnan(v)) return 0;
    return static_cast<uint64_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
}

std::string distance_text(ImagePoint a, ImagePoint b, const Scale& s) {
    // Each leg is scaled by the spacing along its own axis (columns for x, rows for y), so
    // non-square pixels measure true lengths.
    const double dx = (double(b.x) - double(a.x)) * s.spacing.column;
    const double dy = (double(b.y) - double(a.y)) * s.spacing.row;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!s.known) return fmt::format(text_of(Text::LengthPixels), length);
    // Under 100 mm the length is given in millimetres, otherwise in centimetres: 150 mm reads 15.0
    // cm.
    if (length < 100) return fmt::format(text_of(Text::LengthMillimetres), s.prefix, length);
    return fmt::format(text_of(Text::LengthCentimetres), s.prefix, length / 10);
}

// The angle at p1 between the legs to p0 and p2, measured after scaling, so anisotropic spacing
// changes it.
std::vector<std::string> angle_text(ImagePoint p0, ImagePoint p1, ImagePoint p2, const Scale& s) {
    const double ux = (double(p0.x) - double(p1.x)) * s.spacing.column;
    const double uy = (double(p0.y) - double(p1.y)) * s.spacing.row;
    const double vx = (double(p2.x) - double(p1.x)) * s.spacing.column;
    const double vy = (double(p2.y) - double(p1.y)) * s.spacing.row;
    const double u = std::sqrt(ux * ux + uy * uy), v = std::sqrt(vx * vx + vy * vy);
    // A leg shorter than 1e-9, or of NaN length (which fails the test), gives no text instead of
    // dividing by zero.
    if (!(u >= 1e-9) || !(v >= 1e-9)) return {};
    // Rounding can push the cosine a hair outside −1 … 1, where acos gives NaN.
    const double cosine = std::clamp((ux * vx + uy * vy) / (u * v), -1.0, 1.0);
    // Radians to degrees. Legs (1, 0) and (0, 1) give cosine 0, so 90.0°.
    return {fmt::format(text_of(Text::Angle), std::acos(cosine) * 57.29577951308232)};
}

}  // namespace

RegionStats region_stats(ViewportTool kind, ImagePoint a, ImagePoint b, const decode::DecodedFrame& frame) {
    // fmin and fmax let the two corners come in any order.
    const double xmin = std::fmin(a.x, b.x), xmax = std::fmax(a.x, b.x);
    const double ymin = std::fmin(a.y, b.y), ymax = std::fmax(a.y, b.y);
    // The floor of the low edge and the ceiling of the high edge, clamped to the image. For x from
    // 2.3 to 5.7, c0 = 2 and c1 = 6, so columns 2 … 5 are tested.
    const uint64_t c0 = bound(std::floor(xmin), frame.columns), c1 = bound(std::ceil(xmax), frame.columns);
    const uint64_t r0 = bound(std::floor(ymin), frame.rows), r1 = bound(std::ceil(ymax), frame.rows);
    const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
    // The half-axes are floored at 1e-6, so an ellipse of zero width does not divide by zero.
    const double rx = std::max((xmax - xmin) / 2, 0.000001), ry = std::max((ymax - ymin) / 2, 0.000001);
    const decode::GreyPixels* grey = frame.grey();

    RegionStats stats;
    for (uint64_t r = r0; r < r1; ++r)
        for (uint64_t c = c0; c < c1; ++c) {
            // The pixel's centre, since the origin is the top-left corner of the first pixel.
            const double x = double(c) + 0.5, y = double(r) + 0.5;
            bool inside;
            if (kind == ViewportTool::EllipseRoi) {
                const double u = (x - cx) / rx, v = (y - cy) / ry;
                inside = u * u + v * v <= 1;
            } else {
                inside = xmin <= x && x <= xmax && ymin <= y && y <= ymax;
            }
            if (!inside) continue;
            // Without grey samples, pixels are only counted.
            if (!grey) {
                ++stats.count;
                continue;
            }
            // Row-major index.
            const uint64_t index = r * frame.columns + c;
            if (index >= grey->samples.size()) continue;  // a short buffer has nothing there
            const double s = grey->samples[index];
            // Running mean and sum of squared deviations, updated one sample at a time without
            // storing the samples. A NaN sample turns the mean into NaN for good.
            ++stats.count;
            const double previous = stats.mean;
            stats.mean = previous + (s - previous) / double(stats.count);
            stats.squared_deviations += (s - stats.mean) * (s - previous);
            // NaN samples still count and feed the mean, but not the extremes. The first number
            // seeds both min and max.
            if (std::isnan(s)) continue;
            stats.min = stats.has_extremes ? std::min(stats.min, s) : s;
            stats.max = stats.has_extremes ? std::max(stats.max, s) : s;
            stats.has_extremes = true;
        }
    return stats;
}

std::vector<std::string> measurement_text(ViewportTool kind, std::span<const ImagePoint> points,
                                          const decode::DecodedFrame& frame) {
    const Scale s = scale_of(frame);
    switch (kind) {
        case ViewportTool::Distance:
            if (points.size() < 2) return {};
            return {distance_text(points[0], points[1], s)};
        case ViewportTool::Angle:
            if (points.size() < 3) return {};
            return angle_text(points[0], points[1], points[2], s);
        case ViewportTool::RectangleRoi:
        // Both region kinds go on below; every other tool has no text.
        case ViewportTool::EllipseRoi: break;
        default: return {};
    }
    if (points.size() < 2) return {};
    const RegionStats stats = region_stats(kind, points[0], points[1], frame);
    // No pixel centre inside, for example a region wholly outside the image.
    if (stats.count == 0) return {};
    std::vector<std::string> lines;
    if (!s.known) {
        lines.push_back(fmt::format(text_of(Text::AreaPixels), stats.count));
    } else {
        // Pixel count times the area of one pixel. 2500 mm² is at least 100, so it reads 25.00
        // cm².
        const double area = double(stats.count) * s.spacing.column * s.spacing.row;
        lines.push_back(area < 100 ? fmt::format(text_of(Text::AreaSquareMillimetres), s.prefix, area)
                                   : fmt::format(text_of(Text::AreaSquareCentimetres), s.prefix, area / 100));
    }
    // Without grey samples, or once a NaN or infinite sample has made the mean not finite, only
    // the area line is shown. A finite mean also means no NaN was counted, so min and max are set.
    if (!frame.grey() || !std::isfinite(stats.mean)) return lines;
    const std::string unit =
        frame.rescale_type && !frame.rescale_type->empty() ? fmt::format(" {}", *frame.rescale_type) : std::string();
    // Sample deviation over n − 1. A single pixel gives 0 instead of dividing by zero.
    const double sd = stats.count == 1 ? 0.0 : std::sqrt(stats.squared_deviations / double(stats.count - 1));
    lines.push_back(fmt::format(text_of(Text::MeanAndDeviation), stats.mean, unit, sd));
    lines.push_back(fmt::format(text_of(Text::MinimumAndMaximum), stats.min, stats.max));
    return lines;
}

}  // namespace measure
