// The step from key image to key image through a cell's positions.
#include "app/key_images.hpp"

namespace extra {

bool is_key_image(const SeriesRecord& series, uint64_t offset, const std::unordered_set<std::string>& key_images,
                  uint64_t i) {
    const uint64_t position = offset + i;
    // Unsigned addition wraps, so a sum below offset means overflow. Offset 2^64 − 1 with i 2
    // gives position 1, which is rejected instead of reading frame 1.
    if (position < offset || position >= series.frames.size()) return false;  // overflow or beyond
    const FrameRef& ref = series.frames[size_t(position)];
    if (ref.instance >= series.instances.size()) return false;
    return key_images.contains(series.instances[ref.instance].sop_instance_uid);
}

}  // namespace extra

namespace app {

// next is advanced before the test, so each position is checked once and the following call
// resumes after a returned one. Once next reaches end, every call returns none.
std::optional<uint64_t> NextKeyImagePosition::step() {
    while (next < end) {
        const uint64_t position = next++;
        if (extra::is_key_image(series, start, key_images, position)) return position;
    }
    return std::nullopt;
}

NextKeyImagePosition next_key_image_position(const SeriesRecord& series, uint64_t start,
                                             const std::unordered_set<std::string>& key_images, uint64_t from,
                                             uint64_t end) {
    return {series, start, key_images, from, end};
}

std::vector<uint64_t> key_image_positions(const SeriesRecord& series, const std::unordered_set<std::string>& key_images,
                                          std::optional<uint64_t> range_start, uint64_t n) {
    std::vector<uint64_t> positions;
    if (key_images.empty()) return positions;
    // Positions count from 0, but frames are read at range_start + position. With range_start 10
    // and n 3, frames 10–12 are tested and hits are reported as 0–2.
    NextKeyImagePosition cursor = next_key_image_position(series, range_start.value_or(0), key_images, 0, n);
    while (const auto p = cursor.step()) positions.push_back(*p);
    return positions;
}

}  // namespace app
