// The 3D view: opening it, the mouse on the volume, renderings and compositing, the
// orientation gizmo, the hint and the toolbar.
//
// Index
//   [SECTION] Opening
//   [SECTION] Interaction
//   [SECTION] Rendering requests and compositing
//   [SECTION] Gizmo
//   [SECTION] Hint
//   [SECTION] Toolbar rows
//   [SECTION] Drawing
#include "app/volume/view3d.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/draw_text.hpp"
#include "app/volume/mpr_view.hpp"  // leaving for MPR
#include "app/volume/view3d_texts.hpp"
#include "app/volume/volume_render.hpp"
#include "common/text.hpp"

namespace view3d {

//-----------------------------------------------------------------------------
// [SECTION] Opening
//-----------------------------------------------------------------------------

View3dState make_state(MprVolumePtr volume, std::string title) {
    View3dState view;
    // voxel_range gives the smallest and largest stored voxel values.
    const auto [smallest, largest] = mpr::voxel_range(*volume);
    // The offset is added after converting to int32, so stored values read as real values. For
    // example, stored 0 with offset -1024 gives lo -1024.
    const float lo = float(int32_t(smallest) + volume->value_offset);
    const float hi = float(int32_t(largest) + volume->value_offset);
    view.lo = lo;
    view.hi = hi;
    view.hu = render3d::is_hu(*volume);
    // The first preset of the list for this kind of volume becomes the default.
    view.preset = render3d::preset_list(view.hu).front();
    // The transfer table spans lo to hi. It is held const through a shared pointer, the same one
    // passed to every render job.
    view.lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(view.preset, lo, hi));
    // The volume is moved in last because the lines above dereference it.
    view.volume = std::move(volume);
    view.title = std::move(title);
    return view;
}

void enter_view3d(ViewerApp& app, MprVolumePtr volume, std::string title) {
    // The MPR view goes first, freeing its textures, so at most one volume view exists afterwards.
    mpr_ui::drop_mpr_state(app);
    app.view3d.reset();
    app.view3d.emplace(make_state(std::move(volume), std::move(title)));
}

void open_view3d(ViewerApp& app, const platform::GuiContext& ctx) {
    if (app.mpr) {
        // Volume and title are copied out before enter_view3d drops the MPR state they live in.
        MprVolumePtr volume = app.mpr->volume;
        std::string title = app.mpr->title;
        enter_view3d(app, std::move(volume), std::move(title));
        return;
    }
    mpr_ui::open_mpr(app, ctx);
    // open_mpr clears this flag, so it is set again only when a build really started.
    if (app.volume_build) app.open_3d_when_built = true;
}

//-----------------------------------------------------------------------------
// [SECTION] Interaction
//-----------------------------------------------------------------------------

RenderSize render_size(float view_width, float view_height, float pixels_per_point, bool interacting) {
    // The longer side of the rendering is capped at 260 pixels while dragging and 760 otherwise,
    // trading detail for speed.
    const float limit = interacting ? 260.0f : 760.0f;
    const float wpx = view_width * pixels_per_point, hpx = view_height * pixels_per_point;
    // The scale never exceeds 1, so small views are not upscaled, and the 1 inside max avoids
    // dividing by zero. A 1000×500 view at 2 pixels per point is 2000×1000 pixels, giving scale
    // 0.38 and 760×380.
    const float scale = std::min(limit / std::max({wpx, hpx, 1.0f}), 1.0f);
    // Clamp before the conversion: a NaN or negative size must not reach the integer.
    auto side = [](float v) { return v >= 16.0f ? uint64_t(std::min(std::floor(v), 1.0e6f)) : uint64_t{16}; };
    return {side(wpx * scale), side(hpx * scale)};
}

