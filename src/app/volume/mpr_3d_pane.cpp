// The MPR view's 3D pane: its readout and camera, its renderings, its toolbars and its
// drawing.
//
// Index
//   [SECTION] Readout and camera
//   [SECTION] Rendering requests
//   [SECTION] Toolbars
//   [SECTION] Drawing
#include "app/volume/mpr_3d_pane.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/draw_text.hpp"
#include "app/volume/mpr_planes.hpp"
#include "app/volume/mpr_texts.hpp"
#include "app/volume/view3d_texts.hpp"
#include "app/volume/volume_input.hpp"
#include "app/volume/volume_render.hpp"

namespace mpr_ui {

//-----------------------------------------------------------------------------
// [SECTION] Readout and camera
//-----------------------------------------------------------------------------

std::pair<float, std::string> voxel_readout(const MprVolume& volume, const std::array<uint64_t, 3>& slices) {
    std::string unit = volume.rescale_type.value_or(std::string());
    // A zero dimension, or fewer stored voxels than nx·ny·nz, makes the readout 0 with the unit
    // still filled in. The zero test also keeps the nx - 1 below from wrapping around to the
    // largest uint64_t.
    if (volume.nx == 0 || volume.ny == 0 || volume.nz == 0 || volume.voxels.size() < volume.nx * volume.ny * volume.nz)
        return {0.0f, std::move(unit)};
    // The crosshair is kept inside the volume; the clamp only guards the read.
    const uint64_t x = std::min(slices[0], volume.nx - 1), y = std::min(slices[1], volume.ny - 1),
                   z = std::min(slices[2], volume.nz - 1);
    return {volume.value_at(x, y, z), std::move(unit)};
}

std::string info_line(const MprVolume& volume, const std::array<uint64_t, 3>& slices) {
    // The readout fills the last two fields of the InfoLine format. The arguments must stay in the
    // format's order: the three sizes, column and row spacing, slice spacing, the crosshair's x, y
    // and z, then value and unit.
    const auto [value, unit] = voxel_readout(volume, slices);
    return fmt::format(text_of(Text::InfoLine), volume.nx, volume.ny, volume.nz, volume.pixel_spacing.column,
                       volume.pixel_spacing.row, volume.slice_spacing, slices[0], slices[1], slices[2], value, unit);
}

void rotate_pane(MprState& state, float dx, float dy) {
    // The factor is 0.012 per point of mouse movement, so a drag of 100 points to the right lowers
    // yaw by 1.2. Yaw is never wrapped, but pitch is clamped to ±1.5.
    state.yaw -= 0.012f * dx;
    state.pitch = std::clamp(state.pitch + 0.012f * dy, -1.5f, 1.5f);
}

void zoom_pane(MprState& state, float scroll_points, float zoom_factor) {
    // A scroll of 100 points multiplies the zoom by 1.2, and −100 points by 0.8. Below −500 points
    // the factor reaches zero or less, and the clamp then holds the zoom at 0.3.
    if (scroll_points != 0) state.pane_zoom = std::clamp(state.pane_zoom * (1 + 0.002f * scroll_points), 0.3f, 6.0f);
    // Scroll and zoom factor may both arrive in one frame; each is applied and clamped separately.
    // A factor within 0.0001 of 1 counts as no zoom.
    if (std::fabs(zoom_factor - 1) > 0.0001f) state.pane_zoom = std::clamp(state.pane_zoom * zoom_factor, 0.3f, 6.0f);
}

void reset_pane_camera(MprState& state) {
    // Only the pane's camera is reset: the preset, table and texture stay as they are.
    state.pane_pan = {0.0f, 0.0f};
    state.yaw = state.pitch = 0;
    state.pane_zoom = 1;
}

void reset_view(MprState& state) {
    // The planes are reset first: each plane view's zoom and pan, and the crosshair moved to the
    // middle slices. Then the pane's camera follows. Invert, window and preset are left untouched.
    reset_planes(state);
    reset_pane_camera(state);
}

//-----------------------------------------------------------------------------
// [SECTION] Rendering requests
//-----------------------------------------------------------------------------

render3d::RenderKey pane_render_key(const MprState& state) {
    // A drag asks for 192×192, which is 36,864 pixels against 200,704 at 448×448, about 18%. When
    // the drag ends, interacting turns false, the key changes and a full-size rendering is asked
    // for.
    const uint64_t side = state.interacting ? 192 : 448;
    render3d::RenderKey key;
    key.width = key.height = side;
    key.yaw = state.yaw;
    key.pitch = state.pitch;
    key.zoom = state.pane_zoom;
    key.pan_x = state.pane_pan[0];
    key.pan_y = state.pane_pan[1];
    key.preset = state.preset;
    return key;
}

bool take_pane_result(MprState& state, const platform::GuiContext& ctx) {
    std::optional<render3d::RenderResult> result = state.pane_render.take();
    // An empty optional means nothing has arrived, and the caller then asks for no repaint.
    if (!result) return false;
    // A failed rendering sends no bytes: the picture stays and the key is not asked again.
    if (result->width == 0 || result->height == 0 || result->rgba.size() != result->width * result->height * 4)
        return true;
    // The byte count must equal width·height·4 (RGBA); a 448×448 result carries 802,816 bytes.
    const int w = int(result->width), h = int(result->height);
    // The first good result creates the "mpr3d" texture. Later results update that same texture,
    // even when the size changes between 192 and 448.
    if (!state.pane_texture)
        state.pane_texture = ctx.upload_texture("mpr3d", w, h, result->rgba.data(), platform::TextureFilter::Linear);
    else
        ctx.update_texture(state.pane_texture, w, h, result->rgba.data(), platform::TextureFilter::Linear);
    return true;
}

void set_pane_preset(MprState& state, VolumePreset preset) {
    // The check on lut lets a first call build the table even when the preset is unchanged. A call
    // with the same preset and an existing table rebuilds nothing, so a change to lut_lo or lut_hi
    // alone needs a different preset to take effect.
    if (preset == state.preset && state.lut) return;
    state.preset = preset;
    // A new shared table replaces the pointer rather than changing the old table, so any other
    // holder of the old table keeps an unchanged copy.
    state.lut = std::make_shared<const TransferLut>(render3d::build_transfer_lut(preset, state.lut_lo, state.lut_hi));
}

void request_pane_render(ViewerApp& app, MprState& state, const render3d::RenderKey& key,
                         const platform::GuiContext& ctx) {
    // Makes sure a table exists before the job is built from the key, volume, table and its range.
    if (!state.lut) set_pane_preset(state, state.preset);
    volume_render::request(app, state.pane_render,
                           render3d::make_render_job(key, state.volume, state.lut, state.lut_lo, state.lut_hi, true), ctx);
}

//-----------------------------------------------------------------------------
// [SECTION] Toolbars
//-----------------------------------------------------------------------------

void preset_menu_items(VolumePreset& preset, bool is_hu) {
    // The list offered depends on is_hu, and the current preset shows as selected.
    for (VolumePreset p : render3d::preset_list(is_hu)) {
        const std::string label(render3d::preset_label(p));
        // Selecting writes through the reference. The caller compares the result with its earlier
        // value to notice a change, as draw_mpr_pane does.
        if (ImGui::Selectable(label.c_str(), p == preset)) preset = p;
    }
}

std::string preset_face(VolumePreset preset) {
    return fmt::format(text_of(Text::PresetFace), render3d::preset_label(preset));
}

void preset_combo(VolumePreset& preset, bool is_hu, float width) {
    const std::string face = preset_face(preset);
    ImGui::SetNextItemWidth(width);
    // The "##" id gives the combo no visible label. EndCombo is called only when BeginCombo
    // returned true, as ImGui requires.
    if (ImGui::BeginCombo("##preset3d", face.c_str())) {
        preset_menu_items(preset, is_hu);
        ImGui::EndCombo();
    }
}

namespace {

// The same size is used for measuring in pane_layout_of and for drawing, so the measured boxes
// match the drawn text.
constexpr float kPaneTextSize = 11;
// This order (Invert, Reset, Exit) fixes the indices of PaneContents::button_widths and of
// PaneLayout::buttons.
constexpr std::array<Text, 3> kButtons{Text::Invert, Text::Reset, Text::Exit};

// The three buttons, each where the layout puts it.
void mpr_toolbar_buttons(MprState& state, bool& close, const std::array<viewing::ScreenRect, 3>& places) {
    for (size_t i = 0; i < kButtons.size(); ++i) {
        ImGui::SetCursorScreenPos(ImVec2(places[i].left, places[i].top));
        // ImGui::Button returns true only on the frame of the click, so each press takes effect
        // once.
        if (!ImGui::Button(text_of(kButtons[i]))) continue;
        if (kButtons[i] == Text::Invert) state.invert = !state.invert;
        if (kButtons[i] == Text::Reset) reset_view(state);
        if (kButtons[i] == Text::Exit) close = true;
    }
}

// A child area over a rectangle, without background or scrolling.
bool begin_area(const char* id, const viewing::ScreenRect& r) {
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    // Each side is at least 1 because ImGui reads a size of 0 as "fill the remaining space". The
    // caller must call EndChild whatever this returns.
    return ImGui::BeginChild(id, ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)), false,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoBackground);
}

