// The program's picture: 128 × 128 unmultiplied RGBA, rows top to bottom (window icon
// and the logo of the Help / About window). It is drawn in code, but at build time: the
// build runs draw_icon and stores its bytes in the program, so that the window opens
// without drawing it first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform {

inline constexpr int kIconSize = 128;

// 65,536 bytes: red, green, blue, alpha per pixel, as stored in the program.
std::span<const uint8_t, kIconSize * kIconSize * 4> window_icon();

// The picture computed (about 10 ms): what the build stores.
std::array<uint8_t, kIconSize * kIconSize * 4> draw_icon();

}  // namespace platform
