// The stored picture: icon_rgba.inc is written at build time from draw_icon (see
// CMakeLists.txt).
#include "platform/icon.hpp"

namespace platform {

namespace {

alignas(16) constexpr uint8_t kPixels[kIconSize * kIconSize * 4] = {
#include "icon_rgba.inc"
};

}  // namespace

std::span<const uint8_t, kIconSize * kIconSize * 4> window_icon() { return std::span(kPixels); }

}  // namespace platform
