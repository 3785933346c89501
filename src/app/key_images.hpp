// Key images: whether a cell position shows one, and the key positions of a cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/model.hpp"

namespace extra {

// True when offset + i lies inside the series' frame list and the SOP Instance UID of
// that entry's instance is in the key-image set.
bool is_key_image(const SeriesRecord& series, uint64_t offset, const std::unordered_set<std::string>& key_images,
                  uint64_t i);

}  // namespace extra

namespace app {

// A cursor over the positions next … end − 1 of a cell (frame-range start applied):
// each step returns the next key-image position, or none once the end is reached.
struct NextKeyImagePosition {
    const SeriesRecord& series;
    uint64_t start = 0;  // frame-range start, 0 without a range
    const std::unordered_set<std::string>& key_images;
    uint64_t next = 0;
    uint64_t end = 0;  // exclusive

    std::optional<uint64_t> step();
};

// The cursor over positions from … end − 1.
NextKeyImagePosition next_key_image_position(const SeriesRecord& series, uint64_t start,
                                             const std::unordered_set<std::string>& key_images, uint64_t from,
                                             uint64_t end);

// Every key-image position 0 ≤ p < n of a cell, ascending.
std::vector<uint64_t> key_image_positions(const SeriesRecord& series, const std::unordered_set<std::string>& key_images,
                                          std::optional<uint64_t> range_start, uint64_t n);

}  // namespace app
