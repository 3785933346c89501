// The MPR view: opening it on the active series (or on the 3D view's volume), the volume
// build's progress, and the three plane panes with their shared crosshair and window.
// The bottom-right quarter is the 3D pane (app/mpr_pane).
//
// Index
//   [SECTION] Opening and closing
//   [SECTION] Plane pane geometry and interaction (plain functions)
//   [SECTION] Drawing
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/annot.hpp"
#include "app/state.hpp"
#include "app/update.hpp"
#include "mpr.hpp"

struct ImDrawList;
struct ImFont;

namespace mpr_ui {

using mpr::build_volume_job;
using mpr::dedup_positions;
using mpr::load_slices_parallel;
using mpr::spacing_is_irregular;

//-----------------------------------------------------------------------------
// [SECTION] Opening and closing
//-----------------------------------------------------------------------------

// The active cell's series: the first one in catalogue order with its study and series
// keys; nullptr when the cell has none or it is no longer in the catalogue.
const SeriesRecord* active_series(const ViewerApp& app);
// True only when the active cell's series can be built into a volume (catalogue records
// only: cheap enough for every frame).
bool series_supports_mpr(const ViewerApp& app);
// The MPR view on the 3D view's volume at once; otherwise starts a volume build for the
// active series, or says in the status line why not.
void open_mpr(ViewerApp& app, const platform::GuiContext& ctx);
// Back to the grid: drops the MPR view, the 3D view and any build (which cancels it).
void close_volume_views(ViewerApp& app);

// The view on a finished volume, at the middle slices, with its default window.
MprState make_mpr_state(MprVolumePtr volume, std::string title);
// Installs it in place of any MPR view (whose textures are freed) and drops any 3D view.
void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title);
// Drops the MPR view, freeing its textures.
void drop_mpr_state(ViewerApp& app);

// The window a volume opens with: its own, else one over the finite values of the middle
// axial plane; none when that plane has no finite value.
std::optional<std::pair<double, double>> initial_window(const MprVolume& volume, const MprPlane& axial);

// Zoom 1, pan (0, 0) for every plane and the crosshair back to the middle slices; the
// window and invert stay.
void reset_planes(MprState& state);

//-----------------------------------------------------------------------------
// [SECTION] Plane pane geometry and interaction (plain functions)
//-----------------------------------------------------------------------------

// Opaque plane colours, by plane.
inline constexpr std::array<std::array<uint8_t, 3>, 3> kPlaneColours{{{235, 90, 90}, {90, 200, 110}, {90, 150, 240}}};

// "Building volume… {} / {}\n{}".
std::string progress_text(uint64_t loaded, uint64_t total, const std::string& title);
// min(loaded / total, 1); 0 for no total.
float progress_fraction(uint64_t loaded, uint64_t total);

// Axial, Coronal, Sagittal and the 3D pane, at the corners with a 2-point gap.
std::array<app::ScreenRect, 4> split_panes(const app::ScreenRect& area);

// The plane's drawn size before scaling: its width, and its height stretched by the
// voxel aspect when that lies within 0.1 … 10.
std::pair<float, float> display_size(const MprVolume& volume, const MprPlane& plane);
// The image on screen: fitted into the pane, times zoom, centred on the pane centre + pan.
app::ScreenRect plane_image_rect(const MprState& state, size_t plane, const app::ScreenRect& pane);

// The shown slice of a plane: the crosshair entry of its slice axis.
uint64_t shown_slice(const MprState& state, size_t plane);

// Adds a wheel movement (slices; positive: away from the user) and steps whole slices:
// away shows lower indices. The remainder stays for later frames.
void wheel_step(MprState& state, size_t plane, float slices);

// Zooms about an anchor point, keeping the point under it in place; zoom within 0.05 … 64.
void zoom_about(MprPlaneView& view, float factor, std::array<float, 2> anchor, const app::ScreenRect& pane);

// Width and centre from a secondary-button drag; nothing without a window.
void drag_window(std::optional<std::pair<double, double>>& window, float dx, float dy);

// Moves the crosshair to the voxel under a point of the image; false outside it.
bool click_crosshair(MprState& state, size_t plane, const app::ScreenRect& image, float x, float y);

// The crosshair lines through the image: x of the vertical line, y of the horizontal one.
std::pair<float, float> crosshair_lines(const MprState& state, size_t plane, const app::ScreenRect& image);

// The patient letters at the pane's right, left, bottom and top edges.
std::array<char, 4> edge_letters(const MprState& state, size_t plane);

// The zoom factor of this frame's Ctrl (or Command) + wheel events; 1 without them.
float zoom_factor(const std::vector<platform::InputEvent>& events);
// Wheel movement of this frame without Ctrl (or Command), in slices.
float wheel_slices(const std::vector<platform::InputEvent>& events);
// An Escape press among this frame's events.
bool escape_pressed(const std::vector<platform::InputEvent>& events);

//-----------------------------------------------------------------------------
// [SECTION] Drawing
//-----------------------------------------------------------------------------

enum class Anchor : uint8_t { LeftTop, CentreTop, RightTop, LeftCentre, Centre, RightCentre, LeftBottom, CentreBottom, RightBottom };

// The text in opaque black at position + (1, 1), then in the colour at the position.
void draw_shadowed_text(ImDrawList* painter, ImFont* font, float size, std::array<float, 2> position, Anchor anchor,
                        std::string text, uint32_t colour);

// The whole central area while a build runs or the MPR view is open: the progress, or
// the four panes with their input. Escape or the pane's exit button closes the view.
void draw_mpr_view(ViewerApp& app, platform::GuiContext& ctx, const app::PanelRect& rect);

}  // namespace mpr_ui
