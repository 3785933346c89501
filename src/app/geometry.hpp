// Rectangles of the window in logical pixels: the panels the update lays out and the
// areas that the screens draw into.
#pragma once

namespace app {

// A panel: its top-left corner and its size.
struct PanelRect {
    float x = 0, y = 0, width = 0, height = 0;
};

// A rectangle by its edges, edges included.
struct ScreenRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    float centre_x() const { return (left + right) / 2; }
    float centre_y() const { return (top + bottom) / 2; }
    bool contains(float x, float y) const { return left <= x && x <= right && top <= y && y <= bottom; }
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace app
