// Window/level and downscale: grey samples through a window to display bytes, and the
// box filter that shrinks a picture to what a texture or a preview can hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoding/frame.hpp"
#include "decoding/window.hpp"

namespace pixel {

using decode::VoiFunction;

// Grey samples to 8-bit grey through a window and a VOI LUT function, optionally
// inverted. The width is floored (Linear: 1, the others: the smallest normal double; NaN:
// the floor). A sample or a result that is not finite gives 0 (255 inverted).
// Runs on the shared pool; the bytes equal a sequential pass.
std::vector<uint8_t> apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function,
                                      bool invert);
// The same bytes; integer-valued samples inside value_range (the frame's sample range)
// are looked up in a table built once per call instead of being computed one by one.
std::vector<uint8_t> apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function,
                                      bool invert, std::optional<std::pair<float, float>> value_range);
// The same bytes written into `out` (as many as both hold).
void apply_voi_window(std::span<const float> samples, const Window& window, VoiFunction function, bool invert,
                      std::optional<std::pair<float, float>> value_range, std::span<uint8_t> out);
// The same bytes written as opaque grey pixels (v, v, v, 255); rgba holds 4 bytes per sample.
void apply_voi_window_rgba(std::span<const float> samples, const Window& window, VoiFunction function, bool invert,
                           std::optional<std::pair<float, float>> value_range, std::span<uint8_t> rgba);
// One sample, as the loops above compute it.
uint8_t voi_byte(double sample, const Window& window, VoiFunction function, bool invert);

// A picture of 1 (grey), 3 (RGB) or 4 (RGBA) interleaved channels.
struct Picture {
    std::vector<uint8_t> bytes;
    uint64_t width = 0;
    uint64_t height = 0;
    unsigned channels = 1;
};

// max(1, ceil(max(width, height) / limit)); a limit of 0 counts as 1.
uint64_t downscale_factor(uint64_t width, uint64_t height, uint64_t limit);
// Shrinks by the integer factor above: each output pixel is the mean of its source block
// (fraction dropped), edge blocks averaged over the pixels they have. Factor 1 copies.
// A picture shorter than width × height × channels bytes, or with another channel
// count, gives an empty result.
Picture downscale_box(std::span<const uint8_t> bytes, uint64_t width, uint64_t height, unsigned channels,
                      uint64_t limit);

// The R, G, B bytes of a colour frame's pixel; nothing for a grey frame, a position
// outside the frame or a buffer too short for it.
std::optional<std::array<uint8_t, 3>> rgb_pixel_at(const decode::DecodedFrame& frame, uint32_t column, uint32_t row);

}  // namespace pixel
