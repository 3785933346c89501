// The picture of one viewport cell: which frame its image index names, the frame taken
// from the cache, the cell's first window, the texture rebuilt only when what it shows
// changed, cine stepping, and the frames the cell will need soon.
//
// Each function takes the cell it works on; the central area calls them for every cell
// of the grid (viewport_grid.cpp). Pure helpers come first so that tests can call them
// without a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/window_level.hpp"

namespace app {

//-----------------------------------------------------------------------------
// The cell's images
//-----------------------------------------------------------------------------

// The job of the cell's image at position n (frame range applied); none beyond the list
// or without a series.
std::optional<DecodeJob> image_key_at(const ViewerApp& app, const ViewportState& cell, uint64_t n);

// Brings the cell's `shown_frame` up to its image index: the cached result of the wanted
// frame (the previous picture stays until it is decoded), the first window, the
// first-image timing.
void sync_active_image(ViewerApp& app, ViewportState& cell);

// Writes the first-image timing line that sync_active_image prepared, if any; called once
// the frame that draws the image is on screen.
void print_first_image_timing(ViewerApp& app);

//-----------------------------------------------------------------------------
// Texture
//-----------------------------------------------------------------------------

// Images whose longest side is at least this are windowed on a reduced copy while a
// window/level drag runs.
inline constexpr uint32_t kPreviewThreshold = 1025;
inline constexpr uint64_t kPreviewSide = 1024;

// The largest texture side to build for, from what the renderer reports (at least 256).
uint64_t texture_side_limit(int reported);

// Whether the cell's picture is built from the reduced copy now.
bool wants_preview(const ViewportState& cell, const decode::DecodedFrame& frame);

// What the texture must have been built from to show the cell's frame as it stands.
TextureKey wanted_texture_key(const ViewportState& cell, const DecodeJob& job, const decode::DecodedFrame& frame,
                              uint64_t max_side);

// What a texture rebuild of a cell needs, taken from the cell so that the picture can be
// built on any thread.
struct PictureTask {
    TextureKey key;
    decode::DecodedFramePtr frame;
    std::optional<Window> window;
    bool invert = false;
    std::shared_ptr<const PreviewImage> preview;
    uint64_t bytes() const;  // of the picture
};

// The rebuild the cell's texture needs, none while its key is unchanged (or it shows no
// frame). Makes the reduced copy when a drag needs one.
std::optional<PictureTask> texture_task(ViewportState& cell, uint64_t max_side);
void build_picture(const PictureTask& task, pixel::Picture& out);
// Uploads a picture as the cell's texture ("viewport"; refilled when it exists).
void upload_picture(ViewportState& cell, const platform::GuiContext& ctx, const TextureKey& key,
                    const pixel::Picture& picture);

//-----------------------------------------------------------------------------
// Cine, prefetch, repaint
//-----------------------------------------------------------------------------

// The cine interval of the cell's current image: its instance's frame time, 66 ms
// without one, clamped to 15 … 500 ms.
std::chrono::microseconds cine_interval(const ViewerApp& app, const ViewportState& cell);

// The cine schedule at `now`: whether to step, and when the step now taken (or the last
// one) was due. Steps fall due one interval after the previous due time, so the time a
// frame takes to draw does not stretch the interval; playback that has fallen more than
// one interval behind restarts from now instead of catching up in a burst. Without a
// previous step, the step is due at once. A clock that reads earlier than the due time
// counts as no time passed.
struct CineSchedule {
    bool step = false;
    std::chrono::steady_clock::time_point due;
};
CineSchedule cine_schedule(std::optional<std::chrono::steady_clock::time_point> last_due,
                           std::chrono::steady_clock::time_point now, std::chrono::microseconds interval);

// Time left at `now` until the step after one due at `due` (0 when overdue, at most one
// interval).
std::chrono::microseconds cine_wait(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now,
                                    std::chrono::microseconds interval);

// One cine step of the cell when due; while playing, asks for a repaint when the next one
// is due.
void cine_step(const ViewerApp& app, ViewportState& cell, const platform::GuiContext& ctx,
               std::chrono::steady_clock::time_point now);

// How far ahead and behind a cell prefetches in a grid of that many cells, for a cell
// whose last step was forward (or none).
std::pair<uint64_t, uint64_t> prefetch_reach(uint64_t cells);

// The frames the cell needs, most wanted first; sets its wanted frame.
std::vector<DecodeJob> cell_prefetch_list(const ViewerApp& app, ViewportState& cell, uint64_t cells);

// Round robin over the cells' lists, each job once; only their first jobs (the frames
// shown) without `prefetch`.
std::vector<DecodeJob> merge_prefetch_lists(std::span<const std::vector<DecodeJob>> lists, bool prefetch = true);

// A repaint after 30 ms while the cell's wanted image is still decoding; one at once when
// the texture no longer matches the cell.
void request_cell_repaints(const ViewportState& cell, const platform::GuiContext& ctx);

}  // namespace app