void drag(View3dState& view, float dx, float dy, const DragButtons& buttons, float view_width, float view_height) {
    // The right or middle button, or shift with the left, pans; the plain left button rotates.
    if (buttons.secondary || buttons.middle || (buttons.primary && buttons.shift)) {
        // Pan is in units of half the shorter view side, so a 100-point drag in a 200-point-high
        // view moves pan by 1. Screen y grows downward, hence the minus.
        const float s = std::max(0.5f * std::min(view_width, view_height), 1.0f);
        view.pan_x += dx / s;
        view.pan_y -= dy / s;
    } else if (buttons.primary) {
        view.yaw -= dx * 0.01f;
        // Each point of drag turns by 0.01. Pitch stops at ±1.55, just short of a quarter turn, so
        // the view never flips over the pole.
        view.pitch = std::clamp(view.pitch + dy * 0.01f, -1.55f, 1.55f);
    }
}

void zoom(View3dState& view, float scroll_points, float zoom_factor) {
    // Each scroll point changes zoom by 0.2 %, so 100 points give ×1.2. Both paths clamp zoom to
    // 0.2 … 10.
    if (scroll_points != 0) view.zoom = std::clamp(view.zoom * (1 + 0.002f * scroll_points), 0.2f, 10.0f);
    // A pinch factor within 0.0001 of 1 counts as no pinch.
    if (std::fabs(zoom_factor - 1) > 0.0001f) view.zoom = std::clamp(view.zoom * zoom_factor, 0.2f, 10.0f);
}

void fit(View3dState& view) {
    view.zoom = 1;
    view.pan_x = view.pan_y = 0;
}

void reset_view(View3dState& view) {
    // The preset is kept; everything else the toolbar can change returns to its default.
    fit(view);
    view.yaw = view.pitch = 0;
    view.opacity = 1;
    view.shift = 0;
    view.brightness = 0;
    view.contrast = 1;
    view.background = render3d::kDefaultBackground;
    view.tint = render3d::kNoTint;
}

void choose_preset(View3dState& view, VolumePreset preset) {
    // The table is rebuilt only on a real change. A new table object replaces the pointer rather
    // than altering the old one.
    if (preset == view.preset) return;
    view.preset = preset;
    view.lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(preset, view.lo, view.hi));
}

//-----------------------------------------------------------------------------
// [SECTION] Rendering requests and compositing
//-----------------------------------------------------------------------------

render3d::RenderKey request_key(const View3dState& view, RenderSize size) {
    // The key holds only what changes the rendered pixels. Brightness, contrast, background and
    // tint are not in it, because they are applied when compositing, with no new rendering.
    return {size.width,  size.height, view.yaw,     view.pitch, view.zoom,
            view.pan_x,  view.pan_y,  view.opacity, view.shift, view.preset};
}

bool take_result(View3dState& view) {
    // True whenever a result arrived, even a failed one, so the caller repaints either way.
    std::optional<render3d::RenderResult> result = view.render.take();
    if (!result) return false;
    // A failed rendering sends no bytes: the picture on screen stays, and the same key is
    // not asked for again.
    if (!result->rgba.empty() && result->rgba.size() == result->width * result->height * 4) {
        view.raw_width = result->width;
        view.raw_height = result->height;
        view.raw_image = std::move(result->rgba);
        // Resetting the cache forces a recomposite of the new raw image on this frame.
        view.composite_cache.reset();
    }
    return true;
}

void request_render(ViewerApp& app, View3dState& view, const render3d::RenderKey& key,
                    const platform::GuiContext& ctx) {
    // When the request is refused, the time and size flag stay as they were.
    if (!volume_render::request(app, view.render,
                                render3d::make_render_job(key, view.volume, view.lut, view.lo, view.hi, false), ctx))
        return;
    view.requested_at = std::chrono::steady_clock::now();
    // This records whether the request had the full, non-dragging size. The timing line is only
    // printed for such results.
    view.requested_full_size = !view.interacting;
}

bool needs_recomposite(const View3dState& view) {
    // Nothing is composited before the first rendering arrives.
    if (!view.raw_image) return false;
    const View3dState::Look look{view.brightness, view.contrast, view.background, view.tint};
    return !view.composite_cache || !(*view.composite_cache == look);
}

