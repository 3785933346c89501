// The measurements kept per frame and the one being placed. The application record holds
// them; the measuring tool (app/viewing/viewport.*) and the study tools work on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "viewing/measure.hpp"  // ViewportTool, ImagePoint

// One frame of one file: the key of the measurement map.
struct FrameKey {
    SharedPath file;
    uint32_t frame = 0;
    bool operator==(const FrameKey& other) const {
        return frame == other.frame &&
               (file == other.file || (file && other.file && paths::equal(*file, *other.file)));
    }
};

template <>
struct std::hash<FrameKey> {
    size_t operator()(const FrameKey& key) const noexcept {
        return (key.file ? paths::hash(*key.file) : 0) * 31 + key.frame;
    }
};

// One finished measurement on one frame.
struct Measurement {
    ViewportTool kind = ViewportTool::Distance;  // Distance, Angle, RectangleRoi or EllipseRoi
    std::vector<ImagePoint> points;
    std::vector<std::string> lines;  // texts computed when it was finished
};

// The measurement being placed.
struct MeasurementDraft {
    FrameKey frame;
    ViewportTool kind = ViewportTool::Distance;
    std::vector<ImagePoint> points;
};
