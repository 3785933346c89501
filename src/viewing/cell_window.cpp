// Which window a picture gets, the window/level drags, and the picture of a cell.
#include "viewing/cell_window.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace viewing {

//-----------------------------------------------------------------------------
// [SECTION] Window presets
//-----------------------------------------------------------------------------

size_t window_preset_from_description(std::string_view upper) {
    // Each rule holds a fixed six slots of words, and rules with fewer words leave empty views in
    // the spare slots. The empty check below skips those, because finding an empty view matches at
    // position 0 and would send every description to the first rule.
    struct Rule {
        std::array<std::string_view, 6> words;
        size_t row;
    };
    // First hit wins: lung before bone before brain; Dutch and German words included.
    static constexpr Rule kRules[] = {
        {{"LUNG", "PULM", "HRCT", "PARENCH", "LONG"}, 2},
        {{"BONE", "SPINE", "SKELET", "ORTHO", "BOT"}, 3},
        {{"BRAIN", "HEAD", "CRANI", "HERSEN", "SCHEDEL", "NEURO"}, 0},
    };
    // Rules are tried in table order and words by substring, so "HRCT BONE" gives row 2 (Lung),
    // not row 3.
    for (const Rule& rule : kRules)
        for (std::string_view word : rule.words)
            if (!word.empty() && upper.find(word) != std::string_view::npos) return rule.row;
    // No keyword found: row 1, the soft-tissue preset.
    return 1;
}

//-----------------------------------------------------------------------------
// [SECTION] Which window
//-----------------------------------------------------------------------------

Window sample_range_window(std::pair<float, float> range) {
    // The width is floored at 1 while still in float, then widened. Example: range (−1024, 3071)
    // gives width 4095 and centre −1024 + 2047.5 = 1023.5. A flat range (5, 5) gives width 1 and
    // centre 5.5.
    const float width = std::max(range.second - range.first, 1.0f);
    return {static_cast<double>(range.first) + static_cast<double>(width) / 2, static_cast<double>(width)};
}

std::optional<Window> frame_window(const decode::DecodedFrame& frame) {
    // A window the frame carries itself takes priority over one derived from its sample range.
    if (frame.window) return frame.window;
    if (frame.sample_range) return sample_range_window(*frame.sample_range);
    return std::nullopt;
}

std::optional<Window> initial_window(const decode::DecodedFrame& frame, std::string_view series_description) {
    // The preset is used only for Hounsfield frames with no window of their own. The description
    // is upper-cased here because the keyword rules compare upper-case words. The row index is
    // always 0 to 3, within the four-row table.
    if (!frame.window && frame.hounsfield()) {
        return kWindowPresets[window_preset_from_description(text::to_upper(series_description))].window;
    }
    return frame_window(frame);
}

Window picture_window(const decode::DecodedFrame& frame, const std::optional<Window>& window) {
    // A window already set on the cell wins over anything taken from the frame.
    if (window) return *window;
    return frame_window(frame).value_or(kFallbackWindow);
}

// Exclusive or: a MONOCHROME1 frame with invert off draws inverted, and with invert on draws
// normal.
bool picture_inverted(bool monochrome1, bool invert) { return invert != monochrome1; }

bool picture_inverted(const decode::DecodedFrame& frame, bool invert) {
    return picture_inverted(frame.monochrome1, invert);
}

void window_grey(const decode::DecodedFrame& frame, std::span<const float> samples,
                 const std::optional<Window>& window, bool invert, std::span<uint8_t> out) {
    // The frame's VOI function and sample range go to the pixel mapping together with the chosen
    // window and inversion.
    pixel::apply_voi_window(samples, picture_window(frame, window), frame.voi_function, picture_inverted(frame, invert),
                            frame.sample_range, out);
}

std::vector<uint8_t> window_grey(const decode::DecodedFrame& frame, std::span<const float> samples,
                                 const std::optional<Window>& window, bool invert) {
    // One byte per sample, sized before the span overload writes into it.
    std::vector<uint8_t> out(samples.size());
    window_grey(frame, samples, window, invert, out);
    return out;
}

std::optional<Window> dragged_window(const decode::DecodedFrame& frame, const std::optional<Window>& window,
                                     float dx, float dy) {
    // The drag starts from the cell's window when it has one, else from the frame's own or
    // sample-range window.
    const std::optional<Window> start = window ? window : frame_window(frame);
    if (!start) return std::nullopt;
    // The step follows the frame's whole range, taken in double: a range too wide for a
    // float's digits still gives its own step.
    const double range =
        frame.sample_range ? std::max(double(frame.sample_range->second) - double(frame.sample_range->first), 1.0)
                           : 256.0;
    // Example: a range of 4096 gives 4.096 per pixel. A range of 10 gives 0.01, which is raised to
    // 0.05. A frame without a sample range gives 0.256.
    const double step = std::max(range / 1000.0, 0.05);
    const double centre = start->centre + double(dy) * step;
    // Example: at step 4.096, dx = 10 widens by 81.92. A leftward drag can shrink the width only
    // down to 1.
    const double width = std::max(start->width + 2.0 * double(dx) * step, 1.0);
    return Window{centre, width};
}

