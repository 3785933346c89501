// The records of the MPR view and of the volume build that opens it or the 3D view. The
// application record holds them; the MPR view (app/volume/mpr_*) works on them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/chan.hpp"
#include "platform/gui.hpp"
#include "volume/mpr.hpp"
#include "volume/render3d.hpp"

// The one message of a volume build: the volume or an error text.
using VolumeBuildResult = mpr::BuildResult;

// A volume build in progress, with the title that the view it opens takes over.
// Releasing it (dropping or overwriting it) sets the cancel flag first; its "mpr-build"
// thread stops at the next frame it would load and is joined by ViewerApp.
struct VolumeBuild {
    chan::Receiver<VolumeBuildResult> result;
    std::shared_ptr<std::atomic<uint64_t>> loaded = std::make_shared<std::atomic<uint64_t>>(0);  // frames loaded
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    uint64_t total = 0;  // frames to load
    std::string title;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    VolumeBuild() = default;
    VolumeBuild(VolumeBuild&&) noexcept = default;
    VolumeBuild& operator=(VolumeBuild&& other) noexcept {
        if (this != &other) {
            if (cancel) cancel->store(true);
            result = std::move(other.result);
            loaded = std::move(other.loaded);
            cancel = std::move(other.cancel);
            total = other.total;
            title = std::move(other.title);
            started = other.started;
        }
        return *this;
    }
    ~VolumeBuild() {
        if (cancel) cancel->store(true);
    }
};

// What a plane's texture was made from; centre and width are 0 without a window.
struct PlaneTextureKey {
    uint64_t slice = 0;
    Window window;
    bool invert = false;
    bool operator==(const PlaneTextureKey&) const = default;
};

// The view state of one plane pane of the MPR view.
struct MprPlaneView {
    std::array<float, 2> pan{0.0f, 0.0f};  // image centre from the pane centre, points
    float zoom = 1.0f;                      // on top of the fit-to-pane scale, 0.05 … 64
    platform::Texture texture;              // "mpr{p}"; id 0 while there is none
    std::optional<std::pair<uint64_t, PlaneImage>> plane_cache;  // slice index and its plane
    std::optional<PlaneTextureKey> texture_key;
    float wheel_accum = 0.0f;  // wheel movement not yet turned into whole slice steps
};

// The MPR view: three planes of one volume with a shared crosshair and window, and a
// small 3D rendering. Textures are released through free_textures before it is dropped.
struct MprState {
    MprVolumePtr volume;
    std::string title;  // handed on when the view becomes a 3D view
    std::array<MprPlane, 3> planes = mpr::fixed_planes();  // Axial, Coronal, Sagittal
    std::array<MprPlaneView, 3> views;
    std::array<uint64_t, 3> slices{0, 0, 0};  // the crosshair: one voxel index per volume axis
    std::optional<Window> window;  // shared by the planes
    bool invert = false;

    // The 3D pane.
    VolumePreset preset = VolumePreset::Bone;
    std::shared_ptr<const TransferLut> lut;
    float lut_lo = 0;  // smallest voxel value plus the value offset
    float lut_hi = 0;  // largest
    std::array<float, 2> pane_pan{0.0f, 0.0f};
    float yaw = 0;
    float pitch = 0;
    float pane_zoom = 1.0f;  // 0.3 … 6
    bool interacting = false;
    platform::Texture pane_texture;  // "mpr3d"
    render3d::RenderRequests pane_render;  // the pane's rendering in flight and the last one received

    void free_textures(const platform::GuiContext& ctx) {
        for (MprPlaneView& view : views) ctx.free_texture(view.texture);
        ctx.free_texture(pane_texture);
    }
};
