// Where the labels of a cell's measurements go: next to their shapes, inside the cell and
// clear of each other. A label hangs right of and below its anchor; where that runs past
// the cell or covers a label placed before it, it moves to the nearest place that does
// not: inward, to another side of its anchor or of its shape, or beside the label in its
// way. No toolkit here: the viewport measures the texts and paints them where this says.
#pragma once

#include <span>
#include <vector>

#include "viewing/graphics.hpp"

namespace annot {

// One label to place: the point it hangs from, the screen extent of its shape and the
// size of its text (its shadow included).
struct LabelRequest {
    ScreenPoint anchor;
    viewing::ScreenRect shape;
    float width = 0, height = 0;
};

// The gap between the anchor and the label's top-left corner in its first place.
inline constexpr float kLabelGapX = 6, kLabelGapY = 4;

// The top-left corner of each label, placed in order, so that a label never moves for one
// that comes after it. Each takes, of its candidate places that lie inside the cell and
// cover neither a `taken` box (the cell's own texts) nor a label placed before it, the one
// nearest to its first place (the earlier candidate on a tie). The candidates: its first
// place (anchor + the gap), the three other corners round the anchor, the four corners
// round the shape, just below or above each box in the way, and each of these moved
// inward as little as the cell asks. A label for which no candidate is free keeps its
// first place moved inward: inside the cell, over another text when it must be, and at
// the cell's top-left corner when it is larger than the cell.
std::vector<ScreenPoint> place_labels(std::span<const LabelRequest> labels, const viewing::ScreenRect& cell,
                                      std::span<const viewing::ScreenRect> taken = {});

}  // namespace annot
