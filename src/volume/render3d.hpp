// The volume ray caster: an orthographic CPU renderer of an MprVolume, the colour presets
// with their transfer tables, the look applied afterwards (background, tint, brightness,
// contrast) and the bodies of the short-lived "render3d" threads of the MPR view's 3D pane
// and of the 3D view. No GUI here: the callers own the channels' receiving ends and the
// textures.
//
// Index
//   [SECTION] Presets and transfer tables
//   [SECTION] Rendering
//   [SECTION] Rendering threads
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "common/chan.hpp"
#include "volume/mpr.hpp"

namespace render3d {

//-----------------------------------------------------------------------------
// [SECTION] Presets and transfer tables
//-----------------------------------------------------------------------------

// How a ray turns its samples into a pixel.
enum class RenderMode : uint8_t {
    Composite = 0,  // front-to-back through the transfer table, with gradient shading
    Mip = 1,        // largest value along the ray
    MinIp = 2,      // smallest value along the ray
};

// The menu label of a preset ("Bone", "Vascular (CTA)" …).
std::string_view preset_label(VolumePreset preset);
RenderMode preset_mode(VolumePreset preset);
// The presets offered for a volume, in menu order; the first is a new view's preset.
// HU volumes get the tissue tables, all others the colour ramp.
std::span<const VolumePreset> preset_list(bool hu);
// The volume's rescale type is exactly "HU".
bool is_hu(const MprVolume& volume);

// The table of a preset over the value range [lo, hi] (widened to at least 1): 4096
// entries of colour and opacity per millimetre.
TransferLut build_transfer_lut(VolumePreset preset, float lo, float hi);

//-----------------------------------------------------------------------------
// [SECTION] Rendering
//-----------------------------------------------------------------------------

// The camera and look of one rendering.
struct VolumeRenderParams {
    float pan_x = 0;  // in units of half the shorter image side
    float pan_y = 0;
    float yaw = 0;    // radians
    float pitch = 0;
    float zoom = 1;   // below 0.1 counts as 0.1
    float opacity = 1;  // factor on the table's alpha
    float shift = 0;    // moves the table and the HU projection windows along the value axis
    RenderMode mode = RenderMode::Composite;
};

// The ray step in millimetres: the smallest voxel spacing, at least 0.2.
float step_length(const MprVolume& volume);

// At most this many samples per voxel that a ray crosses.
inline constexpr float kMaxSamplesPerVoxel = 16;

// How the rays of one rendering step through the volume: the step of step_length,
// lengthened where it would take more than kMaxSamplesPerVoxel samples per voxel along
// the viewing direction (spacings far apart), and a cap on the samples of one ray of
// kMaxSamplesPerVoxel × (the grid's diagonal in voxels + 2). So the work of a ray follows
// the voxel grid, never the millimetres a file claims.
struct RayMarch {
    float step = 1;            // millimetres
    uint64_t max_samples = 0;  // per ray
};
RayMarch ray_march(const MprVolume& volume, float yaw, float pitch);

// Camera vectors in patient coordinates for a yaw and pitch: right, up, forward.
struct CameraAxes {
    std::array<float, 3> right, up, forward;
};
CameraAxes camera_axes(float yaw, float pitch);

// The largest rendering side accepted; larger sizes throw std::invalid_argument.
inline constexpr uint64_t kMaxSide = 16384;

// Asked before each row of a rendering and every few pixels along it; true stops the
// rendering, whose picture is then unfinished.
using StopRequest = std::function<bool()>;

// width × height × 4 bytes of premultiplied RGBA, rows from the top; rays that miss the
// volume leave (0, 0, 0, 0). lo and hi are the range the table was built for (the
// projection windows of non-HU volumes use it). Rows run in parallel on the shared pool.
std::vector<uint8_t> render_volume(const MprVolume& volume, const TransferLut& lut, const VolumeRenderParams& params,
                                   uint64_t width, uint64_t height, float lo, float hi, const StopRequest& stop = {});

// One component of the gradient at a sample in voxel (x, y, z) of value v: the voxel one
// step further along the axis minus the one a step back, v standing in for a neighbour
// outside the volume.
float gradient_component(const MprVolume& volume, const std::array<int64_t, 3>& voxel, int axis, float v);

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kDefaultBackground{22, 24, 32};
inline constexpr Rgb kNoTint{255, 255, 255};

// Lays premultiplied RGBA over an opaque background, through the tint, then brightness and
// contrast: opaque RGBA of the same length (rounded down to whole pixels).
std::vector<uint8_t> composite_over_background(std::span<const uint8_t> image, Rgb background, Rgb tint,
                                               float brightness, float contrast);

//-----------------------------------------------------------------------------
// [SECTION] Rendering threads
//-----------------------------------------------------------------------------

inline bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// What a rendering of the MPR view's 3D pane was made from; floats compare bit for bit.
struct MprPaneRenderKey {
    float yaw = 0;
    float pitch = 0;
    float zoom = 1;
    VolumePreset preset = VolumePreset::Bone;
    uint64_t side = 0;  // edge of the square rendering in pixels
    bool operator==(const MprPaneRenderKey& o) const {
        return same_bits(yaw, o.yaw) && same_bits(pitch, o.pitch) && same_bits(zoom, o.zoom) && preset == o.preset &&
               side == o.side;
    }
};

// The one message of a 3D-pane rendering: side × side × 4 bytes of opaque RGBA, or no
// bytes when the rendering failed.
struct MprPaneRenderResult {
    MprPaneRenderKey key;
    uint64_t side = 0;
    std::vector<uint8_t> rgba;
};

// A rendering's cancel flag: set by its owner, it stops the rendering at its next row
// (the thread then sends a failed result). A rendering whose result nobody receives any
// more stops the same way.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct MprPaneRenderJob {
    chan::Sender<MprPaneRenderResult> result;
    CancelFlag cancel;  // made when the thread starts, when not given
    MprPaneRenderKey key;
    std::shared_ptr<const MprVolume> volume;
    std::shared_ptr<const TransferLut> lut;
    std::function<void()> repaint;
    uint64_t side = 0;
    float lo = 0, hi = 0;
    float pan_x = 0, pan_y = 0, yaw = 0, pitch = 0, zoom = 1;
    VolumePreset preset = VolumePreset::Bone;
};