// The rectangle that holds all the buttons.
viewing::ScreenRect around(const std::array<viewing::ScreenRect, 3>& buttons) {
    viewing::ScreenRect r = buttons[0];
    for (const viewing::ScreenRect& b : buttons)
        r = {std::min(r.left, b.left), std::min(r.top, b.top), std::max(r.right, b.right), std::max(r.bottom, b.bottom)};
    return r;
}

}  // namespace

PaneLayout pane_layout_of(const platform::GuiContext& ctx, const MprState& state, const viewing::ScreenRect& quarter) {
    const ImGuiStyle& style = ImGui::GetStyle();
    PaneContents contents;
    contents.frame_height = ImGui::GetFrameHeight();
    contents.combo_width = kPresetComboWidth;
    contents.button_spacing = style.ItemSpacing.x;
    for (size_t i = 0; i < kButtons.size(); ++i)
        contents.button_widths[i] = ImGui::CalcTextSize(text_of(kButtons[i])).x + 2 * style.FramePadding.x;
    // The rendering text is set only while a rendering is pending, so the layout leaves room for
    // it only then.
    if (state.pane_render.pending) contents.rendering = view3d::text_of(view3d::Text::Rendering);
    // This dereferences the volume, so it needs a state with a volume.
    contents.info = info_line(*state.volume, state.slices);
    contents.hint = text_of(Text::PaneHint);
    ImFont* font = ctx.font(platform::FontRole::Body);
    return pane_layout(
        quarter, contents, [&](std::string_view s) { return app::text_width(font, kPaneTextSize, s); }, kPaneTextSize);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

bool draw_mpr_pane(ViewerApp& app, platform::GuiContext& ctx, MprState& state, const viewing::ScreenRect& quarter) {
    const float left = quarter.left, top = quarter.top, right = left + quarter.width(), bottom = top + quarter.height();
    // Width and height are at least 1 because ImGui asserts on an InvisibleButton of zero size.
    const float w = std::max(quarter.width(), 1.0f), h = std::max(quarter.height(), 1.0f);
    if (!state.lut) set_pane_preset(state, state.preset);

    ImGui::SetCursorScreenPos(ImVec2(left, top));
    // The invisible button covers the whole quarter, so hover and drags belong to it. The preset
    // combo and the buttons are drawn later in child areas over it.
    ImGui::InvisibleButton("##mpr3d", ImVec2(w, h), ImGuiButtonFlags_MouseButtonLeft);
    const bool hovered = ImGui::IsItemHovered();
    // The frame of the press itself is excluded, so that frame's mouse movement does not rotate
    // the pane.
    const bool dragged = ImGui::IsItemActive() && !ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left);

    // The arrived picture is taken before this frame's key is built.
    if (take_pane_result(state, ctx)) ctx.request_repaint();

    const ImGuiIO& io = ImGui::GetIO();
    if (dragged) rotate_pane(state, io.MouseDelta.x, io.MouseDelta.y);
    // pane_render_key reads this flag. Releasing the button therefore turns the 192 key into the
    // 448 key on the same frame.
    state.interacting = dragged;
    if (hovered) {
        const view3d::WheelInput wheel = view3d::wheel_input(ctx.input_events());
        zoom_pane(state, wheel.scroll_points, wheel.zoom_factor);
        // A double click resets the camera after any rotation this frame has applied.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) reset_pane_camera(state);
    }

    // The key is built after this frame's rotation and zoom, so a request always carries the
    // current camera.
    if (const render3d::RenderKey key = pane_render_key(state); state.pane_render.wants(key))
        request_pane_render(app, state, key, ctx);
    const PaneLayout layout = pane_layout_of(ctx, state, viewing::ScreenRect{left, top, right, bottom});

    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImFont* font = ctx.font(platform::FontRole::Body);
    painter->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);
    // The clip rect keeps the background, picture, texts and frame inside the quarter.
    painter->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), IM_COL32(14, 14, 14, 255));
    if (state.pane_texture) {
        // The picture is a centred square on the quarter's shorter side. A 600×400 quarter shows
        // it at 400×400, starting 100 in from the left. Renderings are square, so a 192 picture is
        // stretched to the same square.
        const float side = std::min(quarter.width(), quarter.height());
        const float cx = (left + right) / 2, cy = (top + bottom) / 2;
        painter->AddImage(state.pane_texture.imgui_id(), ImVec2(cx - side / 2, cy - side / 2),
                          ImVec2(cx + side / 2, cy + side / 2));
    }
    // With a shadow, as over the planes: in a small pane the texts lie over the picture.
    const auto draw = [&](const PlacedText& t, ImU32 colour) {
        app::draw_shadowed_text(painter, font, kPaneTextSize, {t.box.left, t.box.top}, app::Anchor::LeftTop, t.text,
                                colour);
    };
    if (layout.rendering) draw(*layout.rendering, IM_COL32(150, 150, 150, 255));
    // (140,119,63,179) premultiplied, drawn with straight alpha.
    painter->AddRect(ImVec2(left + 0.75f, top + 0.75f), ImVec2(right - 0.75f, bottom - 0.75f),
                     IM_COL32(199, 170, 90, 179), 0.0f, 0, 1.5f);
    for (const PlacedText& line : layout.info) draw(line, IM_COL32(170, 170, 170, 255));
    for (const PlacedText& line : layout.hint) draw(line, IM_COL32(120, 120, 120, 255));
    painter->PopClipRect();

    // The presets area is 24 points high, 8 in from each side; the combo takes the layout's width,
    // at most kPresetComboWidth.
    if (begin_area("##mpr3d_presets", viewing::ScreenRect{left + 8, top + 6, right - 8, top + 30})) {
        // The combo works on a copy, so the table is rebuilt only when the preset has actually
        // changed.
        VolumePreset preset = state.preset;
        preset_combo(preset, render3d::is_hu(*state.volume), layout.combo.width());
        if (preset != state.preset) set_pane_preset(state, preset);
    }
    // EndChild is called whatever BeginChild returned, as ImGui requires.
    ImGui::EndChild();

    bool close = false;
    // The toolbar area is the union of the layout's button boxes, so each button's screen position
    // falls inside it.
    if (begin_area("##mpr_toolbar", around(layout.buttons))) mpr_toolbar_buttons(state, close, layout.buttons);
    ImGui::EndChild();
    return close;
}

}  // namespace mpr_ui
