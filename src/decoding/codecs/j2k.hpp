// JPEG 2000 frames (Part 1 and High-Throughput), as raw codestreams or wrapped in JP2
// boxes, decoded by OpenJPEG from memory into native sample layout. The headers are read,
// and the work held to the codestream's length, before the library sees the stream
// (j2k_codestream.hpp, j2k_work.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "decoding/codecs/j2k_work.hpp"

namespace codecs {

// Decodes the codestream described by header: width × height × components samples,
// pixel-interleaved, bytes_per_sample (1, 2 or 4) each, little-endian, samples cut to that
// width (two's complement for negative values), or why not. The work is refused before the
// library allocates for it (refuse_j2k_work); what is admitted waits for its estimated
// memory in the process's decoding budget. The output is allocated only once the library
// has decoded the codestream. Running out of memory, in the library or here, throws
// std::bad_alloc.
// OpenJPEG's HT block decoder asserts on the data it reads: high-throughput codestreams
// (by header.high_throughput, or by the library's reading of the main header) decode on the
// calling thread with an assertion caught and returned as a failure, so a corrupt file never
// aborts the process.
std::variant<std::vector<uint8_t>, J2kFailure> decode_j2k(std::span<const uint8_t> frame, const J2kHeader& header,
                                                          unsigned bytes_per_sample);

}  // namespace codecs
