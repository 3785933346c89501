// The central area: the viewport grid of up to 4 × 4 cells. Each cell goes through its
// pipeline and its drawing in turn (cell_pipeline.hpp, viewport.hpp); cells that show the
// same series share their view, a stacked series scrolls as one, a press activates a
// cell and a dropped series lands in the cell under the pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "app/viewing/viewport.hpp"
#include "viewing/screen_rect.hpp"

namespace app {

// What the pointer did this frame, read once before the cells.
struct PointerFacts {
    std::optional<std::pair<float, float>> position;
    bool pressed = false;   // a button press over the grid happened this frame
    bool released = false;  // a button release over the grid happened this frame
    bool any_down = false;  // some button is held
    std::optional<SeriesKey> dragged;  // the series row being dragged, if any
};

// The cells of a rows × cols grid in an area, row-major: 2 px gaps, at least 40 × 40;
// with the patient list shown the grid starts 6 px further right.
std::vector<viewing::ScreenRect> cell_rects(const viewing::ScreenRect& area, uint64_t rows, uint64_t cols,
                                            bool patient_list_shown);

// A stacked cell: its image index and its offset in the stack.
struct StackedCell {
    uint64_t image_index = 0;
    uint64_t offset = 0;
};
// The new stack base when a stacked cell no longer shows base + offset: the first such
// cell's index − offset, clamped to 0 … max(n − cells, 0) (n images); none when every
// cell is in place.
std::optional<uint64_t> moved_stack_base(uint64_t base, std::span<const StackedCell> cells, uint64_t n);

// The central area of the frame: the volume views when open, else the grid.
void central_panel(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect);

// The grid with the pointer facts given; true when a series was dropped on a cell.
bool viewport_grid(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& area,
                   const PointerFacts& pointer);

}  // namespace app
