// The MPR view's plain functions: its state on a volume, the geometry of the plane panes
// and what the mouse does to them. Tests call them without a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/volume/mpr_state.hpp"
#include "viewing/screen_rect.hpp"

namespace mpr_ui {

// The view on a finished volume, at the middle slices, with its default window.
MprState make_mpr_state(MprVolumePtr volume, std::string title);
// The window a volume opens with: its own, else one over the finite values of the middle
// axial plane; none when that plane has no finite value.
std::optional<Window> initial_window(const MprVolume& volume, const MprPlane& axial);

// Zoom 1, pan (0, 0) for every plane and the crosshair back to the middle slices; the
// window and invert stay.
void reset_planes(MprState& state);

// Opaque plane colours, by plane.
inline constexpr std::array<std::array<uint8_t, 3>, 3> kPlaneColours{{{235, 90, 90}, {90, 200, 110}, {90, 150, 240}}};

// The progress text with frames loaded, total and title: building, or assembling once
// every frame is loaded.
std::string progress_text(uint64_t loaded, uint64_t total, const std::string& title);
// min(loaded / total, 1); 0 for no total.
float progress_fraction(uint64_t loaded, uint64_t total);

// Axial, Coronal, Sagittal and the 3D pane, at the corners with a 2-point gap.
std::array<viewing::ScreenRect, 4> split_panes(const viewing::ScreenRect& area);

// The plane's drawn size before scaling: its width, and its height stretched by the
// voxel aspect (row spacing over column spacing) whenever both spacings are known.
std::pair<float, float> display_size(const MprVolume& volume, const MprPlane& plane);
// The image on screen: the display size fitted into the pane, times zoom, centred on the
// pane centre + pan (viewing/pan_zoom.hpp).
viewing::ScreenRect plane_image_rect(const MprState& state, size_t plane, const viewing::ScreenRect& pane);

// The shown slice of a plane: the crosshair entry of its slice axis.
uint64_t shown_slice(const MprState& state, size_t plane);

// Adds a wheel movement (slices; positive: away from the user) and steps whole slices:
// away shows lower indices. The remainder stays for later frames.
void wheel_step(MprState& state, size_t plane, float slices);

// Zooms about an anchor point, keeping the point under it in place; zoom within 0.05 … 64.
void zoom_about(MprPlaneView& view, float factor, std::array<float, 2> anchor, const viewing::ScreenRect& pane);

// Moves the crosshair to the voxel under a point of the image; false outside it.
bool click_crosshair(MprState& state, size_t plane, const viewing::ScreenRect& image, float x, float y);

// The crosshair lines through the image: x of the vertical line, y of the horizontal one.
std::pair<float, float> crosshair_lines(const MprState& state, size_t plane, const viewing::ScreenRect& image);

// The patient letters at the pane's right, left, bottom and top edges.
std::array<char, 4> edge_letters(const MprState& state, size_t plane);

}  // namespace mpr_ui
