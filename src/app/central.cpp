/*
 * Draws the active cell's image in the central viewport. Each frame it works out which decoded
 * frame the cell wants, asks the loader queue for it and looks it up in the cache. It then shows
 * either a centred message (empty, loading, decode error) or the frame as a texture. The last
 * shown frame and its texture stay in the cell, so the texture is rebuilt only when the job,
 * window or inversion changes.
 */
#include "app/central.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui_text.hpp"

namespace app {

// Every failed lookup (no series, position past the end, instance out of range, no file) yields
// nullopt, which the panel reports as a series without images.
std::optional<DecodeJob> active_wanted_job(const ViewerApp& app) {
    const ViewportState& cell = app.active;
    if (!cell.assigned_series) return std::nullopt;
    const SeriesRecord* series = model::find_series(app.model, *cell.assigned_series);
    if (!series) return std::nullopt;
    // The image index counts from the start of the frame range, for example a range starting at 10
    // and index 3 select frame 13.
    const uint64_t position = (cell.frame_range ? cell.frame_range->first : 0) + cell.image_index;
    if (position >= series->frames.size()) return std::nullopt;
    const FrameRef& ref = series->frames[size_t(position)];
    if (ref.instance >= series->instances.size()) return std::nullopt;
    const InstanceRecord& instance = series->instances[ref.instance];
    if (!instance.file) return std::nullopt;
    return DecodeJob{instance.file, ref.frame, instance.frames > 1};
}

std::vector<uint8_t> frame_to_rgba(const decode::DecodedFrame& frame, std::optional<std::pair<double, double>> window,
                                   bool invert) {
    const size_t pixels = size_t(frame.columns) * frame.rows;
    // The buffer starts as opaque white, so pixels past the end of short sample data stay white,
    // and a frame that is neither RGB nor grey comes back all white.
    std::vector<uint8_t> rgba(pixels * 4, 255);
    if (const auto* rgb = frame.rgb()) {
        for (size_t i = 0; i < pixels && i * 3 + 2 < rgb->bytes.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                const uint8_t v = rgb->bytes[i * 3 + c];
                rgba[i * 4 + c] = invert ? uint8_t(255 - v) : v;
            }
        return rgba;
    }
    const auto* grey = frame.grey();
    if (!grey) return rgba;
    // The window comes from the argument, then the frame's own window, then its sample range, then
    // a 0–255 default. A range of 0..4095 gives centre 2047.5 and width 4095.
    if (!window) window = frame.window;
    if (!window && frame.sample_range) {
        const double lo = frame.sample_range->first, hi = frame.sample_range->second;
        const double width = std::max(hi - lo, 1.0);
        window = std::pair(lo + width / 2, width);
    }
    const double centre = window ? window->first : 127.5;
    // A width of at least 1 keeps the division below from being by zero.
    const double width = window ? std::max(window->second, 1.0) : 256.0;
    const double low = centre - width / 2;
    // Inversion and MONOCHROME1 cancel each other: the ramp is flipped when exactly one of them
    // holds.
    const bool flip = invert != frame.monochrome1;
    for (size_t i = 0; i < pixels && i < grey->samples.size(); ++i) {
        const double s = grey->samples[i];
        // With centre 40 and width 400, low is -160, so a sample of 240 maps to t = 1 and 255;
        // non-finite samples map to 0.
        double t = std::isfinite(s) ? (s - low) / width : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        uint8_t v = uint8_t(std::lround(t * 255.0));
        if (flip) v = uint8_t(255 - v);
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
    }
    return rgba;
}

namespace {

void centred_text(const PanelRect& rect, std::string_view text, ImU32 colour = IM_COL32(215, 215, 215, 255)) {
    // Text is measured with the same wrap width it is drawn with, leaving about 20 pixels of
    // margin on each side, so the centring matches the drawn block.
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, rect.width - 40);
    const ImVec2 at(rect.x + (rect.width - size.x) / 2, rect.y + (rect.height - size.y) / 2);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, colour, text.data(),
                                        text.data() + text.size(), rect.width - 40);
}

}  // namespace

void central_panel(ViewerApp& app, platform::GuiContext& ctx, const PanelRect& rect) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(rect.x, rect.y), ImVec2(rect.x + rect.width, rect.y + rect.height), IM_COL32_BLACK);
    ViewportState& cell = app.active;
    const std::optional<DecodeJob> job = active_wanted_job(app);
    cell.wanted_frame = job;
    const std::vector<DecodeJob> wanted = job ? std::vector<DecodeJob>{*job} : std::vector<DecodeJob>{};
    // The wanted list is sent every frame, empty when nothing is wanted.
    if (app.decode.queue) loader::request_frames(*app.decode.queue, app.cache, wanted);

    if (!job) {
        if (!cell.assigned_series)
            centred_text(rect, app.scan ? tr("loading_media") : tr("empty_viewport"));
        else
            centred_text(rect, tr("no_images_in_series"));
        return;
    }
    // On a cache miss the previous shown frame is kept, but it is drawn only if its job still
    // matches; otherwise "loading" shows.
    if (auto result = loader::cache_lookup(app.cache, *job)) cell.shown_frame = ShownFrame{*job, *result};
    if (!cell.shown_frame || !(cell.shown_frame->job == *job)) {
        centred_text(rect, tr("loading"));
        return;
    }
    if (const auto* error = std::get_if<std::shared_ptr<const decode::DecodeError>>(&cell.shown_frame->result)) {
        const std::string message = std::string(tr("decode_error")) + "\n" +
                                    (*error ? decode::format_decode_error(**error) : std::string());
        centred_text(rect, message, IM_COL32(255, 128, 128, 255));
        return;
    }
    const auto& frame = std::get<decode::DecodedFramePtr>(cell.shown_frame->result);
    if (!frame || frame->columns == 0 || frame->rows == 0) return;
    // Zoom and pan are not part of the key, so they never cause a texture upload.
    const TextureKey key{*job, cell.window, cell.invert};
    if (!cell.texture || cell.texture_key != key) {
        const std::vector<uint8_t> rgba = frame_to_rgba(*frame, cell.window, cell.invert);
        ctx.update_texture(cell.texture, int(frame->columns), int(frame->rows), rgba.data());
        cell.texture_key = key;
    }
    // The smaller ratio fits the whole frame. A 512×512 frame in an 800×600 pane gives 1.171875, a
    // centred 600×600 image at zoom 1, then shifted by the pan.
    const float scale = std::min(rect.width / float(frame->columns), rect.height / float(frame->rows)) * cell.zoom;
    const float w = frame->columns * scale, h = frame->rows * scale;
    const ImVec2 p0(rect.x + (rect.width - w) / 2 + cell.pan[0], rect.y + (rect.height - h) / 2 + cell.pan[1]);
    draw->AddImage(cell.texture.imgui_id(), p0, ImVec2(p0.x + w, p0.y + h));
}

}  // namespace app
