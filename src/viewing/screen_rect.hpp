// The rectangle of the window: panels, cells, pictures on screen, label boxes and the
// area in which drawing can be seen, all by their edges in logical pixels.
#pragma once

namespace viewing {

// A rectangle by its edges, edges included. Everything on screen is placed in float; the
// graphics of a file are clipped in double (ScreenRectOf<double>), whose precision their
// numbers need.
template <typename T>
struct ScreenRectOf {
    T left = 0, top = 0, right = 0, bottom = 0;

    // The rectangle at (x, y) of the given size.
    static ScreenRectOf sized(T x, T y, T width, T height) { return {x, y, x + width, y + height}; }

    T width() const { return right - left; }
    T height() const { return bottom - top; }
    T centre_x() const { return (left + right) / 2; }
    T centre_y() const { return (top + bottom) / 2; }
    bool contains(T x, T y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    bool operator==(const ScreenRectOf&) const = default;
};

using ScreenRect = ScreenRectOf<float>;

}  // namespace viewing
