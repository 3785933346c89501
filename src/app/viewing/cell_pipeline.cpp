// The cell image pipeline. Index:
// [SECTION] The cell's images
// [SECTION] Texture
// [SECTION] Cine, prefetch, repaint
#include "app/viewing/cell_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.hpp"

namespace app {

//-----------------------------------------------------------------------------
// [SECTION] The cell's images
//-----------------------------------------------------------------------------

std::optional<DecodeJob> image_key_at(const ViewerApp& app, const ViewportState& cell, uint64_t n) {
    // The position n counts from the start of the cell's frame range when it has one. For example,
    // a range of (10, 5) maps n = 3 to series frame 13, and n = 5 to none. Without a range, n
    // indexes the series' frames directly.
    if (!cell.assigned_series) return std::nullopt;
    const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series);
    if (!series) return std::nullopt;
    if (cell.frame_range) {
        const auto [start, count] = *cell.frame_range;
        // The second test keeps n + start from wrapping past UINT64_MAX, so a huge start cannot
        // fold back onto a low frame.
        if (n >= count || n > UINT64_MAX - start) return std::nullopt;
        n += start;
    }
    if (n >= series->frames.size()) return std::nullopt;
    const FrameRef& ref = series->frames[size_t(n)];
    // A frame reference names an instance by index, so that index is checked as well as the frame
    // position.
    if (ref.instance >= series->instances.size()) return std::nullopt;
    const InstanceRecord& instance = series->instances[ref.instance];
    if (!instance.file) return std::nullopt;
    // The job names the instance's file and the frame within it. Its flag is set only for an
    // instance holding two or more frames.
    return DecodeJob{{instance.file, ref.frame}, instance.frames >= 2};
}

namespace {

// What the timing line says of the frame; the time is read once the frame is on screen.
std::string first_image_details(const decode::DecodedFrame& frame) {
    return fmt::format("(decode {}, {}×{}, {})", text::format_duration(frame.decode_time), frame.columns, frame.rows,
                       frame.transfer_syntax);
}

}  // namespace

void print_first_image_timing(ViewerApp& app) {
    if (!app.first_image_line) return;
    // Written after the swap: until then the image is not on screen, and on a software
    // renderer the first frame's drawing is a good part of the wait.
    const auto since = std::chrono::steady_clock::now() - app.started_at;
    // The elapsed time is floored at zero, so the printed duration is never negative.
    const auto elapsed = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(since), std::chrono::nanoseconds(0));
    const std::string line = fmt::format("[timing] first image on screen {} after start {}\n",
                                         text::format_duration(elapsed), *app.first_image_line);
    std::fputs(line.c_str(), stderr);
    // Clearing the prepared line means the timing is printed at most once per run.
    app.first_image_line.reset();
}

void sync_active_image(ViewerApp& app, ViewportState& cell) {
    // The cell's current image index is turned into a decode job. With no job (no series, or a
    // position past the list), the cell shows nothing.
    const std::optional<DecodeJob> key = image_key_at(app, cell, cell.image_index);
    if (!key) {
        cell.shown_frame.reset();
        return;
    }
    // Jobs compare by file and frame, so a re-ordered series whose frame is already shown only
    // moves the stored index.
    if (cell.shown_frame && cell.shown_frame->job == *key) {
        // The same frame at another position (its series was re-ordered): the position
        // follows, or the cell would wait for a frame it already shows.
        cell.shown_frame->index = cell.image_index;
        return;
    }
    const std::optional<decode::DecodeResult> result = loader::cache_lookup(app.media.cache, *key);
    // A cache miss leaves shown_frame untouched. request_cell_repaints then keeps polling while
    // the stored index differs from the wanted one.
    if (!result) return;  // the previous picture stays until the wanted frame is decoded
    const auto* frame = std::get_if<decode::DecodedFramePtr>(&*result);
    // The cached result may hold a decode error instead of a frame pointer. is_frame is true only
    // for a non-null frame pointer.
    const bool is_frame = frame && *frame;
    // The first window is chosen only while the cell has none. A window already set, for example
    // by a drag, stays as the cell moves to other images.
    if (!cell.window && is_frame) {
        const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series);
        // The series description goes to initial_window. When the series is no longer found, an
        // empty description is passed.
        cell.window = viewing::initial_window(**frame, series ? std::string_view(series->series_description) : "");
    }
    // The first image that reaches the cache is the one timed, even when it is an error. An error
    // gets no timing line, yet it still counts as timed.
    if (app.timing && !app.first_image_timed) {
        app.first_image_timed = true;
        if (is_frame) app.first_image_line = first_image_details(**frame);
    }
    // The shown frame stores the job, the whole result (frame or error) and the index it was found
    // for.
    cell.shown_frame = ShownFrame{*key, *result, cell.image_index};
}

