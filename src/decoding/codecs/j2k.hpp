// JPEG 2000 frames (Part 1 and High-Throughput), as raw codestreams or wrapped in JP2
// boxes: the image and size segment read straight from the bytes, and OpenJPEG decoding
// from memory into native sample layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace codecs {

// What the codestream's SIZ segment says, read before OpenJPEG sees the stream so that a
// size other than the object's is refused before anything is allocated for it.
struct J2kHeader {
    size_t codestream_offset = 0;  // where SOC begins (after any JP2 boxes)
    uint32_t width = 0;            // Xsiz − XOsiz
    uint32_t height = 0;           // Ysiz − YOsiz
    uint16_t components = 0;       // Csiz
    uint8_t precision = 0;         // the largest component precision, 1 … 38
    bool is_signed = false;        // of the first component
    bool subsampled = false;       // some component has XRsiz or YRsiz other than 1
    // HT code-blocks may be decoded: a CAP segment, HT code-blocks in the main or a tile-part
    // header, or headers that cannot be followed the way libopenjp2 follows them
    bool high_throughput = false;
};

std::variant<J2kHeader, std::string> read_j2k_header(std::span<const uint8_t> frame);

// Decodes the codestream described by header: width × height × components samples, pixel-interleaved, bytes_per_sample (1, 2 or 4) each, little-endian, samples
// cut to that width (two's complement for negative values), or the failure text. The
// output is allocated only once the library has decoded the codestream.
// OpenJPEG's HT block decoder asserts on the data it reads: high-throughput codestreams
// (by header.high_throughput, or by the library's reading of the main header) decode on the
// calling thread with an assertion caught and returned as a failure, so a corrupt file never
// aborts the process.
std::variant<std::vector<uint8_t>, std::string> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                           unsigned bytes_per_sample);

}  // namespace codecs
