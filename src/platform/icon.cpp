// The program's picture, drawn in code: the window icon and the Help / About logo.
#include "platform/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace platform {

namespace {

struct Rgba {
    float r, g, b, a;
};

// Signed distance to a rounded rectangle centred at (cx, cy).
float rounded_box(float x, float y, float cx, float cy, float half_w, float half_h, float radius) {
    const float qx = std::abs(x - cx) - half_w + radius;
    const float qy = std::abs(y - cy) - half_h + radius;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

Rgba over(Rgba top, Rgba bottom) {
    const float a = top.a + bottom.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float t, float b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
}

// One sample of the picture: a dark tile holding a 2 × 2 grid of viewports; the first
// shows a cross-section with a teal measurement line.
Rgba sample(float x, float y) {
    Rgba out{0, 0, 0, 0};
    if (rounded_box(x, y, 64, 64, 62, 62, 22) <= 0) {
        const float t = y / 128.0f;
        out = {0.07f + 0.05f * t, 0.10f + 0.06f * t, 0.16f + 0.08f * t, 1};
    } else {
        return out;
    }
    const float cells[4][2] = {{40, 40}, {88, 40}, {40, 88}, {88, 88}};
    for (int i = 0; i < 4; ++i) {
        const float cx = cells[i][0], cy = cells[i][1];
        if (rounded_box(x, y, cx, cy, 21, 21, 5) > 0) continue;
        out = over({0.02f, 0.03f, 0.05f, 1}, out);
        const float d = std::hypot(x - cx, y - cy);
        const float radius = i == 0 ? 16.0f : 13.0f;
        if (d < radius) {
            // Brighter rim, softer centre, like a slice of a body.
            const float v = i == 0 ? 0.35f + 0.5f * (d / radius) : 0.18f + 0.22f * (d / radius);
            out = over({v, v, v * 1.05f, 1}, out);
        }
    }
    // The measurement line across the first viewport.
    const float ax = 28, ay = 50, bx = 52, by = 30;
    const float len2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
    const float u = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / len2, 0.0f, 1.0f);
    const float dist = std::hypot(x - (ax + u * (bx - ax)), y - (ay + u * (by - ay)));
    if (dist < 1.6f) out = over({40 / 255.0f, 190 / 255.0f, 170 / 255.0f, 1}, out);
    return out;
}

}  // namespace

std::array<uint8_t, kIconSize * kIconSize * 4> draw_icon() {
    std::array<uint8_t, kIconSize * kIconSize * 4> pixels{};
    constexpr int kSub = 4;  // 4 × 4 samples per pixel smooth the edges
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const Rgba s = sample(x + (sx + 0.5f) / kSub, y + (sy + 0.5f) / kSub);
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            }
            uint8_t* p = &pixels[(size_t(y) * kIconSize + x) * 4];
            auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            // Stored unmultiplied: colour sums divided by the coverage.
            p[0] = a > 0 ? byte(r / a) : 0;
            p[1] = a > 0 ? byte(g / a) : 0;
            p[2] = a > 0 ? byte(b / a) : 0;
            p[3] = byte(a / (kSub * kSub));
        }
    }
    return pixels;
}

}  // namespace platform
