// The bottom-right quarter of the MPR view: a small volume rendering of the same volume
// (one "render3d" thread at a time, smaller while dragged), a line about the volume and
// the voxel under the crosshair, the preset combo box and the view's buttons.
#pragma once

#include <string>
#include <utility>

#include "app/state.hpp"
#include "app/volume/mpr_layout.hpp"
#include "viewing/screen_rect.hpp"

namespace mpr_ui {

// Draws the quarter and handles its input; true when the user asked to leave the view.
bool draw_mpr_pane(ViewerApp& app, platform::GuiContext& ctx, MprState& state, const viewing::ScreenRect& quarter);
// Where the quarter's controls and texts go, measured in the shell's fonts and style.
PaneLayout pane_layout_of(const platform::GuiContext& ctx, const MprState& state, const viewing::ScreenRect& quarter);

// The voxel under the crosshair (stored value plus offset) and its unit: the volume's
// rescale type, or empty.
std::pair<float, std::string> voxel_readout(const MprVolume& volume, const std::array<uint64_t, 3>& slices);
// "512×512×300  0.70×0.70×1.00 mm  voxel (256,256,150) = 40 HU".
std::string info_line(const MprVolume& volume, const std::array<uint64_t, 3>& slices);

// A drag of the pane with the primary button: yaw follows x, pitch y within ±1.5.
void rotate_pane(MprState& state, float dx, float dy);
// Scroll (points) and zoom factor of this frame; the pane zoom stays within 0.3 … 6.
void zoom_pane(MprState& state, float scroll_points, float zoom_factor);
// Double click: the pane's camera back to its start.
void reset_pane_camera(MprState& state);
// "Reset": planes and crosshair as reset_planes, and the pane's camera; window, invert
// and preset stay.
void reset_view(MprState& state);

// The key of the rendering the pane wants now: a square of 192 pixels while dragged,
// else 448, with the pane's camera and preset (opacity 1, no shift).
render3d::RenderKey pane_render_key(const MprState& state);
// Takes the pending result if it has arrived and puts it into the "mpr3d" texture; true
// when one was taken (a failed rendering keeps the previous picture).
bool take_pane_result(MprState& state, const platform::GuiContext& ctx);
// Starts the rendering of a key, laid over the default background on its thread.
void request_pane_render(ViewerApp& app, MprState& state, const render3d::RenderKey& key,
                         const platform::GuiContext& ctx);
// A different preset: the table is rebuilt over (lut_lo, lut_hi).
void set_pane_preset(MprState& state, VolumePreset preset);

// The closed face of the combo box: "3D: Bone".
std::string preset_face(VolumePreset preset);
// The combo box "preset3d" with that face, as wide as given (kPresetComboWidth where the
// pane has room); its popup is preset_menu_items.
inline constexpr float kPresetComboWidth = 170;
void preset_combo(VolumePreset& preset, bool is_hu, float width);
void preset_menu_items(VolumePreset& preset, bool is_hu);

}  // namespace mpr_ui
