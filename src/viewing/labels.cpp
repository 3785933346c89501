// Where the labels of a cell's measurements go: next to their shapes, inside the cell and
// clear of each other.
#include "viewing/labels.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace annot {

using viewing::ScreenRect;

namespace {

// The comparisons are strict, so two rectangles that only share an edge do not count as
// overlapping, and a label may sit flush against another.
bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The least move that brings the label inside the cell; a label wider or higher than the
// cell keeps to its left or top edge.
ScreenPoint moved_inward(ScreenPoint p, float width, float height, const ScreenRect& cell) {
    // Example: cell left 0, right 100, width 30, p.x 90 gives min(90, 70) = 70, then max(70, 0) =
    // 70. With width 120 it gives min(90, -20) = -20, then max(-20, 0) = 0, the left edge.
    const float x = std::max(std::min(p.x, cell.right - width), cell.left);
    const float y = std::max(std::min(p.y, cell.bottom - height), cell.top);
    return {x, y};
}

}  // namespace

// Labels are placed in request order, and each result joins `placed`, so later labels avoid
// earlier ones. One top-left corner is returned per request, in the same order.
std::vector<ScreenPoint> place_labels(std::span<const LabelRequest> labels, const ScreenRect& cell,
                                      std::span<const ScreenRect> taken) {
    std::vector<ScreenPoint> corners;
    std::vector<ScreenRect> placed;
    corners.reserve(labels.size());
    placed.reserve(taken.size() + labels.size());
    placed.assign(taken.begin(), taken.end());  // the cell's own texts first
    for (const LabelRequest& label : labels) {
        const float w = std::max(label.width, 0.0f), h = std::max(label.height, 0.0f);
        // A non-finite anchor falls back to the cell's top-left corner.
        const ScreenPoint a = std::isfinite(label.anchor.x) && std::isfinite(label.anchor.y)
                                  ? label.anchor
                                  : ScreenPoint{cell.left, cell.top};
        const ScreenRect& s = label.shape;
        const ScreenPoint first{a.x + kLabelGapX, a.y + kLabelGapY};

        std::vector<ScreenPoint> candidates = {
            first,
            {a.x - kLabelGapX - w, a.y + kLabelGapY},
            {a.x + kLabelGapX, a.y - kLabelGapY - h},
            {a.x - kLabelGapX - w, a.y - kLabelGapY - h},
            {s.right + kLabelGapX, s.bottom + kLabelGapY},
            {s.left - kLabelGapX - w, s.bottom + kLabelGapY},
            {s.right + kLabelGapX, s.top - kLabelGapY - h},
            {s.left - kLabelGapX - w, s.top - kLabelGapY - h},
        };
        // For every rectangle already taken, two extra spots sit just below or just above it, at
        // the first candidate's x.
        for (const ScreenRect& other : placed) {
            candidates.push_back({first.x, other.bottom + 1});
            candidates.push_back({first.x, other.top - 1 - h});
        }
        const size_t own = candidates.size();
        // Only the original candidates are clamped inward, giving labels near the border a spot
        // that still fits inside the cell.
        for (size_t i = 0; i < own; ++i) candidates.push_back(moved_inward(candidates[i], w, h, cell));

        const auto free = [&](ScreenPoint p) {
            if (!(p.x >= cell.left && p.y >= cell.top && p.x + w <= cell.right && p.y + h <= cell.bottom)) return false;
            const ScreenRect box{p.x, p.y, p.x + w, p.y + h};
            return std::none_of(placed.begin(), placed.end(), [&](const ScreenRect& o) { return overlaps(box, o); });
        };
        std::optional<ScreenPoint> best;
        double best_distance = 0;
        for (const ScreenPoint& p : candidates) {
            if (!free(p)) continue;
            const double dx = double(p.x) - first.x, dy = double(p.y) - first.y;
            const double distance = dx * dx + dy * dy;
            // The comparison is strict, so on equal distances the earlier candidate wins.
            if (!best || distance < best_distance) best = p, best_distance = distance;
        }
        // When no spot is free, the label still stays inside the cell, even though it may overlap
        // others.
        const ScreenPoint at = best ? *best : moved_inward(first, w, h, cell);
        corners.push_back(at);
        placed.push_back({at.x, at.y, at.x + w, at.y + h});
    }
    return corners;
}

}  // namespace annot