//-----------------------------------------------------------------------------
// [SECTION] Texture
//-----------------------------------------------------------------------------

uint64_t texture_side_limit(int reported) { return static_cast<uint64_t>(std::max(reported, 256)); }

bool wants_preview(const ViewportState& cell, const decode::DecodedFrame& frame) {
    // The preview applies only during a window/level drag on a grey frame whose longer side
    // reaches 1025. A 2048×1536 frame qualifies; a 1024×1024 one does not.
    return cell.wl_dragging && frame.is_grey() && std::max(frame.columns, frame.rows) >= kPreviewThreshold;
}

TextureKey wanted_texture_key(const ViewportState& cell, const DecodeJob& job, const decode::DecodedFrame& frame,
                              uint64_t max_side) {
    TextureKey key;
    key.job = job;
    // Only grey frames put the window in the key, so a window change on a colour frame never makes
    // the texture stale.
    if (frame.is_grey()) key.window = cell.window;
    key.invert = cell.invert;
    key.max_side = max_side;
    key.preview = wants_preview(cell, frame);
    key.voi = frame.voi_function;
    return key;
}

// A preview picture is counted at one byte per pixel.
uint64_t PictureTask::bytes() const {
    if (preview) return uint64_t(preview->columns) * preview->rows;
    const uint64_t f = pixel::downscale_factor(frame->columns, frame->rows, key.max_side);
    // The side lengths are divided by the downscale factor, rounding up, and colour frames count
    // four bytes per pixel. For example, a 3001×2000 grey frame with factor 2 gives 1501 × 1000 =
    // 1,501,000 bytes.
    return ((frame->columns + f - 1) / f) * ((frame->rows + f - 1) / f) * (frame->rgb() ? 4 : 1);
}

std::optional<PictureTask> texture_task(ViewportState& cell, uint64_t max_side) {
    const decode::DecodedFramePtr& frame = shown_decoded(cell);
    // shown_decoded is null both with no shown frame and with a decode error.
    if (!frame) return std::nullopt;  // a decode error keeps the previous texture
    const DecodeJob& job = cell.shown_frame->job;
    PictureTask task;
    task.key = wanted_texture_key(cell, job, *frame, max_side);
    // A rebuild is needed only when the texture is missing or its key differs from the one wanted
    // now.
    if (cell.texture && cell.texture_key == task.key) return std::nullopt;
    if (task.key.preview) {
        // Built once per drag; capped at the renderer's limit too, should that be below 1024.
        if (!cell.wl_preview || !(cell.wl_preview->frame == job.id))
            cell.wl_preview = std::make_shared<const PreviewImage>(
                viewing::make_preview(job.id, *frame, std::min(kPreviewSide, max_side)));
        task.preview = cell.wl_preview;
    }
    // The frame pointer, window and inversion are copied into the task, so building the picture
    // reads nothing from the cell.
    task.frame = frame;
    task.window = cell.window;
    task.invert = cell.invert;
    return task;
}

void build_picture(const PictureTask& task, pixel::Picture& out) {
    // The preview pointer is null when the task has no reduced copy, and the full frame is used
    // then.
    viewing::cell_picture(*task.frame, task.window, task.invert, task.preview.get(), task.key.max_side, out);
}

