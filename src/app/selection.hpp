// What the viewport grid shows: a study laid out by its hanging protocol, a series spread
// over a grid sized by its image count, a series in one cell, a series stacked over all
// cells, and the step to the next key image. GUI thread only; nothing here fails: a key
// that matches nothing falls back as each operation says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/state.hpp"

namespace app {

// Puts the series into the cell and resets its view. Frame range, mirror and cine are
// always cleared; when the cell already shows that series nothing else changes.
void assign_series(ViewportState& cell, const std::optional<SeriesKey>& key);

// The series in every cell, cell i at image base + i (no upper bound). With only_free,
// a cell that shows another series on its own (no stack offset) is left alone.
void stack_series(ViewerApp& app, const SeriesKey& key, uint64_t base, bool only_free);

// Stacks the series over all cells from image 0, every cell not yet navigated; a user
// call also selects the series in the patient list.
void load_series_all_viewports(ViewerApp& app, const SeriesKey& key, bool user_call);

// Makes cell n the active one; an index outside the grid changes nothing.
void activate_cell(ViewerApp& app, uint64_t n);

// Makes cell n active (an index outside the grid keeps the active cell) and puts the
// series into it at image 0, outside any stack. Counts as the user's layout (no
// layout title).
void assign_series_to_cell(ViewerApp& app, uint64_t n, const SeriesKey& key);

// Opens a series in a grid sized by its image count (1 × 1 … 4 × 4), stacked from image
// 0; a series without images goes into the active cell (its study on display) or alone
// into a 1 × 1 grid. Counts as the user's layout (no layout title).
void open_series(ViewerApp& app, const SeriesKey& key);

// Shows a study with the layout of its hanging protocol and its title; without a layout,
// its first series of documents alone, untitled; without either, nothing changes. With a
// user call the layout counts as the user's choice and clears the status line's text.
void show_study(ViewerApp& app, const StudyKey& study, bool user_call);

// Keeps the hanging protocol's title with the grid it laid out while a scan grows the
// shown study: the title the protocol gives now, as long as the grid shows a series that
// the protocol hangs (the count of a stacked series grows, a series of a few images
// becomes a stack); otherwise the title of the grid on screen stays. A comparison's
// title, and none (a grid arranged by hand), stay as they are.
void refresh_layout_title(ViewerApp& app);

// Moves the active cell to the next key image of its series, wrapping round once; the
// current image is never chosen. Nothing changes when there is no other key image.
void goto_next_key_image(ViewerApp& app);

}  // namespace app
