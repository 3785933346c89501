/*
 * Tells whether the frame at offset + i of a series comes from a key-image instance, and returns
 * false when the sum wraps past uint64, lies outside the frame list or names a missing instance.
 */
#include "app/extra.hpp"

namespace extra {

bool is_key_image(const SeriesRecord& series, uint64_t offset, const std::unordered_set<std::string>& key_images,
                  uint64_t i) {
    const uint64_t position = offset + i;
    if (position < offset || position >= series.frames.size()) return false;  // overflow or beyond
    const FrameRef& ref = series.frames[size_t(position)];
    if (ref.instance >= series.instances.size()) return false;
    return key_images.contains(series.instances[ref.instance].sop_instance_uid);
}

}  // namespace extra