std::optional<Window> plane_dragged_window(const std::optional<Window>& window, float dx, float dy) {
    if (!window) return std::nullopt;
    const auto [centre, width] = *window;
    // Example: width 1500 gives 5 per point. Width 100 gives 0.33, which is raised to 0.5.
    const double k = std::max(width / 300, 0.5);
    return Window{centre + double(dy) * k, std::max(width + 2 * double(dx) * k, 1.0)};
}

//-----------------------------------------------------------------------------
// [SECTION] The picture of a cell
//-----------------------------------------------------------------------------

PreviewImage make_preview(const FrameId& id, const decode::DecodedFrame& frame, uint64_t limit) {
    // The frame id is set even when no samples follow, so a non-grey or short frame gives a
    // preview of 0 × 0 with no samples.
    PreviewImage preview;
    preview.frame = id;
    const auto* grey = frame.grey();
    const uint64_t columns = frame.columns, rows = frame.rows;
    // The product is taken in 64 bits. This guard keeps every read below inside the sample buffer.
    if (!grey || grey->samples.size() < columns * rows) return preview;
    const uint64_t f = pixel::downscale_factor(columns, rows, limit);
    // Ceiling division, so the last partial block still gets a sample. Example: 1001 columns at f
    // = 2 gives 501, whose last pick is column 1000. Likewise, (height − 1) · f never exceeds rows
    // − 1.
    const uint64_t width = (columns + f - 1) / f, height = (rows + f - 1) / f;
    preview.columns = static_cast<uint32_t>(width);
    preview.rows = static_cast<uint32_t>(height);
    preview.samples.resize(width * height);
    for (uint64_t y = 0; y < height; ++y) {
        // The source row for output row y is frame row y · f.
        const float* src = grey->samples.data() + y * f * columns;
        float* dst = preview.samples.data() + y * width;
        // Picks one sample per block, with no averaging.
        for (uint64_t x = 0; x < width; ++x) dst[x] = src[x * f];
    }
    return preview;
}

void cell_picture(const decode::DecodedFrame& frame, const std::optional<Window>& window, bool invert,
                  const PreviewImage* preview, uint64_t max_side, pixel::Picture& out) {
    const uint64_t columns = frame.columns, rows = frame.rows;
    // The picture is reset to 0 × 0 grey first, so every early return below leaves an empty
    // picture. The byte buffer keeps its capacity.
    out.width = out.height = 0;
    out.channels = 1;
    // The colour path ignores the window and MONOCHROME1: it box-reduces the three-channel bytes,
    // then spreads them to four bytes with opaque alpha, inverting each channel when asked.
    if (const auto* rgb = frame.rgb()) {
        const pixel::Picture reduced = pixel::downscale_box(rgb->bytes, columns, rows, 3, max_side);
        const size_t pixels = reduced.width * reduced.height;
        out.bytes.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = reduced.bytes[3 * i + k];
                out.bytes[4 * i + k] = invert ? uint8_t(255 - v) : v;
            }
            out.bytes[4 * i + 3] = 255;
        }
        out.width = reduced.width;
        out.height = reduced.height;
        out.channels = 4;
        return;
    }
    const auto* grey = frame.grey();
    if (!grey) return;
    // During a drag the preview replaces the full samples and sets the picture size. The caller
    // must pass a preview taken from this frame.
    if (preview) {
        out.bytes.resize(preview->samples.size());
        window_grey(frame, preview->samples, window, invert, out.bytes);
        out.width = preview->columns;
        out.height = preview->rows;
        return;
    }
    // A frame with fewer samples than columns × rows gives an empty picture.
    if (grey->samples.size() < columns * rows) return;
    const std::span<const float> samples(grey->samples.data(), columns * rows);
    // A factor of 1 means the frame already fits within max_side.
    if (pixel::downscale_factor(columns, rows, max_side) == 1) {
        // No reduction: window straight into the picture.
        out.bytes.resize(samples.size());
        window_grey(frame, samples, window, invert, out.bytes);
        out.width = columns;
        out.height = rows;
        return;
    }
    // The whole frame is windowed into a temporary byte buffer first. The box reduction therefore
    // averages displayed grey bytes, not raw samples.
    out = pixel::downscale_box(window_grey(frame, samples, window, invert), columns, rows, 1, max_side);
}

}  // namespace viewing