namespace {

void recomposite(View3dState& view, const platform::GuiContext& ctx) {
    // The raw rendering is blended over the background with tint, brightness and contrast on the
    // CPU, then uploaded.
    const std::vector<uint8_t> rgba = render3d::composite_over_background(*view.raw_image, view.background, view.tint,
                                                                          view.brightness, view.contrast);
    const int w = int(view.raw_width), h = int(view.raw_height);
    if (!view.texture.texture) {
        // The first upload stores the context along with the texture in the view's texture holder.
        view.texture.ctx = ctx;
        view.texture.texture = ctx.upload_texture("view3d", w, h, rgba.data(), platform::TextureFilter::Linear);
    } else {
        ctx.update_texture(view.texture.texture, w, h, rgba.data(), platform::TextureFilter::Linear);
    }
    // The look is stored so that needs_recomposite stays false until a control changes.
    view.composite_cache = View3dState::Look{view.brightness, view.contrast, view.background, view.tint};
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Gizmo
//-----------------------------------------------------------------------------

std::array<GizmoArm, 6> gizmo_arms(float yaw, float pitch, float cx, float cy) {
    // Each arm is a signed patient axis projected onto the camera's right and up vectors, at 30
    // points per unit.
    const render3d::CameraAxes axes = render3d::camera_axes(yaw, pitch);
    struct Axis {
        const char* label;
        int index;
        float sign;
    };
    constexpr Axis kAxes[] = {{"L", 0, 1}, {"R", 0, -1}, {"P", 1, 1}, {"A", 1, -1}, {"S", 2, 1}, {"I", 2, -1}};
    std::array<GizmoArm, 6> arms{};
    for (size_t i = 0; i < 6; ++i) {
        const Axis& a = kAxes[i];
        const float r = a.sign * axes.right[size_t(a.index)];
        const float u = a.sign * axes.up[size_t(a.index)];
        const float f = a.sign * axes.forward[size_t(a.index)];
        // Screen y grows downward, hence cy minus. An arm whose forward component exceeds 0.2 is
        // marked away and drawn faint. For example, with right[0] = 1, L lands 30 points right of
        // the centre.
        arms[i] = {a.label, cx + 30 * r, cy - 30 * u, f > 0.2f};
    }
    return arms;
}

//-----------------------------------------------------------------------------
// [SECTION] Hint
//-----------------------------------------------------------------------------

std::vector<std::string> hint_lines(std::string_view title, float max_width,
                                    const std::function<float(std::string_view)>& measure) {
    // The hint is the title followed by the four actions.
    constexpr std::string_view kActions[] = {text_of(Text::DragRotates), text_of(Text::DragPans),
                                             text_of(Text::WheelZooms), text_of(Text::DoubleClickFits)};
    std::vector<std::string> lines;
    std::string line;
    // A part joins the current line, with its separator, when the joined line fits. Otherwise the
    // line is flushed and the part is wrapped at blanks: every piece but the last becomes a line
    // of its own, and the last starts the new line.
    auto add = [&](std::string_view separator, std::string_view part) {
        if (!line.empty() && measure(line) + measure(separator) + measure(part) <= max_width) {
            line.append(separator).append(part);
            return;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        const std::vector<std::string_view> pieces = app::wrap_at_blanks(part, max_width, measure);
        for (size_t i = 0; i + 1 < pieces.size(); ++i) lines.emplace_back(pieces[i]);
        if (!pieces.empty()) line = pieces.back();
    };
    // The title opens the first line with no separator. The first action follows it after three
    // blanks, and the others after a middle dot.
    add("", title);
    for (size_t i = 0; i < std::size(kActions); ++i) add(i == 0 ? "   " : " · ", kActions[i]);
    // Whatever is still open becomes the last line.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

//-----------------------------------------------------------------------------
// [SECTION] Toolbar rows
//-----------------------------------------------------------------------------

std::vector<size_t> toolbar_rows(std::span<const ToolbarItem> items, float spacing, float available) {
    // The result holds one row index per item, in item order; rows start at 0.
    std::vector<size_t> rows(items.size(), 0);
    size_t row = 0;
    float used = 0;  // width taken on the current row; 0 while it is empty
    auto place = [&](size_t i, float width) {
        // A row is only broken when it already holds something, so an item wider than the space
        // still gets a row of its own.
        if (used > 0 && used + spacing + width > available) {
            ++row;
            used = 0;
        }
        rows[i] = row;
        used += (used > 0 ? spacing : 0) + width;
    };
    for (size_t i = 0; i < items.size();) {
        // A group is a control plus each following one that the previous member keeps with it.
        // With Fit and Reset marked keep-with-next, Fit, Reset and Exit form one group.
        size_t end = i + 1;  // the group: i and the controls kept with it
        float group = items[i].width;
        while (end < items.size() && items[end - 1].keep_with_next) group += spacing + items[end++].width;
        // A group of two or more moves as one block only when it fits within a whole row. A larger
        // group falls back to placing its members one by one.
        if (end - i > 1 && group <= available) {
            place(i, group);
            // Group members share the row that place chose for the whole group.
            for (size_t j = i + 1; j < end; ++j) rows[j] = row;
        } else {
            for (size_t j = i; j < end; ++j) place(j, items[j].width);
        }
        i = end;
    }
    return rows;
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

namespace {

struct ToolbarRequests {
    // Starts as the current preset (see draw_view3d), so choose_preset does nothing unless the
    // menu picks another.
    VolumePreset chosen;
    bool fit = false, reset = false, exit = false;
};

bool colour_button(const char* id, render3d::Rgb& colour) {
    // The 0…255 channels are scaled to 0…1 for ImGui's editor, then rounded and clamped back to
    // bytes only when the editor reports a change.
    float rgb[3] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
    if (!ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) return false;
    auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    colour = {byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
    return true;
}

void preset_menu_items(VolumePreset& chosen, bool hu) {
    for (VolumePreset p : render3d::preset_list(hu)) {
        const std::string label(render3d::preset_label(p));
        // The current choice shows as selected; a click replaces it.
        if (ImGui::Selectable(label.c_str(), p == chosen)) chosen = p;
    }
}

// The toolbar's controls, each a unit that never splits over two rows (a slider or a
// colour button with its label).
enum class Control : uint8_t { Preset, Opacity, Threshold, Brightness, Contrast, Background, Tint, Fit, Reset, Exit };

constexpr float kPresetWidth = 140;
constexpr float kSliderWidth = 64;
constexpr float kToolbarSpacing = 6;  // between controls, and between a label and its control
constexpr float kToolbarRowHeight = 30;  // the frame of one row
constexpr float kToolbarPadding = 6;     // inside the frame, left and right

// The preset combo shows its face, not a label.
const char* control_label(Control c) {
    switch (c) {
        case Control::Preset: return "";
        case Control::Opacity: return text_of(Text::Opacity);
        case Control::Threshold: return text_of(Text::Threshold);
        case Control::Brightness: return text_of(Text::Brightness);
        case Control::Contrast: return text_of(Text::Contrast);
        case Control::Background: return text_of(Text::Background);
        case Control::Tint: return text_of(Text::Tint);
        case Control::Fit: return text_of(Text::FitToVolume);
        case Control::Reset: return text_of(Text::ResetView);
        case Control::Exit: return text_of(Text::Exit);
    }
    return "";
}

std::vector<Control> toolbar_controls(bool hu) {
    std::vector<Control> controls{Control::Preset, Control::Opacity};
    // The threshold control only appears for HU volumes.
    if (hu) controls.push_back(Control::Threshold);
    for (Control c : {Control::Brightness, Control::Contrast, Control::Background, Control::Tint, Control::Fit,
                      Control::Reset, Control::Exit})
        controls.push_back(c);
    return controls;
}

// Width and wrapping of a control as drawn with the current font and style.
ToolbarItem toolbar_item(Control c) {
    // These widths follow how draw_control lays each control out: label, spacing and a fixed
    // slider; label and a square frame-height colour button; or a button's text plus both frame
    // paddings.
    const float label = ImGui::CalcTextSize(control_label(c)).x;
    switch (c) {
        case Control::Preset: return {kPresetWidth, false};
        case Control::Opacity:
        case Control::Threshold:
        case Control::Brightness:
        case Control::Contrast: return {label + kToolbarSpacing + kSliderWidth, false};
        case Control::Background:
        case Control::Tint: return {label + kToolbarSpacing + ImGui::GetFrameHeight(), false};
        case Control::Fit:
        // Fit and Reset keep with the next control, so Fit, Reset and Exit stay on one row
        // whenever they fit.
        case Control::Reset: return {label + 2 * ImGui::GetStyle().FramePadding.x, true};
        case Control::Exit: return {label + 2 * ImGui::GetStyle().FramePadding.x, false};
    }
    return {};
}

void labelled_slider(Control c, const char* id, float& value, float lo, float hi) {
    ImGui::TextUnformatted(control_label(c));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSliderWidth);
    // AlwaysClamp also bounds values typed in with ctrl-click.
    ImGui::SliderFloat(id, &value, lo, hi, "%.2f", ImGuiSliderFlags_AlwaysClamp);
}

void draw_control(Control c, View3dState& view, ToolbarRequests& requests, bool projection) {
    switch (c) {
        case Control::Preset: {
            const std::string face(render3d::preset_label(view.preset));
            ImGui::SetNextItemWidth(kPresetWidth);
            if (ImGui::BeginCombo("##preset3d", face.c_str())) {
                preset_menu_items(requests.chosen, view.hu);
                ImGui::EndCombo();
            }
            app::item_tooltip(text_of(Text::PresetHover));
            break;
        }
        case Control::Opacity:
            // Opacity is greyed out in projection modes. The tooltip is attached after
            // EndDisabled, so it still shows.
            ImGui::BeginDisabled(projection);
            labelled_slider(c, "##opacity", view.opacity, 0.2f, 4.0f);
            ImGui::EndDisabled();
            app::item_tooltip(text_of(Text::OpacityHover));
            break;
        case Control::Threshold:
            labelled_slider(c, "##threshold", view.shift, -400.0f, 400.0f);
            app::item_tooltip(text_of(Text::ThresholdHover));
            break;
        case Control::Brightness: labelled_slider(c, "##brightness", view.brightness, -0.5f, 0.5f); break;
        case Control::Contrast: labelled_slider(c, "##contrast", view.contrast, 0.4f, 2.5f); break;
        case Control::Background:
            ImGui::TextUnformatted(control_label(c));
            ImGui::SameLine();
            colour_button("##background", view.background);
            break;
        case Control::Tint:
            ImGui::TextUnformatted(control_label(c));
            ImGui::SameLine();
            colour_button("##tint", view.tint);
            app::item_tooltip(text_of(Text::TintHover));
            break;
        // Buttons report only this frame's click; draw_view3d acts on them after the toolbar is
        // done.
        case Control::Fit: requests.fit = ImGui::Button(control_label(c)); break;
        case Control::Reset: requests.reset = ImGui::Button(control_label(c)); break;
        case Control::Exit: requests.exit = ImGui::Button(control_label(c)); break;
    }
}

// The toolbar over the top of the view: one row when the view is wide enough, else as
// many as it takes, so that every control stays reachable in a narrow view.
void view3d_toolbar(View3dState& view, ToolbarRequests& requests, const viewing::ScreenRect& r, bool projection) {
    // The toolbar sits 6 points in from the top-left corner and 6 from the right.
    ImGui::SetCursorScreenPos(ImVec2(r.left + 6, r.top + 6));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 150));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kToolbarPadding, 3));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kToolbarSpacing, ImGui::GetStyle().ItemSpacing.y));