void upload_picture(ViewportState& cell, const platform::GuiContext& ctx, const TextureKey& key,
                    const pixel::Picture& picture) {
    // The key is stored before the empty-picture check. An empty picture therefore leaves any
    // existing texture's pixels in place under the new key.
    cell.texture_key = key;
    if (picture.width == 0 || picture.height == 0) return;
    // One-channel pictures upload as grey, and all others as RGBA.
    const auto format = picture.channels == 1 ? platform::TextureFormat::Grey : platform::TextureFormat::Rgba;
    // An existing texture is refilled in place; the first upload creates it.
    if (cell.texture)
        ctx.update_texture(cell.texture, int(picture.width), int(picture.height), picture.bytes.data(),
                           platform::TextureFilter::Linear, format);
    else
        cell.texture = ctx.upload_texture("viewport", int(picture.width), int(picture.height), picture.bytes.data(),
                                          platform::TextureFilter::Linear, format);
}

//-----------------------------------------------------------------------------
// [SECTION] Cine, prefetch, repaint
//-----------------------------------------------------------------------------

std::chrono::microseconds cine_interval(const ViewerApp& app, const ViewportState& cell) {
    // 66 ms is the interval used when the current image has no usable frame time.
    double ms = 66.0;
    if (cell.assigned_series) {
        if (const SeriesRecord* series = model::find_series(app.media.model, *cell.assigned_series)) {
            const uint64_t start = cell.frame_range ? cell.frame_range->first : 0;
            // The position is the series frame index, offset by the frame range start.
            const uint64_t position = start + cell.image_index;
            // The position >= start test catches a sum that wrapped around. The upper bound keeps
            // the index inside the frame list.
            if (position >= start && position < series->frames.size()) {
                const FrameRef& ref = series->frames[size_t(position)];
                if (ref.instance < series->instances.size()) {
                    const auto& time = series->instances[ref.instance].frame_time_ms;
                    // A missing, infinite or NaN frame time keeps the 66 ms default.
                    if (time && std::isfinite(*time)) ms = *time;
                }
            }
        }
    }
    // For example, a 5 ms frame time plays at 15 ms and a 1000 ms one at 500 ms.
    ms = std::clamp(ms, 15.0, 500.0);
    return std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0));
}

CineSchedule cine_schedule(std::optional<std::chrono::steady_clock::time_point> last_due,
                           std::chrono::steady_clock::time_point now, std::chrono::microseconds interval) {
    // With interval 66 ms and last due 0: at now = 50 there is no step and due stays 0. At now =
    // 70 it steps with due 66, and 4 ms of drift are kept. At now = 200 it is more than one
    // interval late, so it steps with due 200.
    if (!last_due) return {true, now};
    const auto next = *last_due + interval;
    if (now < next) return {false, *last_due};
    return {true, now - next > interval ? now : next};
}

std::chrono::microseconds cine_wait(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now,
                                    std::chrono::microseconds interval) {
    // Rounding up keeps the wait from ending before the next step is due. For example, due 66,
    // interval 66 and now 80 leaves 52 ms.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(due + interval - now);
    return std::clamp(left, std::chrono::microseconds(0), interval);
}

