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

#include "decoding/frame.hpp"
#include "dicom/dataset.hpp"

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

// The checks of samples_to_f32 alone: nothing, or its failure text.
std::optional<std::string> check_samples(std::span<const uint8_t> bytes, size_t n, const SampleFormat& format);

// The same into a frame's pooled buffer, which is not zero-filled first.
Converted<decode::PixelVector<float>> samples_to_frame(std::span<const uint8_t> bytes, size_t n,
                                                      const SampleFormat& format, double slope, double intercept);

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

}  // namespace pixel
