// The size of one frame of native (uncompressed) Pixel Data, reckoned once for the
// decoder, which reads the frames, and the catalogue, which counts the frames a file can
// hold.
#pragma once

#include <cstdint>
#include <string_view>

namespace dicom {

// Bits one frame takes: ceil(Bits Allocated / 8) bytes a sample, the samples of a pixel
// together, except that YBR_FULL_422 stores two samples a pixel (a luminance each, and one
// pair of chrominance values for two pixels) and 1-bit data is packed, frames following
// each other bit by bit. The photometric interpretation compares without regard to case;
// the product saturates instead of overflowing.
uint64_t native_frame_bits(uint64_t pixels, uint16_t samples_per_pixel, uint16_t bits_allocated,
                           std::string_view photometric);

}  // namespace dicom