    const std::vector<Control> controls = toolbar_controls(view.hu);
    std::vector<ToolbarItem> items;
    for (Control c : controls) items.push_back(toolbar_item(c));
    const float width = std::max(r.width() - 12, 1.0f);
    // Rows wrap within the child width minus its padding on both sides.
    const std::vector<size_t> rows = toolbar_rows(items, kToolbarSpacing, width - 2 * kToolbarPadding);
    const size_t row_count = rows.empty() ? 1 : rows.back() + 1;
    const float row = ImGui::GetFrameHeight(), pitch = row + ImGui::GetStyle().ItemSpacing.y;
    // The first row takes the 30-point frame, and each further row one frame height plus item
    // spacing. With a frame height of 20 and spacing of 4, three rows are 30 + 2 × 24 = 78 points
    // high.
    const ImVec2 size(width, kToolbarRowHeight + float(row_count - 1) * pitch);

    if (ImGui::BeginChild("##view3d_toolbar", size, false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
        // The first row is centred vertically in the 30-point frame.
        const float first = std::max((kToolbarRowHeight - row) / 2, 0.0f);
        for (size_t i = 0; i < controls.size(); ++i) {
            if (i > 0 && rows[i] == rows[i - 1]) {
                ImGui::SameLine();
            } else {
                // The first control of a row is placed explicitly at the row's offset and the left
                // padding.
                ImGui::SetCursorPos(ImVec2(kToolbarPadding, first + float(rows[i]) * pitch));
                ImGui::AlignTextToFramePadding();  // labels level with the sliders' text
            }
            draw_control(controls[i], view, requests, projection);
        }
    }
    // EndChild is called whatever BeginChild returned, as ImGui requires, and the three style
    // variables and one colour are popped after it.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

// The hint at the bottom left, its last line 6 above the bottom, kept clear of the gizmo
// (which reaches about 95 in from the right) in a narrow view.
void draw_hint(ImDrawList* painter, ImFont* font, std::string_view title, const viewing::ScreenRect& r) {
    constexpr float kSize = 11;
    auto measure = [&](std::string_view s) { return font->CalcTextSizeA(kSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x; };
    // 100 points are kept free on the right for the gizmo, with the wrap width never below 80.
    const std::vector<std::string> lines = hint_lines(title, std::max(r.width() - 8 - 100, 80.0f), measure);
    float bottom = r.bottom - 6;
    // Lines are drawn from the last upward, so the text grows from the bottom, 11 points per line.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        app::draw_plain_text(painter, font, kSize, r.left + 8, bottom, app::Anchor::LeftBottom, IM_COL32(150, 150, 150, 255),
                             *line);
        bottom -= kSize;
    }
}

void draw_gizmo(ImDrawList* painter, ImFont* font, const View3dState& view, const viewing::ScreenRect& r) {
    // The gizmo centre is 52 points from the right and bottom edges; with 30-point arms, the
    // labels stay inside the view.
    const float cx = r.right - 52, cy = r.bottom - 52;
    for (const GizmoArm& arm : gizmo_arms(view.yaw, view.pitch, cx, cy)) {
        painter->AddLine(ImVec2(cx, cy), ImVec2(arm.x, arm.y), IM_COL32(200, 200, 200, arm.away ? 55 : 127), 1.0f);
        app::draw_plain_text(painter, font, 12, arm.x, arm.y, app::Anchor::Centre,
                        IM_COL32(255, 224, 70, arm.away ? 110 : 255), arm.label);
    }
}

}  // namespace

