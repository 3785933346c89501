// The records of one viewport cell: its view state, what it shows and what its texture was
// built from. The application record holds the cells; the grid and the cell pipeline
// (app/viewing/) work on them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "catalogue/model.hpp"
#include "decoding/frame.hpp"
#include "decoding/loader.hpp"
#include "platform/gui.hpp"
#include "viewing/cell_window.hpp"  // PreviewImage
#include "viewing/window_level.hpp"  // pixel::Picture

// The decode outcome on screen in a cell, with the job it answers and the image index it
// was taken for.
struct ShownFrame {
    DecodeJob job;
    decode::DecodeResult result;
    uint64_t index = 0;
};

// What a cell's texture was built from; a different key means the texture is stale.
struct TextureKey {
    DecodeJob job;
    std::optional<Window> window;  // the cell's window (grey frames only)
    bool invert = false;
    uint64_t max_side = 0;  // the renderer's largest texture side used
    bool preview = false;   // built from the reduced copy during a window/level drag
    decode::VoiFunction voi = decode::VoiFunction::Linear;
    bool operator==(const TextureKey&) const = default;
};

// A cell's window, pan, zoom and inversion as they stood when the cell was last
// processed; a difference is a view change that linked cells copy.
struct SavedView {
    std::optional<Window> window;
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;
    bool invert = false;
    bool operator==(const SavedView&) const = default;
};

// The view state of one viewport cell. The default value is what every new cell gets.
struct ViewportState {
    std::optional<Window> window;  // absent: chosen from the frame
    std::array<float, 2> pan{0.0f, 0.0f};
    float zoom = 1.0f;  // 1.0: fitted to the cell
    bool invert = false;
    bool mirror = false;  // horizontal flip
    std::optional<SeriesKey> assigned_series;
    std::optional<std::pair<uint64_t, uint64_t>> frame_range;  // first image, count
    std::optional<uint64_t> stack_offset;  // position within a series stacked over all cells
    uint64_t image_index = 0;
    bool navigated = false;   // stepped through since the series was assigned
    int8_t last_direction = 0;  // +1 forward, -1 backward
    bool cine_playing = false;
    // When the last cine step was due (the steps keep to a schedule); none: step at once.
    std::optional<std::chrono::steady_clock::time_point> cine_last_step;
    std::optional<ShownFrame> shown_frame;
    std::optional<DecodeJob> wanted_frame;
    std::optional<TextureKey> texture_key;
    std::shared_ptr<const PreviewImage> wl_preview;
    platform::Texture texture;  // kept and refilled when the cell changes
    pixel::Picture picture;     // the texture's pixels, a buffer reused by its rebuilds
    bool wl_dragging = false;       // a window/level drag runs in this cell
    float wheel_accumulator = 0.0f;  // wheel lines not yet turned into image steps
    SavedView saved_view;
    // The series whose overlay texts were asked of the fonts when the cell was laid out,
    // and the characters they still owe: the texts show once none is.
    std::optional<SeriesKey> overlay_glyphs_of;
    platform::GlyphWait overlay_glyphs;
};

namespace app {

// The decoded frame on screen in a cell: null while it shows nothing, or a decode error.
const decode::DecodedFramePtr& shown_decoded(const ViewportState& cell);
// The decode error on screen in a cell; null while it shows nothing, or a decoded frame.
const decode::DecodeError* shown_error(const ViewportState& cell);

}  // namespace app
