// The program's picture: 128 × 128 unmultiplied RGBA, rows top to bottom, drawn in code
// once (window icon and the logo of the Help / About window).
#pragma once

#include <cstdint>
#include <span>

namespace platform {

inline constexpr int kIconSize = 128;

// 65,536 bytes: red, green, blue, alpha per pixel.
std::span<const uint8_t, kIconSize * kIconSize * 4> window_icon();

}  // namespace platform
