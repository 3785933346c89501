// Which window a picture gets, and the picture of a cell. One rule for every place that
// windows a frame: the viewport's texture, the PNG export, the window/level drag, the
// reset key, the toolbar's "Window" list and the preset keys.
//
// Index:
// [SECTION] Window presets
// [SECTION] Which window
// [SECTION] The picture of a cell
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "decoding/frame.hpp"
#include "decoding/frame_id.hpp"
#include "decoding/window.hpp"
#include "viewing/window_level.hpp"

// A reduced grey copy of a large image, windowed instead of the frame while a
// window/level drag runs, with the frame it was taken from.
struct PreviewImage {
    FrameId frame;
    std::vector<float> samples;
    uint32_t columns = 0;
    uint32_t rows = 0;
};

namespace viewing {

//-----------------------------------------------------------------------------
// [SECTION] Window presets
//-----------------------------------------------------------------------------

struct WindowPresetRow {
    const char* label;
    Window window;
};
using WindowPresetTable = std::array<WindowPresetRow, 4>;

// Brain, Soft tissue, Lung, Bone (the minus of the Lung row is U+2212).
inline constexpr WindowPresetTable kWindowPresets{{
    {"Brain  40/80", {40, 80}},
    {"Soft tissue  40/400", {40, 400}},
    {"Lung  −600/1500", {-600, 1500}},
    {"Bone  400/1800", {400, 1800}},
}};

// The preset row for an upper-cased series description: Lung, Bone, Brain by keyword,
// else Soft tissue.
size_t window_preset_from_description(std::string_view upper_description);

//-----------------------------------------------------------------------------
// [SECTION] Which window
//-----------------------------------------------------------------------------

// The window over a sample range: width max(max − min, 1) in float, centre min + width / 2
// in double.
Window sample_range_window(std::pair<float, float> range);

// The frame's own window, else the one over its sample range; none when it has neither.
std::optional<Window> frame_window(const decode::DecodedFrame& frame);

// The window a cell starts with for a frame: the frame's own; else, for Hounsfield
// units, the preset of the series description (not yet upper-cased); else the sample
// range; else none.
std::optional<Window> initial_window(const decode::DecodedFrame& frame, std::string_view series_description);

// The window a grey picture of the frame is drawn with: the cell's, else the frame's
// own, else its sample range's, else centre 0 and width 1.
Window picture_window(const decode::DecodedFrame& frame, const std::optional<Window>& window);

// The window of a grey picture that has none from anywhere: centre 0, width 1.
inline constexpr Window kFallbackWindow{0.0, 1.0};

// A grey picture is inverted when the invert flag differs from MONOCHROME1 (such frames
// show inverted by default, and the invert command turns them to normal). The MPR planes
// ask with their volume's flag.
bool picture_inverted(bool monochrome1, bool invert);
bool picture_inverted(const decode::DecodedFrame& frame, bool invert);

// Grey samples of the frame (all of them or a reduced copy) through the picture window
// and inversion above and the frame's VOI function, one byte a sample.
std::vector<uint8_t> window_grey(const decode::DecodedFrame& frame, std::span<const float> samples,
                                 const std::optional<Window>& window, bool invert);
// The same bytes written into `out` (as many as both hold).
void window_grey(const decode::DecodedFrame& frame, std::span<const float> samples,
                 const std::optional<Window>& window, bool invert, std::span<uint8_t> out);

// The window after a window/level drag of (dx, dy) pixels, starting from the cell's
// window, else the frame's own, else its sample range's; none when there is none. A
// pixel moves by max(range / 1000, 0.05) (range: max(max − min, 1), else 256): down
// raises the centre, right widens the window (twice as fast, at least 1).
std::optional<Window> dragged_window(const decode::DecodedFrame& frame, const std::optional<Window>& window,
                                     float dx, float dy);

// The window after a secondary-button drag of (dx, dy) points in an MPR plane, a step of
// its own: a point moves by max(width / 300, 0.5); down raises the centre, right widens
// the window (twice as fast, at least 1). None without a window.
std::optional<Window> plane_dragged_window(const std::optional<Window>& window, float dx, float dy);

//-----------------------------------------------------------------------------
// [SECTION] The picture of a cell
//-----------------------------------------------------------------------------

// The reduced grey copy: every f-th sample of every f-th row, f = ceil(longest side / limit).
PreviewImage make_preview(const FrameId& id, const decode::DecodedFrame& frame, uint64_t limit);

// The cell's picture: colour box-reduced to the maximum side as unmultiplied RGBA (255 − v
// inverted), grey as one byte a pixel windowed as above and reduced, or windowed on the
// preview. Written into `out`, whose buffer is reused (a window drag rebuilds every frame).
void cell_picture(const decode::DecodedFrame& frame, const std::optional<Window>& window, bool invert,
                  const PreviewImage* preview, uint64_t max_side, pixel::Picture& out);

}  // namespace viewing
