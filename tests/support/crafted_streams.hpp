// Small compressed streams that declare far more work than their bytes: the shapes of
// crafted inputs the decoders must bound, built byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crafted {

// A progressive JPEG (SOF2) of width × height with `components` components of `precision`
// bits, and `scans` DC scans that carry no data: each still walks every block of the image.
std::vector<uint8_t> jpeg_of_empty_scans(uint16_t width, uint16_t height, uint8_t components, uint32_t scans,
                                         uint8_t precision = 8);

// A JPEG 2000 codestream of side × side with `components` 8-bit components in one tile,
// whose packets are all empty; padded with a comment segment to `bytes` (at least about
// 100). High-throughput: HT code-blocks, with the CAP segment and Rsiz bit that announce
// them.
struct J2kShape {
    uint32_t side = 0;
    uint16_t components = 1;
    bool high_throughput = false;
    size_t bytes = 800;
    uint8_t levels = 0;   // wavelet decomposition levels
    uint32_t block = 64;  // code-block width and height, a power of two from 4 to 1024
};
std::vector<uint8_t> j2k_of_empty_blocks(const J2kShape& shape);

}  // namespace crafted
