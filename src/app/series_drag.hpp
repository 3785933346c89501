// A series row dragged from the series browser onto a viewport cell.
#pragma once

#include <string>

#include "catalogue/model.hpp"

// What a dragged series row carries.
struct SeriesDragPayload {
    SeriesKey key;
    std::string label;
};
// The type name of the toolkit's drag-and-drop slot for a series row; the slot holds a
// marker only, the payload itself is ViewerApp::series_drag.
inline constexpr const char* kSeriesDragType = "SERIES_ROW";
