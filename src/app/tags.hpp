// The rows of the Tags window and the Tags button's action.
#pragma once

#include <string>
#include <vector>

#include "app/state.hpp"
#include "dicom/dataset.hpp"

namespace app {

// A file-meta row: VR "UI", depth 0, the value without its trailing NUL characters.
TagRow tag_row_meta(const std::string& tag, const std::string& name, const std::string& value);

// Appends one row per element of the data set (sequences: their items below, indented),
// stopping at 20,000 rows.
void collect_tag_rows(const dicom::DataSet& dataset, uint64_t depth, std::vector<TagRow>& rows);

// The file the Tags button shows: the active cell's current image, else the first
// instance of its series; nothing when neither exists.
std::optional<std::filesystem::path> tags_file(const ViewerApp& app);

// Reads that file up to Pixel Data into `tags` (rows, or the reader's error text).
void open_tags(ViewerApp& app);

}  // namespace app
