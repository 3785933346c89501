// The MPR view: opening it, the volume build's progress and the three plane panes with
// their crosshair and shared window.
#include "app/volume/mpr_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app_texts.hpp"
#include "app/catalogue_texts.hpp"
#include "app/draw_text.hpp"
#include "app/volume/mpr_3d_pane.hpp"
#include "app/volume/mpr_texts.hpp"
#include "app/workers.hpp"
#include "decoding/pixel.hpp"
#include "viewing/cell_window.hpp"
#include "viewing/window_level.hpp"

namespace mpr_ui {

//-----------------------------------------------------------------------------
// [SECTION] Opening and closing
//-----------------------------------------------------------------------------

const SeriesRecord* active_series(const ViewerApp& app) {
    const std::optional<SeriesKey>& key = app::active_cell(app).assigned_series;
    return key ? model::find_series(app.media.model, *key) : nullptr;
}

std::optional<std::string_view> volume_refusal(const ViewerApp& app) {
    const SeriesRecord* series = active_series(app);
    if (!series) return text_of(Text::NoSeries);
    return mpr::series_refusal(*series);
}

bool series_supports_mpr(const ViewerApp& app) { return !volume_refusal(app); }

void open_mpr(ViewerApp& app, const platform::GuiContext& ctx) {
    // With a 3D view open, its volume goes straight into the MPR view with no build. The state is
    // moved out first because enter_mpr_view resets app.view3d, and the volume and title must
    // outlive that reset.
    if (app.view3d) {
        View3dState view = std::move(*app.view3d);
        app.view3d.reset();
        enter_mpr_view(app, view.volume, view.title);
        app.user_chose_layout = true;
        return;
    }
    // Cleared on every other path; open_view3d sets it again after this call, and only when a
    // build was actually started.
    app.open_3d_when_built = false;
    const SeriesRecord* series = active_series(app);
    // No series means a silent return with no status text.
    if (!series) return;
    if (!mpr::series_qualifies(*series)) {
        // The status is raised as an error (second field true) and nothing else changes: a running
        // build or open view stays.
        app.status = StatusMessage{text_of(Text::NeedsCtOrMr), true};
        return;
    }

    mpr::BuildRequest request;
    uint64_t total = 0;
    // A series of several volumes over the same positions gives the volume on screen.
    const ViewportState& cell = app::active_cell(app);
    // The cell may show a frame range of a larger series. The shown image is the range start plus
    // the cell's index, saturated rather than wrapped, for example start 40 and index 5 give image
    // 45.
    const uint64_t start = cell.frame_range ? cell.frame_range->first : 0;
    const uint64_t shown = cell.image_index > UINT64_MAX - start ? UINT64_MAX : start + cell.image_index;
    const model::VolumeImages volume = model::volume_image_instances(*series, shown);
    // Every instance of the chosen volume contributes all of its frames. Their sum becomes the
    // progress denominator shown by build_progress.
    for (const size_t i : volume.instances) {
        const InstanceRecord& instance = series->instances[i];
        request.frames.push_back({instance.file, instance.frames});
        total += instance.frames;
    }
    request.modality = series->modality;
    // The repaint notifier is only taken from a live context; without one the job gets no
    // notifier.
    if (ctx) request.repaint = ctx.repaint_notifier();
    // The sender goes into the job through the request. The receiver stays in the VolumeBuild,
    // where the single result message arrives.
    auto [sender, receiver] = chan::channel<VolumeBuildResult>();
    request.result = std::move(sender);
    VolumeBuild build;
    build.result = std::move(receiver);
    // The build record shares the request's progress counter and cancel flag. The job writes them,
    // and drawing reads loaded and releasing the record sets cancel.
    build.loaded = request.progress;
    build.cancel = request.cancel;
    build.total = total;
    build.title =
        model::volume_title(fmt::format(text_of(Text::BuildTitle), series->modality, app::series_label(*series)), volume);

    // A separate handle of the cancel flag goes to worker::start, because the request itself is
    // moved into the thread's lambda.
    worker::CancelFlag cancel = request.cancel;
    worker::Started started = worker::start("mpr-build", std::move(cancel), [request = std::move(request)]() mutable {
        mpr::build_volume_job(std::move(request));
    });
    if (!app::keep_worker(app, std::move(started))) {
        // No thread: the views stay as they are, and no progress is shown for a build
        // that cannot deliver; a build this one would have replaced goes all the same.
        app.volume_build.reset();
        return;
    }

    // The old MPR view goes (textures freed) only once the thread runs, so the progress display
    // replaces it.
    drop_mpr_state(app);
    app.volume_build = std::move(build);  // replacing a running build cancels it
    // A started build clears any earlier error text, such as a previous refusal.
    clear_status_text(app.status);
    // A volume view is the user's layout: the automatic one at the end of a scan would
    // close it.
    app.user_chose_layout = true;
}

void close_volume_views(ViewerApp& app) {
    // The order frees the MPR textures, then the 3D view, then releases the build, which sets its
    // cancel flag.
    drop_mpr_state(app);
    app.view3d.reset();
    app.volume_build.reset();
}

void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title) {
    // Any 3D view and old MPR view go first, so at most one volume view exists after this.
    app.view3d.reset();
    drop_mpr_state(app);
    app.mpr = make_mpr_state(std::move(volume), std::move(title));
}

