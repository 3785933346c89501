// What the viewport grid shows: a study, a series, a series in one cell.
// FIXME: open_series is a stand-in (one cell) until the full selection rules are in.
#pragma once

#include <optional>
#include <string>

#include "app/state.hpp"

namespace app {

// Puts the series into the cell and resets its view (nothing but frame range, mirror and
// cine changes when the cell already shows it).
void assign_series(ViewportState& cell, const std::optional<SeriesKey>& key);

// Shows a study; with a user call the layout counts as the user's choice.
void show_study(ViewerApp& app, const std::string& study_key, bool user_call);

// Opens a series (double-click in the patient list).
void open_series(ViewerApp& app, const SeriesKey& key);

}  // namespace app