// What a rendering of the 3D view was made from. Two keys are equal when every field is
// bit for bit equal; preset 255 stands for none.
struct View3dRenderKey {
    uint64_t width = 0, height = 0;
    float yaw = 0, pitch = 0, zoom = 1, pan_x = 0, pan_y = 0, opacity = 1, shift = 0;
    uint8_t preset = 255;
    bool operator==(const View3dRenderKey& o) const {
        return width == o.width && height == o.height && same_bits(yaw, o.yaw) && same_bits(pitch, o.pitch) &&
               same_bits(zoom, o.zoom) && same_bits(pan_x, o.pan_x) && same_bits(pan_y, o.pan_y) &&
               same_bits(opacity, o.opacity) && same_bits(shift, o.shift) && preset == o.preset;
    }
};

// The one message of a 3D-view rendering: the raw premultiplied RGBA, or no bytes (and a
// size of 0 × 0) when the rendering failed.
struct View3dRenderResult {
    View3dRenderKey key;
    uint64_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct View3dRenderJob {
    chan::Sender<View3dRenderResult> result;
    CancelFlag cancel;  // made when the thread starts, when not given
    VolumeRenderParams params;
    View3dRenderKey key;
    std::shared_ptr<const MprVolume> volume;
    std::shared_ptr<const TransferLut> lut;
    std::function<void()> repaint;
    uint64_t width = 0, height = 0;
    float lo = 0, hi = 0;
};

// Thread bodies: render, send the one result (a failure or a cancelled rendering sends the
// key with no bytes), ask for a repaint. A receiver that is gone is not an error.
void mpr_pane_render_job(MprPaneRenderJob job);
void view3d_render_job(View3dRenderJob job);

// A started "render3d" thread, its cancel flag, and the flag it sets as its very last
// step, so that the owner can join finished threads without waiting, and stop and join
// the rest when it goes.
struct RenderThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    CancelFlag cancel;
};
// Start the job on a thread named "render3d"; none when the thread cannot be started.
std::optional<RenderThread> start_mpr_pane_render(MprPaneRenderJob job);
std::optional<RenderThread> start_view3d_render(View3dRenderJob job);
// Joins the threads that have finished and drops them from the list.
void reap_finished(std::vector<RenderThread>& threads);
// Cancels every thread of the list, then joins them.
void join_all(std::vector<RenderThread>& threads);

}  // namespace render3d
