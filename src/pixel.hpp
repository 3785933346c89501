// Sample and colour conversion: a frame's stored samples into what the viewer shows.
//
// Grey samples become 32-bit floats in modality units (masked to Bits Stored, sign-extended,
// then rescaled), colour samples become 8-bit RGB, YBR_FULL becomes RGB. The loops over
// pixels run on the shared oneTBB pool and keep the input order. Failures are plain texts;
// decode::decode_frame reports them as invalid image data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dicom/dataset.hpp"
#include "frame.hpp"

namespace pixel {

using decode::SampleFormat;

// A converted buffer, or the failure text.
template <typename T>
using Converted = std::variant<T, std::string>;

// --- Grey samples -------------------------------------------------------------------

// n samples of ceil(Bits Allocated / 8) little-endian bytes each into floats:
// ((raw >> (High Bit + 1 - Bits Stored)) & mask, sign-extended) * slope + intercept,
// computed in double and rounded once to float. Bytes beyond the n samples are ignored.
Converted<std::vector<float>> samples_to_f32(std::span<const uint8_t> bytes, size_t n, const SampleFormat& format,
                                             double slope, double intercept);

// The parallel loops of samples_to_f32 for samples of 1, 2 and 4 bytes. The format must
// have passed decode::validate_bit_depths; out.size() samples are read from bytes.
void convert_samples_8bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope, double intercept,
                          std::span<float> out);
void convert_samples_16bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope,
                           double intercept, std::span<float> out);
void convert_samples_32bit(std::span<const uint8_t> bytes, const SampleFormat& format, double slope,
                           double intercept, std::span<float> out);

struct Rescale {
    double slope = 1.0;
    double intercept = 0.0;
    bool operator==(const Rescale&) const = default;
};

// Rescale Slope and Intercept of one frame: the per-frame Pixel Value Transformation item,
// else the shared one, else the top level. A slope of 0 counts as 1. Cannot fail.
Rescale frame_rescale(const dicom::DataSet& dataset, uint32_t frame);

// Smallest and largest finite value; (+inf, -inf) when there is none.
std::pair<float, float> min_max_parallel(std::span<const float> values);
// The same as an optional range: nothing when no value is finite.
std::optional<std::pair<float, float>> sample_range(std::span<const float> values);

// --- Colour samples -----------------------------------------------------------------

// m samples into bytes: 8-bit samples unchanged, wider ones masked and cut to their top
// 8 stored bits (a negative signed sample gives 0).
Converted<std::vector<uint8_t>> colour_to_rgb8(std::span<const uint8_t> bytes, size_t m,
                                               const SampleFormat& format);

// Interleaved YBR_FULL triples to RGB in place, in 32-bit float arithmetic. A trailing
// partial triple is left as it is.
void ybr_full_to_rgb(std::span<uint8_t> buffer);
// The parallel loop of ybr_full_to_rgb over whole triples (size a multiple of 3).
void ybr_full_to_rgb_chunks(std::span<uint8_t> triples);

// --- Window/level and downscale (pixel_window.cpp) ----------------------------------

using decode::VoiFunction;

// Grey samples to 8-bit grey through a window (centre, width) and a VOI LUT function,
// optionally inverted. The width is floored (Linear: 1, the others: the smallest normal
// double; NaN: the floor). A sample or a result that is not finite gives 0 (255 inverted).
// Runs on the shared pool; the bytes equal a sequential pass.
std::vector<uint8_t> apply_voi_window(std::span<const float> samples, double centre, double width,
                                      VoiFunction function, bool invert);
// The same bytes; integer-valued samples inside value_range (the frame's sample range)
// are looked up in a table built once per call instead of being computed one by one.
std::vector<uint8_t> apply_voi_window(std::span<const float> samples, double centre, double width,
                                      VoiFunction function, bool invert,
                                      std::optional<std::pair<float, float>> value_range);
// The same bytes written as opaque grey pixels (v, v, v, 255); rgba holds 4 bytes per sample.
void apply_voi_window_rgba(std::span<const float> samples, double centre, double width, VoiFunction function,
                           bool invert, std::optional<std::pair<float, float>> value_range, std::span<uint8_t> rgba);
// One sample, as the loops above compute it.
uint8_t voi_byte(double sample, double centre, double width, VoiFunction function, bool invert);

// A picture of 1 (grey) or 3 (RGB) interleaved channels.
struct Picture {
    std::vector<uint8_t> bytes;
    uint64_t width = 0;
    uint64_t height = 0;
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
