// Palette colour: the three palette tables of a PALETTE COLOR object as one table of RGB
// colours, and the mapping of a frame's indices through it. Built anew for every frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dicom/dataset.hpp"

namespace palette {

struct PaletteLut {
    std::vector<std::array<uint8_t, 3>> entries;  // red, green, blue; 1 … 65536 of them
    int64_t first_value = 0;                      // the pixel value of the first entry
};

// The table from the red, green and blue descriptors and (segmented) data of the top-level
// data set, or the text of the first failing check (red first).
std::variant<PaletteLut, std::string> build_palette_lut(const dicom::DataSet& dataset);

// Three bytes per index, in index order. Indices are truncated toward zero; those outside
// the table take its first or last colour (NaN counts as 0). Cannot fail.
std::vector<uint8_t> apply_palette(const PaletteLut& lut, std::span<const float> indices);

// Expands segmented palette words until at least `entries` values exist (discrete and
// linear segments); the values or the failure text. The result may exceed `entries`.
std::variant<std::vector<uint16_t>, std::string> expand_segmented_palette(std::span<const uint16_t> words,
                                                                          size_t entries);

}  // namespace palette