void drop_mpr_state(ViewerApp& app) {
    // Textures can only be freed with a context; without one the state is dropped anyway.
    if (app.mpr && app.ctx) app.mpr->free_textures(app.ctx);
    app.mpr.reset();
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

namespace {

ImU32 colour_of(const std::array<uint8_t, 3>& rgb, uint8_t alpha) { return IM_COL32(rgb[0], rgb[1], rgb[2], alpha); }

void fill(ImDrawList* painter, const viewing::ScreenRect& r, ImU32 colour) {
    painter->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), colour);
}

// Rebuilds the plane's texture when the slice, window or invert flag differ from the
// ones it was made from.
void update_plane_texture(const platform::GuiContext& ctx, MprState& state, size_t p, uint64_t slice,
                          const std::optional<Window>& window) {
    MprPlaneView& view = state.views[p];
    // Without a window the key stores Window{}, the zero centre and width that PlaneTextureKey
    // documents, so "no window" compares equal frame to frame.
    const PlaneTextureKey key{slice, window.value_or(Window{}), state.invert};
    // An existing texture made from the same slice, window and invert is reused untouched.
    if (view.texture && view.texture_key == key) return;
    // The plane is only re-extracted when the slice changes. A window or invert change re-colours
    // the cached values.
    if (!view.plane_cache || view.plane_cache->first != slice)
        view.plane_cache.emplace(slice, mpr::extract_plane(*state.volume, state.planes[p], slice));
    const PlaneImage& plane = view.plane_cache->second;
    // An empty plane leaves the old texture and key as they were, so the next frame tries again.
    if (plane.width == 0 || plane.height == 0) return;
    const MprVolume& v = *state.volume;
    std::vector<uint8_t> rgba(plane.values.size() * 4);
    // Pixels fall back to kFallbackWindow while the key still records no window. The user's invert
    // is combined with the volume's MONOCHROME1 flag to decide the final inversion.
    pixel::apply_voi_window_rgba(plane.values, window.value_or(viewing::kFallbackWindow), v.voi_function,
                                 viewing::picture_inverted(v.monochrome1, state.invert), std::nullopt, rgba);
    const int w = int(plane.width), h = int(plane.height);
    // A texture of the same size is updated in place. A size change frees it and uploads a new one
    // under the name mpr{p}.
    if (view.texture && view.texture.width == w && view.texture.height == h) {
        ctx.update_texture(view.texture, w, h, rgba.data(), platform::TextureFilter::Linear);
    } else {
        ctx.free_texture(view.texture);
        view.texture = ctx.upload_texture(fmt::format("mpr{}", p), w, h, rgba.data(), platform::TextureFilter::Linear);
    }
    // The key is recorded only after a successful upload or update, so a skipped frame is retried.
    view.texture_key = key;
}

// The plane whose slice axis is the given volume axis.
size_t plane_across(const MprState& state, uint64_t axis) {
    // Returns the first plane whose slice axis matches, and 0 when none does.
    for (size_t q = 0; q < 3; ++q)
        if (state.planes[q].slice_axis == axis) return q;
    return 0;
}

constexpr float kPlaneTextSize = 12;

PlaneTextLayout plane_layout(const platform::GuiContext& ctx, const PlaneTexts& texts, const viewing::ScreenRect& pane) {
    // Text is measured in the body font at kPlaneTextSize, the same size the pane draws it with,
    // so the layout matches the drawing.
    ImFont* font = ctx.font(platform::FontRole::Body);
    return plane_text_layout(
        pane, texts, [&](std::string_view s) { return app::text_width(font, kPlaneTextSize, s); }, kPlaneTextSize);
}

