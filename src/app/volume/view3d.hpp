// The 3D view: one volume rendering filling the central area, an overlay toolbar for the
// preset and the look, an orientation gizmo, Esc to leave. The rendering runs on a
// "render3d" thread, one at a time; the GUI thread handles the mouse, asks for renderings
// when the request key changes and lays the last raw rendering over the background.
//
// The decisions are plain functions over View3dState that tests call without a frame;
// draw_view3d only wires them to the toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "app/volume/volume_input.hpp"
#include "viewing/screen_rect.hpp"

namespace view3d {

// Opens the 3D view: at once on the MPR view's volume, else through a volume build that
// opens in 3D when it is ready.
void open_view3d(ViewerApp& app, const platform::GuiContext& ctx);
// Installs the 3D view on a finished volume and drops any MPR view.
void enter_view3d(ViewerApp& app, MprVolumePtr volume, std::string title);
// The whole central area for one frame, while app.view3d is set.
void draw_view3d(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& area);

// A new view's state on a volume (lo/hi, HU flag, first preset and its table).
View3dState make_state(MprVolumePtr volume, std::string title);

// Pixel size of a rendering for a view of width × height points: the long side at most
// 260 while interacting, else 760, never above the view's own pixels, at least 16.
struct RenderSize {
    uint64_t width = 0, height = 0;
    bool operator==(const RenderSize&) const = default;
};
RenderSize render_size(float view_width, float view_height, float pixels_per_point, bool interacting);

// Which buttons a drag is made with this frame.
struct DragButtons {
    bool primary = false, secondary = false, middle = false, shift = false;
};
// Secondary, middle or Shift+primary pans (in half the shorter view side); primary alone
// rotates (pitch within ±1.55).
void drag(View3dState& view, float dx, float dy, const DragButtons& buttons, float view_width, float view_height);
// Scroll in points (positive: up) and a zoom factor; zoom stays within 0.2 … 10.
void zoom(View3dState& view, float scroll_points, float zoom_factor);

// Double click and "Fit to volume": zoom 1, no pan.
void fit(View3dState& view);
// "Reset view": camera and look back to their start; the preset stays.
void reset_view(View3dState& view);
// A different preset rebuilds the table over [lo, hi].
void choose_preset(View3dState& view, VolumePreset preset);

// The request key of the view at a rendering size.
render3d::RenderKey request_key(const View3dState& view, RenderSize size);
// Takes the pending result if it has arrived; true when one was taken (a failed rendering
// keeps the previous picture).
bool take_result(View3dState& view);
// Starts the rendering for the key (the raw picture, composited here).
void request_render(ViewerApp& app, View3dState& view, const render3d::RenderKey& key,
                    const platform::GuiContext& ctx);
// The kept raw image must be laid over the background again (look changed or new image).
bool needs_recomposite(const View3dState& view);

// One control of the overlay toolbar: its width, and whether it stays on the row of the
// next control (the three buttons go together while they fit in a row).
struct ToolbarItem {
    float width = 0;
    bool keep_with_next = false;
};
// The row of each control when they flow left to right over rows `available` wide, with
// `spacing` between neighbours. A group that does not fit in a row wraps control by
// control; a control wider than a row gets one of its own.
std::vector<size_t> toolbar_rows(std::span<const ToolbarItem> items, float spacing, float available);

// The hint line at the bottom of the view ("{title}   drag: rotate · …") on as many lines
// as `max_width` takes: a line breaks between the title and the mouse actions or between
// two actions; a part wider than a line alone breaks at its blanks. `measure` gives the
// one-line width of a text.
std::vector<std::string> hint_lines(std::string_view title, float max_width,
                                    const std::function<float(std::string_view)>& measure);

// One arm of the orientation gizmo around (cx, cy).
struct GizmoArm {
    const char* label;
    float x, y;  // end point
    bool away;   // the axis points away from the viewer
};
std::array<GizmoArm, 6> gizmo_arms(float yaw, float pitch, float cx, float cy);

}  // namespace view3d
