// The MPR view: opening it on the active series (or on the 3D view's volume), the volume
// build's progress, and the three plane panes with their shared crosshair and window.
// The bottom-right quarter is the 3D pane (app/volume/mpr_3d_pane); the plain functions
// over the view's state are in app/volume/mpr_planes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/state.hpp"
#include "app/volume/mpr_layout.hpp"
#include "app/volume/mpr_planes.hpp"
#include "app/volume/volume_input.hpp"
#include "viewing/screen_rect.hpp"
#include "volume/mpr.hpp"

namespace mpr_ui {

using mpr::build_volume_job;
using mpr::dedup_positions;
using mpr::load_slices_parallel;
using mpr::spacing_is_irregular;

// The active cell's series: the first one in catalogue order with its study and series
// keys; nullptr when the cell has none or it is no longer in the catalogue.
const SeriesRecord* active_series(const ViewerApp& app);
// Why the active cell's series cannot be built into a volume, or none when it can
// (catalogue records only: cheap enough for every frame). The causes the build also
// refuses read as the build's failure texts.
std::optional<std::string_view> volume_refusal(const ViewerApp& app);
// True only when volume_refusal gives none.
bool series_supports_mpr(const ViewerApp& app);
// The MPR view on the 3D view's volume at once; otherwise starts a volume build for the
// active series, or says in the status line why not (the series does not qualify, or the
// build's thread cannot start: the views then stay as they were). A view opened or being
// built counts as the user's layout, so the end of a scan leaves it open.
void open_mpr(ViewerApp& app, const platform::GuiContext& ctx);
// Back to the grid: drops the MPR view, the 3D view and any build (which cancels it).
void close_volume_views(ViewerApp& app);

// Installs the view on a finished volume in place of any MPR view (whose textures are freed) and drops any 3D view.
void enter_mpr_view(ViewerApp& app, MprVolumePtr volume, std::string title);
// Drops the MPR view, freeing its textures.
void drop_mpr_state(ViewerApp& app);

// The texts of plane p's pane for a slice and window: its label, "{} / {}", "W {}  L {}"
// (none without a window) and the letters of its edges.
PlaneTexts plane_texts(const MprState& state, size_t p, uint64_t slice,
                       const std::optional<Window>& window);

// Where everything of the view goes in a central area, as its panes draw it in the
// fonts of the shell: the four panes, the texts of each plane pane, the 3D pane's
// controls and texts.
struct MprViewLayout {
    std::array<viewing::ScreenRect, 4> panes;
    std::array<PlaneTextLayout, 3> planes;
    PaneLayout pane;
};
MprViewLayout mpr_view_layout(const platform::GuiContext& ctx, const MprState& state, const viewing::ScreenRect& area);

// The whole central area while a build runs or the MPR view is open: the progress, or
// the four panes with their input. Escape or the pane's exit button closes the view.
void draw_mpr_view(ViewerApp& app, platform::GuiContext& ctx, const viewing::ScreenRect& rect);

}  // namespace mpr_ui
