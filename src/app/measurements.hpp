// The measurements kept per frame and the one being placed. The application record holds
// them; the measuring tool (app/viewing/viewport.*) and the study tools work on them.
#pragma once

#include <string>
#include <vector>

#include "decoding/frame_id.hpp"
#include "viewing/measure.hpp"  // ViewportTool, ImagePoint

// One finished measurement on one frame.
struct Measurement {
    ViewportTool kind = ViewportTool::Distance;  // Distance, Angle, RectangleRoi or EllipseRoi
    std::vector<ImagePoint> points;
    std::vector<std::string> lines;  // texts computed when it was finished
};

// The measurement being placed.
struct MeasurementDraft {
    FrameId frame;
    ViewportTool kind = ViewportTool::Distance;
    std::vector<ImagePoint> points;
};
