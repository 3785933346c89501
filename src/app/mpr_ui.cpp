/*
 * Runs the MPR view. It opens either from the volume of an open 3D view or by starting a
 * background build from the image instances of the active series. While app.volume_build is set,
 * the view only draws build progress. Otherwise each frame draw_mpr_view takes the MprState out of
 * app.mpr, lets three plane panes and the toolbar quarter read input and draw, and puts the state
 * back unless the view was closed or replaced. The panes share one slice index per volume axis in
 * state.slices, so a click in one pane moves the slices and crosshairs shown in the other two.
 */
#include "app/mpr_ui.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <imgui.h>

#include "app/browser.hpp"
#include "app/mpr_pane.hpp"
#include "pixel.hpp"

namespace mpr_ui {

namespace {

// Build threads that have ended are joined here rather than at exit, so that a long
// session does not collect them.
void reap_build_threads(ViewerApp& app) {
    // Only threads whose finished flag is set are joined, and the flag is the thread body's last
    // store, so join returns at once. Threads still running stay in the list.
    std::erase_if(app.build_threads, [](ScanThread& build) {
        if (!build.finished->load()) return false;
        if (build.thread.joinable()) build.thread.join();
        return true;
    });
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Opening and closing
//-----------------------------------------------------------------------------

const SeriesRecord* active_series(const ViewerApp& app) {
    // The series is found by a linear search on the study key, then the series key. The result is
    // null when nothing is assigned or when the model no longer holds that series.
    const std::optional<SeriesKey>& key = app.active.assigned_series;
    if (!key) return nullptr;
    for (const PatientRecord& patient : app.model.patients)
        for (const StudyRecord& study : patient.studies) {
            if (study.study_key != key->study) continue;
            for (const SeriesRecord& series : study.series)
                if (series.series_key == key->series) return &series;
        }
    return nullptr;
}

bool series_supports_mpr(const ViewerApp& app) {
    const SeriesRecord* series = active_series(app);
    return series && mpr::series_qualifies(*series);
}

void open_mpr(ViewerApp& app, const platform::GuiContext& ctx) {
    // An open 3D view already holds a volume, so it is moved out before the reset and reused, and
    // no build starts.
    if (app.view3d) {
        View3dState view = std::move(*app.view3d);
        app.view3d.reset();
        enter_mpr_view(app, view.volume, view.title);
        return;
    }
    app.open_3d_when_built = false;
    const SeriesRecord* series = active_series(app);
    if (!series) return;
    if (!mpr::series_qualifies(*series)) {
        app.status = StatusMessage{"MPR needs a CT or MR series with at least 3 images.", true};
        return;
    }

    mpr::BuildRequest request;
    uint64_t total = 0;
    // Only image instances are read. Their frame counts add up to the progress total: instances of
    // 1 and 30 frames give 31.
    for (const InstanceRecord& instance : series->instances) {
        if (model::object_kind(instance) != ObjectKind::Image) continue;
        request.frames.push_back({instance.file, instance.frames});
        total += instance.frames;
    }
    request.modality = series->modality;
    // The repaint notifier is set only when a GUI context exists.
    if (ctx) request.repaint = ctx.repaint_notifier();
    // The receiver, the progress counter and the cancel flag are copied into the build record
    // here, before the request is moved into the thread below. build_progress reads that counter.
    auto [sender, receiver] = chan::channel<VolumeBuildResult>();
    request.result = std::move(sender);
    VolumeBuild build;
    build.result = std::move(receiver);
    build.loaded = request.progress;
    build.cancel = request.cancel;
    build.total = total;
    build.title = fmt::format("{} — {}", series->modality, app::series_label(*series));

    // Reaping before adding keeps the list to threads that may still be running.
    reap_build_threads(app);
    // The flag is shared between the thread and its list entry, so reap_build_threads can see the
    // end without blocking.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([request = std::move(request), finished]() mutable {
            // Two-argument pthread form; it names the calling thread.
            pthread_setname_np(pthread_self(), "mpr-build");
            try {
                mpr::build_volume_job(std::move(request));
            } catch (...) {
                // build_volume_job sends its own result and does not throw.
            }
            finished->store(true);
        });
        // The entry is added only once the thread has started; std::thread throws
        // std::system_error when it cannot start one.
        app.build_threads.push_back({std::move(thread), std::move(finished)});
    } catch (const std::system_error&) {
        // No thread: the build never delivers and the view shows its progress until left.
    }