void cine_step(const ViewerApp& app, ViewportState& cell, const platform::GuiContext& ctx,
               std::chrono::steady_clock::time_point now) {
    if (!cell.cine_playing) return;
    const uint64_t n = image_count(app, cell);
    // A cell with fewer than two images stops playing instead of stepping in place.
    if (n < 2) {
        cell.cine_playing = false;
        return;
    }
    const CineSchedule schedule = cine_schedule(cell.cine_last_step, now, cine_interval(app, cell));
    if (schedule.step) {
        // Playback wraps from the last image back to the first.
        cell.image_index = (cell.image_index + 1) % n;
        cell.last_direction = 1;
        cell.navigated = true;
    }
    // The due time is stored even without a step, so the next frame measures from the same point.
    cell.cine_last_step = schedule.due;
    // The image stepped to stays on screen for its own frame time.
    const auto wait = cine_wait(schedule.due, now, cine_interval(app, cell));
    // Rounding the wait up to whole milliseconds keeps the repaint from arriving just before the
    // step is due.
    ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

std::pair<uint64_t, uint64_t> prefetch_reach(uint64_t cells) {
    // 1 cell gives k = 10 and reach (20, 6). 3 cells give k = 3 and (6, 2). With 4 to 10 cells, or
    // more than 10, K falls to 2 and gives (4, 2).
    const uint64_t k = cells >= 1 && cells <= 10 ? 10 / cells : 0;
    const uint64_t K = k >= 3 ? k : 2;
    return {2 * K, K / 2 + 1};
}

std::vector<DecodeJob> cell_prefetch_list(const ViewerApp& app, ViewportState& cell, uint64_t cells) {
    std::vector<DecodeJob> list;
    const uint64_t n = image_count(app, cell);
    if (n == 0) return list;
    // A stacked cell keeps an index past the end: it then shows no image.
    if (!cell.stack_offset) cell.image_index = std::min(cell.image_index, n - 1);
    const uint64_t i = cell.image_index;
    if (auto job = image_key_at(app, cell, i)) {
        // The wanted frame is updated only when the current position resolves to a job.
        cell.wanted_frame = *job;
        list.push_back(std::move(*job));
    }
    auto [ahead, behind] = prefetch_reach(cells);
    const uint64_t reach = std::max(ahead, behind);
    // A cell last stepped backwards swaps the reaches, so it prefetches more images behind than
    // ahead.
    if (cell.last_direction < 0) std::swap(ahead, behind);
    // Capping behind at i keeps i - d from going below zero.
    behind = std::min(behind, i);
    // Ahead and behind alternate by distance (i+1, i-1, i+2, …), so the nearest images come first.
    for (uint64_t d = 1; d <= reach; ++d) {
        // The d < n - i test keeps i + d inside the images without overflowing.
        if (d <= ahead && i < n && d < n - i)
            if (auto job = image_key_at(app, cell, i + d)) list.push_back(std::move(*job));
        if (d <= behind)
            if (auto job = image_key_at(app, cell, i - d)) list.push_back(std::move(*job));
    }
    return list;
}

// Rank r of every list is taken before rank r + 1, and a job seen earlier is skipped. For example,
// [a, b, c] and [d, a] merge to a, d, b, c.
std::vector<DecodeJob> merge_prefetch_lists(std::span<const std::vector<DecodeJob>> lists, bool prefetch) {
    std::vector<DecodeJob> wanted;
    std::unordered_set<DecodeJob> seen;
    size_t longest = 0;
    for (const auto& list : lists) longest = std::max(longest, list.size());
    // Without prefetch only rank 0 is taken, which is each cell's current frame.
    if (!prefetch) longest = std::min<size_t>(longest, 1);
    for (size_t r = 0; r < longest; ++r)
        for (const auto& list : lists)
            if (r < list.size() && seen.insert(list[r]).second) wanted.push_back(list[r]);
    return wanted;
}

void request_cell_repaints(const ViewportState& cell, const platform::GuiContext& ctx) {
    if (!cell.shown_frame) return;
    // While the shown index lags the wanted one, the frame is polled again every 30 ms until the
    // cache holds it.
    if (cell.shown_frame->index != cell.image_index) ctx.request_repaint_after(std::chrono::milliseconds(30));
    const decode::DecodedFrame* frame = shown_decoded(cell).get();
    if (!frame) return;
    const std::optional<TextureKey>& key = cell.texture_key;
    // These are the same fields wanted_texture_key sets. The window counts only when the key
    // carries one, since colour frames store none.
    const bool stale = !key || !(key->job == cell.shown_frame->job) || key->invert != cell.invert ||
                       key->preview != wants_preview(cell, *frame) || (key->window && key->window != cell.window);
    if (stale) ctx.request_repaint();
}

}  // namespace app
