// The equality and hash of a frame's name.
#include "decoding/frame_id.hpp"

bool FrameId::operator==(const FrameId& other) const {
    if (frame != other.frame) return false;
    // Both null, or the same shared path, are equal without comparing components.
    if (file == other.file) return true;
    if (!file || !other.file) return false;
    return paths::equal(*file, *other.file);
}

size_t std::hash<FrameId>::operator()(const FrameId& id) const noexcept {
    size_t h = id.file ? paths::hash(*id.file) : 0;
    // Mixes the frame index into the path's hash so frames of one file spread apart; a null file
    // starts from 0.
    h ^= static_cast<size_t>(id.frame) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