    // The old MPR state and its textures go, so draw_mpr_view, which checks volume_build first,
    // shows the new build's progress.
    drop_mpr_state(app);
    app.volume_build = std::move(build);  // replacing a running build cancels it
    // Only the text is cleared, for example an earlier MPR refusal; the status record itself
    // stays.
    if (app.status) app.status->text.clear();
}

void close_volume_views(ViewerApp& app) {
    drop_mpr_state(app);
    app.view3d.reset();
    app.volume_build.reset();
}

// The volume's own window wins. Otherwise min and max of the middle slice of the given plane set
// it: lo −1000 and hi 3000 give width 4000 and centre 1000. Equal values give width 1. Min above
// max, as from NaN or no values, gives no window.
std::optional<std::pair<double, double>> initial_window(const MprVolume& volume, const MprPlane& axial) {
    if (volume.window) return volume.window;
    const PlaneImage plane = mpr::extract_plane(volume, axial, volume.dim(axial.slice_axis) / 2);
    const auto [lo, hi] = pixel::min_max_parallel(plane.values);
    if (!(lo <= hi)) return std::nullopt;
    const float width = std::max(hi - lo, 1.0f);
    return std::pair{double(lo) + 0.5 * double(width), double(width)};
}

void reset_planes(MprState& state) {
    // Each pane returns to fit size, centred. Each axis slice goes to the middle: dim 5 gives 2,
    // dim 4 gives 2.
    for (MprPlaneView& view : state.views) {
        view.zoom = 1.0f;
        view.pan = {0.0f, 0.0f};
    }
    if (state.volume)
        for (size_t axis = 0; axis < 3; ++axis) state.slices[axis] = state.volume->dim(axis) / 2;
}

// With no volume, the state keeps only its title; draw_mpr_view then ends the view.
MprState make_mpr_state(MprVolumePtr volume, std::string title) {
    MprState state;
    state.volume = std::move(volume);
    state.title = std::move(title);
    if (!state.volume) return state;
    const MprVolume& v = *state.volume;
    state.planes = mpr::plane_definitions(v);
    reset_planes(state);
    // planes[0] is the one passed as the axial plane for the initial window.
    state.window = initial_window(v, state.planes[0]);
    const auto [lo, hi] = mpr::voxel_range(v);
    // The voxel range is shifted by value_offset: stored 0…4095 with offset −1024 gives
    // −1024…3071.
    state.lut_lo = float(int32_t(lo) + v.value_offset);
    state.lut_hi = float(int32_t(hi) + v.value_offset);
    // A volume in HU starts with the Bone preset; any other starts with ColourRamp.
    state.preset = v.rescale_type == "HU" ? VolumePreset::Bone : VolumePreset::ColourRamp;
    // FIXME: state.lut is built for the preset by the ray caster's transfer table.
    return state;
}

void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title) {
    // Any 3D view and the old MPR textures are dropped before the new state replaces them.
    app.view3d.reset();
    drop_mpr_state(app);
    app.mpr = make_mpr_state(std::move(volume), std::move(title));
}

void drop_mpr_state(ViewerApp& app) {
    // Textures can be freed only through a GUI context; the state is reset either way.
    if (app.mpr && app.ctx) app.mpr->free_textures(app.ctx);
    app.mpr.reset();
}

//-----------------------------------------------------------------------------
// [SECTION] Plane pane geometry and interaction (plain functions)
//-----------------------------------------------------------------------------

std::string progress_text(uint64_t loaded, uint64_t total, const std::string& title) {
    // Loaded 12 of 31 gives "Building volume… 12 / 31", with the title on the next line.
    return fmt::format("Building volume… {} / {}\n{}", loaded, total, title);
}

float progress_fraction(uint64_t loaded, uint64_t total) {
    // Zero total gives an empty bar instead of a division by zero. Overshoot is capped: 40 of 31
    // gives 1.
    if (total == 0) return 0.0f;
    return std::min(float(double(loaded) / double(total)), 1.0f);
}

