// Key images.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "model.hpp"

namespace extra {

// True when offset + i lies inside the series' frame list and the SOP Instance UID of
// that entry's instance is in the key-image set.
bool is_key_image(const SeriesRecord& series, uint64_t offset, const std::unordered_set<std::string>& key_images,
                  uint64_t i);

}  // namespace extra