void draw_view3d(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& r) {
    if (!app.view3d) return;
    // The state is taken out of app for the frame. Returning without putting it back closes the
    // view, and its texture goes with it.
    View3dState view = std::move(*app.view3d);
    app.view3d.reset();

    // Sizes are at least 1 point, both for ImGui's button and for the pan scale in drag.
    const float w = std::max(r.width(), 1.0f), h = std::max(r.height(), 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    ImGui::InvisibleButton("##view3d", ImVec2(w, h),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const ImGuiIO& io = ImGui::GetIO();
    const bool hovered = ImGui::IsItemHovered();
    // A drag moves from the frame after the press: the pointer's jump to the press point is
    // no drag.
    const bool dragged = ImGui::IsItemActive() && !ImGui::IsItemActivated();
    if (dragged)
        drag(view, io.MouseDelta.x, io.MouseDelta.y,
             {ImGui::IsMouseDown(ImGuiMouseButton_Left), ImGui::IsMouseDown(ImGuiMouseButton_Right),
              ImGui::IsMouseDown(ImGuiMouseButton_Middle), io.KeyShift},
             w, h);
    // Only an ongoing drag counts as interacting, which selects the small rendering size.
    view.interacting = dragged;
    if (hovered) {
        // The wheel and double click only act while the pointer is over the view.
        const WheelInput wheel = wheel_input(ctx.input_events());
        zoom(view, wheel.scroll_points, wheel.zoom_factor);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) fit(view);
    }

    if (take_result(view)) {
        ctx.request_repaint();
        // Timing is printed once per view, for the first full-size result, and only when
        // app.timing is on.
        if (app.timing && view.requested_full_size && !view.full_size_timed && view.render.last_key) {
            view.full_size_timed = true;
            std::fprintf(stderr, "[timing] 3D: %llu×%llu, %s, rendered in %s\n",
                         static_cast<unsigned long long>(view.render.last_key->width),
                         static_cast<unsigned long long>(view.render.last_key->height),
                         std::string(render3d::preset_label(view.render.last_key->preset)).c_str(),
                         text::format_duration(std::chrono::steady_clock::now() - view.requested_at).c_str());
        }
    }
    // A missing framebuffer scale is treated as 1 pixel per point.
    const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
    const render3d::RenderKey key = request_key(view, render_size(w, h, ppp, view.interacting));
    // A new rendering is requested only when the render requests want this key, so an unchanged
    // key asks for nothing.
    if (view.render.wants(key)) request_render(app, view, key, ctx);
    // This runs after a new raw image or a changed look, so the texture is refreshed this frame.
    if (needs_recomposite(view)) recomposite(view, ctx);

    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImFont* font = ctx.font(platform::FontRole::Body);
    painter->PushClipRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), true);
    // The background is filled first, so the area shows the user's colour before any rendering
    // arrives.
    painter->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                           IM_COL32(view.background.r, view.background.g, view.background.b, 255));
    if (view.texture.texture)
        painter->AddImage(view.texture.texture.imgui_id(), ImVec2(r.left, r.top), ImVec2(r.right, r.bottom));
    draw_hint(painter, font, view.title, r);
    // "Rendering…" only shows while the very first rendering is pending; later ones keep the old
    // picture.
    if (view.render.pending && !view.raw_image)
        app::draw_plain_text(painter, font, 14, r.centre_x(), r.centre_y(), app::Anchor::Centre,
                        IM_COL32(170, 170, 170, 255), text_of(Text::Rendering));
    draw_gizmo(painter, font, view, r);
    painter->PopClipRect();

    // Presets whose mode is not Composite count as projections, which greys out the opacity
    // slider.
    const bool projection = render3d::preset_mode(view.preset) != render3d::RenderMode::Composite;
    ToolbarRequests requests{view.preset};
    view3d_toolbar(view, requests, r, projection);
    // Toolbar requests are applied after the toolbar is drawn, so their effect on the key shows
    // from the next frame.
    choose_preset(view, requests.chosen);
    if (requests.fit) fit(view);
    // Reset runs after fit, which it includes, and also clears rotation and the look.
    if (requests.reset) reset_view(view);

    // Exit or Escape returns without re-installing the state, which drops the view.
    if (requests.exit || mpr_ui::escape_pressed(ctx.input_events())) return;  // the state goes with its texture
    app.view3d.emplace(std::move(view));
}

}  // namespace view3d