std::array<app::ScreenRect, 4> split_panes(const app::ScreenRect& area) {
    // Two pixels separate the halves. A width of 802 gives panes 400 wide at 0…400 and 402…802.
    // The order is top-left, top-right, bottom-left, bottom-right.
    const float w = (area.width() - 2) / 2, h = (area.height() - 2) / 2;
    const float l = area.left, t = area.top, r = area.right, b = area.bottom;
    return {app::ScreenRect{l, t, l + w, t + h}, app::ScreenRect{r - w, t, r, t + h},
            app::ScreenRect{l, b - h, l + w, b}, app::ScreenRect{r - w, b - h, r, b}};
}

std::pair<float, float> display_size(const MprVolume& volume, const MprPlane& plane) {
    const float dw = float(volume.dim(plane.h_axis));
    float dh = float(volume.dim(plane.v_axis));
    const double sh = volume.spacing(plane.h_axis), sv = volume.spacing(plane.v_axis);
    // Rows are stretched by the spacing ratio so voxels show their true shape. A 512×100 plane
    // with spacing 0.5 across and 2.5 down shows as 512×500. Non-positive spacing, or a ratio
    // outside 0.1…10, keeps voxel counts.
    if (sh > 0 && sv > 0) {
        const float ratio = float(sv / sh);
        if (std::isfinite(ratio) && ratio >= 0.1f && ratio <= 10.0f) dh *= ratio;
    }
    return {dw, dh};
}

