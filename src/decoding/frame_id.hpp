// Which frame of which file: the one name of a frame, shared by the decode jobs and the
// frame cache, the cells, their previews and the measurements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/paths.hpp"

struct FrameId {
    SharedPath file;     // the instance record's own shared path
    uint32_t frame = 0;  // from 0

    // Paths compare component by component; the same shared value is equal at once.
    bool operator==(const FrameId& other) const;
};

template <>
struct std::hash<FrameId> {
    size_t operator()(const FrameId& id) const noexcept;
};
