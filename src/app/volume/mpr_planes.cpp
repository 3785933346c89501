// The MPR view's plain functions: its state on a volume, the plane panes' geometry and
// what the mouse does to them.
#include "app/volume/mpr_planes.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/volume/mpr_texts.hpp"
#include "decoding/pixel.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/pan_zoom.hpp"

namespace mpr_ui {

std::optional<Window> initial_window(const MprVolume& volume, const MprPlane& axial) {
    // A window stored with the volume wins. Otherwise the window comes from the value range of the
    // middle slice along the axial plane's slice axis, 150 of 300.
    if (volume.window) return volume.window;
    const PlaneImage plane = mpr::extract_plane(volume, axial, volume.dim(axial.slice_axis) / 2);
    const auto [lo, hi] = pixel::min_max_parallel(plane.values);
    // This fails for NaN and for any lo above hi, and then there is no window.
    if (!(lo <= hi)) return std::nullopt;
    return viewing::sample_range_window({lo, hi});
}

void reset_planes(MprState& state) {
    // Each plane view's zoom and pan are reset, while wheel_accum keeps its remainder. The
    // crosshair goes to dim/2 on each axis.
    for (MprPlaneView& view : state.views) {
        view.zoom = 1.0f;
        view.pan = {0.0f, 0.0f};
    }
    if (state.volume)
        for (size_t axis = 0; axis < 3; ++axis) state.slices[axis] = state.volume->dim(axis) / 2;
}

MprState make_mpr_state(MprVolumePtr volume, std::string title) {
    MprState state;
    state.volume = std::move(volume);
    state.title = std::move(title);
    // Without a volume, only the title is set.
    if (!state.volume) return state;
    const MprVolume& v = *state.volume;
    state.planes = mpr::plane_definitions(v);
    // The planes must be defined before initial_window, which reads the axial plane as planes[0].
    reset_planes(state);
    state.window = initial_window(v, state.planes[0]);
    const auto [lo, hi] = mpr::voxel_range(v);
    // The value offset is added to the voxel range, so the table's range is in the same units as
    // the readout.
    state.lut_lo = float(int32_t(lo) + v.value_offset);
    state.lut_hi = float(int32_t(hi) + v.value_offset);
    // The starting preset is the first of the list for HU or non-HU volumes.
    state.preset = render3d::preset_list(render3d::is_hu(v)).front();
    state.lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(state.preset, state.lut_lo, state.lut_hi));
    return state;
}

std::string progress_text(uint64_t loaded, uint64_t total, const std::string& title) {
    // Every frame is in: what is left is checking and stacking them.
    if (total > 0 && loaded >= total) return fmt::format(text_of(Text::Assembling), loaded, total, title);
    return fmt::format(text_of(Text::Building), loaded, total, title);
}

float progress_fraction(uint64_t loaded, uint64_t total) {
    if (total == 0) return 0.0f;
    // The fraction is clamped to 1 when loaded exceeds total.
    return std::min(float(double(loaded) / double(total)), 1.0f);
}

std::array<viewing::ScreenRect, 4> split_panes(const viewing::ScreenRect& area) {
    // The panes are separated by 2 points: an area 802 wide gives two panes of 400. The order is
    // top-left, top-right, bottom-left, bottom-right.
    const float w = (area.width() - 2) / 2, h = (area.height() - 2) / 2;
    const float l = area.left, t = area.top, r = area.right, b = area.bottom;
    return {viewing::ScreenRect{l, t, l + w, t + h}, viewing::ScreenRect{r - w, t, r, t + h},
            viewing::ScreenRect{l, b - h, l + w, b}, viewing::ScreenRect{r - w, b - h, r, b}};
}

std::pair<float, float> display_size(const MprVolume& volume, const MprPlane& plane) {
    const float dw = float(volume.dim(plane.h_axis));
    float dh = float(volume.dim(plane.v_axis));
    const double sh = volume.spacing(plane.h_axis), sv = volume.spacing(plane.v_axis);
    if (sh > 0 && sv > 0) {
        // Thick slices included (5 mm over 0.45 mm pixels is 11): a plane is always shown
        // at its physical aspect.
        const float stretched = dh * float(sv / sh);
        // An infinite or NaN stretch keeps the unstretched height.
        if (std::isfinite(stretched) && stretched > 0) dh = stretched;
    }
    return {dw, dh};
}

viewing::ScreenRect plane_image_rect(const MprState& state, size_t plane, const viewing::ScreenRect& pane) {
    const MprPlaneView& view = state.views[plane];
    float dw = 0, dh = 0;
    // Without a volume the size is 0×0.
    if (state.volume) std::tie(dw, dh) = display_size(*state.volume, state.planes[plane]);
    return viewing::image_rect(pane, dw, dh, view.zoom, view.pan);
}