app::ScreenRect plane_image_rect(const MprState& state, size_t plane, const app::ScreenRect& pane) {
    const MprPlaneView& view = state.views[plane];
    float dw = 0, dh = 0;
    if (state.volume) std::tie(dw, dh) = display_size(*state.volume, state.planes[plane]);
    // fit is the largest scale at which the whole plane fits the pane with its aspect kept. Zoom
    // multiplies it and pan moves the centre. Without a volume the rect is empty at the pane
    // centre.
    const float fit = dw == 0 || dh <= 0 ? 1.0f : std::min(pane.width() / dw, pane.height() / dh);
    const float scale = fit * view.zoom;
    const float cx = pane.centre_x() + view.pan[0], cy = pane.centre_y() + view.pan[1];
    const float w = dw * scale, h = dh * scale;
    return {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

// The plane shows the shared slice of the axis it cuts across.
uint64_t shown_slice(const MprState& state, size_t plane) { return state.slices[state.planes[plane].slice_axis]; }

void wheel_step(MprState& state, size_t plane, float slices) {
    MprPlaneView& view = state.views[plane];
    uint64_t& slice = state.slices[state.planes[plane].slice_axis];
    const uint64_t depth = state.volume ? state.volume->dim(state.planes[plane].slice_axis) : 0;
    // Fractions are kept between frames, so small touchpad deltas add up to whole steps.
    view.wheel_accum += slices;
    if (!std::isfinite(view.wheel_accum)) view.wheel_accum = 0.0f;
    // Whole steps at once (a fast wheel may send many), kept within the slices.
    const double whole = std::trunc(double(view.wheel_accum));
    if (whole == 0) return;
    view.wheel_accum -= float(whole);
    // Positive wheel counts move to lower slices. Accumulated 2.7 at slice 10 gives slice 8 and
    // keeps 0.7. Working in double lets a step past 0 clamp instead of wrapping. A depth of 0 pins
    // the slice to 0.
    const double target = std::clamp(double(slice) - whole, 0.0, depth == 0 ? 0.0 : double(depth - 1));
    slice = uint64_t(target);
}

void zoom_about(MprPlaneView& view, float factor, std::array<float, 2> anchor, const app::ScreenRect& pane) {
    const float old_zoom = view.zoom;
    const float new_zoom = std::clamp(old_zoom * factor, 0.05f, 64.0f);
    // The pan change keeps the image point under the anchor in place. With pan 0, the anchor 100
    // px right of centre, and zoom 1→2, k is −1 and the pan becomes −100, so that point stays at
    // +100. At a zoom limit k is 0 and the pan is unchanged.
    const float k = 1.0f - new_zoom / old_zoom;
    view.pan[0] += k * (anchor[0] - (pane.centre_x() + view.pan[0]));
    view.pan[1] += k * (anchor[1] - (pane.centre_y() + view.pan[1]));
    view.zoom = new_zoom;
}

void drag_window(std::optional<std::pair<double, double>>& window, float dx, float dy) {
    if (!window) return;
    auto& [centre, width] = *window;
    // Speed grows with the width and is never below 0.5 per pixel. At width 3000, k is 10, so 5 px
    // right widens by 100. The width never drops below 1.
    const double k = std::max(width / 300, 0.5);
    width = std::max(width + 2 * double(dx) * k, 1.0);
    centre = centre + double(dy) * k;
}

bool click_crosshair(MprState& state, size_t plane, const app::ScreenRect& image, float x, float y) {
    // Points outside the image, or a plane of zero size, change nothing and return false.
    if (!state.volume || !image.contains(x, y) || image.width() <= 0 || image.height() <= 0) return false;
    const MprPlane& p = state.planes[plane];
    const uint64_t nh = state.volume->dim(p.h_axis), nv = state.volume->dim(p.v_axis);
    if (nh == 0 || nv == 0) return false;
    // Floats clamped before conversion; the right and bottom edges belong to the last voxel.
    auto index = [](float u, uint64_t n) {
        const double v = std::floor(double(u) * double(n));
        return uint64_t(std::clamp(v, 0.0, double(n - 1)));
    };
    const uint64_t column = index((x - image.left) / image.width(), nh);
    const uint64_t row = index((y - image.top) / image.height(), nv);
    // The column and row set the slices of the two axes lying in this plane, flipped back to
    // volume order, so the other panes move to the clicked voxel.
    state.slices[p.h_axis] = p.flip_h ? nh - 1 - column : column;
    state.slices[p.v_axis] = p.flip_v ? nv - 1 - row : row;
    return true;
}

std::pair<float, float> crosshair_lines(const MprState& state, size_t plane, const app::ScreenRect& image) {
    const MprPlane& p = state.planes[plane];
    const uint64_t nh = state.volume ? state.volume->dim(p.h_axis) : 0;
    const uint64_t nv = state.volume ? state.volume->dim(p.v_axis) : 0;
    if (nh == 0 || nv == 0) return {image.left, image.top};
    // This is the inverse of click_crosshair: the line sits on the voxel centre. With 4 columns,
    // slice 1, no flip and width 100, it is at left + 37.5. Slices beyond the plane are clamped to
    // its last voxel.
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
    // The axis directions, negated where the plane flips them, point screen right and down. The
    // letters come in the order right, left, bottom, top, which plane_pane draws them in.
    const auto right = signed_dir(p.h_axis, p.flip_h), down = signed_dir(p.v_axis, p.flip_v);
    return {mpr::orientation_letter(right), mpr::orientation_letter(opposite(right)), mpr::orientation_letter(down),
            mpr::orientation_letter(opposite(down))};
}

float zoom_factor(const std::vector<platform::InputEvent>& events) {
    float factor = 1.0f;
    // Each Ctrl or Command wheel event scales by 1.1^dy: two events of dy 1 give 1.21.
    // wheel_slices skips exactly these events, so no event both zooms and scrolls.
    for (const platform::InputEvent& event : events)
        if (const auto* wheel = std::get_if<platform::Wheel>(&event.data);
            wheel && (wheel->modifiers.ctrl || wheel->modifiers.command))
            factor *= std::pow(1.1f, wheel->dy);  // 10 % per notch
    return factor;
}

float wheel_slices(const std::vector<platform::InputEvent>& events) {
    float slices = 0.0f;
    for (const platform::InputEvent& event : events)
        if (const auto* wheel = std::get_if<platform::Wheel>(&event.data);
            wheel && !wheel->modifiers.ctrl && !wheel->modifiers.command)
            slices += wheel->dy;  // notches are lines: one slice each
    return slices;
}

bool escape_pressed(const std::vector<platform::InputEvent>& events) {
    // Any Escape press among this frame's events counts.
    return std::any_of(events.begin(), events.end(), [](const platform::InputEvent& event) {
        const platform::KeyEvent* key = event.key();
        return key && key->pressed && key->key == platform::Key::Escape;
    });
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

namespace {

ImU32 colour_of(const std::array<uint8_t, 3>& rgb, uint8_t alpha) { return IM_COL32(rgb[0], rgb[1], rgb[2], alpha); }

void fill(ImDrawList* painter, const app::ScreenRect& r, ImU32 colour) {
    painter->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), colour);
}

// Rebuilds the plane's texture when the slice, window or invert flag differ from the
// ones it was made from.
void update_plane_texture(const platform::GuiContext& ctx, MprState& state, size_t p, uint64_t slice,
                          const std::optional<std::pair<double, double>>& window) {
    MprPlaneView& view = state.views[p];
    // Without a window, the key holds 0 and 0. The texture is rebuilt whenever slice, window or
    // invert differ.
    const PlaneTextureKey key{slice, window ? window->first : 0.0, window ? window->second : 0.0, state.invert};
    if (view.texture && view.texture_key == key) return;
    // The extracted plane is cached by slice, so a window or invert change only recolours it.
    if (!view.plane_cache || view.plane_cache->first != slice)
        view.plane_cache.emplace(slice, mpr::extract_plane(*state.volume, state.planes[p], slice));
    const PlaneImage& plane = view.plane_cache->second;
    // An empty plane keeps the old texture and key, so the next frame tries again.
    if (plane.width == 0 || plane.height == 0) return;
    const MprVolume& v = *state.volume;
    std::vector<uint8_t> rgba(plane.values.size() * 4);
    // A MONOCHROME1 volume is inverted unless the user inverts it, so the two flags combine by
    // inequality. No window means centre 0 and width 1.
    pixel::apply_voi_window_rgba(plane.values, window ? window->first : 0.0, window ? window->second : 1.0,
                                 v.voi_function, v.monochrome1 != state.invert, std::nullopt, rgba);
    const int w = int(plane.width), h = int(plane.height);
    // A texture of the same size is updated in place; any other size is freed and uploaded anew
    // under the name mpr<p>.
    if (view.texture && view.texture.width == w && view.texture.height == h) {
        ctx.update_texture(view.texture, w, h, rgba.data(), platform::TextureFilter::Linear);
    } else {
        ctx.free_texture(view.texture);
        view.texture = ctx.upload_texture(fmt::format("mpr{}", p), w, h, rgba.data(), platform::TextureFilter::Linear);
    }
    view.texture_key = key;
}

// The plane whose slice axis is the given volume axis.
size_t plane_across(const MprState& state, uint64_t axis) {
    for (size_t q = 0; q < 3; ++q)
        if (state.planes[q].slice_axis == axis) return q;
    // If no plane cuts that axis, plane 0 is returned.
    return 0;
}

void plane_pane(platform::GuiContext& ctx, MprState& state, size_t p, const app::ScreenRect& r) {
    ImGui::PushID(int(p));
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    // The button takes all three mouse buttons, so a press of any of them makes the pane active.
    // Its size is kept at least 1 because Dear ImGui rejects a zero-size button.
    ImGui::InvisibleButton("##mpr_plane", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    // A drag moves from the frame after the press: the pointer's jump to the press point is no drag.
    const bool dragged = active && !ImGui::IsItemActivated();
    ImGui::PopID();

    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
    fill(painter, r, IM_COL32_BLACK);

    const MprPlane& plane = state.planes[p];
    // This reads the volume without a check; draw_mpr_view calls this only after confirming
    // state.volume.
    const MprVolume& volume = *state.volume;
    const uint64_t slice = shown_slice(state, p);
    const std::optional<std::pair<double, double>> window = state.window;
    // The texture and image rect are worked out before this frame's input is applied, so a wheel
    // step, drag or click shows on the next frame.
    update_plane_texture(ctx, state, p, slice, window);
    const app::ScreenRect image = plane_image_rect(state, p, r);
    MprPlaneView& view = state.views[p];
    if (view.texture)
        painter->AddImage(view.texture.imgui_id(), ImVec2(image.left, image.top), ImVec2(image.right, image.bottom));

    const auto [line_x, line_y] = crosshair_lines(state, p, image);
    // Each crosshair line takes the colour of the plane that cuts across the axis it marks.
    painter->AddLine(ImVec2(line_x, r.top), ImVec2(line_x, r.bottom),
                     colour_of(kPlaneColours[plane_across(state, plane.h_axis)], 204), 1.0f);
    painter->AddLine(ImVec2(r.left, line_y), ImVec2(r.right, line_y),
                     colour_of(kPlaneColours[plane_across(state, plane.v_axis)], 204), 1.0f);
    // The 0.75 inset keeps the 1.5-wide frame inside the clip rect.
    painter->AddRect(ImVec2(r.left + 0.75f, r.top + 0.75f), ImVec2(r.right - 0.75f, r.bottom - 0.75f),
                     colour_of(kPlaneColours[p], 179), 0.0f, 0, 1.5f);

    // Input is read while hovered or active, so a drag that leaves the pane keeps acting on it.
    if (hovered || active) {
        const ImGuiIO& io = ImGui::GetIO();
        const std::vector<platform::InputEvent>& events = ctx.input_events();
        wheel_step(state, p, wheel_slices(events));
        if (const float f = zoom_factor(events); std::fabs(f - 1.0f) > 0.0001f) {
            // Zoom centres on the pointer when it is over the pane, otherwise on the pane centre.
            const bool known = hovered && ImGui::IsMousePosValid();
            zoom_about(view, f, known ? std::array{io.MousePos.x, io.MousePos.y} : std::array{r.centre_x(), r.centre_y()},
                       r);
        }
        if (dragged && ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
            view.pan[0] += io.MouseDelta.x;
            view.pan[1] += io.MouseDelta.y;
        }
        if (dragged && ImGui::IsMouseDown(ImGuiMouseButton_Right)) drag_window(state.window, io.MouseDelta.x, io.MouseDelta.y);
        // A double-click resets this pane's zoom and pan only; the slices stay.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            view.zoom = 1.0f;
            view.pan = {0.0f, 0.0f};
        }
        // A click, or holding the left button while active, moves the crosshair, so dragging
        // sweeps the other panes' slices.
        if ((hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) || (active && ImGui::IsMouseDown(ImGuiMouseButton_Left)))
            click_crosshair(state, p, image, io.MousePos.x, io.MousePos.y);
    }

    ImFont* font = ctx.font(platform::FontRole::Body);
    const ImU32 grey = IM_COL32(215, 215, 215, 255);
    draw_shadowed_text(painter, font, 12.0f, {r.left + 8, r.top + 6}, Anchor::LeftTop, plane.label,
                       colour_of(kPlaneColours[p], 255));
    // Slices are shown counting from 1: the middle of 100 shows as 51 / 100.
    draw_shadowed_text(painter, font, 12.0f, {r.left + 8, r.bottom - 6}, Anchor::LeftBottom,
                       fmt::format("{} / {}", slice + 1, volume.dim(plane.slice_axis)), grey);
    if (window)
        draw_shadowed_text(painter, font, 12.0f, {r.right - 8, r.bottom - 6}, Anchor::RightBottom,
                           fmt::format("W {:.0f}  L {:.0f}", window->second, window->first), grey);
    // The letters come from the same state as the drawn picture: the crosshair and window
    // do not move them, so reading them after the input is the same.
    const std::array<char, 4> letters = edge_letters(state, p);
    const ImU32 yellow = IM_COL32(255, 224, 70, 255);
    draw_shadowed_text(painter, font, 12.0f, {r.right - 8, r.centre_y()}, Anchor::RightCentre, std::string(1, letters[0]), yellow);
    draw_shadowed_text(painter, font, 12.0f, {r.left + 8, r.centre_y()}, Anchor::LeftCentre, std::string(1, letters[1]), yellow);
    draw_shadowed_text(painter, font, 12.0f, {r.centre_x(), r.bottom - 6}, Anchor::CentreBottom, std::string(1, letters[2]), yellow);
    draw_shadowed_text(painter, font, 12.0f, {r.centre_x(), r.top + 6}, Anchor::CentreTop, std::string(1, letters[3]), yellow);
    painter->PopClipRect();
}

void build_progress(ImDrawList* painter, platform::GuiContext& ctx, const VolumeBuild& build, const app::ScreenRect& area) {
    const uint64_t loaded = build.loaded ? build.loaded->load() : 0;
    const float cx = area.centre_x(), cy = area.centre_y();
    ImFont* font = ctx.font(platform::FontRole::Body);
    const std::string text = progress_text(loaded, build.total, build.title);
    const ImVec2 extent = font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    painter->AddText(font, 14.0f, ImVec2(cx - extent.x / 2, cy - 20 - extent.y / 2), IM_COL32(220, 220, 220, 255),
                     text.data(), text.data() + text.size());
    painter->AddRectFilled(ImVec2(cx - 130, cy + 20), ImVec2(cx + 130, cy + 28), IM_COL32(50, 50, 50, 255), 4.0f);
    // The bar is 260 px wide: loaded 12 of 31 fills about 101 px.
    const float filled = 260.0f * progress_fraction(loaded, build.total);
    if (filled > 0)
        painter->AddRectFilled(ImVec2(cx - 130, cy + 20), ImVec2(cx - 130 + filled, cy + 28), IM_COL32(70, 150, 230, 255),
                               4.0f);
    // A repaint every 100 ms keeps the progress moving without input.
    ctx.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace

void draw_shadowed_text(ImDrawList* painter, ImFont* font, float size, std::array<float, 2> position, Anchor anchor,
                        std::string text, uint32_t colour) {
    // x is moved by all or half the text width for centre and right anchors; y likewise by the
    // height for centre and bottom anchors.
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    float x = position[0], y = position[1];
    switch (anchor) {
        case Anchor::CentreTop:
        case Anchor::Centre:
        case Anchor::CentreBottom: x -= extent.x / 2; break;
        case Anchor::RightTop:
        case Anchor::RightCentre:
        case Anchor::RightBottom: x -= extent.x; break;
        default: break;
    }
    switch (anchor) {
        case Anchor::LeftCentre:
        case Anchor::Centre:
        case Anchor::RightCentre: y -= extent.y / 2; break;
        case Anchor::LeftBottom:
        case Anchor::CentreBottom:
        case Anchor::RightBottom: y -= extent.y; break;
        default: break;
    }
    // A black copy one pixel down-right is drawn first, so the text reads on any image.
    painter->AddText(font, size, ImVec2(x + 1, y + 1), IM_COL32(0, 0, 0, 255), text.data(), text.data() + text.size());
    painter->AddText(font, size, ImVec2(x, y), colour, text.data(), text.data() + text.size());
}

void draw_mpr_view(ViewerApp& app, platform::GuiContext& ctx, const app::PanelRect& rect) {
    const app::ScreenRect area{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    ImDrawList* painter = ImGui::GetWindowDrawList();
    fill(painter, area, IM_COL32_BLACK);
    // A running build takes the whole view, even when an older MPR state exists.
    if (app.volume_build) {
        build_progress(painter, ctx, *app.volume_build, area);
        return;
    }
    if (!app.mpr) return;
    // The state is taken out while the panes run, so any call that opens a new MPR or 3D view
    // during this frame leaves its own state in app.mpr or app.view3d for the check at the end.
    MprState state = std::move(*app.mpr);
    app.mpr.reset();
    // A volume-less state is dropped here and app.mpr stays empty.
    if (!state.volume) return;  // nothing to show: leave the view

    const std::array<app::ScreenRect, 4> panes = split_panes(area);
    // Panes 0…2 show the planes and the bottom-right quarter goes to the toolbar.
    for (size_t p = 0; p < 3; ++p) plane_pane(ctx, state, p, panes[p]);
    const app::ScreenRect& q = panes[3];
    bool close = draw_mpr_pane(app, ctx, state, app::PanelRect{q.left, q.top, q.width(), q.height()});
    // Escape closes the view even when the toolbar's button was not used.
    close = escape_pressed(ctx.input_events()) || close;
    if (close) {
        // On close, the textures are freed and app.mpr is left empty.
        state.free_textures(ctx);
        return;
    }
    // The pane may have opened another view meanwhile; that one wins.
    if (!app.mpr && !app.view3d)
        app.mpr = std::move(state);
    else
        state.free_textures(ctx);
}

}  // namespace mpr_ui