void plane_pane(platform::GuiContext& ctx, MprState& state, size_t p, const viewing::ScreenRect& r) {
    // Each plane pane pushes its index, so the three identical button ids stay distinct.
    ImGui::PushID(int(p));
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    // ImGui asserts on a zero-size item, so each side is at least 1 point.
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
    // The slice and window are read before this frame's input, so picture, texts and letters
    // agree. Input changes show from the next frame.
    const uint64_t slice = shown_slice(state, p);
    const std::optional<Window> window = state.window;
    update_plane_texture(ctx, state, p, slice, window);
    const viewing::ScreenRect image = plane_image_rect(state, p, r);
    MprPlaneView& view = state.views[p];
    if (view.texture)
        painter->AddImage(view.texture.imgui_id(), ImVec2(image.left, image.top), ImVec2(image.right, image.bottom));

    const auto [line_x, line_y] = crosshair_lines(state, p, image);
    // The vertical line marks the position along the plane's horizontal axis, so it takes the
    // colour of the plane that cuts across that axis. The horizontal line likewise takes the
    // colour of the plane across the vertical axis.
    painter->AddLine(ImVec2(line_x, r.top), ImVec2(line_x, r.bottom),
                     colour_of(kPlaneColours[plane_across(state, plane.h_axis)], 204), 1.0f);
    painter->AddLine(ImVec2(r.left, line_y), ImVec2(r.right, line_y),
                     colour_of(kPlaneColours[plane_across(state, plane.v_axis)], 204), 1.0f);
    // The border is inset by half its 1.5 width, so the clip rect does not cut it.
    painter->AddRect(ImVec2(r.left + 0.75f, r.top + 0.75f), ImVec2(r.right - 0.75f, r.bottom - 0.75f),
                     colour_of(kPlaneColours[p], 179), 0.0f, 0, 1.5f);

    // Input also runs while the button is active, so a drag that leaves the pane keeps stepping,
    // panning or windowing.
    if (hovered || active) {
        const ImGuiIO& io = ImGui::GetIO();
        const std::vector<platform::InputEvent>& events = ctx.input_events();
        wheel_step(state, p, wheel_slices(events));
        if (const float f = zoom_factor(events); std::fabs(f - 1.0f) > 0.0001f) {
            // Zoom anchors at the pointer only when the pane is hovered and the position is valid;
            // otherwise it anchors at the pane centre.
            const bool known = hovered && ImGui::IsMousePosValid();
            zoom_about(view, f, known ? std::array{io.MousePos.x, io.MousePos.y} : std::array{r.centre_x(), r.centre_y()},
                       r);
        }
        // A middle drag moves the pan by the pointer delta in points, one to one.
        if (dragged && ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
            view.pan[0] += io.MouseDelta.x;
            view.pan[1] += io.MouseDelta.y;
        }
        // A right drag changes the one window shared by all three planes.
        if (dragged && ImGui::IsMouseDown(ImGuiMouseButton_Right))
            state.window = viewing::plane_dragged_window(state.window, io.MouseDelta.x, io.MouseDelta.y);
        // A double click resets zoom and pan of this plane only; crosshair and window stay.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            view.zoom = 1.0f;
            view.pan = {0.0f, 0.0f};
        }
        // Both a press and a held button move the crosshair, so it tracks the pointer while
        // dragging. A point outside the image makes click_crosshair return false.
        if ((hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) || (active && ImGui::IsMouseDown(ImGuiMouseButton_Left)))
            click_crosshair(state, p, image, io.MousePos.x, io.MousePos.y);
    }

    // The texts come from the slice and window at the start of the pane, and the letters
    // from the same state as the drawn picture: the crosshair and window do not move them.
    const PlaneTextLayout texts = plane_layout(ctx, plane_texts(state, p, slice, window), r);
    ImFont* font = ctx.font(platform::FontRole::Body);
    const ImU32 grey = IM_COL32(215, 215, 215, 255), yellow = IM_COL32(255, 224, 70, 255);
    const auto draw = [&](const PlacedText& t, ImU32 colour) {
        app::draw_shadowed_text(painter, font, kPlaneTextSize, {t.box.left, t.box.top}, app::Anchor::LeftTop, t.text,
                                colour);
    };
    draw(texts.label, colour_of(kPlaneColours[p], 255));
    draw(texts.counter, grey);
    if (texts.window) draw(*texts.window, grey);
    for (const PlacedText& letter : texts.letters) draw(letter, yellow);
    // This pops the clip pushed at the top of the pane, after every text is drawn.
    painter->PopClipRect();
}