uint64_t shown_slice(const MprState& state, size_t plane) { return state.slices[state.planes[plane].slice_axis]; }

void wheel_step(MprState& state, size_t plane, float slices) {
    MprPlaneView& view = state.views[plane];
    uint64_t& slice = state.slices[state.planes[plane].slice_axis];
    const uint64_t depth = state.volume ? state.volume->dim(state.planes[plane].slice_axis) : 0;
    view.wheel_accum += slices;
    if (!std::isfinite(view.wheel_accum)) view.wheel_accum = 0.0f;
    // Whole steps at once (a fast wheel may send many), kept within the slices.
    const double whole = std::trunc(double(view.wheel_accum));
    if (whole == 0) return;
    view.wheel_accum -= float(whole);
    // A positive step lowers the slice index. Starting from slice 10 with an accumulated 2.7, the
    // 2 whole steps give slice 8 and 0.7 stays for later; the result is clamped to 0 … depth − 1.
    const double target = std::clamp(double(slice) - whole, 0.0, depth == 0 ? 0.0 : double(depth - 1));
    slice = uint64_t(target);
}

void zoom_about(MprPlaneView& view, float factor, std::array<float, 2> anchor, const viewing::ScreenRect& pane) {
    viewing::zoom_about(view.pan, view.zoom, factor, anchor, {pane.centre_x(), pane.centre_y()});
}

bool click_crosshair(MprState& state, size_t plane, const viewing::ScreenRect& image, float x, float y) {
    if (!state.volume || !image.contains(x, y) || image.width() <= 0 || image.height() <= 0) return false;
    const MprPlane& p = state.planes[plane];
    const uint64_t nh = state.volume->dim(p.h_axis), nv = state.volume->dim(p.v_axis);
    if (nh == 0 || nv == 0) return false;
    // Floats clamped before conversion; the right and bottom edges belong to the last voxel.
    auto index = [](float u, uint64_t n) {
        // At u = 1.0 with n = 512, floor gives 512 and the clamp gives 511.
        const double v = std::floor(double(u) * double(n));
        return uint64_t(std::clamp(v, 0.0, double(n - 1)));
    };
    const uint64_t column = index((x - image.left) / image.width(), nh);
    const uint64_t row = index((y - image.top) / image.height(), nv);
    // With a flip, the screen column is mapped back to the voxel index: column 0 of 512 becomes
    // voxel 511.
    state.slices[p.h_axis] = p.flip_h ? nh - 1 - column : column;
    state.slices[p.v_axis] = p.flip_v ? nv - 1 - row : row;
    return true;
}

std::pair<float, float> crosshair_lines(const MprState& state, size_t plane, const viewing::ScreenRect& image) {
    const MprPlane& p = state.planes[plane];
    const uint64_t nh = state.volume ? state.volume->dim(p.h_axis) : 0;
    const uint64_t nv = state.volume ? state.volume->dim(p.v_axis) : 0;
    if (nh == 0 || nv == 0) return {image.left, image.top};
    // A slice beyond the plane is clamped to its last voxel. The + 0.5 centres the line in the
    // voxel: voxel 0 of 4 across 400 points lies at left + 50.
    const uint64_t sh = std::min(state.slices[p.h_axis], nh - 1), sv = std::min(state.slices[p.v_axis], nv - 1);
    const uint64_t ch = p.flip_h ? nh - 1 - sh : sh;
    const uint64_t cv = p.flip_v ? nv - 1 - sv : sv;
    return {image.left + (float(ch) + 0.5f) / float(nh) * image.width(),
            image.top + (float(cv) + 0.5f) / float(nv) * image.height()};
}

std::array<char, 4> edge_letters(const MprState& state, size_t plane) {
    if (!state.volume) return {'?', '?', '?', '?'};
    const MprPlane& p = state.planes[plane];
    auto signed_dir = [&](uint64_t axis, bool flip) {
        std::array<double, 3> d = state.volume->direction(axis);
        if (flip)
            for (double& c : d) c = -c;
        return d;
    };
    auto opposite = [](std::array<double, 3> d) {
        for (double& c : d) c = -c;
        return d;
    };
    // A flipped axis has its direction negated. The letters come back in the order right, left,
    // bottom, top, matching PlaneTexts::letters.
    const auto right = signed_dir(p.h_axis, p.flip_h), down = signed_dir(p.v_axis, p.flip_v);
    return {mpr::orientation_letter(right), mpr::orientation_letter(opposite(right)), mpr::orientation_letter(down),
            mpr::orientation_letter(opposite(down))};
}

}  // namespace mpr_ui
