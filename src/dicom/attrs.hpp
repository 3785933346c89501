// Attribute readers: the one place where DICOM attribute values become plain numbers
// and texts. Every reader answers nothing instead of failing, and never alters the
// data set. The three formatters turn stored person names, dates and times into the
// forms shown to the user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/dataset.hpp"
#include "dicom/pixel_spacing.hpp"

namespace attrs {

// --- Object readers (a null data set gives nothing) ---------------------------------

// Integer conversion of the first value, else the first value read as a decimal number,
// truncated toward zero and clamped to the 64-bit range. Non-finite: nothing.
std::optional<int64_t> get_int(const dicom::DataSet* ds, uint16_t group, uint16_t element);
// First value, blank characters (NUL and Unicode white space) trimmed; nothing when empty.
std::optional<std::string> get_string(const dicom::DataSet* ds, uint16_t group, uint16_t element);
// Whole value with its backslashes, blank characters trimmed; nothing when empty.
std::optional<std::string> get_text(const dicom::DataSet* ds, uint16_t group, uint16_t element);
// All values as doubles; nothing when absent, not convertible, empty or any value non-finite.
std::optional<std::vector<double>> get_f64s(const dicom::DataSet* ds, uint16_t group, uint16_t element);
// The same conversion for an element already found.
std::optional<std::vector<double>> element_f64s(const dicom::DataSet& ds, const dicom::Element& element);

// The first N values of the inner tag in the first item of a sequence.
std::optional<std::array<double, 2>> seq_item_f64x2(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner);
std::optional<std::array<double, 3>> seq_item_f64x3(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner);
std::optional<std::array<double, 6>> seq_item_f64x6(const dicom::DataSet* ds, dicom::Tag sequence, dicom::Tag inner);

// Image Position / Orientation (Patient) of one frame: per-frame functional group,
// then the shared one, then the top-level attribute.
std::optional<std::array<double, 3>> image_position_for_frame(const dicom::DataSet* ds, uint32_t frame);
std::optional<std::array<double, 6>> image_orientation_for_frame(const dicom::DataSet* ds, uint32_t frame);
// Pixel Spacing (row, column) of one frame, found the same way (Pixel Measures macro);
// the values as stored, not checked.
std::optional<PixelSpacing> pixel_spacing_for_frame(const dicom::DataSet* ds, uint32_t frame);

// The sequence element at a tag when it is a sequence, else nullptr.
const dicom::Element* find_sequence(const dicom::DataSet* ds, uint16_t group, uint16_t element);

// --- Formatters ---------------------------------------------------------------------

// The running split of one person-name component group at "^".
struct NamePieces {
    std::string_view rest;
    bool done = false;
};
// The next piece that is non-empty after trimming white space; nothing at the end.
std::optional<std::string> next_name_piece(NamePieces& pieces);

// "DOE^JOHN^^DR" → "DOE, JOHN DR"; the first non-empty component group is used.
std::string format_person_name(std::string_view name);
// "20240131" → "2024-01-31"; anything else is returned trimmed.
std::string format_date(std::string_view date);
// "143015.123" → "14:30:15", "1430" → "14:30"; fewer than 4 digits: returned trimmed.
std::string format_time(std::string_view time);

}  // namespace attrs