void build_progress(ImDrawList* painter, platform::GuiContext& ctx, const VolumeBuild& build,
                    const viewing::ScreenRect& area) {
    // A build without a counter shows zero loaded.
    const uint64_t loaded = build.loaded ? build.loaded->load() : 0;
    const float cx = area.centre_x(), cy = area.centre_y();
    ImFont* font = ctx.font(platform::FontRole::Body);
    const std::string text = progress_text(loaded, build.total, build.title);
    const ImVec2 extent = font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    // The text block is centred 20 points above the area centre, and the bar 20 to 28 points below
    // it.
    painter->AddText(font, 14.0f, ImVec2(cx - extent.x / 2, cy - 20 - extent.y / 2), IM_COL32(220, 220, 220, 255),
                     text.data(), text.data() + text.size());
    painter->AddRectFilled(ImVec2(cx - 130, cy + 20), ImVec2(cx + 130, cy + 28), IM_COL32(50, 50, 50, 255), 4.0f);
    // The track is 260 points wide. For example, 30 of 120 frames gives a fraction of 0.25 and 65
    // points filled.
    const float filled = 260.0f * progress_fraction(loaded, build.total);
    if (filled > 0)
        painter->AddRectFilled(ImVec2(cx - 130, cy + 20), ImVec2(cx - 130 + filled, cy + 28), IM_COL32(70, 150, 230, 255),
                               4.0f);
    // This polls the counter at least every 100 ms while the build runs.
    ctx.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace

PlaneTexts plane_texts(const MprState& state, size_t p, uint64_t slice,
                       const std::optional<Window>& window) {
    PlaneTexts texts;
    const MprPlane& plane = state.planes[p];
    texts.label = plane.label;
    // Slices count from one on screen. Slice index 0 of an axis with 120 voxels reads "1 / 120".
    texts.counter = fmt::format(text_of(Text::SliceCounter), slice + 1, state.volume->dim(plane.slice_axis));
    // The window text takes the width first, then the centre.
    if (window) texts.window = fmt::format(app::text_of(app::Text::WindowLevel), window->width, window->centre);
    const std::array<char, 4> letters = edge_letters(state, p);
    // Each edge letter becomes a one-character string for the layout.
    for (size_t i = 0; i < 4; ++i) texts.letters[i] = std::string(1, letters[i]);
    return texts;
}

MprViewLayout mpr_view_layout(const platform::GuiContext& ctx, const MprState& state, const viewing::ScreenRect& area) {
    MprViewLayout layout;
    layout.panes = split_panes(area);
    for (size_t p = 0; p < 3; ++p)
        layout.planes[p] = plane_layout(ctx, plane_texts(state, p, shown_slice(state, p), state.window), layout.panes[p]);
    layout.pane = pane_layout_of(ctx, state, layout.panes[3]);
    return layout;
}

void draw_mpr_view(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& area) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    fill(painter, area, IM_COL32_BLACK);
    // A running build takes the whole area, even when an MPR view also exists.
    if (app.volume_build) {
        // Escape cancels the build: releasing it sets its cancel flag, and the grid
        // shows again from the next frame.
        if (escape_pressed(ctx.input_events())) {
            close_volume_views(app);
            return;
        }
        build_progress(painter, ctx, *app.volume_build, area);
        return;
    }
    if (!app.mpr) return;
    // The state is taken out of app while it draws, so the 3D pane can open another view into
    // app.mpr or app.view3d. Returning early drops it.
    MprState state = std::move(*app.mpr);
    app.mpr.reset();
    if (!state.volume) return;  // nothing to show: leave the view

    const std::array<viewing::ScreenRect, 4> panes = split_panes(area);
    for (size_t p = 0; p < 3; ++p) plane_pane(ctx, state, p, panes[p]);
    // Escape is checked every frame, even after the pane has asked to close.
    bool close = draw_mpr_pane(app, ctx, state, panes[3]);
    close = escape_pressed(ctx.input_events()) || close;
    if (close) {
        // Dropping the state here is what closes the view, so its textures are freed first.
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
