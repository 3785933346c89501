// The rows of the Tags window, its filter and the Tags button's action. No ImGui here:
// the window (windows.cpp) only draws what these functions compute.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "dicom/dataset.hpp"

namespace app {

// The walk stops at this many rows, whatever the file holds.
inline constexpr size_t kMaxTagRows = 20'000;
// A value longer than this many characters (code points) is cut and ends in "…".
inline constexpr size_t kMaxTagValueChars = 160;
// Sequences at this depth or less show their items; deeper ones only their item count.
inline constexpr uint64_t kMaxExpandedTagDepth = 5;

// A file-meta row: VR "UI", depth 0, the value without its trailing NUL characters
// (trailing spaces stay: they are part of what the file holds).
TagRow tag_row_meta(const std::string& tag, const std::string& name, const std::string& value);

// The text of one element as a row shows it: "<n item(s)>", "<n fragment(s)>", or the
// values joined by a backslash without trailing NULs and spaces, cut after 160
// characters. Only as many values are formatted as the cut needs, so a large overlay
// or private blob costs no more than a short one.
std::string tag_value_text(const dicom::DataSet& dataset, const dicom::Element& element);

// Appends one row per element of the data set, sequences with their numbered item rows
// and the items' elements indented below. Every row is checked against the cap, item
// rows included, so the list never grows beyond kMaxTagRows.
void collect_tag_rows(const dicom::DataSet& dataset, uint64_t depth, std::vector<TagRow>& rows);

// The rows of a parsed file: the four file-meta rows, then the data set's rows.
std::vector<TagRow> file_tag_rows(const dicom::File& file);

// The file the Tags button shows: the active cell's current image, else the first
// instance of its series; nothing when neither exists.
std::optional<std::filesystem::path> tags_file(const ViewerApp& app);

// The Tags button: reads that file up to Pixel Data into `tags` (rows, or the reader's
// error text), and asks the fonts for the characters of what the window shows, which it
// waits for (tags_glyphs). Without a file nothing changes; the filter text is kept either
// way.
void open_tags(ViewerApp& app);

// --- The filter ---------------------------------------------------------------------

// The filter text as it is matched: white space trimmed from both ends, lower-cased.
// Empty lets every row through.
std::string tag_filter_needle(std::string_view filter);

// Whether the row's tag, name or value, lower-cased, contains the needle (the VR is
// not searched). An empty needle matches every row.
bool tag_row_matches(const TagRow& row, std::string_view needle);

// The first row at or after `from` that passes the needle; rows.size() when none does.
size_t next_matching_tag_row(const std::vector<TagRow>& rows, std::string_view needle, size_t from);

// The positions of the passing rows, in order.
std::vector<size_t> matching_tag_rows(const std::vector<TagRow>& rows, std::string_view needle);

// One row as the window prints it: two spaces per depth level, then tag, VR and name
// padded to 11, 2 and 34 characters, then the value on one line (tag_value_one_line).
std::string tag_row_line(const TagRow& row);

// A value as one line of the list: each line break (CR LF, LF or CR) becomes "↵", so a
// text of several lines cannot spill over the rows below it.
std::string tag_value_one_line(std::string_view value);

// Whether a value holds a line break; the window then shows the whole value, lines and
// all, as the row's hover text.
bool has_line_break(std::string_view value);

}  // namespace app
