// Where the MPR view's texts and buttons go: plain functions over a pane and the sizes of
// what it holds, so that no text runs into another or lies under a button, at any size of
// the window. At the sizes where everything fits in its usual place, everything stays
// there; in smaller panes texts move a line inwards, long lines break, and the buttons
// wrap into rows that stay inside their pane.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewing/screen_rect.hpp"

namespace mpr_ui {

// The one-line width of a text in the font and size the layout is for.
using Measure = std::function<float(std::string_view)>;

// A text and the box it is drawn into, its top-left corner first.
struct PlacedText {
    std::string text;
    viewing::ScreenRect box;
};

// Two boxes are apart: at least 6 points between them side by side, or 2 one above the other.
bool apart(const viewing::ScreenRect& a, const viewing::ScreenRect& b);

// A text broken into lines no wider than max_width: at the runs of two or more blanks that
// part its groups first ("512×512×300  0.70×0.70×1.00 mm  voxel …"), at single blanks only
// within a group too wide for a line (app::wrap_at_blanks).
std::vector<std::string> wrap_at_groups(std::string_view text, float max_width, const Measure& measure);

//-----------------------------------------------------------------------------
// Plane panes
//-----------------------------------------------------------------------------

struct PlaneTexts {
    std::string label, counter;
    std::string window;                  // empty: the volume has no window
    std::array<std::string, 4> letters;  // the right, left, bottom and top edges
};

struct PlaneTextLayout {
    PlacedText label, counter;
    std::optional<PlacedText> window;
    std::array<PlacedText, 4> letters;
};

// The letters at the middle of their edges; the label at the top left (8, 6 in), the slice
// counter at the bottom left and the window at the bottom right. A text that would not
// stay apart from those placed before it (letters, label, counter, window, in this order)
// moves one line inwards, up to two lines; a text wider than the pane's room (its width
// less 16) ends in "…". line_height: the height of a line of the font at its size.
PlaneTextLayout plane_text_layout(const viewing::ScreenRect& pane, const PlaneTexts& texts, const Measure& measure,
                                  float line_height);

//-----------------------------------------------------------------------------
// The 3D pane
//-----------------------------------------------------------------------------

struct PaneContents {
    float frame_height = 0;  // of a combo box or a button
    float combo_width = 0;   // the preset combo's own width
    float button_spacing = 0;
    std::array<float, 3> button_widths{};  // Invert, Reset, Exit
    std::string rendering;                 // empty: no rendering under way
    std::string info, hint;
};

struct PaneLayout {
    viewing::ScreenRect combo;
    std::optional<PlacedText> rendering;
    std::vector<PlacedText> info, hint;  // their lines, top to bottom
    std::array<viewing::ScreenRect, 3> buttons;
};

// The preset combo at (left + 8, top + 6), no wider than the pane's room; "rendering…" at
// its top right, or below the combo where the two would meet. The buttons in a row from
// (right − 250) or (left + 8), whichever is further right, centred 16 above the bottom,
// wrapped into rows upwards where the row is too narrow. The info line 32 and the hint 16
// above the bottom at the left; where they would meet a button or do not fit the width,
// both go above the buttons, broken into lines (wrap_at_groups), 16 apart. Should they
// still not fit below the combo the hint goes, and then the info lines that do not fit.
PaneLayout pane_layout(const viewing::ScreenRect& pane, const PaneContents& contents, const Measure& measure,
                       float line_height);

}  // namespace mpr_ui
