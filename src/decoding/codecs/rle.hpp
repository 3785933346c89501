// RLE Lossless frames: a 64-byte header of segment offsets, then one PackBits segment per
// byte plane (the most significant byte of each sample first).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// The segment count and offsets of a frame's header, checked against the frame's length.
struct RleHeader {
    uint32_t segments = 0;
    std::vector<uint32_t> offsets;  // one per segment, increasing, within the frame
};
std::variant<RleHeader, std::string> read_rle_header(std::span<const uint8_t> frame);

// Decodes one PackBits segment into exactly out.size() bytes. Bytes decoded beyond that
// (encoders pad odd segments) are dropped; fewer is a failure with the count reached.
// Returns the number of bytes written.
size_t unpack_bits_segment(std::span<const uint8_t> segment, std::span<uint8_t> out);

// The number of bytes a segment decodes to, at most limit, without decoding it.
size_t unpack_bits_length(std::span<const uint8_t> segment, size_t limit);

// The frame's samples in native layout: little-endian, pixel-interleaved, bytes_per_sample
// each. The header must list exactly samples × bytes_per_sample segments, and each must
// decode to segment_length bytes: both are checked before anything is allocated for the
// pixels. segment_length is the bytes one segment
// decodes to (the pixel count; for 1-bit frames the packed bytes).
std::variant<std::vector<uint8_t>, std::string> decode_rle(std::span<const uint8_t> frame, size_t segment_length,
                                                           uint16_t samples, uint16_t bytes_per_sample);

}  // namespace codecs
