// The record of the 3D view. The application record holds it; the 3D view
// (app/volume/view3d.*) works on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui.hpp"
#include "volume/mpr.hpp"
#include "volume/render3d.hpp"

// A texture released together with its holder (the renderer does not collect textures).
struct OwnedTexture {
    platform::GuiContext ctx;
    platform::Texture texture;

    OwnedTexture() = default;
    OwnedTexture(OwnedTexture&& other) noexcept
        : ctx(std::move(other.ctx)), texture(std::exchange(other.texture, platform::Texture{})) {}
    OwnedTexture& operator=(OwnedTexture&& other) noexcept {
        if (this != &other) {
            release();
            ctx = std::move(other.ctx);
            texture = std::exchange(other.texture, platform::Texture{});
        }
        return *this;
    }
    ~OwnedTexture() { release(); }
    void release() {
        if (texture && ctx) ctx.free_texture(texture);
        texture = {};
    }
};

// The 3D view: one volume rendering over the whole central area.
struct View3dState {
    // The look a picture is laid over the background with.
    struct Look {
        float brightness = 0;
        float contrast = 1;
        render3d::Rgb background;
        render3d::Rgb tint;
        bool operator==(const Look&) const = default;
    };

    OwnedTexture texture;  // "view3d": the composited picture
    render3d::RenderRequests render;  // the rendering in flight and the last one received
    std::string title;
    uint64_t raw_width = 0, raw_height = 0;
    std::optional<std::vector<uint8_t>> raw_image;  // last rendering, premultiplied RGBA
    std::chrono::steady_clock::time_point requested_at;  // of the rendering in flight
    bool requested_full_size = false;  // the rendering in flight is not a smaller one for dragging
    bool full_size_timed = false;      // the first full-size rendering has been reported (--timing)
    MprVolumePtr volume;
    std::shared_ptr<const TransferLut> lut;
    float lo = 0, hi = 0;  // transfer range: smallest and largest voxel value
    std::optional<Look> composite_cache;  // the look the texture was composited with
    float pan_x = 0, pan_y = 0;  // in half the shorter view side
    float yaw = 0, pitch = 0;    // radians
    float zoom = 1;              // 0.2 … 10
    float opacity = 1;           // 0.2 … 4
    float shift = 0;             // threshold shift, −400 … 400
    float brightness = 0;        // −0.5 … 0.5
    float contrast = 1;          // 0.4 … 2.5
    bool hu = false;             // the volume's rescale type is "HU"
    bool interacting = false;    // dragged this frame
    VolumePreset preset = VolumePreset::Bone;
    render3d::Rgb background = render3d::kDefaultBackground;
    render3d::Rgb tint = render3d::kNoTint;
};
