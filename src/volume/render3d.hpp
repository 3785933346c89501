// The volume ray caster: an orthographic CPU renderer of an MprVolume, the colour presets
// with their transfer tables, the look applied afterwards (background, tint, brightness,
// contrast) and the one job of the short-lived "render3d" threads, which the MPR view's
// 3D pane and the 3D view share. No GUI here: the callers own the channels' receiving
// ends and the textures.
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
#include <vector>

#include "common/chan.hpp"
#include "common/worker.hpp"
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
// Whether the volume's values are Hounsfield units (the rule of decoding/frame.hpp).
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
// projections of non-HU volumes window it as the cells window a sample range). Rows run
// in parallel on the shared pool.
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

// What a rendering is made from: its size in pixels and its camera. Two keys are equal
// when every field is bit for bit equal, so a view asks again exactly when something
// changed.
struct RenderKey {
    uint64_t width = 0, height = 0;
    float yaw = 0, pitch = 0, zoom = 1, pan_x = 0, pan_y = 0, opacity = 1, shift = 0;
    VolumePreset preset = VolumePreset::Bone;
    bool operator==(const RenderKey& o) const {
        return width == o.width && height == o.height && same_bits(yaw, o.yaw) && same_bits(pitch, o.pitch) &&
               same_bits(zoom, o.zoom) && same_bits(pan_x, o.pan_x) && same_bits(pan_y, o.pan_y) &&
               same_bits(opacity, o.opacity) && same_bits(shift, o.shift) && preset == o.preset;
    }
};

// The camera and look a key stands for.
VolumeRenderParams render_params(const RenderKey& key);

// The one message of a rendering: width × height × 4 bytes of RGBA, or no bytes (and a
// size of 0 × 0) when the rendering failed or was cancelled.
struct RenderResult {
    RenderKey key;
    uint64_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A rendering's cancel flag: set by its owner, it stops the rendering at its next row
// (the thread then sends a failed result). A rendering whose result nobody receives any
// more stops the same way.
using CancelFlag = worker::CancelFlag;

// One rendering of a "render3d" thread, for the 3D view and for the MPR view's 3D pane.
struct RenderJob {
    chan::Sender<RenderResult> result;
    CancelFlag cancel;  // made when the thread starts, when not given
    RenderKey key;      // size and camera
    std::shared_ptr<const MprVolume> volume;
    std::shared_ptr<const TransferLut> lut;
    std::function<void()> repaint;
    float lo = 0, hi = 0;  // the range the table was built for
    // Laid over kDefaultBackground on the thread (opaque RGBA: the MPR pane); else the
    // raw premultiplied rendering, which the 3D view composites itself.
    bool over_background = false;
};

// A job for the camera and size of `key` over `volume`, with the table built for [lo, hi];
// the thread fills in the rest.
RenderJob make_render_job(const RenderKey& key, std::shared_ptr<const MprVolume> volume,
                          std::shared_ptr<const TransferLut> lut, float lo, float hi, bool over_background);

// The thread body: render, send the one result (a failure or a cancelled rendering sends
// the key with no bytes), ask for a repaint. A receiver that is gone is not an error.
void render_job(RenderJob job);

// Starts the job on a thread named "render3d".
worker::Started start_render(RenderJob job);

// A view's renderings: at most one in flight, and the key of the last one received.
struct RenderRequests {
    std::optional<chan::Receiver<RenderResult>> pending;  // the rendering in flight
    std::optional<RenderKey> last_key;

    // Nothing in flight, and the key differs from the last one received (or there is none).
    bool wants(const RenderKey& key) const { return !pending && !(last_key && *last_key == key); }
    // The result of the rendering in flight once it has arrived: nothing is pending any
    // more and its key is the last key, so a failed rendering is not asked for again.
    std::optional<RenderResult> take();
};

}  // namespace render3d
