// JPEG streams that libjpeg-turbo does not decode (12-bit Extended, Lossless with any
// predictor), through the IJG decoders that DCMTK ships for 8, 12 and 16 bits. They run
// on our own frame bytes; nothing of DCMTK's data set machinery is involved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dicom {

// Bytes per decoded sample for a stream of the given precision: 1 up to 8 bits, else 2.
unsigned ijg_bytes_per_sample(uint8_t precision);

// Decodes a JPEG stream whose frame header says `precision` bits into out, which must hold
// exactly width × height × components × ijg_bytes_per_sample(precision) bytes as the
// frame header gives them: pixel-interleaved, little-endian. ybr: the object's photometric
// is YBR, and YCbCr streams come out as RGB. Returns the failure text, empty on success.
// A stream whose data ends before the image is complete fails, even where an end-of-image
// marker closes it; on success, warnings receives the decoder's texts for corrupt data it
// worked around (the first four, each once). Running out of memory throws std::bad_alloc.
std::string decode_ijg_jpeg(std::span<const uint8_t> stream, uint8_t precision, bool ybr, bool is_signed,
                            std::span<uint8_t> out, std::vector<std::string>& warnings);

}  // namespace dicom
