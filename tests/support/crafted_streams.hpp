// Small compressed streams that declare far more work than their bytes: the shapes of
// crafted inputs the decoders must bound, built byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crafted {

// A JPEG stream of width × height with `components` components of `precision` bits, none
// sub-sampled, and `scans` scans that carry no entropy-coded data (or only `data_bytes`
// zeros): each still walks every block it covers. The first scan codes every component: their DC coefficients in a
// progressive frame, all 64 in a sequential one; the others repeat it or, with
// `refinement`, refine AC coefficients 1 … 63 of one component at a time. A restart
// interval may be declared, but no restart marker follows.
struct JpegShape {
    uint16_t width = 0, height = 0;
    uint8_t components = 1;
    uint8_t precision = 8;
    // C0, C1 sequential and C2 progressive, Huffman-coded; C9 sequential and CA progressive,
    // arithmetic-coded
    uint8_t frame = 0xC2;
    uint32_t scans = 1;
    bool refinement = false;
    uint16_t restart_interval = 0;  // in MCUs; 0: none
    uint32_t data_bytes = 0;        // zero bytes after each scan header: a Huffman DC scan's code for no change
};
std::vector<uint8_t> jpeg_without_data(const JpegShape& shape);

// A progressive JPEG of `scans` DC scans without data (jpeg_without_data).
std::vector<uint8_t> jpeg_of_empty_scans(uint16_t width, uint16_t height, uint8_t components, uint32_t scans,
                                         uint8_t precision = 8);

// A JPEG 2000 codestream of side × side with `components` unsigned components in one
// tile, LRCP, one layer, one precinct per resolution, no quantisation; padded with comment
// segments to `bytes` when that is longer. High-throughput: HT code-blocks, with the CAP
// segment and Rsiz bit that announce them.
struct J2kShape {
    uint32_t side = 0;
    uint16_t components = 1;
    bool high_throughput = false;
    size_t bytes = 800;
    uint8_t levels = 0;   // wavelet decomposition levels
    uint32_t block = 64;  // code-block width and height, a power of two from 4 to 1024
    uint8_t precision = 8;  // bits of each component
    // Every band's bit-planes: its exponent and the guard bits (no quantisation).
    uint8_t exponent = 8, guard_bits = 2;
    // 0: every packet empty. Otherwise every code-block of every band is included with this
    // many coding passes over `segment` bytes: `fill`, ending in `last_bytes`.
    uint8_t passes = 0;
    uint8_t coded_resolutions = 255;  // the packets of higher resolutions are empty
    uint8_t segment = 1;
    uint8_t fill = 0;
    uint8_t last_bytes[2] = {0, 0};
    // The packets' order given by two progression order changes, LRCP over the lower half of
    // the resolutions and then over the rest: the same order as without them.
    bool poc = false;
    // The packet headers packed in PPM segments of the main header, or PPT segments of the
    // tile-part header, away from their packets.
    enum class Headers : uint8_t { InPackets, Ppm, Ppt } headers = Headers::InPackets;
};
std::vector<uint8_t> j2k_stream(const J2kShape& shape);

}  // namespace crafted
