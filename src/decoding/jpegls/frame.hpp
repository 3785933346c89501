// JPEG-LS frame decoding: one codestream into the samples of a DICOM frame.
//
// jpegls::decode walks the markers (jpegls/marker.hpp), checks the scans against the
// frame header and the destination, decodes each scan (jpegls/scan.hpp), assembles the
// component planes, undoes the colour transforms and packs the samples as DICOM stores
// them: interleaved, one or two bytes each, least significant byte first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoding/jpegls/scan.hpp"

namespace jpegls {

// What the destination frame looks like.
struct JpegLsParams {
    uint64_t width = 0;          // Columns
    uint64_t height = 0;         // Rows
    uint64_t expected_size = 0;  // output bytes: Columns × Rows × Bits Allocated / 8 × Samples per Pixel
    uint16_t bits_allocated = 8; // 8 or 16
    uint8_t bits_stored = 8;     // 2 … 16, at most bits allocated
    uint8_t samples_per_pixel = 1;
    bool is_signed = false;
};

// The packed frame, or the failure text (then bytes is empty), and what the frame shows
// without failing.
struct DecodeOutput {
    std::vector<uint8_t> bytes;
    std::string error;
    std::vector<std::string> warnings;
    bool ok() const { return error.empty(); }
};

// Decodes one codestream. lossless: the transfer syntax allows only NEAR 0. ybr: the
// samples are YBR_FULL and come back as RGB. Only the decoder's own failures come back as
// text; anything else (out of memory) is thrown. A codestream whose scans are all
// complete but whose EOI is missing, or cut to its 0xFF, decodes with the warning "missing
// EOI"; one whose last scan ends early fails. Either way the scans are decoded once.
DecodeOutput decode(const JpegLsParams& params, std::span<const uint8_t> codestream, bool lossless, bool ybr);

// --- Building blocks ---------------------------------------------------------------------

// Each component's size from the frame size and the sampling factors, in SOF55 order.
std::vector<JpegLsComponentPlan> plan_component_planes(uint64_t columns, uint64_t lines,
                                                       std::span<const std::pair<uint8_t, uint8_t>> sampling);
// Whether every component has the first one's width and height.
bool equal_component_dimensions(std::span<const JpegLsComponentPlan> plans);
// One empty plane per component.
std::vector<std::vector<uint16_t>> allocate_scan_planes(size_t component_count);

// Undoes the HP1 (1), HP2 (2) or HP3 (3) colour transform on every triple, modulo 2^precision.
void inverse_colour_transform(std::span<uint16_t> samples, uint8_t transform, int precision);
// YBR_FULL to RGB on every triple, for samples of the given precision.
void ybr_full_to_rgb(std::span<uint16_t> samples, int precision);

}  // namespace jpegls
